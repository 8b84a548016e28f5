#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;
class QTimer;

namespace net {

class Connection;
class SocketError;

// A listening TCP socket on all local IPv4 addresses and the connections it accepted,
// kept in order of acceptance. Accepted connections read on poll (the host takes
// their bytes at its tick) and have a send queue limit of sendQueueLimit().
class TcpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int Backlog = 5;
    static constexpr qsizetype DefaultSendQueueLimit = 4 * 1024 * 1024;

    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override; // closes everything without signals

    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    // socket, SO_REUSEADDR, bind to INADDR_ANY:port, listen(Backlog). Throws
    // SocketError::call(errno, "socket" | "bind" | "listen"), leaving it inactive.
    void open();
    // Closes the listening socket and every connection at once, without any signal.
    void close();
    bool isActive() const { return m_listenFd >= 0; }
    // The port actually bound (the system's choice when port() is 0); 0 when inactive.
    quint16 localPort() const;

    // The open connections in order of acceptance. A connection that closes drops out
    // of this list at once; its object lives on until control is back in the event
    // loop, so pointers taken in a running handler stay valid until it ends.
    QList<Connection *> connections() const;
    qsizetype connectionCount() const;

    void setSendQueueLimit(qsizetype bytes) { m_sendQueueLimit = bytes; }

signals:
    // A connection was accepted and appended to connections().
    void clientConnected(net::Connection *connection);
    // A connection closed (orderly close, reset, failed read or send); emitted
    // synchronously from inside the call that found it.
    void clientDisconnected(net::Connection *connection);
    // An accept failed, or a connection was broken off (after clientDisconnected).
    void errorOccurred(const net::SocketError &error);

private:
    void onAcceptable();
    void onConnectionClosed(Connection *connection);
    void pauseAccepting();
    void resumeAccepting();

    quint16 m_port = 0;
    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    // Retries accepting while descriptors or memory ran short.
    QTimer *m_acceptRetry = nullptr;
    bool m_shortageReported = false;
    QList<Connection *> m_connections; // the open ones; closed ones are deleted later
    qsizetype m_sendQueueLimit = DefaultSendQueueLimit;
};

} // namespace net
