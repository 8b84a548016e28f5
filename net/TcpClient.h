#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace net {

class Connection;
class HostLookup;
class SocketError;

// The client side: looks the host up off the GUI thread, connects without blocking,
// and reports everything as signals on the GUI thread.
//
// States: idle -> looking up -> connecting -> connected -> idle.
// - open() with an empty host: emits disconnected(), then throws SocketError::noAddress().
// - lookup failure: disconnected(), then errorOccurred(SocketError::lookup(...)).
// - connect() refused at once (other than EINPROGRESS): disconnected(), then
//   errorOccurred(SocketError::call(errno, "connect")).
// - connection attempt that fails later (refused, timed out): errorOccurred(
//   SocketError::async(SO_ERROR)) alone; the client is idle again.
// - established: connected(). Bytes arriving: readyRead().
// - the host closes in order, or a read or send fails: disconnected() (then the error
//   for a failure). A reset: disconnected(), then errorOccurred(async(code)).
// - close() while connected: disconnected(). While looking up or connecting: the
//   request is abandoned for good, silently; nothing of it is reported later.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override; // abandons everything without signals

    void setHost(const QString &host) { m_host = host; }
    QString host() const { return m_host; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    // Starts the lookup and the connection; returns at once.
    void open();
    void close();

    bool isConnected() const; // established and not yet closed
    bool isBusy() const; // looking up, connecting or connected

    // Takes all bytes waiting now (see Connection::receiveText); empty when not connected.
    QByteArray receiveText();
    // Sends, queueing what the kernel does not take at once; nothing when not connected.
    void sendText(const QByteArray &bytes);

    // The connection while connected, else nullptr.
    Connection *connection() const { return m_connection; }

signals:
    void connected();
    void disconnected();
    void readyRead();
    void errorOccurred(const net::SocketError &error);

private:
    void onLookedUp(quint32 ipv4HostOrder, int eaiCode, int errnoCode);
    void onConnectWritable();
    void establish(int fd);
    void onConnectionClosed();
    void abandon();

    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<HostLookup> m_lookup;
    int m_connectingFd = -1;
    QSocketNotifier *m_connectNotifier = nullptr;
    Connection *m_connection = nullptr;
};

} // namespace net
