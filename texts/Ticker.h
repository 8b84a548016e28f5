#pragma once

#include "texts/Deadline.h"

#include <QObject>

namespace texts {

class Timeline;

// A beat on a timeline: timeout() every interval while it runs. Each beat is due one
// interval after the one before, however long the work it set off took, so that the
// beat keeps its pace; a beat so late that the next one's time has passed as well comes
// once, and the beat goes on one interval from then, as a missed beat is not made up.
class Ticker : public QObject
{
    Q_OBJECT
public:
    Ticker(Timeline &timeline, qint64 intervalNs, QObject *parent = nullptr);

    // The first beat one interval from now; started again, the beat starts anew.
    void start();
    void stop();
    bool isActive() const { return m_beat.isPending(); }
    qint64 intervalNs() const { return m_intervalNs; }

Q_SIGNALS:
    void timeout();

private:
    void beat();

    Deadline m_beat;
    const qint64 m_intervalNs;
    qint64 m_dueNs = 0; // of the beat that comes next
};

} // namespace texts
