// A link over real TCP on 127.0.0.1, where what the kernel does is the point: resets,
// its buffers and draining, reading that stops, the reading thread's stamps, descriptors.
// What the link does with the times of its bytes is tested in virtual time
// (tst_linkreceiving, tst_linksending).
#include "server/ChatHost.h"
#include "support/BusyFor.h"
#include "support/EventLog.h"
#include "support/Platform.h"
#include "support/RawSockets.h"
#include "support/SocketPipe.h"
#include "texts/SteadyTimeline.h"
#include "texts/TextLink.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using texts::TextLink;

class tst_TextLink : public QObject
{
    Q_OBJECT
    texts::SteadyTimeline m_timeline;

private Q_SLOTS:
    void peerEndings_data();
    void peerEndings();
    void pastTheCapTheKernelHoldsTheRest_data();
    void pastTheCapTheKernelHoldsTheRest();
    void textsReadBeforeThePollKeepApart();
    void queuedSendsArriveInOrder();
    void sendToResetPeerClosesThenReports();
    void drainFailureClosesThenReports();
    void closeAndAbort_data();
    void closeAndAbort();
};

namespace {

void watch(EventLog &log, TextLink &connection)
{
    log.record(&connection, &TextLink::closed, QStringLiteral("closed"));
    log.recordErrors(&connection, &TextLink::failed);
}

// Sends until the kernel takes no more and the rest waits in the connection's queue.
void fillUntilQueued(TextLink &connection)
{
    const QByteArray chunk(64 * 1024, 'q');
    // The queue starts to grow once the kernel's buffers are full, which needs a peer that does
    // not read. The bound of 1024 chunks, 64 MiB, ends the loop should nothing ever be queued.
    for (int i = 0; i < 1024 && connection.queuedBytes() == 0; ++i)
        connection.send(chunk);
}

} // namespace

void tst_TextLink::peerEndings_data()
{
    QTest::addColumn<TextLink::ReadMode>("mode");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("events");

    const QStringList orderly { QStringLiteral("closed") };
    const QStringList broken { QStringLiteral("closed"),
        QStringLiteral("error: Asynchronous socket error %1").arg(platform::ConnectionReset) };
    QTest::newRow("on arrival, orderly close") << TextLink::ReadMode::OnArrival << false << orderly;
    QTest::newRow("on arrival, reset") << TextLink::ReadMode::OnArrival << true << broken;
    QTest::newRow("on poll, orderly close") << TextLink::ReadMode::OnPoll << false << orderly;
    QTest::newRow("on poll, reset") << TextLink::ReadMode::OnPoll << true << broken;
}

void tst_TextLink::peerEndings()
{
    QFETCH(TextLink::ReadMode, mode);
    QFETCH(bool, reset);
    QFETCH(QStringList, events);

    auto [near, far] = raw::connectedPair();
    TextLink connection(
        support::overSocket(near.release()), m_timeline, mode, server::ChatHost::framing());
    EventLog log;
    watch(log, connection);

    if (reset)
        raw::resetAndClose(far);
    else
        far.reset();

    QTRY_COMPARE(log.events, events);
    QVERIFY(!connection.isOpen());
    QCOMPARE(connection.takeTexts(), QByteArrayList());
}

void tst_TextLink::pastTheCapTheKernelHoldsTheRest_data()
{
    QTest::addColumn<bool>("ownerBusy");
    QTest::newRow("read as it came") << false;
    // The first text is whole by the time the take itself reads it.
    QTest::newRow("read by the take") << true;
}

void tst_TextLink::pastTheCapTheKernelHoldsTheRest()
{
    QFETCH(bool, ownerBusy);
    auto [near, far] = raw::connectedPair();
    texts::Framing framing = server::ChatHost::framing();
    framing.maxWaitingBytes = 1000;
    TextLink connection(
        support::overSocket(near.release()), m_timeline, TextLink::ReadMode::OnPoll, framing);
    const QByteArray first = '0' + QByteArray(2999, 'a');
    const QByteArray second = '0' + QByteArray(2999, 'b');

    // Once a whole text fills the cap, reading stops: the next one waits in the kernel.
    QVERIFY(raw::sendAll(far, first));
    if (ownerBusy) {
        support::busyFor(50'000'000);
        QCOMPARE(connection.textsWaiting(), 1);
        QVERIFY(raw::sendAll(far, second));
        // Time for the reading thread to take the next one, were it still reading.
        support::busyFor(50'000'000);
        QCoreApplication::processEvents();
        QCOMPARE(connection.bytesAvailable(), second.size());
    } else {
        QTRY_COMPARE(connection.textsWaiting(), 1);
        QVERIFY(raw::sendAll(far, second));
        QTRY_COMPARE(connection.bytesAvailable(), second.size());
    }
    QCOMPARE(connection.textsWaiting(), 1);
    // Taking makes room: reading goes on, and the next text is whole.
    QCOMPARE(connection.takeTexts(5), QByteArrayList { first });
    QTRY_COMPARE(connection.textsWaiting(), 1);
    QCOMPARE(connection.bytesAvailable(), 0);
    QCOMPARE(connection.takeTexts(), QByteArrayList { second });
}

void tst_TextLink::textsReadBeforeThePollKeepApart()
{
    // A poll's link is not woken for each read: the texts wait, each with the time it
    // came, and the take still tells them apart.
    auto [near, far] = raw::connectedPair();
    TextLink connection(support::overSocket(near.release()), m_timeline, TextLink::ReadMode::OnPoll,
        server::ChatHost::framing());
    // The owner's thread busy meanwhile, far longer than any quiet time.
    constexpr qint64 Busy = 50'000'000;
    QVERIFY(raw::sendAll(far, "0first"));
    support::busyFor(Busy);
    QVERIFY(raw::sendAll(far, "0second"));
    support::busyFor(Busy);
    QTRY_COMPARE(connection.textsWaiting(), 2);
    QCOMPARE(connection.takeTexts(), (QByteArrayList { "0first", "0second" }));
}

void tst_TextLink::queuedSendsArriveInOrder()
{
    auto [near, far] = raw::connectedPair();
    TextLink connection(support::overSocket(near.release()), m_timeline,
        TextLink::ReadMode::OnArrival, server::ChatHost::framing());
    EventLog log;
    watch(log, connection);

    QByteArray expected;
    for (int i = 0; i < 128; ++i) {
        const QByteArray chunk(64 * 1024 + i, char('A' + i % 26));
        expected += chunk;
        connection.send(chunk);
    }
    QVERIFY(connection.queuedBytes() > 0);

    QTcpSocket peer;
    QVERIFY(peer.setSocketDescriptor(far.release()));
    QByteArray received;
    connect(&peer, &QTcpSocket::readyRead, this, [&] { received += peer.readAll(); });

    QTRY_COMPARE_WITH_TIMEOUT(received.size(), expected.size(), 20000);
    QVERIFY(received == expected);
    QCOMPARE(connection.queuedBytes(), 0);
    QVERIFY(log.events.isEmpty());
}

void tst_TextLink::sendToResetPeerClosesThenReports()
{
    auto [near, far] = raw::connectedPair();
    TextLink connection(support::overSocket(near.release()), m_timeline,
        TextLink::ReadMode::OnArrival, server::ChatHost::framing());
    EventLog log;
    watch(log, connection);

    raw::resetAndClose(far);
    QVERIFY(!connection.send("too late"));

    QCOMPARE(log.events,
        QStringList({ QStringLiteral("closed"),
            QStringLiteral("error: Windows socket error: %1, on API 'send'")
                .arg(platform::said(platform::ConnectionReset)) }));
    QVERIFY(!connection.isOpen());
}

void tst_TextLink::drainFailureClosesThenReports()
{
    auto [near, far] = raw::connectedPair();
    TextLink connection(support::overSocket(near.release()), m_timeline, TextLink::ReadMode::OnPoll,
        server::ChatHost::framing());
    EventLog log;
    watch(log, connection);

    fillUntilQueued(connection);
    QVERIFY(connection.queuedBytes() > 0);
    raw::resetAndClose(far);

    // Whichever finds the reset first, the drain or the read, closes, then reports.
    QTRY_COMPARE(log.events.size(), 2);
    QCOMPARE(log.events.at(0), QStringLiteral("closed"));
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^error: (Windows socket error: (%1|%2), on "
                                "API 'send'|Asynchronous socket error %3)$")
                     .arg(QRegularExpression::escape(platform::said(platform::ConnectionReset)),
                         QRegularExpression::escape(platform::said(platform::BrokenPipe)),
                         QString::number(platform::ConnectionReset)))
                 .match(log.events.at(1))
                 .hasMatch(),
        qPrintable(log.events.at(1)));
    QCOMPARE(connection.queuedBytes(), 0);
}

void tst_TextLink::closeAndAbort_data()
{
    QTest::addColumn<bool>("orderly");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("close") << true << QStringList { QStringLiteral("closed") };
    // An abort is silent, while a close reports itself once.
    QTest::newRow("abort") << false << QStringList {};
}

void tst_TextLink::closeAndAbort()
{
    QFETCH(bool, orderly);
    QFETCH(QStringList, events);

    auto [near, far] = raw::connectedPair();
    TextLink connection(support::overSocket(near.release()), m_timeline, TextLink::ReadMode::OnPoll,
        server::ChatHost::framing());
    EventLog log;
    watch(log, connection);

    if (orderly)
        connection.close();
    else
        connection.abort();
    connection.close();
    connection.send("ignored");

    QCOMPARE(log.events, events);
    QVERIFY(!connection.isOpen());
    QCOMPARE(connection.takeTexts(), QByteArrayList());
    QCOMPARE(connection.bytesAvailable(), 0);
    // Either way the socket itself is closed: the peer reads end of stream.
    QTRY_VERIFY(raw::sawEndOfStream(far));
}

QTEST_GUILESS_MAIN(tst_TextLink)
#include "tst_textlink.moc"
