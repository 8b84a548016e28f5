#pragma once

#include <QHash>
#include <QObject>

class QTimer;

namespace net {

class Connection;

// Wakes the connections whose next text's turn has come, from one timer for all of
// them: a host with hundreds of clients pays for one timer, not hundreds.
class SendScheduler : public QObject
{
    Q_OBJECT
public:
    explicit SendScheduler(QObject *parent = nullptr);

    // The connection's send() is pumped again at dueNs (steady clock).
    void wakeAt(Connection *connection, qint64 dueNs);
    void forget(Connection *connection);

private:
    void onTimeout();
    void armFor(qint64 dueNs);

    QHash<Connection *, qint64> m_due;
    QTimer *m_timer;
    qint64 m_armedNs = 0;
};

} // namespace net
