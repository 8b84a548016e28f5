// The send threads: every job of a batch written once, whether the batch is small
// enough for the caller's thread or shared out to threads started on demand.
#include "texts/SendWorkers.h"

#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class tst_SendWorkers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyJobWritten_data();
    void everyJobWritten();
};

void tst_SendWorkers::everyJobWritten_data()
{
    // The rows differ in size because run() may serve a small batch on the calling thread and
    // share out a larger one; the largest row opens 400 descriptors, two for each of its 200 jobs.
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("batches");
    QTest::addColumn<int>("closedPeer"); // -1: none
    QTest::newRow("few, on the caller's thread") << 4 << 1 << -1;
    QTest::newRow("many, shared out") << 64 << 1 << -1;
    QTest::newRow("a few dozen, one thread joins") << 40 << 3 << -1;
    QTest::newRow("many, batch after batch") << 64 << 3 << -1;
    QTest::newRow("hundreds, every thread") << 200 << 3 << -1;
    // Job 10 has neighbours on both sides, so the row also shows that the jobs before and after
    // the failing one still go out.
    QTest::newRow("many, one peer gone") << 64 << 1 << 10;
}

void tst_SendWorkers::everyJobWritten()
{
    QFETCH(int, jobs);
    QFETCH(int, batches);
    QFETCH(int, closedPeer);
    std::vector<int> ours(jobs), theirs(jobs);
    for (int i = 0; i < jobs; ++i) {
        int fds[2];
        // Both ends are non-blocking, so a job that was never written makes the later read return
        // -1 instead of hanging the test.
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
        ours[i] = fds[0];
        theirs[i] = fds[1];
    }
    if (closedPeer >= 0) {
        ::close(theirs[closedPeer]);
        theirs[closedPeer] = -1;
    }
    texts::SendWorkers workers(4);
    // Six bytes twenty times make 120. The jobs point into this one buffer, so it has to outlive
    // run().
    const QByteArray text = QByteArray("0text#").repeated(20);
    for (int batch = 0; batch < batches; ++batch) {
        std::vector<texts::SendWorkers::Job> batchJobs;
        for (int i = 0; i < jobs; ++i)
            batchJobs.push_back({ ours[i], text.constData(), text.size(), {} });
        // The results are read right after this call with no waiting, so run() has to finish the
        // whole batch before it returns.
        workers.run(batchJobs);
        for (int i = 0; i < jobs; ++i) {
            const texts::SendWorkers::Job &job = batchJobs[i];
            if (i == closedPeer) {
                // The failure belongs to this job's result alone; its peer is gone, so there is
                // nothing to read back.
                QCOMPARE(job.result.error, EPIPE);
                continue;
            }
            QCOMPARE(job.result.error, 0);
            QCOMPARE(job.result.sent, text.size());
            // One byte more than the text: asking for 121 and getting 120 shows the job was not
            // written twice. The read also empties the socket for the next batch.
            QByteArray got(text.size() + 1, '\0');
            QCOMPARE(::read(theirs[i], got.data(), got.size()), ssize_t(text.size()));
            QCOMPARE(got.left(text.size()), text);
        }
    }
    for (int fd : ours)
        ::close(fd);
    for (int fd : theirs)
        if (fd >= 0)
            ::close(fd);
}

QTEST_GUILESS_MAIN(tst_SendWorkers)
#include "tst_sendworkers.moc"
