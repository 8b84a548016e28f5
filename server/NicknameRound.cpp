/*
 * Decides when the collected user list may go out and which connections still need it. A change or
 * a rebuild starts one clock, which later ones leave running, and answers fill in the table.
 * assemble() and mayGoOutNow() both ask ready(), but only assemble() stores the verdict for
 * takePublishDue(). Once published() has stopped the clock, ready() says yes at once, so later
 * answers publish without a wait.
 */
#include "server/NicknameRound.h"

#include <algorithm>

namespace server {

void NicknameRound::reset()
{
    m_listSent.clear();
    m_peerWaitingSinceNs.clear();
    m_listDueSinceNs = -1;
}

void NicknameRound::changed(qint64 nowNs)
{
    if (m_listDueSinceNs < 0)
        m_listDueSinceNs = nowNs;
}

void NicknameRound::rebuild(const QList<Peer> &asked, qint64 nowNs)
{
    freeClients(m_table);
    addClients(m_table, asked.size());
    if (m_listDueSinceNs < 0)
        m_listDueSinceNs = nowNs;
    m_askedAtPoll.fill(m_polls);
    m_waitingSinceNs.fill(0);
    // Entry 0 is the host's, so 255 connections fit: of 300 asked, the last 45 get neither an
    // entry nor a waiting time.
    const qsizetype entered = std::min<qsizetype>(asked.size(), UserTableSize - 1);
    for (qsizetype q = 0; q < entered; ++q) {
        // A peer still unanswered from an earlier rebuild keeps its first time, so repeated
        // rebuilds cannot renew its wait.
        auto waiting = m_peerWaitingSinceNs.constFind(asked[q]);
        if (waiting == m_peerWaitingSinceNs.constEnd())
            waiting = m_peerWaitingSinceNs.insert(asked[q], nowNs);
        m_waitingSinceNs[q + 1] = *waiting;
    }
}

void NicknameRound::answer(Peer peer, qsizetype position, const QByteArray &name)
{
    m_peerWaitingSinceNs.remove(peer);
    storeNickname(m_table, position, name);
}

void NicknameRound::leave(Peer peer)
{
    m_listSent.remove(peer);
    m_peerWaitingSinceNs.remove(peer);
}

bool NicknameRound::askAgain(qsizetype position)
{
    if (position < 0 || position >= UserTableSize - 1)
        return false;
    const TUserList &user = m_table[position + 1];
    // Asked at poll 5, a client is due again from poll 7 on.
    if (user.Status != TUserList::Client || user.HasName
        || m_polls - m_askedAtPoll[position + 1] < AskAgainAfterPolls)
        return false;
    m_askedAtPoll[position + 1] = m_polls;
    return true;
}

UserList NicknameRound::assemble(qint64 nowNs)
{
    UserList list = collectUserList(m_table);
    // The round waits on until the list has really gone out: an answer early in a poll
    // may find it ready, and the poll's rebuild then keep it home, and churn must not
    // start its time anew.
    m_publishDue = ready(list.complete, nowNs);
    return list;
}

bool NicknameRound::mayGoOutNow(qint64 nowNs) const
{
    return m_listDueSinceNs >= 0 && ready(collectUserList(m_table).complete, nowNs);
}

void NicknameRound::published()
{
    m_listDueSinceNs = -1;
}

bool NicknameRound::takesList(Peer peer, const QByteArray &text)
{
    auto sent = m_listSent.find(peer);
    if (sent != m_listSent.end() && *sent == text)
        return false;
    m_listSent.insert(peer, text);
    return true;
}

bool NicknameRound::ready(bool complete, qint64 nowNs) const
{
    if (complete || m_listDueSinceNs < 0)
        return true;
    // Due now, or by the next decision it would be late.
    const qint64 waited = nowNs - m_listDueSinceNs;
    // With a decision every 100 ms, a list that has waited 2.95 s goes out now, since the next
    // look would come at 3.05 s.
    if (waited >= TimeoutNs || (m_decidesEveryNs > 0 && waited + m_decidesEveryNs > TimeoutNs))
        return true;
    for (int p = 1; p < UserTableSize; ++p) {
        const TUserList &user = m_table[p];
        if (user.Status == TUserList::Client && !user.HasName
            && nowNs - m_waitingSinceNs[p] < TimeoutNs)
            return false;
    }
    return true;
}

} // namespace server
