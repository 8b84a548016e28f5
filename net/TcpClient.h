#pragma once

#include "net/SocketError.h"
#include "net/SocketHandle.h"

#include <QObject>
#include <QString>
#include <memory>

namespace net {

class ConnectWatch;
class HostLookup;

// Connecting to a host: looks it up off the GUI thread, connects without blocking, and
// hands the connected socket over, which the receiver then owns. Every
// outcome comes as a signal on the GUI thread.
// - gaveUp(): no attempt was made: an empty host (SocketError::noAddress(), from within
//   open()), a failed lookup (SocketError::lookup(...)), socket() or connect() refused at
//   once (SocketError::call(code, "socket" | "connect")).
// - connectFailed(SocketError::async(SO_ERROR)): the attempt failed later (refused,
//   timed out).
// - connected(socket).
// close() abandons a request under way for good, silently.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override; // abandons everything without signals

    // Starts the lookup and the connection and returns at once; false when it gave up
    // at once (an empty host).
    bool open(const QString &host, quint16 port);
    void close();
    bool isBusy() const; // looking up or connecting
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

Q_SIGNALS:
    void connected(net::SocketHandle socket);
    void gaveUp(const net::SocketError &error);
    void connectFailed(const net::SocketError &error);

private:
    void onLookedUp(quint32 ipv4HostOrder, int lookupCode, int systemCode);
    void onConnectDecided();
    void retireWatch();

    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<HostLookup> m_lookup;
    SocketHandle m_connecting = NoSocket;
    ConnectWatch *m_connectWatch = nullptr;
};

} // namespace net
