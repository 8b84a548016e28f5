#pragma once

#include "net/Listener.h"

#include <QList>
#include <memory>
#include <sys/socket.h>

class QSocketNotifier;
class QTimer;

namespace net {

class Connection;
class SendBudget;
class SendScheduler;

// A listening TCP socket on all local IPv4 addresses and the connections it accepted,
// kept in order of acceptance. Accepted connections keep their texts for the host's
// poll, send theirs with the host's gap between two texts, and have a send queue
// limit of sendQueueLimit().
class TcpServer : public Listener
{
    Q_OBJECT
public:
    // A join storm must not overflow the queue of pending connections: a client of this
    // protocol says nothing until asked, so one whose handshake the kernel dropped
    // would believe itself connected and wait forever.
    static constexpr int Backlog = SOMAXCONN;
    static constexpr qsizetype DefaultSendQueueLimit = 4 * 1024 * 1024;
    // Descriptors kept for the program itself (the display connection, shared memory for
    // painting, the box it must show): clients never take the last of them.
    static constexpr int ReservedDescriptors = 32;

    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override; // closes everything without signals

    // socket, SO_REUSEADDR, bind to INADDR_ANY:port, listen(Backlog). A failure is
    // reported as SocketError::call(errno, "socket" | "bind" | "listen") and leaves it
    // inactive.
    bool open(quint16 port) override;
    void close() override;
    bool isActive() const override { return m_listenFd >= 0; }
    quint16 localPort() const override;

    qsizetype linkCount() const override { return m_connections.size(); }
    Link *link(qsizetype position) const override;
    void holdSends() override;
    void writeHeld() override;

    // The open connections in order of acceptance (see Listener).
    QList<Connection *> connections() const { return m_connections; }
    qsizetype connectionCount() const { return m_connections.size(); }

    void setSendQueueLimit(qsizetype bytes) { m_sendQueueLimit = bytes; }
    // What all connections may hold back together (SendBudget), for the next open().
    void setSendBudget(qsizetype total, qsizetype minShare);

private:
    void onAcceptable();
    void onConnectionClosed(Connection *connection);
    void pauseAccepting();
    bool descriptorToSpare() const;
    void resumeAccepting();

    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    // Retries accepting while descriptors or memory ran short.
    QTimer *m_acceptRetry = nullptr;
    SendScheduler *m_scheduler = nullptr; // the gaps between texts, for every connection
    std::unique_ptr<SendBudget> m_budget; // what all connections may hold back together
    bool m_shortageReported = false;
    QList<Connection *> m_connections; // the open ones; closed ones are deleted later
    qsizetype m_sendQueueLimit = DefaultSendQueueLimit;
};

} // namespace net
