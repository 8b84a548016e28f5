#pragma once

#include "net/SocketHandle.h"
#include "texts/Connector.h"
#include "texts/Framing.h"

#include <QString>
#include <memory>

namespace net {
class TcpClient;
}

namespace texts {

class SendTurns;
class TextLink;
class Timeline;

// The client's side: looks the host up, connects, and while connected is one link that
// acts on each text as it completes and leaves the client's gap between two texts.
// - open() with an empty host, a failed lookup, socket() or connect() refused at once:
//   disconnected(), then failed().
// - a connection attempt that fails later (refused, timed out): failed() alone; the
//   connector is idle again.
// - established: connected(). Texts arriving whole: readyRead().
// - the host closes in order, or a read or send fails: disconnected() (then the error for
//   a failure). A reset: disconnected(), then failed(async(code)).
// - close() while connected: the texts still waiting their turn go out at once, then
//   disconnected(). While looking up or connecting: the request is abandoned for good,
//   silently; nothing of it is reported later.
class TextConnector : public Connector
{
    Q_OBJECT
public:
    TextConnector(Timeline &timeline, const Framing &framing, const Pacing &pacing,
        QObject *parent = nullptr);
    ~TextConnector() override; // abandons everything without signals

    bool open(const QString &host, quint16 port) override;
    void close() override;
    QString host() const;
    quint16 port() const;
    // How far apart the next connection's texts go (e.g. for a harness that cannot wait
    // the client's own gap).
    void setPacing(const Pacing &pacing) { m_pacing = pacing; }

    bool isConnected() const override; // established and not yet closed
    bool isBusy() const override;

    QByteArrayList takeTexts() override;
    bool send(const QByteArray &text) override;
    bool sendReply(const QByteArray &text) override;

    // The link while connected, else nullptr.
    TextLink *link() const { return m_link; }

private:
    void onConnected(net::SocketHandle socket);
    void onGaveUp(const net::SocketError &error);
    void onLinkClosed();

    Timeline &m_timeline;
    const Framing m_framing;
    net::TcpClient *m_client;
    std::unique_ptr<SendTurns> m_turns;
    TextLink *m_link = nullptr;
    Pacing m_pacing;
};

} // namespace texts
