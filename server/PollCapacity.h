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
// A client whose kernel takes no more for now (a peer that reads slowly or not at all)
// is not waited for, and no client holds the others below `least`: one that cannot keep
// up with that lags alone, until its own limits close it.
qsizetype pollCapacity(
    const QList<texts::SendBacklog> &backlogs, qint64 windowNs, qint64 beatNs, qsizetype least);

} // namespace server
