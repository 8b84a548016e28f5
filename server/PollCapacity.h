#pragma once

#include "texts/Link.h"

#include <QList>
#include <QtGlobal>

namespace server {

// How many chat lines one poll may take from all its senders together. Every line taken
// goes to every other client as a text of its own, and a client's texts leave one beat
// apart, after those it still has to send: so the poll takes as many as the client with
// the least room can still send in `windowNs` (the part of the poll left for its texts),
// the first at once and the rest `beatNs` apart. The senders share that out fairly.
// Up to `slack` texts of what a client still has to send do not count: a line left for
// the next poll is a whole poll late, one behind a few texts of the poll before that
// left late (a machine that held the host up) a few milliseconds; what waits beyond them
// does, so that a flood cannot queue more than about a poll's texts for anyone.
// A client whose kernel takes no more for now (a peer that reads slowly or not at all)
// is not waited for, and no client holds the others below `least`: one that cannot keep
// up with that lags alone, until its own limits close it.
qsizetype pollCapacity(const QList<texts::SendBacklog> &backlogs, qint64 windowNs, qint64 beatNs,
    qsizetype slack, qsizetype least);

} // namespace server
