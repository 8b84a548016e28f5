// The beat the host's poll runs on, in virtual time: when each beat comes.
#include "support/ManualTimeline.h"
#include "texts/Deadlines.h"
#include "texts/Ticker.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A timeline whose wake-ups come as late as the test says, as the program's does on a
// busy machine: everything due by then is woken at once, reading the late time.
class LateTimeline final : public texts::Timeline
{
public:
    qint64 nowNs() const override { return m_nowNs; }
    void wakeAt(Waiter &waiter, qint64 dueNs) override { m_deadlines.set(waiter, dueNs); }
    void cancel(Waiter &waiter) override { m_deadlines.remove(waiter); }

    void wakeLateAt(qint64 ns)
    {
        // The clock moves before any waiter is called, so a ticker that reads the time in its beat
        // sees the late one.
        m_nowNs = ns;
        // Taken once for the whole round, since a waiter called below may set its next deadline
        // while the loop is still running.
        const quint64 mark = m_deadlines.roundMark();
        while (const auto due = m_deadlines.takeDue(ns, mark))
            due->first->deadlineCame();
    }

private:
    texts::Deadlines m_deadlines;
    qint64 m_nowNs = 0;
};

// Nanoseconds in a millisecond: the timelines count in nanoseconds, the tests' tables in
// milliseconds.
constexpr qint64 Ms = 1'000'000;

} // namespace

class tst_Ticker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsItsPace();
    void lateBeats_data();
    void lateBeats();
    void stoppedFromItsOwnBeat();
    void startedAgainStartsAnew();
};

void tst_Ticker::keepsItsPace()
{
    ManualTimeline timeline(0);
    texts::Ticker ticker(timeline, 500 * Ms);
    QList<qint64> beats;
    connect(&ticker, &texts::Ticker::timeout, this, [&] { beats << timeline.nowNs() / Ms; });
    QVERIFY(!ticker.isActive());
    ticker.start();
    QVERIFY(ticker.isActive());
    timeline.advance(2200ms);
    QCOMPARE(beats, (QList<qint64> { 500, 1000, 1500, 2000 }));
    ticker.stop();
    QVERIFY(!ticker.isActive());
    // Had stop() left the beat running, 2500, 3000, 3500 and 4000 would come in this stretch.
    timeline.advance(2000ms);
    QCOMPARE(beats.size(), 4);
}

void tst_Ticker::lateBeats_data()
{
    // When the timeline wakes (ms), one after another; the beat is 500 ms.
    QTest::addColumn<QList<qint64>>("wakes");
    QTest::addColumn<QList<qint64>>("beats");
    // When the beat after the listed ones is due; the test tries the nanosecond before it as well.
    QTest::addColumn<qint64>("nextDue");
    QTest::newRow("on time") << QList<qint64> { 500, 1000 } << QList<qint64> { 500, 1000 }
                             << qint64(1500);
    // The beat due at 500 comes at 620, yet the next is due at 1000, not 1120: a small delay does
    // not shift the pace.
    QTest::newRow("a little late: the next keeps the beat")
        << QList<qint64> { 620, 1000 } << QList<qint64> { 620, 1000 } << qint64(1500);
    // At 1300 the beats of 500 and 1000 are both past, but only one comes. The next is due at 1300
    // + 500 = 1800, so the wake at 1700 brings nothing.
    QTest::newRow("later than the next beat: once, then one interval on")
        << QList<qint64> { 1300, 1700, 1800 } << QList<qint64> { 1300, 1800 } << qint64(2300);
    // Waking at 1000 for the beat of 500 counts as having missed the next one: a single beat, then
    // 1500 rather than a second beat at once.
    QTest::newRow("exactly at the next beat: once, then one interval on")
        << QList<qint64> { 1000, 1500 } << QList<qint64> { 1000, 1500 } << qint64(2000);
}

void tst_Ticker::lateBeats()
{
    QFETCH(QList<qint64>, wakes);
    QFETCH(QList<qint64>, beats);
    QFETCH(qint64, nextDue);
    LateTimeline timeline;
    texts::Ticker ticker(timeline, 500 * Ms);
    QList<qint64> came;
    connect(&ticker, &texts::Ticker::timeout, this, [&] { came << timeline.nowNs() / Ms; });
    ticker.start();
    for (const qint64 wake : wakes)
        timeline.wakeLateAt(wake * Ms);
    QCOMPARE(came, beats);
    // One nanosecond early must bring no beat, and the exact time must bring one, which pins the
    // due time from both sides.
    timeline.wakeLateAt(nextDue * Ms - 1);
    QCOMPARE(came, beats);
    timeline.wakeLateAt(nextDue * Ms);
    QCOMPARE(came.size(), beats.size() + 1);
}

void tst_Ticker::stoppedFromItsOwnBeat()
{
    ManualTimeline timeline(0);
    texts::Ticker ticker(timeline, 500 * Ms);
    int beats = 0;
    connect(&ticker, &texts::Ticker::timeout, this, [&] {
        // Stops from within the signal, so the ticker must not be left with a new deadline once
        // the slot returns. Five seconds would otherwise hold ten beats.
        if (++beats == 2)
            ticker.stop();
    });
    ticker.start();
    timeline.advance(5s);
    QCOMPARE(beats, 2);
    QVERIFY(!ticker.isActive());
    QVERIFY(!timeline.hasDeadlines());
}

void tst_Ticker::startedAgainStartsAnew()
{
    ManualTimeline timeline(0);
    texts::Ticker ticker(timeline, 500 * Ms);
    QList<qint64> beats;
    connect(&ticker, &texts::Ticker::timeout, this, [&] { beats << timeline.nowNs() / Ms; });
    ticker.start();
    timeline.advance(700ms);
    // Started again at 700 while running: the beat pending for 1000 is given up, and the pace
    // counts from 700, giving 1200 and 1700.
    ticker.start();
    timeline.advance(1000ms);
    QCOMPARE(beats, (QList<qint64> { 500, 1200, 1700 }));
}

QTEST_GUILESS_MAIN(tst_Ticker)
#include "tst_ticker.moc"
