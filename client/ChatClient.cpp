#include "client/ChatClient.h"

#include "chat/Clock.h"
#include "chat/Cp1251.h"
#include "chat/Protocol.h"
#include "chat/StrToInt.h"
#include "net/SocketError.h"
#include "texts/SteadyTimeline.h"
#include "texts/TextConnector.h"

namespace client {

texts::Connector *ChatClient::overTcp(texts::Timeline &timeline)
{
    return new texts::TextConnector(timeline,
        texts::Framing { .quiet = std::chrono::nanoseconds(chat::TextQuietNs),
            .maxTextBytes = chat::MaxTextBytes,
            .canBeginText = &chat::canBeginText,
            .segmentQuiet = std::chrono::nanoseconds(chat::TextSegmentQuietNs) },
        texts::Pacing { .minGap = std::chrono::nanoseconds(TextGapNs),
            .maxGap = std::chrono::nanoseconds(TextGapNs) });
}

ChatClient::ChatClient(texts::Timeline &timeline, const chat::Clock &clock, QObject *parent)
    : ChatClient(overTcp(timeline), timeline, clock, parent)
{ }

ChatClient::ChatClient(const chat::Clock &clock, QObject *parent)
    : ChatClient(std::make_unique<texts::SteadyTimeline>(), nullptr, clock, parent)
{ }

ChatClient::ChatClient(texts::Connector *connector, const chat::Clock &clock, QObject *parent)
    : ChatClient(std::make_unique<texts::SteadyTimeline>(), connector, clock, parent)
{ }

ChatClient::ChatClient(std::unique_ptr<texts::Timeline> own, texts::Connector *connector,
    const chat::Clock &clock, QObject *parent)
    : ChatClient(connector ? connector : overTcp(*own), *own, clock, parent)
{
    // The timeline stays where it is; only its owner changes.
    m_ownTimeline = std::move(own);
}

ChatClient::ChatClient(texts::Connector *connector, texts::Timeline &timeline,
    const chat::Clock &clock, QObject *parent)
    : QObject(parent)
    , ClientSocket(connector)
    , m_timeline(timeline)
    , m_clock(clock)
{
    ClientSocket->setParent(this);
    connect(ClientSocket, &texts::Connector::connected, this, &ChatClient::connected);
    connect(ClientSocket, &texts::Connector::disconnected, this, &ChatClient::disconnected);
    connect(ClientSocket, &texts::Connector::readyRead, this, &ChatClient::ClientSocketRead);
    connect(ClientSocket, &texts::Connector::failed, this, &ChatClient::onFailure);
}

ChatClient::~ChatClient()
{
    // Going away drops the connection without running a handler.
    ClientSocket->disconnect(this);
    // Before the timeline it waits on, which may be this client's own.
    delete ClientSocket;
}

bool ChatClient::join(const QString &portText, const QString &hostText)
{
    const chat::Port port = chat::portNumber(portText);
    if (!port.error.isEmpty()) {
        Q_EMIT failed(port.error);
        return false;
    }
    return ClientSocket->open(hostText, port.number);
}

void ChatClient::leave()
{
    ClientSocket->close();
}

bool ChatClient::isConnected() const
{
    return ClientSocket->isConnected();
}

bool ChatClient::isBusy() const
{
    return ClientSocket->isBusy();
}

void ChatClient::say(const QString &text)
{
    const QByteArray nick = chat::toWire(chat::oneLine(m_nickname));
    const QByteArray words = chat::toWire(chat::oneLine(text));
    // The time is read anew for the copy sent and the copy shown.
    const auto line = [&] {
        return chat::chatLine(chat::toWire(m_timeOfDay.format(m_clock.timeOfDay())), nick, words);
    };
    // Shown at once; the bytes may wait their turn behind the client's last text.
    if (!ClientSocket->send(chat::kindChar(chat::mkChat) + line()))
        return;
    Q_EMIT lineSent(chat::shownText(line()));
}

QByteArray ChatClient::nickAnswer() const
{
    return chat::kindChar(chat::mkNick) + chat::toWire(chat::oneLine(m_nickname));
}

void ChatClient::ClientSocketRead()
{
    const QByteArrayList texts = ClientSocket->takeTexts();
    for (const QByteArray &received : texts) {
        // A failed answer closed the connection: the rest is not for anyone any more.
        if (!ClientSocket->isConnected())
            break;
        take(received);
    }
}

void ChatClient::take(const QByteArray &received)
{
    // Unlike the host, the client acts on an empty text too: its kind fails to convert.
    const QByteArray text = chat::workingCopy(received);
    const std::optional<chat::Message> message = chat::parseText(text);
    if (!message) {
        Q_EMIT failed(chat::kindError(text));
        return;
    }
    switch (message->kind) {
    case chat::mkChat:
        Q_EMIT lineReceived(chat::shownText(message->payload));
        break;
    case chat::mkNick:
        // While the host asks again and again (clients come and go every poll), one
        // answer waiting is enough: answers must not pile up behind the gaps.
        ClientSocket->sendReply(nickAnswer());
        break;
    case chat::mkUserList:
        Q_EMIT usersReceived(chat::shownUsers(chat::scanUserList(text)));
        break;
    default:
        break;
    }
}

void ChatClient::onFailure(const net::SocketError &error)
{
    // The user's lines were shown when said; the box says which never went out.
    QString message = error.message();
    for (const QByteArray &text : error.unsent()) {
        const std::optional<chat::Message> unsent = chat::parseText(text);
        if (unsent && unsent->kind == chat::mkChat)
            message
                += QStringLiteral("\nНе отправлено: «%1»").arg(chat::shownText(unsent->payload));
    }
    Q_EMIT failed(message);
}

} // namespace client
