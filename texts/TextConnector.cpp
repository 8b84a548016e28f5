/*
 * Carries a connection from lookup to close, first through a TCP client and then through a single
 * link. A socket from m_client becomes a TextLink in onConnected(), and from then on texts and
 * close requests go to that link. The methods share m_link: onLinkClosed() clears it before
 * emitting disconnected(), so a slot on that signal already finds no link.
 */
#include "texts/TextConnector.h"

#include "net/Pipe.h"
#include "net/TcpClient.h"
#include "texts/SendTurns.h"
#include "texts/TextLink.h"

#include <utility>

namespace texts {

TextConnector::TextConnector(
    Timeline &timeline, const Framing &framing, const Pacing &pacing, QObject *parent)
    : Connector(parent)
    , m_timeline(timeline)
    , m_framing(framing)
    , m_client(new net::TcpClient(this))
    , m_turns(std::make_unique<SendTurns>(timeline))
    , m_pacing(pacing)
{
    connect(m_client, &net::TcpClient::connected, this, &TextConnector::onConnected);
    connect(m_client, &net::TcpClient::gaveUp, this, &TextConnector::onGaveUp);
    connect(m_client, &net::TcpClient::connectFailed, this, &Connector::failed);
}

TextConnector::~TextConnector()
{
    // The link is a child object, deleted only by the QObject base after m_turns is gone, so it is
    // aborted here while the turns still exist.
    m_client->close();
    if (m_link)
        m_link->abort();
}

bool TextConnector::open(const QString &host, quint16 port)
{
    close();
    return m_client->open(host, port);
}

void TextConnector::close()
{
    if (m_link)
        m_link->flushAndClose(); // disconnected() comes through onLinkClosed
    else
        m_client->close();
}

QString TextConnector::host() const
{
    return m_client->host();
}

quint16 TextConnector::port() const
{
    return m_client->port();
}

bool TextConnector::isConnected() const
{
    return m_link && m_link->isOpen();
}

bool TextConnector::isBusy() const
{
    return m_client->isBusy() || isConnected();
}

QByteArrayList TextConnector::takeTexts()
{
    if (!isConnected())
        return {};
    return m_link->takeTexts();
}

bool TextConnector::send(const QByteArray &text)
{
    // With no connection the text is dropped and the result is still true. On false the link
    // closed during this call, so m_link can be null by now.
    return !isConnected() || m_link->send(text);
}

bool TextConnector::sendReply(const QByteArray &text)
{
    return !isConnected() || m_link->sendReply(text);
}

void TextConnector::onConnected(net::SocketHandle socket)
{
    const auto overSocket
        = [socket](net::Pipe::Events &events) { return net::openConnection(socket, events); };
    m_link = new TextLink(overSocket, m_timeline, TextLink::ReadMode::OnArrival, m_framing,
        m_pacing, m_turns.get(), this);
    connect(m_link, &TextLink::readyRead, this, &Connector::readyRead);
    connect(m_link, &TextLink::closed, this, &TextConnector::onLinkClosed);
    connect(m_link, &TextLink::failed, this, &Connector::failed);
    // Emitted last, so that a slot which sends at once finds m_link set and has a failure of that
    // send passed on.
    Q_EMIT connected();
}

void TextConnector::onGaveUp(const net::SocketError &error)
{
    Q_EMIT disconnected();
    Q_EMIT failed(error);
}

// A failing link emits failed() right after the closed() that leads here, so it has to outlive
// this slot.
void TextConnector::onLinkClosed()
{
    // The call that found the close is still running on the link.
    std::exchange(m_link, nullptr)->deleteLater();
    Q_EMIT disconnected();
}

} // namespace texts
