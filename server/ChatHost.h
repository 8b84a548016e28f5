#pragma once

#include "chat/Protocol.h"
#include "chat/ScreenText.h"
#include "chat/TimeOfDay.h"
#include "server/NicknameRound.h"
#include "server/QueryAnswerer.h"
#include "server/SharesByAddress.h"
#include "server/TUserList.h"
#include "server/UserTable.h"
#include "texts/Framing.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace chat {
class Clock;
}
namespace net {
class SocketError;
}
namespace texts {
class Link;
class Listener;
class Ticker;
class Timeline;
} // namespace texts

namespace server {

// The host of a chat: listens, polls every client twice a second for what it sent,
// shows and passes on chat lines, collects nicknames into the user table and keeps
// every client's user list current. It knows no widgets: it is told the port, the
// host's nickname and the host's lines, and says by signals what to show.
class ChatHost : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = chat::PollIntervalMs;
    // Between two texts to one client the host leaves half the poll interval shared out
    // among the texts waiting for it, at least MinTextGapNs and at most MaxTextGapNs.
    // Turns keep their beat, and a text follows the one before no sooner than
    // LeastTextGapNs after that one really left: a sender thread held up, or a late
    // wake-up, cannot bring two texts closer. So the least gap's margin over the quiet
    // time covers only a text leaving up to texts::MaxEarlyNs before its turn and the
    // receiver's clock, and the shortest gap's beat the usual lateness of a turn's
    // sends (0.2-0.5 ms under load), so that the least gap holds back only outliers.
    // A chat of people, a few texts a poll, gets the long gap, so that a client window
    // busy showing the line before still reads the next alone. What the three rest on
    // was measured: bench/PROFILE.md.
    static constexpr qint64 MinTextGapNs = chat::TextQuietNs + 500'000;
    static constexpr qint64 LeastTextGapNs = chat::TextQuietNs + 250'000;
    static_assert(LeastTextGapNs - texts::MaxEarlyNs > chat::TextQuietNs);
    static constexpr qint64 MaxTextGapNs = 20'000'000;
    // What one poll can deliver to one client: its texts leave on the shortest gap's
    // beat (the least gap and the measured lateness of a turn) once the poll's own work
    // is done, after those it still has to send, and the last of them before the next
    // poll. Every line taken goes to every other client, so the host takes no more lines
    // from all senders together in one poll than the client with the least room can
    // still send so (pollCapacity), each sender its fair share, first by address, then
    // by connection (SharesByAddress); the rest waits unread in the connections, whole
    // and in order, for the next. Capacity is thus what the beat lets through a poll,
    // about 240 lines at 475 clients. The part of the poll left for the texts is the
    // interval less the poll's own work before its lines go out (as the poll before
    // took it: 6-8 ms at 475 clients) and TurnsLateNs, for the round of writes that
    // sends a turn's texts to every client (1-1.5 ms there) and the last turns' own
    // lateness (bench/PROFILE.md).
    static constexpr qint64 TurnsLateNs = 2 * MinTextGapNs;
    static constexpr qint64 PollIntervalNs = PollIntervalMs * 1'000'000LL;
    // What a client may still have to send of the polls before without a line of this
    // one waiting a whole poll for it: the last texts of a poll a tenth of a poll late.
    static constexpr qsizetype BacklogSlackTexts = PollIntervalNs / 10 / MinTextGapNs;
    static constexpr qsizetype MostTextsPerPoll = (PollIntervalNs - TurnsLateNs) / MinTextGapNs + 1;
    // However far behind a client is, a poll takes at least this many: texts the shortest
    // gap apart over four fifths of the poll. A client whose texts go slower than that
    // lags alone, and one whose peer takes no more for now is not waited for at all, so
    // that a slow or stalled reader cannot slow the chat for everyone.
    static constexpr qsizetype LeastTextsPerPoll = PollIntervalNs * 4 / 5 / MinTextGapNs;
    // A client whose complete texts wait unread past this is not read until the poll
    // takes them, so that a flood is held back by TCP itself.
    static constexpr qsizetype MaxWaitingBytes = 1024 * 1024;
    static texts::Framing framing();
    static texts::Pacing pacing();
    // The nickname round's (NicknameRound): a client silent two polls after its request
    // is asked again, and nobody waits longer than the time-out for a list.
    static constexpr int AskAgainAfterPolls = NicknameRound::AskAgainAfterPolls;
    static constexpr qint64 RoundTimeoutMs = NicknameRound::TimeoutNs / 1'000'000;

    // Over TCP, on the given timeline, or on a steady one of its own; it answers the
    // queries of copies looking for chats (QueryAnswerer) over UDP.
    ChatHost(texts::Timeline &timeline, const chat::Clock &clock, QObject *parent = nullptr);
    explicit ChatHost(const chat::Clock &clock, QObject *parent = nullptr);
    // Over the given listener, whose ownership it takes, on the given timeline, or on a
    // steady one of its own; it answers queries only once given a socket for them
    // (Answerer->setSocketMaker()).
    ChatHost(texts::Listener *listener, texts::Timeline &timeline, const chat::Clock &clock,
        QObject *parent = nullptr);
    ChatHost(texts::Listener *listener, const chat::Clock &clock, QObject *parent = nullptr);
    ~ChatHost() override;

    // Reads the port text as a port number (an integer from 1 to 65535) and starts
    // listening and polling; false, with the error reported, when it cannot. Queries are
    // answered at the same port over UDP; when they cannot be, notAnswering() says why,
    // and the chat is hosted all the same.
    bool start(const QString &portText, const QString &nickname);
    // Closes the listening socket and every connection at once, without any handler, and
    // answers no more queries.
    void stop();
    bool isActive() const;
    quint16 port() const;

    // A line of the host's own user: to every client in list order, then lineSent().
    // A failed send closes that connection; the others still get the line, and the
    // failure is reported once the line has been shown.
    void say(const QString &nickname, const QString &text);

    void setTimeOfDay(const chat::TimeOfDay &timeOfDay) { m_timeOfDay = timeOfDay; }

    void ServerSocketClientConnect(texts::Link *link);
    void ServerSocketClientDisconnect(texts::Link *link);
    // One poll: every connection's texts in order, as many as its fair share of what the
    // poll can deliver (the rest wait for the next poll), then the rebuild if one is due,
    // else the round's upkeep (asking the silent again, publishing after the time-out).
    void ServerTimerTimer();
    // Forgets every client and asks each connection that has an entry for its nickname.
    void UpdateUserMas();
    // Assembles the list; once every nickname is known, or the round has waited long
    // enough, sends it to every client whose last list differs (during a poll, once,
    // at its end).
    void UpdateUserList();

    texts::Listener *const ServerSocket;
    // The poll's beat, on the host's timeline.
    texts::Ticker *const ServerTimer;
    // Answers the queries of copies looking for chats while the chat is hosted.
    QueryAnswerer *const Answerer;
    // The user table, the user list as last assembled, and whether the set of clients
    // changed since the table was last rebuilt.
    UserTable UserMas {};
    QByteArray UserListText;
    quint8 UsersChanged = 0;

Q_SIGNALS:
    // Around each poll.
    void pollStarted();
    void pollFinished();
    void clientConnected();
    void clientDisconnected();
    // The clients' chat lines of one poll, to be shown together: once at its end, or
    // earlier when a client leaves meanwhile, so that its leave follows its lines.
    void linesReceived(const QStringList &lines);
    // The host's own line, as said, to be shown.
    void lineSent(const QString &line);
    // The user list to show; at most once per poll, when it was assembled anew.
    void usersListed(const QList<chat::UserEntry> &users);
    // Every error of the role, worded for the user.
    void failed(const QString &message);
    // The chat is hosted, but no copy will find it by asking: why. No error of the
    // user's, so no box; once for each start.
    void notAnswering(const QString &why);

private:
    void onFailure(const net::SocketError &error);
    void report(const QString &message);
    void showReceivedLines();
    // Sends to every open connection but `except`, in list order.
    void sendToAll(const QByteArray &text, const texts::Link *except = nullptr);
    void takeFairShares(const QList<texts::Link *> &links);
    // Takes the link's texts until `lines` chat lines are relayed or none wait; returns
    // how many were.
    qsizetype take(texts::Link *link, qsizetype position, qsizetype lines);
    // Whether the text was a chat line, relayed.
    bool takeText(texts::Link *link, qsizetype position, const QByteArray &received);
    void keepRoundGoing();
    void send(texts::Link *link, const QByteArray &text);
    void publishUserList();
    // The connections as of now, in list order (a failed send changes the list).
    QList<texts::Link *> currentLinks() const;
    QByteArray timeNow() const;

    ChatHost(std::unique_ptr<texts::Timeline> own, texts::Listener *listener,
        const chat::Clock &clock, QObject *parent);

    std::unique_ptr<texts::Timeline> m_ownTimeline; // when none was given
    texts::Timeline &m_timeline;
    const chat::Clock &m_clock;
    chat::TimeOfDay m_timeOfDay;
    std::optional<QList<chat::UserListItem>> m_pendingUsers; // for the window, at poll end
    // The failures while a line of the host's own goes out, reported after it is shown.
    std::optional<QStringList> m_heldFailures;
    NicknameRound m_round; // of UserMas
    SharesByAddress m_shares; // with their turns
    qint64 m_pollStartNs = 0;
    qint64 m_takeNs = 0; // how long the last poll took before its lines went out
    QSet<const texts::Link *> m_sentThisPoll;
    bool m_inPoll = false;
    QStringList m_receivedLines; // this poll's, not yet shown
};

} // namespace server
