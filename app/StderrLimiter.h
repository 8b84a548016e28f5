#pragma once

#include "texts/Deadline.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

namespace texts {
class Timeline;
}

// Bounds the lines that go to the standard error stream, so that no peer can flood a
// terminal or a log collector: within each second the same text is written once, and
// MaxLinesPerSecond lines in all. The lines held back are counted and said in one line
// once the second is over.
class StderrLimiter : public QObject
{
public:
    static constexpr qint64 SecondMs = 1000;
    static constexpr int MaxLinesPerSecond = 10;

    // Seconds on `timeline`; lines go to `write`: the standard error stream unless a test
    // puts its own in.
    explicit StderrLimiter(texts::Timeline &timeline,
        std::function<void(const QString &line)> write = {}, QObject *parent = nullptr);

    // A line "<time> <title>: <text>"; what follows the time tells one text from another.
    void add(const QString &line);
    // Ends the second: the count of the lines held back, if any, goes out.
    void endSecond();

    // The line that counts them.
    static QString heldBackText(int count);

private:
    texts::Timeline &m_timeline;
    std::function<void(const QString &line)> m_write;
    texts::Deadline m_secondOver; // while lines are held back
    qint64 m_secondStartNs = -1; // negative while no second is running
    QSet<QString> m_written; // this second's texts
    int m_heldBack = 0;
};
