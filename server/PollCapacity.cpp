/*
 * Counts the beats that fit the window, then lowers that by the longest backlog beyond the slack,
 * leaving out blocked peers.
 */
#include "server/PollCapacity.h"

#include <algorithm>
#include <limits>

namespace server {

qsizetype pollCapacity(const QList<texts::SendBacklog> &backlogs, qint64 windowNs, qint64 beatNs,
    qsizetype slack, qsizetype least)
{
    // 95 ms at 10 ms beats fit 10 texts, at 0 to 90.
    const qsizetype fit = windowNs < 0 ? 0 : qsizetype(windowNs / beatNs) + 1;
    qsizetype room = std::numeric_limits<qsizetype>::max();
    for (const texts::SendBacklog &backlog : backlogs) {
        if (!backlog.waitingOnPeer)
            room = std::min(room, fit - std::max<qsizetype>(0, backlog.texts - slack));
    }
    return std::max(least, std::min(room, fit));
}

} // namespace server
