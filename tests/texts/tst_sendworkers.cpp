// The send threads: every job of a batch written once, whether the batch is small
// enough for the caller's thread or shared out to threads started on demand, each
// through its pipe and stamped on the timeline once its send returned.
#include "net/Connection.h"
#include "support/Platform.h"
#include "support/RawSockets.h"
#include "texts/SendWorkers.h"
#include "texts/SteadyTimeline.h"

#include <QTest>
#include <memory>
#include <vector>

namespace {

// The pipes here only send.
struct NoEvents final : net::Pipe::Events
{
    void readable() override { }
    void arrived(const char *, qsizetype, qint64) override { }
    void drained() override { }
    void broke(const net::SocketError &) override { }
};

} // namespace

class tst_SendWorkers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyJobWritten_data();
    void everyJobWritten();
};

// The two sides of the "closed peer" choice share one table: rows with -1 expect all jobs to
// succeed, while the last row expects 63 successes and one failure, at index 10.
void tst_SendWorkers::everyJobWritten_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("batches");
    QTest::addColumn<int>("closedPeer"); // -1: none
    QTest::newRow("few, on the caller's thread") << 4 << 1 << -1;
    QTest::newRow("many, shared out") << 64 << 1 << -1;
    QTest::newRow("a few dozen, one thread joins") << 40 << 3 << -1;
    QTest::newRow("many, batch after batch") << 64 << 3 << -1;
    QTest::newRow("hundreds, every thread") << 200 << 3 << -1;
    QTest::newRow("many, one peer gone") << 64 << 1 << 10;
}

void tst_SendWorkers::everyJobWritten()
{
    QFETCH(int, jobs);
    QFETCH(int, batches);
    QFETCH(int, closedPeer);
    // Declared before the connections, which are built with a reference to it, so it is destroyed
    // after them.
    NoEvents events;
    std::vector<std::unique_ptr<net::Connection>> ours;
    std::vector<raw::Fd> theirs;
    for (int i = 0; i < jobs; ++i) {
        auto [near, far] = raw::streamPair();
        QVERIFY(near.valid() && far.valid());
        // release() gives the descriptor up to the Connection, so `near` no longer closes it.
        ours.push_back(std::make_unique<net::Connection>(near.release(), events));
        theirs.push_back(std::move(far));
    }
    // Closed before the first batch, so the failing send is certain and does not race with the
    // workers.
    if (closedPeer >= 0)
        raw::closeEnd(theirs[size_t(closedPeer)]);
    texts::SteadyTimeline timeline;
    texts::SendWorkers workers(timeline, 4);
    const QByteArray text = QByteArray("0text#").repeated(20);
    for (int batch = 0; batch < batches; ++batch) {
        // Built afresh for each batch, so a result or stamp left by an earlier batch cannot pass
        // for a new one. The jobs hold plain pointers into `ours` and `text`, which both outlive
        // run().
        std::vector<texts::SendWorkers::Job> batchJobs;
        for (int i = 0; i < jobs; ++i)
            batchJobs.push_back({ ours[size_t(i)].get(), text.constData(), text.size(), {}, 0 });
        const qint64 before = timeline.nowNs();
        workers.run(batchJobs);
        const qint64 after = timeline.nowNs();
        for (int i = 0; i < jobs; ++i) {
            const texts::SendWorkers::Job &job = batchJobs[i];
            // Checked for the failed job too: a send that returns an error is stamped as well.
            QVERIFY(job.leftNs >= before && job.leftNs <= after);
            if (i == closedPeer) {
                QCOMPARE(job.result.error, platform::SendToClosed);
                continue;
            }
            QCOMPARE(job.result.error, 0);
            QCOMPARE(job.result.sent, text.size());
            // Draining each peer in each batch makes this an exact count: the text is 6 * 20 = 120
            // bytes, so a job written twice would show 240 and a skipped one none.
            QCOMPARE(QByteArray::fromStdString(peer::drain(theirs[size_t(i)].get())), text);
        }
    }
}

QTEST_GUILESS_MAIN(tst_SendWorkers)
#include "tst_sendworkers.moc"
