#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QTimer;
namespace chat {
class Clock;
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

    // Lines go to `write`: the standard error stream unless a test puts its own in.
    explicit StderrLimiter(const chat::Clock &clock,
        std::function<void(const QString &line)> write = {}, QObject *parent = nullptr);

    // A line "<time> <title>: <text>"; what follows the time tells one text from another.
    void add(const QString &line);
    // Ends the second: the count of the lines held back, if any, goes out.
    void endSecond();

    // The line that counts them.
    static QString heldBackText(int count);

private:
    void onTimer();

    const chat::Clock &m_clock;
    std::function<void(const QString &line)> m_write;
    QTimer *const m_timer;
    qint64 m_secondStartMs = -1; // negative while no second is running
    QSet<QString> m_written; // this second's texts
    int m_heldBack = 0;
};
