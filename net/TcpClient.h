#pragma once

#include "net/Connector.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace net {

class Connection;
class HostLookup;
class SendScheduler;

// The client side: looks the host up off the GUI thread, connects without blocking,
// and reports everything as signals on the GUI thread.
//
// States: idle -> looking up -> connecting -> connected -> idle.
// - open() with an empty host: disconnected(), then failed(SocketError::noAddress()).
// - lookup failure: disconnected(), then failed(SocketError::lookup(...)).
// - connect() refused at once (other than EINPROGRESS): disconnected(), then
//   failed(SocketError::call(errno, "connect")).
// - connection attempt that fails later (refused, timed out): failed(
//   SocketError::async(SO_ERROR)) alone; the client is idle again.
// - established: connected(). Bytes arriving: readyRead().
// - the host closes in order, or a read or send fails: disconnected() (then the error
//   for a failure). A reset: disconnected(), then failed(async(code)).
// - close() while connected: the texts still waiting their turn go out at once, then
//   disconnected(). While looking up or connecting: the
//   request is abandoned for good, silently; nothing of it is reported later.
class TcpClient : public Connector
{
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override; // abandons everything without signals

    bool open(const QString &host, quint16 port) override;
    void close() override;
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // The least time between two texts of the next connection (timing::ClientTextGapNs
    // unless changed, e.g. by a harness that cannot wait that long).
    void setTextGap(qint64 gapNs) { m_textGapNs = gapNs; }

    bool isConnected() const override; // established and not yet closed
    bool isBusy() const override;

    QByteArrayList takeTexts() override;
    bool send(const QByteArray &bytes) override;
    bool withdraw(const QByteArray &text) override;

    // The connection while connected, else nullptr.
    Connection *connection() const { return m_connection; }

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
    SendScheduler *m_scheduler = nullptr;
    qint64 m_textGapNs;
};

} // namespace net
