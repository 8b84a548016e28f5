#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

namespace server {

// The fair shares of one poll, first among the peers' addresses and then among the
// connections from each (fairShares() both times), so that many connections from one
// machine share one user's part: a flood from hundreds of them slows only that machine.
// Addresses come in the order of their first connection in the list. With one address
// (every client on a loopback, or behind one router) the shares are those of each
// connection, exactly as fairShares() gives them. Each level keeps its own turn for
// what even shares leave over: among the addresses, and within each address.
class SharesByAddress
{
public:
    // `addresses` and `waiting` by connection, in list order; the shares likewise.
    QList<qsizetype> shares(
        const QList<quint32> &addresses, const QList<qsizetype> &waiting, qsizetype capacity);

private:
    // Groups the connections anew when the addresses changed since the last call; the
    // turns of addresses still there are kept.
    void regroup(const QList<quint32> &addresses);

    QList<quint32> m_addresses; // as last grouped
    QList<quint32> m_groups; // in the order of their first connection
    QList<QList<qsizetype>> m_members; // their connections' positions, by group
    QList<qsizetype> m_memberTurns; // among each group's connections
    qsizetype m_turn = 0; // among the groups
};

} // namespace server
