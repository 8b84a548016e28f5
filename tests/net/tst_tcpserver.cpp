/*
 * Drives a TCP server with raw client sockets and checks which events it reports, in what order,
 * and what becomes of its connections. The server's signals go into an event log as texts, so a
 * test can compare one whole list, including order and repeats. Tests wait in the event loop for
 * accepts and deletions, but check directly after a call where the effect has to happen within it.
 * Clients connected one after another are expected in the same order in connections(), which is
 * how a test matches a socket to its connection.
 */
#include "EventLog.h"
#include "RawSockets.h"
#include "net/Connection.h"
#include "net/TcpServer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <sys/resource.h>
#include <vector>

using net::Connection;
using net::TcpServer;

class tst_TcpServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portInUse();
    void acceptsInOrder();
    void peerEndingAfterLastWords_data();
    void peerEndingAfterLastWords();
    void sendQueueLimitClosesConnection();
    void totalBudgetClosesTheOneOverItsShare();
    void textsWaitingTheirTurnAreNotTheReadersDebt();
    void heldSendsGoOutTogetherAndFailThere();
    void closeDropsEverythingSilently();
    void descriptorShortageReportedOncePerShortage();
};

namespace {

// Has to be called before the first client connects or the port is opened, or early events are
// missing from the log. Failures are logged as "error: " followed by the message.
void watch(EventLog &log, TcpServer &server)
{
    log.record(&server, &TcpServer::accepted, QStringLiteral("accepted"));
    log.record(&server, &TcpServer::dropped, QStringLiteral("dropped"));
    log.recordErrors(&server, &TcpServer::failed);
}

// Sets how much unsent data the kernel takes over for this connection. A small value makes sends
// pile up in the connection's own queue soon; a large one keeps them moving.
void setKernelShare(Connection *connection, int bytes)
{
    ::setsockopt(connection->descriptor(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Appends what has arrived on `fd` to `got`, without waiting.
const QByteArray &readInto(const raw::Fd &fd, QByteArray &got)
{
    char buffer[64 * 1024];
    // The loop ends when nothing is waiting, and equally on end of stream or an error, so callers
    // judge by the bytes collected.
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        got.append(buffer, n);
    // Returning the collected bytes lets QTRY_COMPARE call this again and again and compare the
    // whole stream each time, however it was split.
    return got;
}

QStringList repeated(const QString &event, int times)
{
    QStringList events;
    for (int i = 0; i < times; ++i)
        events.append(event);
    return events;
}

// Uses up every descriptor under a lowered limit; both are given back on destruction.
class DescriptorShortage
{
public:
    DescriptorShortage()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        // Just the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lowered.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        take();
    }
    ~DescriptorShortage()
    {
        giveBack();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

    void take()
    {
        // Opens until the limit refuses another one, so it also works again after giveBack().
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.emplace_back(fd);
    }
    void giveBack() { m_taken.clear(); }
    bool exhausted() const
    {
        // Duplicating descriptor 0 needs a free slot. The check of errno tells a full table from
        // another failure, such as descriptor 0 being closed.
        const raw::Fd probe(::dup(0));
        return probe.get() < 0 && errno == EMFILE;
    }

private:
    rlimit m_saved {};
    std::vector<raw::Fd> m_taken;
};

} // namespace

void tst_TcpServer::portInUse()
{
    TcpServer first;
    QVERIFY(first.open(0));
    // Counted while the first server is listening, so the comparison at the end shows that the
    // failed open() left no socket behind.
    const int sockets = raw::socketCount();

    TcpServer second;
    EventLog log;
    watch(log, second);
    QVERIFY(!second.open(first.localPort()));
    QCOMPARE(log.events,
        QStringList { QStringLiteral(
            "error: Windows socket error: Address already in use (98), on API 'bind'") });
    QVERIFY(!second.isActive());
    QCOMPARE(second.localPort(), 0);
    QCOMPARE(raw::socketCount(), sockets);
}

void tst_TcpServer::acceptsInOrder()
{
    TcpServer server;
    QVERIFY(server.open(0));
    QList<Connection *> announced;
    connect(&server, &TcpServer::accepted, this,
        [&](net::Link *link) { announced.append(static_cast<Connection *>(link)); });

    std::vector<raw::Fd> clients;
    // Each client sends its own position as a digit: the third one sends '2', and
    // connections.at(2) has to deliver exactly that.
    for (char tag = '0'; tag < '4'; ++tag) {
        clients.push_back(raw::connected(server.localPort()));
        QVERIFY(raw::sendAll(clients.back(), QByteArray(1, tag)));
    }

    QTRY_COMPARE(server.connectionCount(), 4);
    const QList<Connection *> connections = server.connections();
    QCOMPARE(connections, announced);
    for (char tag = '0'; tag < '4'; ++tag) {
        Connection *connection = connections.at(tag - '0');
        QByteArrayList texts;
        // QTRY_VERIFY evaluates its expression repeatedly, so the texts are added up rather than
        // replaced; a text taken in one try is still there for the comparison.
        QTRY_VERIFY(!(texts += connection->takeTexts()).isEmpty());
        QCOMPARE(texts, QByteArrayList { QByteArray(1, tag) });
    }
}

void tst_TcpServer::peerEndingAfterLastWords_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("events");

    // Two clients connect, hence two accepts. A reset adds its error after the drop, with 104 for
    // ECONNRESET, while an orderly close reports no error.
    const QStringList dropped = repeated(QStringLiteral("accepted"), 2)
        << QStringLiteral("dropped");
    QTest::newRow("orderly close") << false << dropped;
    QTest::newRow("reset") << true
                           << (QStringList(dropped)
                                  << QStringLiteral("error: Asynchronous socket error 104"));
}

void tst_TcpServer::peerEndingAfterLastWords()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, events);

    TcpServer server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    raw::Fd leaving = raw::connected(server.localPort());
    // Waiting for each client before connecting the next settles the positions: the leaving one is
    // at 0 and the staying one at 1.
    QTRY_COMPARE(server.connectionCount(), 1);
    raw::Fd staying = raw::connected(server.localPort());
    QTRY_COMPARE(server.connectionCount(), 2);
    Connection *const gone = server.connections().at(0);
    Connection *const kept = server.connections().at(1);
    const QPointer<Connection> goneObject(gone);
    bool listedWhenDropped = true;
    // Looks at the list while the signal is being delivered: a receiver of dropped() must no
    // longer find the connection there.
    connect(&server, &TcpServer::dropped, this,
        [&] { listedWhenDropped = server.connections().contains(gone); });

    QVERIFY(raw::sendAll(leaving, "last words"));
    if (reset)
        raw::resetAndClose(leaving);
    else
        leaving.reset();

    // The text waits for the poll, and the end waits behind it.
    QVERIFY(!QSignalSpy(&log, &EventLog::added).wait(200));
    // The text has to be taken before the end can be noticed. Up to here the log holds just the
    // two accepts, although the peer has already gone.
    QCOMPARE(gone->takeTexts(), QByteArrayList { "last words" });
    QVERIFY(gone->noticePeerClose());

    QTRY_COMPARE(log.events, events);
    QVERIFY(!listedWhenDropped);
    QCOMPARE(server.connections(), QList<Connection *> { kept });
    // The object outlives its removal from the list and is deleted later from the event loop,
    // which the QPointer shows by turning null.
    QTRY_VERIFY(goneObject.isNull());
}

void tst_TcpServer::sendQueueLimitClosesConnection()
{
    constexpr qsizetype limit = 64 * 1024;
    TcpServer server;
    server.setSendQueueLimit(limit);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    // Never reads.
    const raw::Fd client = raw::connected(server.localPort(), 4096);
    QTRY_COMPARE(server.connectionCount(), 1);
    Connection *const connection = server.connections().at(0);
    const QPointer<Connection> object(connection);

    const QByteArray chunk(16 * 1024, 'z');
    qsizetype mostQueued = 0;
    // The loop ends at the first refused send, so mostQueued covers accepted sends alone. The
    // count is a stop for the case that send() never refuses.
    for (int i = 0; i < 100000 && connection->send(chunk); ++i)
        mostQueued = qMax(mostQueued, connection->waitingBytes());

    // No event loop has run since the accept, so the drop and the error must both have been
    // reported from within send(), in this order.
    QCOMPARE(log.events,
        QStringList({ QStringLiteral("accepted"), QStringLiteral("dropped"),
            QStringLiteral("error: Windows socket error: No buffer space "
                           "available (105), on API 'send'") }));
    // Shows that data really waited in the connection and did not all fit into the kernel's
    // buffers.
    QVERIFY(mostQueued > 0);
    QVERIFY(mostQueued <= limit);
    // Off the list at once, but still there to be asked until the event loop runs.
    QVERIFY(server.connections().isEmpty());
    QVERIFY(!connection->isOpen());
    QCOMPARE(connection->waitingBytes(), 0);
    QTRY_VERIFY(object.isNull());
}

void tst_TcpServer::totalBudgetClosesTheOneOverItsShare()
{
    TcpServer server;
    server.setSendBudget(256 * 1024, 32 * 1024);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    // Neither reads; small buffers, so that what is sent waits in the host.
    const raw::Fd hog = raw::connected(server.localPort(), 4096);
    const raw::Fd modest = raw::connected(server.localPort(), 4096);
    QTRY_COMPARE(server.connectionCount(), 2);
    Connection *const big = server.connections().at(0);
    Connection *const small = server.connections().at(1);
    for (Connection *c : { big, small })
        setKernelShare(c, 4096);
    // Stays at or below 16 KiB waiting, within the share of 32 KiB. With that much used, the other
    // connection must hold about 240 KiB before the total of 256 KiB is reached.
    QVERIFY(small->send(QByteArray(16 * 1024, 's')));
    const QByteArray chunk(16 * 1024, 'b');
    // At most 64 chunks of 16 KiB, 1 MiB in all, which is four times the budget and leaves room
    // for what the kernel buffers take.
    for (int i = 0; i < 64 && big->isOpen(); ++i)
        big->send(chunk);

    QCOMPARE(log.events,
        QStringList(
            { QStringLiteral("accepted"), QStringLiteral("accepted"), QStringLiteral("dropped"),
                QStringLiteral("error: Windows socket error: No buffer space "
                               "available (105), on API 'send'") }));
    QVERIFY(!big->isOpen());
    // The one within its share goes on.
    QVERIFY(small->isOpen());
    QVERIFY(small->send(QByteArray(16 * 1024, 's')));
    QCOMPARE(server.connections(), QList<Connection *> { small });
}

void tst_TcpServer::textsWaitingTheirTurnAreNotTheReadersDebt()
{
    TcpServer server;
    server.setSendBudget(32 * 1024, 16 * 1024);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    const raw::Fd reader = raw::connected(server.localPort(), 1024 * 1024);
    QTRY_COMPARE(server.connectionCount(), 1);
    Connection *const connection = server.connections().at(0);
    // Both ends get large buffers, so the 120 KiB sent below can move on without the reader having
    // to read first.
    setKernelShare(connection, 1024 * 1024);

    // The first goes to the kernel at once, the others wait for their turn: the budget is
    // spent and each is over the share, yet nothing waits on the reader.
    const QByteArray texts[]
        = { QByteArray(40 * 1024, 'a'), QByteArray(40 * 1024, 'b'), QByteArray(40 * 1024, 'c') };
    for (const QByteArray &text : texts)
        QVERIFY(connection->send(text));
    QByteArray received;
    QTRY_COMPARE(readInto(reader, received), texts[0] + texts[1] + texts[2]);
    QCOMPARE(log.events, QStringList { QStringLiteral("accepted") });
}

void tst_TcpServer::heldSendsGoOutTogetherAndFailThere()
{
    TcpServer server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    raw::Fd readers[] = { raw::connected(server.localPort()), raw::connected(server.localPort()),
        raw::connected(server.localPort()) };
    QTRY_COMPARE(server.connectionCount(), 3);
    const QList<Connection *> connections = server.connections();
    // Reset before the sends are held, so that the later write to this client fails. The server
    // has not noticed yet and still lists three connections.
    raw::resetAndClose(readers[1]);
    // MSG_PEEK leaves the byte in place, so the final comparison still finds "held" in front of
    // "free".
    const auto readable = [](const raw::Fd &fd) {
        char byte;
        return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    };

    server.holdSends();
    // Each send succeeds, even the one to the reset client, because nothing is written yet and no
    // failure can show.
    for (Connection *connection : connections)
        QVERIFY(connection->send("held"));
    QVERIFY(!readable(readers[0]) && !readable(readers[2]));
    QCOMPARE(log.events.size(), 3);

    // Written, and the failed write reported, within the call.
    server.writeHeld();
    QVERIFY(readable(readers[0]) && readable(readers[2]));
    QCOMPARE(log.events.mid(3, 2).first(), QStringLiteral("dropped"));
    // Checks the start of the text alone, as the failed write may report one of several errno
    // values. It does prove that a call failed rather than an asynchronous error.
    QVERIFY(log.events.last().startsWith(QStringLiteral("error: Windows socket error: ")));
    QCOMPARE(server.connections(), (QList<Connection *> { connections[0], connections[2] }));
    // And sends are held no more.
    QVERIFY(connections[0]->send("free"));
    QByteArray got;
    QTRY_COMPARE(readInto(readers[0], got), QByteArray("heldfree"));
}

void tst_TcpServer::closeDropsEverythingSilently()
{
    TcpServer server;
    QVERIFY(server.open(0));
    // Kept for opening again later, since localPort() is 0 once the server is closed.
    const quint16 port = server.localPort();
    EventLog log;
    watch(log, server);
    const raw::Fd first = raw::connected(port);
    const raw::Fd second = raw::connected(port);
    QTRY_COMPARE(server.connectionCount(), 2);

    server.close();

    QVERIFY(!server.isActive());
    QVERIFY(server.connections().isEmpty());
    QCOMPARE(server.localPort(), 0);
    QTRY_VERIFY(raw::sawEndOfStream(first));
    QTRY_VERIFY(raw::sawEndOfStream(second));
    // Closing the server itself adds neither a drop nor an error for its two connections; the
    // clients just see the stream end.
    QCOMPARE(log.events, repeated(QStringLiteral("accepted"), 2));

    // Hosting again on the same port works at once.
    QVERIFY(server.open(port));
    QCOMPARE(server.localPort(), port);
}

void tst_TcpServer::descriptorShortageReportedOncePerShortage()
{
    TcpServer server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    const QString tooMany = QStringLiteral("error: Asynchronous socket error 24");
    // Made beforehand: connecting them needs no new descriptor here.
    const raw::Fd first = raw::unconnected();
    const raw::Fd second = raw::unconnected();

    DescriptorShortage shortage;
    QVERIFY(shortage.exhausted());
    // The kernel completes the connection without the server's accept, so this succeeds during the
    // shortage. The client then waits in the listen queue while accepting fails with 24, EMFILE.
    QVERIFY(raw::connectTo(first, server.localPort()));
    QTRY_COMPARE(log.events, QStringList { tooMany });
    // Retries go on meanwhile, without another report.
    QVERIFY(!QSignalSpy(&log, &EventLog::added).wait(700));

    shortage.giveBack();
    // The same waiting client is accepted once descriptors are free again; it doesn't have to
    // connect anew.
    QTRY_COMPARE(log.events, QStringList({ tooMany, QStringLiteral("accepted") }));

    // A new shortage after a success is reported again.
    shortage.take();
    QVERIFY(raw::connectTo(second, server.localPort()));
    QTRY_COMPARE(log.events.size(), 3);
    shortage.giveBack();
    QTRY_COMPARE(log.events,
        QStringList({ tooMany, QStringLiteral("accepted"), tooMany, QStringLiteral("accepted") }));
    QCOMPARE(server.connectionCount(), 2);
}

QTEST_GUILESS_MAIN(tst_TcpServer)
#include "tst_tcpserver.moc"
