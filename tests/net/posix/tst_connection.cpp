// The byte pipe: what arrives is handed on as it came, stamped; what the kernel does not
// take waits in order; every ending and failure is told as it is.
#include "net/Connection.h"
#include "net/SteadyClock.h"
#include "support/BusyFor.h"
#include "support/RawSockets.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

using net::Connection;

namespace {

// Records what a connection tells, as short texts; can act on "readable" as an owner
// would.
class Owner : public QObject, public Connection::Events
{
    Q_OBJECT
public:
    explicit Owner(bool readsWhenReadable = true)
        : m_reads(readsWhenReadable)
    { }

    Connection *connection = nullptr;
    QByteArray bytes;
    QList<qint64> stamps;
    QStringList events;

    void readable() override
    {
        if (m_reads && connection)
            connection->read();
        Q_EMIT told();
    }
    void arrived(const char *data, qsizetype size, qint64 stampNs) override
    {
        bytes.append(data, size);
        stamps.append(stampNs);
    }
    void drained() override
    {
        if (connection && connection->queuedBytes() == 0)
            events << QStringLiteral("drained");
        Q_EMIT told();
    }
    void broke(const net::SocketError &error) override
    {
        events << QStringLiteral("broke: ") + error.message();
        Q_EMIT told();
    }

Q_SIGNALS:
    void told();

private:
    bool m_reads;
};

} // namespace

class tst_Connection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bytesArriveStamped();
    void bytesKeepTheirTimeWhileTheThreadIsBusy();
    void readsWaitUntoldBelowTheMark_data();
    void readsWaitUntoldBelowTheMark();
    void peerEnds_data();
    void peerEnds();
    void queuedBytesGoOutInOrder();
    void failedSendClosesAndTells_data();
    void failedSendClosesAndTells();
    void pausedReadingLeavesBytesWithTheKernel_data();
    void pausedReadingLeavesBytesWithTheKernel();
    void hundredsReadyAtOnce();
    void closedByTheOneToldBeforeIt();
    void writeAndCloseHandsOverFirst();
    void theLinksFiguresOnALoopback();
};

void tst_Connection::bytesArriveStamped()
{
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    const qint64 before = net::steadyNs();
    QVERIFY(raw::sendAll(far, "0one"));
    QTRY_COMPARE(owner.bytes, QByteArray("0one"));
    QVERIFY(raw::sendAll(far, "two"));
    QTRY_COMPARE(owner.bytes, QByteArray("0onetwo"));
    QCOMPARE(owner.stamps.size(), 2);
    QVERIFY(owner.stamps.at(0) >= before);
    QVERIFY(owner.stamps.at(1) >= owner.stamps.at(0));
    QVERIFY(owner.stamps.at(1) <= net::steadyNs());
    QVERIFY(!connection.peerEnd());
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::bytesKeepTheirTimeWhileTheThreadIsBusy()
{
    // Texts are told apart by the time between them: bytes that come while the owner's
    // thread is busy are stamped when they came, not when it is free again.
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;
    constexpr qint64 Busy = 50'000'000;

    QVERIFY(raw::sendAll(far, "0first"));
    support::busyFor(Busy);
    QVERIFY(raw::sendAll(far, "0second"));
    support::busyFor(Busy);
    QTRY_COMPARE(owner.bytes, QByteArray("0first0second"));
    QCOMPARE(owner.stamps.size(), 2);
    QCOMPARE_GE(owner.stamps.at(1) - owner.stamps.at(0), Busy / 2);
}

void tst_Connection::readsWaitUntoldBelowTheMark_data()
{
    QTest::addColumn<qsizetype>("mark");
    QTest::addColumn<bool>("peerEnds");
    QTest::addColumn<bool>("told");
    QTest::newRow("below the mark: untold") << qsizetype(100) << false << false;
    QTest::newRow("past the mark: told") << qsizetype(4) << false << true;
    QTest::newRow("the peer's end: told at once") << qsizetype(100) << true << true;
}

void tst_Connection::readsWaitUntoldBelowTheMark()
{
    // An owner that takes bytes at its own times is not woken for each read; the bytes
    // wait with the times they came.
    QFETCH(qsizetype, mark);
    QFETCH(bool, peerEnds);
    QFETCH(bool, told);
    auto [near, far] = raw::connectedPair();
    Owner owner(false);
    Connection connection(near.release(), owner);
    owner.connection = &connection;
    connection.setTellingAbove(mark);
    QSignalSpy tells(&owner, &Owner::told);

    QVERIFY(raw::sendAll(far, "0one"));
    QTRY_VERIFY(connection.hasReadAhead());
    QVERIFY(raw::sendAll(far, "0two"));
    if (peerEnds)
        far.reset();
    if (told)
        QVERIFY(tells.wait(2000));
    else
        QVERIFY(!tells.wait(100));
    QVERIFY(owner.bytes.isEmpty());
    QVERIFY(connection.read());
    QCOMPARE(owner.bytes, QByteArray("0one0two"));
    // Read apart, each with its own time.
    QCOMPARE(owner.stamps.size(), 2);
    QCOMPARE_LE(owner.stamps.at(0), owner.stamps.at(1));
    QCOMPARE(connection.peerEnd().has_value(), peerEnds);
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::peerEnds_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("end");
    QTest::newRow("orderly close") << false << 0;
    QTest::newRow("reset") << true << int(ECONNRESET);
}

void tst_Connection::peerEnds()
{
    QFETCH(bool, reset);
    QFETCH(int, end);
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    QVERIFY(raw::sendAll(far, "last words"));
    if (reset)
        raw::resetAndClose(far);
    else
        far.reset();

    // The end is no failure: the owner decides when the connection goes.
    QTRY_VERIFY(connection.peerEnd().has_value());
    QCOMPARE(*connection.peerEnd(), end);
    if (!reset)
        QCOMPARE(owner.bytes, QByteArray("last words"));
    QVERIFY(connection.isOpen());
    QVERIFY(owner.events.isEmpty());
    // No more is read, and nothing more is told.
    QVERIFY(!QSignalSpy(&owner, &Owner::told).wait(100));
}

void tst_Connection::queuedBytesGoOutInOrder()
{
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    QByteArray expected;
    for (int i = 0; i < 128; ++i) {
        const QByteArray chunk(64 * 1024 + i, char('A' + i % 26));
        expected += chunk;
        QVERIFY(connection.write(chunk));
    }
    QVERIFY(connection.queuedBytes() > 0);

    QTcpSocket peer;
    QVERIFY(peer.setSocketDescriptor(far.release()));
    QByteArray received;
    connect(&peer, &QTcpSocket::readyRead, this, [&] { received += peer.readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), expected.size(), 20000);
    QVERIFY(received == expected);
    QCOMPARE(connection.queuedBytes(), 0);
    QCOMPARE(owner.events, QStringList { QStringLiteral("drained") });
}

void tst_Connection::failedSendClosesAndTells_data()
{
    QTest::addColumn<bool>("resetReadFirst");
    QTest::newRow("sent into the reset") << false;
    // Reading takes the kernel's word of the reset, and the send finds only a broken
    // pipe: the reset is still what it is told as.
    QTest::newRow("the reset read before") << true;
}

void tst_Connection::failedSendClosesAndTells()
{
    QFETCH(bool, resetReadFirst);
    auto [near, far] = raw::connectedPair();
    Owner owner(false);
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    raw::resetAndClose(far);
    if (resetReadFirst)
        QTRY_VERIFY(connection.hasReadAhead());
    QVERIFY(!connection.write("too late"));
    QCOMPARE(owner.events,
        QStringList { QStringLiteral(
            "broke: Windows socket error: Connection reset by peer (104), on API 'send'") });
    QVERIFY(!connection.isOpen());
    QVERIFY(!connection.write("ignored"));
    QCOMPARE(owner.events.size(), 1);
}

void tst_Connection::pausedReadingLeavesBytesWithTheKernel_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("bytes wait") << false;
    // A reset is reported whatever a socket is watched for: still watched, it would wake
    // the loop without pause while reading is held back.
    QTest::newRow("the peer resets meanwhile") << true;
}

void tst_Connection::pausedReadingLeavesBytesWithTheKernel()
{
    QFETCH(bool, reset);
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    connection.setReading(false);
    QVERIFY(raw::sendAll(far, "0held"));
    QTRY_COMPARE(connection.bytesAvailable(), 5);
    if (reset)
        raw::resetAndClose(far);
    int wakeUps = 0;
    QObject counting;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting,
        [&] { ++wakeUps; });
    QVERIFY(!QSignalSpy(&owner, &Owner::told).wait(200));
    QCOMPARE_LT(wakeUps, 50);
    QVERIFY(owner.bytes.isEmpty());
    const qint64 resumedAt = net::steadyNs();
    connection.setReading(true);
    if (reset) {
        QTRY_VERIFY(connection.peerEnd().has_value());
        QCOMPARE(*connection.peerEnd(), int(ECONNRESET));
    } else {
        QTRY_COMPARE(owner.bytes, QByteArray("0held"));
        // Stamped when they came, not when reading went on.
        QCOMPARE_LT(owner.stamps.at(0), resumedAt);
    }
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::hundredsReadyAtOnce()
{
    // Hundreds ready at once, as at a host: every one is read, none waits for more bytes.
    constexpr int Count = 300;
    std::vector<raw::Fd> fars;
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < Count; ++i) {
        auto [near, far] = raw::connectedPair();
        QVERIFY(raw::sendAll(far, QByteArray::number(i)));
        fars.push_back(std::move(far));
        owners.push_back(std::make_unique<Owner>());
        connections.push_back(std::make_unique<Connection>(near.release(), *owners.back()));
        owners.back()->connection = connections.back().get();
    }
    for (int i = 0; i < Count; ++i)
        QTRY_COMPARE(owners[i]->bytes, QByteArray::number(i));
}

void tst_Connection::closedByTheOneToldBeforeIt()
{
    // Whichever of two connections ready in the same activation is told first closes the
    // other, which must hear nothing more.
    struct Closer final : Connection::Events
    {
        std::unique_ptr<Connection> *self = nullptr;
        std::unique_ptr<Connection> *other = nullptr;
        int told = 0;
        void readable() override
        {
            ++told;
            (*self)->read();
            other->reset();
        }
        void arrived(const char *, qsizetype, qint64) override { }
        void drained() override { }
        void broke(const net::SocketError &) override { }
    };
    auto [nearA, farA] = raw::connectedPair();
    auto [nearB, farB] = raw::connectedPair();
    QVERIFY(raw::sendAll(farA, "0a"));
    QVERIFY(raw::sendAll(farB, "0b"));
    const auto waiting = [](const raw::Fd &fd) {
        int count = 0;
        ::ioctl(fd.get(), FIONREAD, &count);
        return count;
    };
    QTRY_VERIFY(waiting(nearA) == 2 && waiting(nearB) == 2);
    Closer closerA;
    Closer closerB;
    std::unique_ptr<Connection> a = std::make_unique<Connection>(nearA.release(), closerA);
    std::unique_ptr<Connection> b = std::make_unique<Connection>(nearB.release(), closerB);
    closerA.self = &a;
    closerA.other = &b;
    closerB.self = &b;
    closerB.other = &a;
    QTRY_COMPARE(closerA.told + closerB.told, 1);
    QTest::qWait(50);
    QCOMPARE(closerA.told + closerB.told, 1);
    QVERIFY(!a != !b);
}

void tst_Connection::writeAndCloseHandsOverFirst()
{
    auto [near, far] = raw::connectedPair();
    Owner owner;
    Connection connection(near.release(), owner);
    owner.connection = &connection;

    QVERIFY(connection.writeAndClose("0goodbye"));
    QVERIFY(!connection.isOpen());
    QByteArray got;
    char buffer[64];
    const int peer = far.get();
    QTRY_VERIFY([&] {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, n);
        return n == 0;
    }());
    QCOMPARE(got, QByteArray("0goodbye"));
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::theLinksFiguresOnALoopback()
{
    // The reader's window is 4 KiB, and it reads nothing until told.
    const raw::Fd listener = raw::listening(1);
    const raw::Fd far = raw::connected(raw::localPort(listener.get()), 4096);
    Owner owner;
    Connection connection(
        peer::acceptOne(listener.get(), { .nonBlocking = true }).release(), owner);
    owner.connection = &connection;

    // A round trip has been measured by the handshake; a loopback's segments are no
    // network's, however small the window makes them; nothing was lost.
    const net::LinkFigures start = connection.linkFigures();
    QCOMPARE_GT(start.roundTripNs, 0);
    QCOMPARE_GT(start.leastRoundTripNs, 0);
    QCOMPARE(start.sentSegmentBytes, 0);
    QCOMPARE(start.retransmissions, 0);
    QCOMPARE(start.outOfOrderArrivals, 0);
    QCOMPARE(start.unsentBytes, 0);

    // What the reader's window has no room for waits in the kernel unsent, until it reads.
    const QByteArray text(256 * 1024, 'u');
    QVERIFY(connection.write(text));
    QTRY_VERIFY(connection.linkFigures().unsentBytes > 0);
    QByteArray read;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            char buffer[64 * 1024];
            const ssize_t n = ::recv(far.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                read.append(buffer, n);
            return read.size() == text.size();
        }(),
        10000);
    QTRY_COMPARE(connection.linkFigures().unsentBytes, 0);

    connection.close();
    const net::LinkFigures closed = connection.linkFigures();
    QCOMPARE(closed.roundTripNs, 0);
    QCOMPARE(closed.unsentBytes, 0);
}

QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
