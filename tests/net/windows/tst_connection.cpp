// The byte pipe on Winsock: what arrives is handed on as it came, stamped as the reading
// thread reads it; what the kernel does not take waits in order; every ending and failure
// is told as it is, in Windows' codes (a reset under Wine too, which recv() takes for an
// orderly end); a connect decided before the event loop looks is still told.
#include "net/Backend.h"
#include "net/ConnectWatch.h"
#include "net/Connection.h"
#include "net/SteadyClock.h"
#include "support/BusyFor.h"
#include "support/RawSockets.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>
#include <winsock2.h>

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
    void connectDecidedBeforeTheLoopLooks_data();
    void connectDecidedBeforeTheLoopLooks();
    void theLinksFiguresOnALoopback();
    void theLoopbackIsAnInterface();
};

void tst_Connection::bytesArriveStamped()
{
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    const qint64 before = net::steadyNs();
    QVERIFY(raw::sendAll(theirs, "0one"));
    QTRY_COMPARE(owner.bytes, QByteArray("0one"));
    QVERIFY(raw::sendAll(theirs, "two"));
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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;
    constexpr qint64 Busy = 50'000'000;

    QVERIFY(raw::sendAll(theirs, "0first"));
    support::busyFor(Busy);
    QVERIFY(raw::sendAll(theirs, "0second"));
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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner(false);
    Connection connection(mine.release(), owner);
    owner.connection = &connection;
    connection.setTellingAbove(mark);
    QSignalSpy tells(&owner, &Owner::told);

    QVERIFY(raw::sendAll(theirs, "0one"));
    QTRY_VERIFY(connection.hasReadAhead());
    QVERIFY(raw::sendAll(theirs, "0two"));
    if (peerEnds)
        theirs.reset();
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
    QTest::newRow("reset") << true << int(WSAECONNRESET);
}

void tst_Connection::peerEnds()
{
    QFETCH(bool, reset);
    QFETCH(int, end);
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    QVERIFY(raw::sendAll(theirs, "last words"));
    if (reset)
        raw::resetAndClose(theirs);
    else
        theirs.reset();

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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    QByteArray expected;
    for (int i = 0; i < 128; ++i) {
        const QByteArray chunk(64 * 1024 + i, char('A' + i % 26));
        expected += chunk;
        QVERIFY(connection.write(chunk));
    }
    QVERIFY(connection.queuedBytes() > 0);

    QTcpSocket peer;
    QVERIFY(peer.setSocketDescriptor(theirs.release()));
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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner(false);
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    raw::resetAndClose(theirs);
    if (resetReadFirst)
        QTRY_VERIFY(connection.hasReadAhead());
    QVERIFY(!connection.write("too late"));
    QCOMPARE(owner.events,
        QStringList { QStringLiteral(
            "broke: Windows socket error: Connection reset by peer (10054), on API 'send'") });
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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    connection.setReading(false);
    QVERIFY(raw::sendAll(theirs, "0held"));
    QTRY_COMPARE(connection.bytesAvailable(), 5);
    if (reset)
        raw::resetAndClose(theirs);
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
        QCOMPARE(*connection.peerEnd(), int(WSAECONNRESET));
    } else {
        QTRY_COMPARE(owner.bytes, QByteArray("0held"));
        // Windows gives no receive time: stamped as read, once reading went on.
        QCOMPARE_GE(owner.stamps.at(0), resumedAt);
    }
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::hundredsReadyAtOnce()
{
    // Hundreds ready at once, as at a host: every one is read, none waits for more bytes.
    constexpr int Count = 300;
    std::vector<raw::Fd> theirsAll;
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < Count; ++i) {
        auto [mine, theirs] = raw::connectedPair();
        QVERIFY(raw::sendAll(theirs, QByteArray::number(i)));
        theirsAll.push_back(std::move(theirs));
        owners.push_back(std::make_unique<Owner>());
        connections.push_back(std::make_unique<Connection>(mine.release(), *owners.back()));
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
    auto [mineA, theirsA] = raw::connectedPair();
    auto [mineB, theirsB] = raw::connectedPair();
    QVERIFY(raw::sendAll(theirsA, "0a"));
    QVERIFY(raw::sendAll(theirsB, "0b"));
    const auto waiting = [](const raw::Fd &fd) { return peer::waitingBytes(fd.get()); };
    QTRY_VERIFY(waiting(mineA) == 2 && waiting(mineB) == 2);
    Closer closerA;
    Closer closerB;
    std::unique_ptr<Connection> a = std::make_unique<Connection>(mineA.release(), closerA);
    std::unique_ptr<Connection> b = std::make_unique<Connection>(mineB.release(), closerB);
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
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    QVERIFY(connection.writeAndClose("0goodbye"));
    QVERIFY(!connection.isOpen());
    QByteArray got;
    char buffer[64];
    QTRY_VERIFY([&] {
        const peer::Received n = peer::receiveSome(theirs.get(), buffer, sizeof buffer);
        got.append(buffer, qsizetype(n.size));
        return n.status == peer::Received::Closed;
    }());
    QCOMPARE(got, QByteArray("0goodbye"));
    QVERIFY(owner.events.isEmpty());
}

void tst_Connection::connectDecidedBeforeTheLoopLooks_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("code");
    QTest::newRow("accepted") << false << 0;
    QTest::newRow("refused") << true << int(WSAECONNREFUSED);
}

void tst_Connection::connectDecidedBeforeTheLoopLooks()
{
    // The event loop's own notifiers (under Wine) hear nothing of a connect decided
    // before they watch: a loopback connect is decided at once.
    QFETCH(bool, refused);
    QFETCH(int, code);
    const raw::Fd listener = refused ? raw::boundOnly() : raw::listening(1);
    std::unique_ptr<net::ConnectWatch> watch;
    const net::backend::Connecting connecting
        = net::backend::connectTo(0x7f000001, raw::localPort(listener.get()),
            [&](net::SocketHandle socket) { watch = std::make_unique<net::ConnectWatch>(socket); });
    QVERIFY(connecting.what != net::backend::Connecting::What::Failed);
    QVERIFY(watch);
    const raw::Fd socket(int(connecting.socket));
    // Decided, and only then does the event loop run.
    WSAPOLLFD outcome { SOCKET(connecting.socket), POLLWRNORM, 0 };
    QCOMPARE(::WSAPoll(&outcome, 1, 2000), 1);
    QSignalSpy decided(watch.get(), &net::ConnectWatch::decided);
    if (connecting.what == net::backend::Connecting::What::Pending)
        QVERIFY(decided.wait(2000));
    watch->stop();
    QCOMPARE(net::backend::connectError(connecting.socket), code);
}

void tst_Connection::theLinksFiguresOnALoopback()
{
    auto [mine, theirs] = raw::connectedPair();
    Owner owner;
    Connection connection(mine.release(), owner);
    owner.connection = &connection;

    // SIO_TCP_INFO gives the round trip where the system has it (not under Wine); the
    // loopback's 65495-byte segment is no network's; what it has no figure for stays 0.
    const QByteArray text(64 * 1024, 'u');
    QVERIFY(connection.write(text));
    const net::LinkFigures figures = connection.linkFigures();
    QCOMPARE_GE(figures.roundTripNs, 0);
    QCOMPARE_GE(figures.leastRoundTripNs, 0);
    QCOMPARE(figures.sentSegmentBytes, 0);
    QCOMPARE(figures.retransmissions, 0);
    QCOMPARE(figures.roundTripVariationNs, 0);
    QCOMPARE(figures.retransmitTimeoutNs, 0);
    QCOMPARE(figures.outOfOrderArrivals, 0);
    QCOMPARE(figures.unsentBytes, 0);

    connection.close();
    QCOMPARE(connection.linkFigures().roundTripNs, 0);
}

void tst_Connection::theLoopbackIsAnInterface()
{
    // GetAdaptersAddresses() as the search for chats reads it: the loopback is up, a
    // loopback, and no network of broadcasts (nothing is sent here).
    const net::backend::Interfaces found = net::backend::interfaces();
    QCOMPARE(found.failure.code, 0);
    const auto loopback = std::find_if(found.list.begin(), found.list.end(),
        [](const net::backend::Interface &entry) { return entry.ipv4 == 0x7f000001; });
    QVERIFY(loopback != found.list.end());
    QVERIFY(loopback->up);
    QVERIFY(loopback->loopback);
    QVERIFY(!loopback->broadcast);
    QCOMPARE(loopback->netmask, 0xff000000u);
}

QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
