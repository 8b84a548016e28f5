#pragma once

#include "net/SocketError.h"

#include <QObject>
#include <memory>

namespace net {

// A one-shot timer for a deadline on the steady clock, to the nanosecond: a kernel timer
// watched by the event loop (a timerfd on CLOCK_MONOTONIC on Linux). Qt's timers count
// whole milliseconds, which would put a text due 2.5 ms after the one before on the wire
// 3 ms or more after it. Defined by the backend.
class KernelTimer : public QObject
{
    Q_OBJECT
public:
    explicit KernelTimer(QObject *parent = nullptr);
    ~KernelTimer() override;

    // timeout() once the steady clock reaches dueNs (at once, via the event loop, when
    // it already has); replaces any deadline set before.
    void wakeAt(qint64 dueNs);
    void stop();
    bool isActive() const { return m_active; }
    qint64 deadlineNs() const { return m_dueNs; }

Q_SIGNALS:
    void timeout();
    // The kernel gave no timer (no descriptor left, say): told once, from the event
    // loop. The timer still wakes, on Qt's precise timer to the millisecond, never early.
    void failed(const net::SocketError &error);

private:
    void expired();

    struct Native;
    std::unique_ptr<Native> m_native;
    qint64 m_dueNs = 0;
    bool m_active = false;
};

} // namespace net
