#include "server/SharesByAddress.h"

#include "server/FairShares.h"

namespace server {

QList<qsizetype> SharesByAddress::shares(
    const QList<quint32> &addresses, const QList<qsizetype> &waiting, qsizetype capacity)
{
    Q_ASSERT(addresses.size() == waiting.size());
    QHash<quint32, qsizetype> groupOf;
    QList<quint32> groups;
    QList<QList<qsizetype>> members; // positions, by group
    for (qsizetype q = 0; q < addresses.size(); ++q) {
        const auto found = groupOf.constFind(addresses[q]);
        const qsizetype group = found != groupOf.cend() ? *found : groups.size();
        if (group == groups.size()) {
            groupOf.insert(addresses[q], group);
            groups.append(addresses[q]);
            members.append(QList<qsizetype> {});
        }
        members[group].append(q);
    }
    QList<qsizetype> groupWaiting(groups.size(), 0);
    for (qsizetype g = 0; g < groups.size(); ++g)
        for (const qsizetype q : std::as_const(members[g]))
            groupWaiting[g] += waiting[q];
    const QList<qsizetype> groupShares = fairShares(groupWaiting, capacity, m_turn);

    QList<qsizetype> shares(waiting.size(), 0);
    // Turns of addresses no longer connected are forgotten.
    QHash<quint32, qsizetype> turns;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QList<qsizetype> theirs;
        theirs.reserve(members[g].size());
        for (const qsizetype q : std::as_const(members[g]))
            theirs.append(waiting[q]);
        qsizetype turn = m_turns.value(groups[g], 0);
        const QList<qsizetype> given = fairShares(theirs, groupShares[g], turn);
        turns.insert(groups[g], turn);
        for (qsizetype k = 0; k < given.size(); ++k)
            shares[members[g][k]] = given[k];
    }
    m_turns = std::move(turns);
    return shares;
}

} // namespace server
