// The timeline everything waits on: the program's on the steady clock, and the one tests
// turn by hand, which must wake in the same order.
#include "support/ManualTimeline.h"
#include "texts/Deadline.h"
#include "texts/SteadyTimeline.h"

#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

using texts::Deadline;

class tst_Timeline : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wakesInOrder_data();
    void wakesInOrder();
    void aDeadlinePastComesFromTheLoop();
    void manualTimeReadsEachDeadline();
    void steadyWakesNotBefore_data();
    void steadyWakesNotBefore();
};

namespace {

// What a script of deadlines (ms from now) does: which came, in order.
struct Script
{
    QList<int> dueMs; // one deadline each, in the order they are set
    QList<int> replaced; // which are then set again, to the last of dueMs plus 1 ms
    QList<int> cancelled;
    int rearmedOnce = -1; // this one sets itself again 1 ms after it came
};

// `unitNs` is what one ms of the script stands for: on the steady clock, enough that a
// busy machine's late wake-up keeps the order.
QList<int> run(texts::Timeline &timeline, const Script &script, qint64 unitNs,
    const std::function<void(qint64 untilNs)> &runUntil)
{
    QList<int> came;
    std::vector<std::unique_ptr<Deadline>> deadlines;
    const qint64 start = timeline.nowNs();
    bool rearmed = false;
    for (int i = 0; i < script.dueMs.size(); ++i) {
        deadlines.push_back(std::make_unique<Deadline>(timeline, [&, i] {
            came.append(i);
            if (i == script.rearmedOnce && !std::exchange(rearmed, true))
                deadlines[size_t(i)]->after(unitNs);
        }));
    }
    for (int i = 0; i < script.dueMs.size(); ++i)
        deadlines[size_t(i)]->at(start + script.dueMs[i] * unitNs);
    const qint64 last
        = start + *std::max_element(script.dueMs.begin(), script.dueMs.end()) * unitNs;
    for (const int i : script.replaced)
        deadlines[size_t(i)]->at(last + unitNs);
    for (const int i : script.cancelled)
        deadlines[size_t(i)]->cancel();
    runUntil(last + 5 * unitNs);
    return came;
}

} // namespace

void tst_Timeline::wakesInOrder_data()
{
    QTest::addColumn<bool>("steady");
    QTest::addColumn<QList<int>>("dueMs");
    QTest::addColumn<QList<int>>("replaced");
    QTest::addColumn<QList<int>>("cancelled");
    QTest::addColumn<int>("rearmedOnce");
    QTest::addColumn<QList<int>>("came");

    for (const bool steady : { false, true }) {
        const QByteArray kind = steady ? "steady: " : "manual: ";
        QTest::newRow(kind + "by deadline, not by setting")
            << steady << QList<int> { 3, 1, 2 } << QList<int> {} << QList<int> {} << -1
            << QList<int> { 1, 2, 0 };
        QTest::newRow(kind + "equal deadlines in the order set")
            << steady << QList<int> { 2, 1, 2, 1 } << QList<int> {} << QList<int> {} << -1
            << QList<int> { 1, 3, 0, 2 };
        QTest::newRow(kind + "set again: only the later one counts")
            << steady << QList<int> { 1, 2 } << QList<int> { 0 } << QList<int> {} << -1
            << QList<int> { 1, 0 };
        QTest::newRow(kind + "cancelled: never")
            << steady << QList<int> { 1, 2, 3 } << QList<int> {} << QList<int> { 1 } << -1
            << QList<int> { 0, 2 };
        QTest::newRow(kind + "set again from its own wake-up")
            << steady << QList<int> { 1, 3 } << QList<int> {} << QList<int> {} << 0
            << QList<int> { 0, 0, 1 };
    }
}

void tst_Timeline::wakesInOrder()
{
    QFETCH(bool, steady);
    QFETCH(QList<int>, dueMs);
    QFETCH(QList<int>, replaced);
    QFETCH(QList<int>, cancelled);
    QFETCH(int, rearmedOnce);
    QFETCH(QList<int>, came);

    const Script script { dueMs, replaced, cancelled, rearmedOnce };
    QList<int> woken;
    if (steady) {
        texts::SteadyTimeline timeline;
        woken = run(timeline, script, 20'000'000,
            [&](qint64 until) { QTRY_VERIFY_WITH_TIMEOUT(timeline.nowNs() >= until, 2000); });
    } else {
        ManualTimeline timeline;
        woken = run(timeline, script, 20'000'000, [&](qint64 until) { timeline.advanceTo(until); });
    }
    QCOMPARE(woken, came);
}

void tst_Timeline::aDeadlinePastComesFromTheLoop()
{
    // Never from within the call that set it: the caller's state is not yet whole.
    texts::SteadyTimeline timeline;
    int came = 0;
    Deadline deadline(timeline, [&] { ++came; });
    deadline.at(timeline.nowNs() - 5'000'000);
    QCOMPARE(came, 0);
    QVERIFY(deadline.isPending());
    QTRY_COMPARE(came, 1);
    QVERIFY(!deadline.isPending());

    ManualTimeline manual;
    Deadline past(manual, [&] { ++came; });
    past.at(manual.nowNs() - 5'000'000);
    QCOMPARE(came, 1);
    manual.runDue();
    QCOMPARE(came, 2);
}

void tst_Timeline::manualTimeReadsEachDeadline()
{
    // While a waiter runs, now is its own deadline, however far the test moves on.
    ManualTimeline timeline;
    const qint64 start = timeline.nowNs();
    QList<qint64> seen;
    Deadline first(timeline, [&] { seen.append(timeline.nowNs() - start); });
    Deadline second(timeline, [&] { seen.append(timeline.nowNs() - start); });
    second.at(start + 7'000'000);
    first.at(start + 2'500'000);
    timeline.advance(std::chrono::milliseconds(100));
    QCOMPARE(seen, (QList<qint64> { 2'500'000, 7'000'000 }));
    QCOMPARE(timeline.nowNs() - start, 100'000'000);
}

void tst_Timeline::steadyWakesNotBefore_data()
{
    QTest::addColumn<qint64>("inNs");
    QTest::newRow("a fraction of a millisecond ahead") << qint64(300'000);
    QTest::newRow("some milliseconds ahead") << qint64(7'300'000);
}

void tst_Timeline::steadyWakesNotBefore()
{
    QFETCH(qint64, inNs);
    texts::SteadyTimeline timeline;
    qint64 cameAt = 0;
    Deadline deadline(timeline, [&] { cameAt = timeline.nowNs(); });
    const qint64 due = timeline.nowNs() + inNs;
    deadline.at(due);
    QTRY_VERIFY(cameAt != 0);
    QVERIFY(cameAt >= due);
}

QTEST_GUILESS_MAIN(tst_Timeline)
#include "tst_timeline.moc"
