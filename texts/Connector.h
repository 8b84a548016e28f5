#pragma once

#include "net/SocketError.h"

#include <QByteArrayList>
#include <QObject>
#include <QString>

namespace texts {

// What the client needs of its connection to a host: looking it up and connecting
// without blocking, one link while connected, and one signal for every failure.
class Connector : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the lookup and the connection and returns at once; false when it failed
    // at once (an empty host: disconnected(), then failed()).
    virtual bool open(const QString &host, quint16 port) = 0;
    // Closes an established connection (disconnected()), once every text said has been
    // handed over; abandons a request under way for good, silently.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual bool isBusy() const = 0; // looking up, connecting or connected

    // Sends one text, in its turn; false when the send failed and closed the
    // connection. Nothing, and true, when not connected.
    virtual bool send(const QByteArray &text) = 0;
    // Sends the answer to a request of the peer's: only the latest answer matters, so
    // at most one waits (a new one takes the place of one still waiting), and the peer
    // waits for it, so it goes at the next turn, ahead of the other texts waiting (but
    // never at two turns in a row while they wait). Otherwise as send().
    virtual bool sendReply(const QByteArray &text) = 0;
    // The texts that have arrived whole, in order; none when not connected.
    virtual QByteArrayList takeTexts() = 0;

Q_SIGNALS:
    void connected();
    // The socket closed: the host closed or broke off, a send or read failed, the user
    // closed it, or (before any connection) the lookup failed or the host was empty.
    void disconnected();
    void readyRead(); // texts have arrived whole
    // Every failure, after the disconnected() it caused (if any).
    void failed(const net::SocketError &error);
};

} // namespace texts
