// The kernel timer under the program's timeline: once, never before its deadline, the
// last deadline set.
#include "net/KernelTimer.h"
#include "net/SteadyClock.h"

#include <QSignalSpy>
#include <QTest>

using net::KernelTimer;

class tst_KernelTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firesOnceNotBefore_data();
    void firesOnceNotBefore();
    void theLastDeadlineCounts();
    void stoppedItStaysQuiet();
};

void tst_KernelTimer::firesOnceNotBefore_data()
{
    QTest::addColumn<qint64>("inNs");
    // 0.3 ms: a wait rounded down to whole milliseconds would fire before the deadline and be
    // caught below.
    QTest::newRow("a fraction of a millisecond ahead") << qint64(300'000);
    QTest::newRow("some milliseconds ahead") << qint64(7'300'000);
    QTest::newRow("already past: at once") << qint64(-5'000'000);
}

void tst_KernelTimer::firesOnceNotBefore()
{
    QFETCH(qint64, inNs);
    KernelTimer timer;
    qint64 firedAt = 0;
    // The time is taken within the signal: read after wait() returned, it would be later and could
    // hide an early firing.
    connect(&timer, &KernelTimer::timeout, this, [&] { firedAt = net::steadyNs(); });
    QSignalSpy fired(&timer, &KernelTimer::timeout);
    const qint64 due = net::steadyNs() + inNs;
    timer.wakeAt(due);
    QVERIFY(timer.isActive());
    QVERIFY(fired.wait());
    QVERIFY(firedAt >= due);
    // Active lasts from wakeAt() to the firing; no stop() is needed after it.
    QVERIFY(!timer.isActive());
    // Once: the next wait ends without it.
    QVERIFY(!fired.wait(50));
    QCOMPARE(fired.count(), 1);
}

void tst_KernelTimer::theLastDeadlineCounts()
{
    KernelTimer timer;
    qint64 firedAt = 0;
    connect(&timer, &KernelTimer::timeout, this, [&] { firedAt = net::steadyNs(); });
    QSignalSpy fired(&timer, &KernelTimer::timeout);
    timer.wakeAt(net::steadyNs() + 1'000'000);
    const qint64 later = net::steadyNs() + 40'000'000;
    // Replaces the deadline 1 ms ahead. Were that one still kept, it would end the wait about 39
    // ms early, and firedAt would lie before `later`.
    timer.wakeAt(later);
    QCOMPARE(timer.deadlineNs(), later);
    QVERIFY(fired.wait());
    QVERIFY(firedAt >= later);
    QCOMPARE(fired.count(), 1);
}

void tst_KernelTimer::stoppedItStaysQuiet()
{
    KernelTimer timer;
    QSignalSpy fired(&timer, &KernelTimer::timeout);
    // Due at once, stopped before the event loop could run it.
    timer.wakeAt(net::steadyNs() - 1);
    timer.stop();
    QVERIFY(!timer.isActive());
    // wait() runs the event loop, so a firing left over from before stop() would have its chance
    // to show here.
    QVERIFY(!fired.wait(50));
}

QTEST_GUILESS_MAIN(tst_KernelTimer)
#include "tst_kerneltimer.moc"
