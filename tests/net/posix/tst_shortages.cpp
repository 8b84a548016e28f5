// When the calls under the pipes fail, the user is told, as the error of the one
// connection, or of the timeline, that they failed: no connection silently stops being
// read, and no deadline silently never comes. Descriptors are made to run out by a soft
// limit just above those in use.
#include "net/Connection.h"
#include "net/KernelTimer.h"
#include "net/SteadyClock.h"
#include "support/DescriptorLimit.h"
#include "support/RawSockets.h"
#include "texts/SteadyTimeline.h"
#include "texts/Timeline.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using net::Connection;
using support::DescriptorLimit;

namespace {

class Owner : public QObject, public Connection::Events
{
    Q_OBJECT
public:
    Connection *connection = nullptr;
    QByteArray bytes;
    QStringList events;

    void readable() override
    {
        if (connection)
            connection->read();
    }
    void arrived(const char *data, qsizetype size, qint64) override { bytes.append(data, size); }
    void drained() override { }
    void broke(const net::SocketError &error) override
    {
        events << QStringLiteral("broke: ") + error.message();
    }
};

struct Watched
{
    raw::Fd far;
    Owner owner;
    std::unique_ptr<Connection> connection;
};

std::unique_ptr<Watched> watched(std::pair<raw::Fd, raw::Fd> pair)
{
    auto made = std::make_unique<Watched>();
    made->far = std::move(pair.second);
    made->connection = std::make_unique<Connection>(pair.first.release(), made->owner);
    made->owner.connection = made->connection.get();
    return made;
}

// The epoll set that watches `socket` for reading while no bytes wait to go out: the
// reading thread's (an owner's watches sockets only for sending).
int readingSetOf(int socket)
{
    const QByteArray watching = QStringLiteral("tfd: %1 ").arg(socket, 8).toLatin1();
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        char target[64] = {};
        const QByteArray link = QByteArray("/proc/self/fd/") + name.toLatin1();
        if (::readlink(link.constData(), target, sizeof target - 1) < 0
            || qstrcmp(target, "anon_inode:[eventpoll]") != 0)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + name);
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains(watching))
            return name.toInt();
    }
    return -1;
}

} // namespace

class tst_Shortages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void connectionWithoutItsWatchesFails_data();
    void connectionWithoutItsWatchesFails();
    void failedWaitFailsEveryConnection();
    void timerWithoutKernelTimerStillWakes();
    void timelineTellsOfItsTimer();
};

void tst_Shortages::initTestCase()
{
    // Everything the tests make, made once with descriptors to spare: a sanitizer opens a
    // pipe for its first check of each class, and would fail that check instead.
    std::unique_ptr<Watched> first = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(first->far, "0first"));
    QTRY_COMPARE(first->owner.bytes, QByteArray("0first"));
    net::KernelTimer timer;
    QSignalSpy fired(&timer, &net::KernelTimer::timeout);
    timer.wakeAt(net::steadyNs());
    QVERIFY(fired.wait());
    texts::SteadyTimeline timeline;
    // And what a timer without a kernel timer waits on instead.
    QTimer instead;
    instead.setSingleShot(true);
    instead.setTimerType(Qt::PreciseTimer);
    instead.start(1);
    instead.stop();
}

void tst_Shortages::connectionWithoutItsWatchesFails_data()
{
    QTest::addColumn<int>("spare");
    QTest::addColumn<QString>("told");
    const QString tooMany
        = QStringLiteral("broke: Windows socket error: Too many open files (24), on API '%1'");
    // Made in this order: the owner's thread's epoll set and word, then the reading
    // thread's.
    QTest::newRow("no set for the owner's thread") << 0 << tooMany.arg("epoll_create1");
    QTest::newRow("no word for the owner's thread") << 1 << tooMany.arg("eventfd");
    QTest::newRow("no set for the reading thread") << 2 << tooMany.arg("epoll_create1");
    QTest::newRow("no word for the reading thread") << 3 << tooMany.arg("eventfd");
}

void tst_Shortages::connectionWithoutItsWatchesFails()
{
    QFETCH(int, spare);
    QFETCH(QString, told);
    auto pair = raw::connectedPair();
    std::unique_ptr<Watched> starved;
    {
        const DescriptorLimit limit(spare);
        starved = watched(std::move(pair));
    }
    // Not within the constructor: from the event loop, as a failed read.
    QVERIFY(starved->owner.events.isEmpty());
    QTRY_COMPARE(starved->owner.events, QStringList { told });
    QVERIFY(!starved->connection->isOpen());

    // The next connection, with descriptors to spare again, is watched anew.
    std::unique_ptr<Watched> next = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(next->far, "0next"));
    QTRY_COMPARE(next->owner.bytes, QByteArray("0next"));
    QVERIFY(next->owner.events.isEmpty());
}

void tst_Shortages::failedWaitFailsEveryConnection()
{
    std::unique_ptr<Watched> a = watched(raw::connectedPair());
    std::unique_ptr<Watched> b = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(a->far, "0read"));
    QTRY_COMPARE(a->owner.bytes, QByteArray("0read"));
    const int set = readingSetOf(int(a->connection->descriptor()));
    QVERIFY(set >= 0);
    // The set's number now names something that is no epoll set: the thread's next wait
    // fails, at once or once these bytes have woken it.
    const int notASet = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(::dup2(notASet, set) == set);
    ::close(notASet);
    QVERIFY(raw::sendAll(a->far, "0woken"));

    const QString told
        = QStringLiteral("broke: Windows socket error: Invalid argument (22), on API 'epoll_wait'");
    QTRY_COMPARE(a->owner.events, QStringList { told });
    QTRY_COMPARE(b->owner.events, QStringList { told });
    QVERIFY(!a->connection->isOpen());
    QVERIFY(!b->connection->isOpen());

    // A connection made afterwards is read by a thread of its own.
    std::unique_ptr<Watched> later = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(later->far, "0later"));
    QTRY_COMPARE(later->owner.bytes, QByteArray("0later"));
    QVERIFY(later->owner.events.isEmpty());
}

void tst_Shortages::timerWithoutKernelTimerStillWakes()
{
    std::unique_ptr<net::KernelTimer> timer;
    {
        const DescriptorLimit limit(0);
        timer = std::make_unique<net::KernelTimer>();
    }
    QSignalSpy failed(timer.get(), &net::KernelTimer::failed);
    qint64 firedAt = 0;
    connect(timer.get(), &net::KernelTimer::timeout, this, [&] { firedAt = net::steadyNs(); });
    QSignalSpy fired(timer.get(), &net::KernelTimer::timeout);
    const qint64 due = net::steadyNs() + 2'500'000;
    timer->wakeAt(due);
    QVERIFY(fired.wait());
    QVERIFY(firedAt >= due);
    QCOMPARE(fired.count(), 1);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<net::SocketError>().message(),
        QStringLiteral("Windows socket error: Too many open files (24), on API 'timerfd_create'"));
    // Once.
    timer->wakeAt(net::steadyNs() - 1);
    QVERIFY(fired.wait());
    QCOMPARE(failed.count(), 1);
}

void tst_Shortages::timelineTellsOfItsTimer()
{
    struct Waiter final : texts::Timeline::Waiter
    {
        qint64 cameAt = 0;
        void deadlineCame() override { cameAt = net::steadyNs(); }
    };
    std::unique_ptr<texts::SteadyTimeline> timeline;
    {
        const DescriptorLimit limit(0);
        timeline = std::make_unique<texts::SteadyTimeline>();
    }
    QSignalSpy failed(timeline.get(), &texts::SteadyTimeline::failed);
    Waiter waiter;
    const qint64 due = timeline->nowNs() + 4'000'000;
    timeline->wakeAt(waiter, due);
    QTRY_VERIFY(waiter.cameAt != 0);
    QVERIFY(waiter.cameAt >= due);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<net::SocketError>().message(),
        QStringLiteral("Windows socket error: Too many open files (24), on API 'timerfd_create'"));
}

QTEST_GUILESS_MAIN(tst_Shortages)
#include "tst_shortages.moc"
