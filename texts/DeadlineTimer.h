#pragma once

#include <QObject>

class QSocketNotifier;

namespace texts {

// A one-shot timer for a deadline on the steady clock, to the nanosecond: a timerfd on
// CLOCK_MONOTONIC watched by the event loop. Qt's timers count whole milliseconds, which
// would put a text due 2.5 ms after the one before on the wire 3 ms or more after it.
class DeadlineTimer : public QObject
{
    Q_OBJECT
public:
    explicit DeadlineTimer(QObject *parent = nullptr);
    ~DeadlineTimer() override;

    // timeout() once the steady clock reaches dueNs (at once, via the event loop, when
    // it already has); replaces any deadline set before.
    void wakeAt(qint64 dueNs);
    void stop();
    bool isActive() const { return m_active; }
    qint64 deadlineNs() const { return m_dueNs; }

Q_SIGNALS:
    void timeout();

private:
    void expired();

    int m_fd;
    QSocketNotifier *m_notifier;
    qint64 m_dueNs = 0;
    bool m_active = false;
};

} // namespace texts
