#include "server/ChatHost.h"

#include "chat/Clock.h"
#include "chat/Cp1251.h"
#include "chat/Protocol.h"
#include "chat/StrToInt.h"
#include "net/SocketError.h"
#include "net/UdpSocket.h"
#include "server/HeldSends.h"
#include "server/PollCapacity.h"
#include "server/UserTable.h"
#include "texts/Link.h"
#include "texts/SteadyTimeline.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"
#include "texts/Timeline.h"

#include <algorithm>

namespace server {

namespace {

std::unique_ptr<net::DatagramSocket> udpSocket()
{
    return std::make_unique<net::UdpSocket>();
}

} // namespace

ChatHost::ChatHost(texts::Timeline &timeline, const chat::Clock &clock, QObject *parent)
    : ChatHost(new texts::TextListener(timeline, framing(), pacing()), timeline, clock, parent)
{
    Answerer->setSocketMaker(&udpSocket);
}

ChatHost::ChatHost(const chat::Clock &clock, QObject *parent)
    : ChatHost(std::make_unique<texts::SteadyTimeline>(), nullptr, clock, parent)
{
    Answerer->setSocketMaker(&udpSocket);
}

ChatHost::ChatHost(texts::Listener *listener, const chat::Clock &clock, QObject *parent)
    : ChatHost(std::make_unique<texts::SteadyTimeline>(), listener, clock, parent)
{ }

ChatHost::ChatHost(std::unique_ptr<texts::Timeline> own, texts::Listener *listener,
    const chat::Clock &clock, QObject *parent)
    : ChatHost(listener ? listener : new texts::TextListener(*own, framing(), pacing()), *own,
        clock, parent)
{
    // The timeline stays where it is; only its owner changes.
    m_ownTimeline = std::move(own);
}

texts::Framing ChatHost::framing()
{
    return texts::Framing { .quiet = std::chrono::nanoseconds(chat::TextQuietNs),
        .maxTextBytes = chat::MaxTextBytes,
        .canBeginText = &chat::canBeginText,
        .maxWaitingBytes = MaxWaitingBytes,
        .segmentQuiet = std::chrono::nanoseconds(chat::TextSegmentQuietNs) };
}

texts::Pacing ChatHost::pacing()
{
    return texts::Pacing { .minGap = std::chrono::nanoseconds(MinTextGapNs),
        .maxGap = std::chrono::nanoseconds(MaxTextGapNs),
        .spread = std::chrono::milliseconds(PollIntervalMs) / 2,
        .leastGap = std::chrono::nanoseconds(LeastTextGapNs) };
}

ChatHost::ChatHost(
    texts::Listener *listener, texts::Timeline &timeline, const chat::Clock &clock, QObject *parent)
    : QObject(parent)
    , ServerSocket(listener)
    , ServerTimer(new texts::Ticker(timeline, PollIntervalMs * 1'000'000LL, this))
    , Answerer(new QueryAnswerer(UserMas, timeline, this))
    , m_timeline(timeline)
    , m_clock(clock)
    , m_round(UserMas, qint64(PollIntervalMs) * 1'000'000)
{
    ServerSocket->setParent(this);
    connect(ServerTimer, &texts::Ticker::timeout, this, &ChatHost::ServerTimerTimer);
    connect(ServerSocket, &texts::Listener::accepted, this, &ChatHost::ServerSocketClientConnect);
    connect(ServerSocket, &texts::Listener::dropped, this, &ChatHost::ServerSocketClientDisconnect);
    connect(ServerSocket, &texts::Listener::failed, this, &ChatHost::onFailure);
    connect(Answerer, &QueryAnswerer::notListening, this, &ChatHost::notAnswering);
}

ChatHost::~ChatHost()
{
    // Going away drops every connection without running a handler.
    ServerSocket->disconnect(this);
    // Before the timeline they wait on, which may be this host's own.
    delete Answerer;
    delete ServerTimer;
    delete ServerSocket;
}

bool ChatHost::start(const QString &portText, const QString &nickname)
{
    const chat::Port port = chat::portNumber(portText);
    if (!port.error.isEmpty()) {
        report(port.error);
        return false;
    }
    if (!ServerSocket->open(port.number))
        return false;
    ServerTimer->start();
    UserMas[0] = TUserList { TUserList::Host, 1,
        chat::toWire(chat::oneLine(nickname)).left(MaxStoredNameBytes), TUserList::HostImage };
    UsersChanged = 1;
    Answerer->start(ServerSocket->localPort());
    return true;
}

void ChatHost::stop()
{
    ServerTimer->stop();
    UserMas[0] = TUserList { TUserList::Free, 0, UnknownName, TUserList::ClientImage };
    UsersChanged = 1;
    m_pendingUsers.reset();
    m_receivedLines.clear();
    m_round.reset();
    Answerer->stop();
    ServerSocket->close();
}

bool ChatHost::isActive() const
{
    return ServerSocket->isActive();
}

quint16 ChatHost::port() const
{
    return ServerSocket->localPort();
}

void ChatHost::say(const QString &nickname, const QString &text)
{
    const QByteArray nick = chat::toWire(chat::oneLine(nickname));
    const QByteArray words = chat::toWire(chat::oneLine(text));
    // Kept until the line has been shown.
    m_heldFailures.emplace();
    {
        // The time is read anew for every copy of the line; the words are the same.
        const QList<texts::Link *> links = currentLinks();
        const HeldSends batch(*ServerSocket);
        for (texts::Link *link : links) {
            if (link->isOpen())
                link->send(chat::kindChar(chat::mkChat) + chat::chatLine(timeNow(), nick, words));
        }
    }
    const QStringList failures = *std::exchange(m_heldFailures, std::nullopt);
    Q_EMIT lineSent(chat::shownText(chat::chatLine(timeNow(), nick, words)));
    for (const QString &failure : failures)
        Q_EMIT failed(failure);
}

void ChatHost::ServerSocketClientConnect(texts::Link *)
{
    m_round.changed(m_timeline.nowNs());
    UsersChanged = 1;
    Q_EMIT clientConnected();
}

void ChatHost::ServerSocketClientDisconnect(texts::Link *link)
{
    showReceivedLines();
    m_round.leave(link);
    m_round.changed(m_timeline.nowNs());
    UsersChanged = 1;
    Q_EMIT clientDisconnected();
}

void ChatHost::ServerTimerTimer()
{
    m_round.pollStarted();
    m_sentThisPoll.clear();
    m_inPoll = true;
    m_pollStartNs = m_timeline.nowNs();
    Q_EMIT pollStarted();
    {
        // The poll's lines go out together once all are in, on every sender thread at
        // once; before the rebuild, so that a relay that failed is rebuilt without.
        const HeldSends lines(*ServerSocket);
        // Positions as of the start of the poll: a connection that closes meanwhile
        // keeps the others' positions, and every connection is taken from in its turn.
        takeFairShares(currentLinks());
        // What the poll's own work took before its lines go out.
        m_takeNs = m_timeline.nowNs() - m_pollStartNs;
    }
    {
        const HeldSends round(*ServerSocket);
        if (UsersChanged == 1) {
            // Cleared first: a connection that fails while the table is rebuilt sets it
            // again, and the next poll rebuilds without it.
            UsersChanged = 0;
            UpdateUserMas();
            UpdateUserList();
        } else {
            keepRoundGoing();
        }
        m_inPoll = false;
        showReceivedLines();
        // At most once per poll, however many answers came in.
        if (m_round.takePublishDue())
            publishUserList();
    }
    // Once per poll, however many answers came in: the list is shown whole.
    if (m_pendingUsers) {
        const QList<chat::UserListItem> users = *std::exchange(m_pendingUsers, std::nullopt);
        Q_EMIT usersListed(chat::shownUsers(users));
    }
    Q_EMIT pollFinished();
}

void ChatHost::takeFairShares(const QList<texts::Link *> &links)
{
    // Every line taken goes to every other client: together the senders get no more
    // lines than a poll can space for the receiver with the least room, and the rest
    // waits unread for the next poll. What goes to no one (nicknames) costs no share, so
    // a round's answers are all in at once; what they leave is shared out again.
    QList<quint32> addresses;
    QList<texts::SendBacklog> backlogs;
    addresses.reserve(links.size());
    backlogs.reserve(links.size());
    for (const texts::Link *link : links) {
        addresses.append(link->peerAddress());
        if (link->isOpen())
            backlogs.append(link->sendBacklog());
    }
    // This poll's own work is taken to be as long as the last one's, at least.
    const qint64 workNs = std::max(m_takeNs, m_timeline.nowNs() - m_pollStartNs);
    const qint64 windowNs = PollIntervalNs - workNs - TurnsLateNs;
    qsizetype capacity
        = pollCapacity(backlogs, windowNs, MinTextGapNs, BacklogSlackTexts, LeastTextsPerPoll);
    for (bool taking = true; taking && capacity > 0;) {
        QList<qsizetype> waiting(links.size(), 0);
        for (qsizetype q = 0; q < links.size(); ++q)
            waiting[q] = links[q]->isOpen() ? links[q]->textsWaiting() : 0;
        const QList<qsizetype> shares = m_shares.shares(addresses, waiting, capacity);
        taking = false;
        for (qsizetype q = 0; q < links.size(); ++q) {
            if (shares[q] > 0 && links[q]->isOpen()) {
                capacity -= take(links[q], q, shares[q]);
                taking = true;
            }
        }
    }
}

qsizetype ChatHost::take(texts::Link *link, qsizetype position, qsizetype lines)
{
    qsizetype relayed = 0;
    bool tookAny = false;
    for (;;) {
        const QByteArrayList texts = link->takeTexts(lines - relayed);
        if (texts.isEmpty())
            break;
        tookAny = true;
        for (const QByteArray &received : texts) {
            if (!link->isOpen())
                break;
            relayed += takeText(link, position, received) ? 1 : 0;
        }
        if (relayed >= lines || !link->isOpen())
            break;
    }
    // Its last words are out; a client that left right after them leaves now, in time
    // for this poll's rebuild.
    if (tookAny)
        link->noticePeerClose();
    return relayed;
}

bool ChatHost::takeText(texts::Link *link, qsizetype position, const QByteArray &received)
{
    // One connection's bad text must not cost the others their turn.
    const QByteArray text = chat::workingCopy(received);
    if (text.isEmpty())
        return false;
    const std::optional<chat::Message> message = chat::parseText(text);
    if (!message) {
        report(chat::kindError(text));
    } else if (message->kind == chat::mkChat) {
        // Kept first, so that what the relay brings (a failed send's leave) follows it.
        m_receivedLines.append(chat::shownText(message->payload));
        sendToAll(chat::kindChar(chat::mkChat) + message->payload, link);
        return true;
    } else if (message->kind == chat::mkNick) {
        m_round.answer(link, position, message->payload);
        UpdateUserList();
    }
    return false;
}

void ChatHost::keepRoundGoing()
{
    static const QByteArray request(1, chat::kindChar(chat::mkNick));
    // Asked again in a poll in which nothing else goes to it, so that even a reader
    // without gaps takes the request alone.
    const QList<texts::Link *> links = currentLinks();
    for (qsizetype q = 0; q < links.size(); ++q) {
        if (!m_sentThisPoll.contains(links[q]) && links[q]->isOpen() && m_round.askAgain(q))
            send(links[q], request);
    }
    // A client that never answers must not keep the list from everyone else.
    if (m_round.mayGoOutNow(m_timeline.nowNs()))
        UpdateUserList();
}

void ChatHost::UpdateUserMas()
{
    // Those past the table are not asked: they have no entry to answer into.
    const QList<texts::Link *> asked
        = currentLinks().first(std::min<qsizetype>(ServerSocket->linkCount(), UserTableSize - 1));
    m_round.rebuild(QList<NicknameRound::Peer>(asked.cbegin(), asked.cend()), m_timeline.nowNs());
    static const QByteArray request(1, chat::kindChar(chat::mkNick));
    for (texts::Link *link : asked)
        send(link, request);
}

void ChatHost::UpdateUserList()
{
    const UserList list = m_round.assemble(m_timeline.nowNs());
    m_pendingUsers = list.shown;
    UserListText = list.text;
    if (!m_inPoll && m_round.takePublishDue())
        publishUserList();
}

void ChatHost::publishUserList()
{
    m_round.published();
    const QByteArray text = chat::kindChar(chat::mkUserList) + UserListText;
    const QList<texts::Link *> links = currentLinks();
    for (texts::Link *link : links) {
        if (link->isOpen() && m_round.takesList(link, text))
            send(link, text);
    }
}

void ChatHost::sendToAll(const QByteArray &text, const texts::Link *except)
{
    // A copy: a failed send closes its connection, which changes the list.
    const QList<texts::Link *> links = currentLinks();
    for (texts::Link *link : links) {
        if (link != except && link->isOpen())
            send(link, text);
    }
}

void ChatHost::send(texts::Link *link, const QByteArray &text)
{
    m_sentThisPoll.insert(link);
    link->send(text);
}

QList<texts::Link *> ChatHost::currentLinks() const
{
    QList<texts::Link *> links;
    links.reserve(ServerSocket->linkCount());
    for (qsizetype q = 0; q < ServerSocket->linkCount(); ++q)
        links.append(ServerSocket->link(q));
    return links;
}

void ChatHost::onFailure(const net::SocketError &error)
{
    report(error.message());
}

void ChatHost::showReceivedLines()
{
    if (!m_receivedLines.isEmpty())
        Q_EMIT linesReceived(std::exchange(m_receivedLines, {}));
}

void ChatHost::report(const QString &message)
{
    if (m_heldFailures)
        m_heldFailures->append(message);
    else
        Q_EMIT failed(message);
}

QByteArray ChatHost::timeNow() const
{
    return chat::toWire(m_timeOfDay.format(m_clock.timeOfDay()));
}

} // namespace server
