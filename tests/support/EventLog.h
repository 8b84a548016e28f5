#pragma once

// Records what a net object reports, in order, as short texts tests compare whole.

#include "net/SocketError.h"

#include <QObject>
#include <QStringList>

class EventLog : public QObject
{
    Q_OBJECT
public:
    QStringList events;

    void add(const QString &event)
    {
        events.append(event);
        Q_EMIT added();
    }
    void addError(const net::SocketError &error)
    {
        add(QStringLiteral("error: ") + error.message());
    }

    // Connects `signal` of `sender` so that each emission records `event`.
    template<typename Sender, typename Signal>
    void record(Sender *sender, Signal signal, const QString &event)
    {
        connect(sender, signal, this, [this, event] { add(event); });
    }
    template<typename Sender, typename Signal> void recordErrors(Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &EventLog::addError);
    }

Q_SIGNALS:
    void added();
};
