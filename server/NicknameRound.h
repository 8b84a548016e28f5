#pragma once

#include "server/TUserList.h"
#include "server/UserTable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <array>
#include <utility>

namespace server {

// The nickname round and the publishing of the user list, apart from the connections:
// the host says what happens (a rebuild of the table, an answer, a leave, a poll) and
// asks whom to ask again and whom to send the list, and does the sending itself.
// Connections are told apart by an identity of the host's choosing; times are
// nanoseconds on the host's timeline.
//
// Every rebuild forgets all nicknames and asks every client again, and the list goes out
// once every nickname is known. So that nobody waits for it for ever, however often the
// set of clients changes and whoever never answers, a client asked TimeoutNs ago without
// an answer since is listed as unknown, and a list goes out as it is by TimeoutNs after the
// change that first made it due (or the rebuild, where no change was told), at the last
// decision before that time has passed: the host decides at its polls only.
class NicknameRound
{
public:
    using Peer = const void *;

    // A client that has not answered two polls after its request is asked again.
    static constexpr int AskAgainAfterPolls = 2;
    static constexpr qint64 TimeoutNs = 3'000'000'000;

    // Keeps the clients' entries of `table`; entry 0, the host's, is the owner's. The
    // owner decides every `decidesEveryNs` (its poll; 0: at any time it likes).
    explicit NicknameRound(UserTable &table, qint64 decidesEveryNs = 0)
        : m_table(table)
        , m_decidesEveryNs(decidesEveryNs)
    { }

    // Everything but the table is forgotten: the host stopped.
    void reset();
    void pollStarted() { ++m_polls; }

    // The set of clients changed now (a connection came or went): its list is due from now.
    void changed(qint64 nowNs);
    // Forgets every client and enters `asked`, one per client entry in list order, whose
    // requests go out now.
    void rebuild(const QList<Peer> &asked, qint64 nowNs);
    // The nickname answer of `peer`, the connection at `position`.
    void answer(Peer peer, qsizetype position, const QByteArray &name);
    void leave(Peer peer);

    // Whether the entry of the connection at `position` is to be asked again now: a
    // client without a nickname, asked AskAgainAfterPolls polls ago or more. If so, it
    // counts as asked now.
    bool askAgain(qsizetype position);

    // The list as the table gives it now. Whether it may go out is decided here, by the
    // last assembly before the list is published: a list that a later rebuild made stale
    // stays home.
    UserList assemble(qint64 nowNs);
    // Whether the list is due and may go out now, with no answer to wait for: the round's
    // upkeep assembles it then.
    bool mayGoOutNow(qint64 nowNs) const;
    // Whether the last assembly may go out; once.
    bool takePublishDue() { return std::exchange(m_publishDue, false); }
    // The list goes out now; the round waits for nothing more until the next rebuild.
    void published();
    // Whether the last list `peer` got differs from `text`; if so, it counts as having it
    // now. Answers that change nothing thus cost nothing.
    bool takesList(Peer peer, const QByteArray &text);

private:
    // Whether every entry is named or awaited long enough, or the list is overdue.
    bool ready(bool complete, qint64 nowNs) const;

    UserTable &m_table;
    const qint64 m_decidesEveryNs;
    qint64 m_polls = 0;
    std::array<qint64, UserTableSize> m_askedAtPoll {}; // by entry, since the last rebuild
    std::array<qint64, UserTableSize> m_waitingSinceNs {}; // by entry, since the last rebuild
    // Since when each connection has been waited for: its first request not answered since.
    QHash<Peer, qint64> m_peerWaitingSinceNs;
    // The first change (or rebuild) whose list has not gone out yet; kept across rebuilds,
    // so that churn does not put the list off. Negative once it has gone out: answers
    // publish.
    qint64 m_listDueSinceNs = -1;
    bool m_publishDue = false;
    QHash<Peer, QByteArray> m_listSent; // the last list each connection got
};

} // namespace server
