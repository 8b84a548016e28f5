#pragma once

#include "net/Listener.h"

#include <QList>
#include <sys/socket.h>

class QSocketNotifier;
class QTimer;

namespace net {

class Connection;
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

    // The open connections in order of acceptance (see Listener).
    QList<Connection *> connections() const { return m_connections; }
    qsizetype connectionCount() const { return m_connections.size(); }

    void setSendQueueLimit(qsizetype bytes) { m_sendQueueLimit = bytes; }

private:
    void onAcceptable();
    void onConnectionClosed(Connection *connection);
    void pauseAccepting();
    void resumeAccepting();

    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    // Retries accepting while descriptors or memory ran short.
    QTimer *m_acceptRetry = nullptr;
    SendScheduler *m_scheduler = nullptr; // the gaps between texts, for every connection
    bool m_shortageReported = false;
    QList<Connection *> m_connections; // the open ones; closed ones are deleted later
    qsizetype m_sendQueueLimit = DefaultSendQueueLimit;
};

} // namespace net
