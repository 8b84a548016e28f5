/*
 * Splits a poll's capacity in two passes of fairShares(): among address groups by their summed
 * waiting texts, then within each group by its connections. The grouping is cached between calls
 * and rebuilt by regroup() when the address list differs; m_groups, m_members and m_memberTurns
 * run in parallel, one element per group.
 */
#include "server/SharesByAddress.h"

#include "server/FairShares.h"

namespace server {

QList<qsizetype> SharesByAddress::shares(
    const QList<quint32> &addresses, const QList<qsizetype> &waiting, qsizetype capacity)
{
    Q_ASSERT(addresses.size() == waiting.size());
    // Nobody to share among: the turns stay for those who come next.
    if (addresses.isEmpty())
        return {};
    // The whole list is compared, order included, because m_members holds positions in it.
    if (addresses != m_addresses)
        regroup(addresses);
    // One address: the connections' own shares, and nothing more to pay for.
    if (m_groups.size() == 1)
        return fairShares(waiting, capacity, m_memberTurns[0]);

    QList<qsizetype> groupWaiting(m_groups.size(), 0);
    for (qsizetype g = 0; g < m_groups.size(); ++g)
        for (const qsizetype q : std::as_const(m_members[g]))
            groupWaiting[g] += waiting[q];
    const QList<qsizetype> groupShares = fairShares(groupWaiting, capacity, m_turn);
    QList<qsizetype> shares(waiting.size(), 0);
    QList<qsizetype> theirs;
    for (qsizetype g = 0; g < m_groups.size(); ++g) {
        const QList<qsizetype> &members = m_members[g];
        if (groupShares[g] == 0)
            continue;
        if (members.size() == 1) {
            shares[members[0]] = groupShares[g];
            continue;
        }
        theirs.resize(members.size());
        for (qsizetype k = 0; k < members.size(); ++k)
            theirs[k] = waiting[members[k]];
        // Addresses A, A, B with 5 waiting each and capacity 6: the groups get 3 and 3, then A's
        // two connections 2 and 1, if the turns start at 0.
        const QList<qsizetype> given = fairShares(theirs, groupShares[g], m_memberTurns[g]);
        for (qsizetype k = 0; k < members.size(); ++k)
            shares[members[k]] = given[k];
    }
    return shares;
}

void SharesByAddress::regroup(const QList<quint32> &addresses)
{
    // Taken before the lists are cleared; an address that is gone loses its turn and starts from 0
    // if it returns.
    QHash<quint32, qsizetype> turns; // of the groups so far, by address
    for (qsizetype g = 0; g < m_groups.size(); ++g)
        turns.insert(m_groups[g], m_memberTurns[g]);
    m_addresses = addresses;
    m_groups.clear();
    m_members.clear();
    m_memberTurns.clear();
    QHash<quint32, qsizetype> groupOf;
    for (qsizetype q = 0; q < addresses.size(); ++q) {
        const auto found = groupOf.constFind(addresses[q]);
        if (found != groupOf.cend()) {
            m_members[*found].append(q);
            continue;
        }
        groupOf.insert(addresses[q], m_groups.size());
        m_groups.append(addresses[q]);
        m_members.append(QList<qsizetype> { q });
        m_memberTurns.append(turns.value(addresses[q], 0));
    }
}

} // namespace server
