/*
 * Runs a text connector against real sockets on the local machine and compares the signals it
 * emits, in order, with an expected list. Each test builds a fresh client, attaches an event log
 * before opening, and then drives one course: exchanging bytes, ending a connection, failing to
 * connect, or closing during an attempt. The far end is either a Qt server or a raw socket held in
 * a state that refuses or stalls the handshake. Signals and socket data need the event loop, so
 * the waiting macros and signal spies also drive the connector forward.
 */
#include "client/ChatClient.h"
#include "support/EventLog.h"
#include "support/Platform.h"
#include "support/RawSockets.h"
#include "texts/SteadyTimeline.h"
#include "texts/TextConnector.h"
#include "texts/TextLink.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using texts::TextConnector;

// A connector as the client makes it.
// Its timeline is made before it and goes after it.
struct OwnTimeline
{
    texts::SteadyTimeline timeline;
};

// The order of the bases matters: C++ constructs them as listed, so the timeline exists when
// TextConnector's constructor receives it. As an ordinary member of this class it would be
// constructed only after that base.
class ClientConnector : private OwnTimeline, public TextConnector
{
public:
    // The smallest and largest gap are the same value, so the pacing has no range to move in.
    ClientConnector()
        : TextConnector(timeline,
            { .quiet = std::chrono::nanoseconds(chat::TextQuietNs),
                .maxTextBytes = chat::MaxTextBytes,
                .canBeginText = &chat::canBeginText },
            { .minGap = std::chrono::nanoseconds(client::ChatClient::TextGapNs),
                .maxGap = std::chrono::nanoseconds(client::ChatClient::TextGapNs) })
    { }
};

class tst_TextConnector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exchangesBytes_data();
    void exchangesBytes();
    void endings_data();
    void endings();
    void failures_data();
    void failures();
    void closeAbandonsAttempt_data();
    void closeAbandonsAttempt();
};

namespace {

// Call this before open(), since signals emitted earlier are not logged. All three signals go into
// one list, which lets a test check their order as well as their number.
void watch(EventLog &log, TextConnector &client)
{
    log.record(&client, &TextConnector::connected, QStringLiteral("connected"));
    log.record(&client, &TextConnector::disconnected, QStringLiteral("disconnected"));
    log.recordErrors(&client, &TextConnector::failed);
}

// A host played by Qt's own sockets, on 127.0.0.1.
struct Host
{
    QTcpServer server;
    QTcpSocket *peer = nullptr;

    // Port 0 lets the system pick a free port, which port() then reports.
    Host() { server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    bool accept()
    {
        // The pending queue is looked at first because the connection may have arrived while the
        // caller was waiting for the client. Its newConnection signal would then be past, and the
        // spy would wait 5 seconds in vain.
        if (!server.hasPendingConnections()
            && !QSignalSpy(&server, &QTcpServer::newConnection).wait(5000))
            return false;
        // The socket is a child of the server, so it is deleted with the Host and must not be
        // deleted by a test.
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }
};

// Opens `client` to the host and waits until both ends are connected.
bool connectTo(TextConnector &client, Host &host, const QString &name = QStringLiteral("127.0.0.1"))
{
    // The spy is created after open() returns, so `connected` must come from the event loop and
    // not from within open().
    client.open(name, host.port());
    return QSignalSpy(&client, &TextConnector::connected).wait(5000) && host.accept();
}

} // namespace

void tst_TextConnector::exchangesBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
}

void tst_TextConnector::exchangesBytes()
{
    QFETCH(QString, host);

    Host far;
    ClientConnector client;
    EventLog log;
    watch(log, client);
    QVERIFY(connectTo(client, far, host));
    QVERIFY(client.isConnected());
    QVERIFY(client.link());

    QByteArray received;
    // Pieces are joined as they come, so the test does not depend on how the stream was split.
    connect(
        &client, &TextConnector::readyRead, this, [&] { received += client.takeTexts().join(); });
    // The length is given because the data holds a zero byte: without it the array would end
    // there, at 7 bytes instead of 10.
    const QByteArray down("\x01\xcf\xf0\xe8\xe2\xe5\xf2\x00\r\n", 10);
    far.peer->write(down);
    QTRY_COMPARE(received, down);

    // 100 * 1024 + 3 = 102403 bytes, with a distinct tail that shows the end arrived too.
    const QByteArray up = QByteArray(100 * 1024, '\xff') + "end";
    client.send(up);
    QByteArray arrived;
    // The macro evaluates this expression again on each try, so each try appends whatever has
    // arrived since the last one.
    QTRY_COMPARE((arrived += far.peer->readAll()).size(), up.size());
    QVERIFY(arrived == up);
    QCOMPARE(log.events, QStringList { QStringLiteral("connected") });
}

void tst_TextConnector::endings_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("events");

    const QStringList ended { QStringLiteral("connected"), QStringLiteral("disconnected") };
    QTest::newRow("host closes") << QStringLiteral("close") << ended;
    // A reset gives the same two events as an orderly close, followed by the error, so
    // `disconnected` comes before `failed`.
    QTest::newRow("host resets") << QStringLiteral("reset")
                                 << (QStringList(ended)
                                        << QStringLiteral("error: Asynchronous socket error %1")
                                               .arg(platform::ConnectionReset));
    QTest::newRow("closed here") << QStringLiteral("here") << ended;
}

void tst_TextConnector::endings()
{
    QFETCH(QString, how);
    QFETCH(QStringList, events);

    Host far;
    ClientConnector client;
    EventLog log;
    watch(log, client);
    QVERIFY(connectTo(client, far));

    if (how == QLatin1String("here")) {
        client.close();
        QCOMPARE(log.events, events); // at once, not later
        QTRY_COMPARE(far.peer->state(), QAbstractSocket::UnconnectedState);
    } else {
        // Must be set before close(), while the peer still has its descriptor.
        if (how == QLatin1String("reset"))
            peer::setResetOnClose(int(far.peer->socketDescriptor()));
        far.peer->close();
        QTRY_COMPARE(log.events, events);
    }
    QVERIFY(!client.isConnected());
    QVERIFY(!client.isBusy());
    QVERIFY(!client.link());
    // After the end, taking texts gives an empty list and sending is allowed but has no effect to
    // check, so callers need not test the state first.
    QCOMPARE(client.takeTexts(), QByteArrayList());
    client.send("ignored");
}

void tst_TextConnector::failures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusingPort");
    // Patterns, so the resolver's own wording of a failed lookup may differ.
    QTest::addColumn<QStringList>("events");

    QTest::newRow("empty host") << QString() << false
                                << QStringList { QStringLiteral("disconnected"),
                                       QStringLiteral("error: No address specified") };
    // Escaped because the expected events are matched as patterns and this text is meant
    // literally. A refusal logs the error alone, while the two rows that fail on the host name log
    // `disconnected` first.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << true
                             << QStringList { QRegularExpression::escape(
                                    QStringLiteral("error: Asynchronous socket error %1")
                                        .arg(platform::ConnectionRefused)) };
    QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid") << false
                                  << QStringList { QStringLiteral("disconnected"),
                                         QStringLiteral(
                                             "error: Windows socket error: .+ \\(-?\\d+\\), on API "
                                             "'ASync Lookup'") };
}

void tst_TextConnector::failures()
{
    QFETCH(QString, host);
    QFETCH(bool, refusingPort);
    QFETCH(QStringList, events);

    // Bound but not listening: the port stays reserved for the whole test, so no other program can
    // start to accept on it, and a connection to it is refused.
    const raw::Fd notListening = raw::boundOnly();
    ClientConnector client;
    EventLog log;
    watch(log, client);
    // Port 1 is a mere filler for the rows whose host gives no address to connect to.
    client.open(host, refusingPort ? raw::localPort(notListening.get()) : 1);

    // Waiting for the full count first also keeps the at(i) calls below within the log. The long
    // limit leaves time for a slow resolver.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), events.size(), 20000);
    for (qsizetype i = 0; i < events.size(); ++i) {
        // Anchored, so the whole event must match and not just a part of it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(events.at(i)));
        QVERIFY2(pattern.match(log.events.at(i)).hasMatch(), qPrintable(log.events.at(i)));
    }
    QVERIFY(!client.isBusy());
}

void tst_TextConnector::closeAbandonsAttempt_data()
{
    QTest::addColumn<bool>("lookedUp");
    QTest::newRow("looking up") << false;
    QTest::newRow("connecting") << true;
}

void tst_TextConnector::closeAbandonsAttempt()
{
    QFETCH(bool, lookedUp);

    // A host whose queue of unaccepted connections is full: it answers no more
    // handshakes, so a further attempt stays in progress.
    const raw::Fd listener = raw::listening(0);
    // Takes the place in the queue and has to stay open until the test ends.
    const raw::Fd filler = raw::connected(raw::localPort(listener.get()));
    QVERIFY(filler.get() >= 0);
    // Counted once the listener and filler exist, so any difference from here on is the client's
    // own socket.
    const int sockets = raw::socketCount();

    ClientConnector client;
    EventLog log;
    watch(log, client);
    client.open(QStringLiteral("127.0.0.1"), raw::localPort(listener.get()));
    // Waiting for the extra socket runs the event loop until the attempt has reached the
    // connecting stage. The other row skips this, so close() follows open() with no event handled
    // in between.
    if (lookedUp)
        QTRY_COMPARE(raw::socketCount(), sockets + 1);
    QVERIFY(client.isBusy());

    client.close();

    QVERIFY(!client.isBusy());
    // Compared without waiting: close() has to release the socket before it returns.
    QCOMPARE(raw::socketCount(), sockets);
    // Nothing of the attempt comes back later, and no socket is made for it.
    QVERIFY(!QSignalSpy(&log, &EventLog::added).wait(500));
    // The spy sees only what is added after its creation; the list also covers open() and close()
    // themselves. An abandoned attempt therefore logs not even `disconnected`, unlike closing an
    // established connection.
    QVERIFY(log.events.isEmpty());
    QCOMPARE(raw::socketCount(), sockets);
}

QTEST_GUILESS_MAIN(tst_TextConnector)
#include "tst_textconnector.moc"
