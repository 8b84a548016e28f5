#pragma once

#include <QList>
#include <QtGlobal>

namespace server {

// How many of its waiting texts each sender may have taken this poll, when together
// they may have at most `capacity` taken: max-min fair, so that a sender with few texts
// gets all of them and what it leaves is shared among those with more. A flooder thus
// slows only itself. What even shares leave over (all of it when more senders have
// texts than capacity) goes one text each, in list order from position `turn` on;
// `turn` then moves past the last one served, so that the next poll goes on from there
// and everyone gets a turn.
QList<qsizetype> fairShares(const QList<qsizetype> &waiting, qsizetype capacity, qsizetype &turn);

} // namespace server
