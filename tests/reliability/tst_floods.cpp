// Floods of bytes over real sockets, row by row: huge texts, a steady stream of text
// without spaces, hundreds of clients that never read. The host's polls go on, the other
// copies' lines arrive within a poll or two while it happens and after it, and memory
// stays within its bounds.
#include "HostileRig.h"
#include "app/TagButton.h"
#include "client/ChatClient.h"
#include "server/ChatHost.h"
#include "support/Process.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <sys/resource.h>

class tst_Floods : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void hugeTextsFreezeNothing_data();
    void hugeTextsFreezeNothing();
    void steadyStreamFreezesNothing_data();
    void steadyStreamFreezesNothing() { hugeTextsFreezeNothing(); }
    void clientsThatNeverReadStayWithinTheBudget();
    void longChatStaysWithinItsBound();
};

void tst_Floods::initTestCase()
{
    // Hundreds of connections: more than the usual soft limit, as the program has too.
    rlimit limit {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

void tst_Floods::cleanup()
{
    HostileRig::closeBoxes();
}

void tst_Floods::hugeTextsFreezeNothing_data()
{
    QTest::addColumn<QStringList>("peers"); // hostile_peers' arguments after the port
    QTest::addColumn<bool>("atClient"); // a malicious host floods a client window
    QTest::addColumn<int>("boundMiB"); // growth of the RSS, sampled at every round

    QTest::newRow("512 KB line without spaces")
        << QStringList { "line", "1", "524288", "30" } << false << 48;
    QTest::newRow("100 MB line") << QStringList { "line", "1", "104857600", "75" } << false << 48;
    QTest::newRow("1 MB nickname") << QStringList { "nick", "1", "1048576", "30" } << false << 48;
    // The longest answer a host takes whole; it keeps 1 KiB of the name.
    QTest::newRow("1 MiB nickname, answered when asked")
        << QStringList { "nickreply", "1", "1048575", "15" } << false << 48;
    QTest::newRow("50 MB list from a host")
        << QStringList { "listhost", "1", "52428800", "60" } << true << 48;
}

void tst_Floods::steadyStreamFreezesNothing_data()
{
    QTest::addColumn<QStringList>("peers");
    QTest::addColumn<bool>("atClient");
    QTest::addColumn<int>("boundMiB");
    // Shortened from a minute to fit the test's time.
    QTest::newRow("1 MB/s without spaces, 20 s")
        << QStringList { "stream", "1", "1048576", "20" } << false << 48;
}

void tst_Floods::hugeTextsFreezeNothing()
{
    QFETCH(QStringList, peers);
    QFETCH(bool, atClient);
    QFETCH(int, boundMiB);

    HostileRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.honestLineTicks() <= 2);
    const qint64 startKiB = process::memoryKiB("VmRSS");
    qint64 peakKiB = startKiB;

    QVERIFY(rig.startFlood(peers, atClient));
    // The long name as every client holds it: the window's list and the honest one's.
    const QByteArray keptName = '\x98' + QByteArray(1024, 'n') + '\x98';
    bool windowListed = false;
    bool honestListed = false;
    rig.chatWhilePeersRun([&] {
        QVERIFY(HostileRig::openBoxes().size() <= MessageBoxReporter::MaxOpenBoxes);
        peakKiB = qMax(peakKiB, process::memoryKiB("VmRSS"));
        const QStringList listed = wire::userList(rig.client);
        windowListed = windowListed
            || (listed.size() == 4 && listed.last().startsWith(QStringLiteral("nnnn")));
        honestListed = honestListed || rig.toHonest.contains("\x98Honest" + keptName);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.peers().exitCode(), 0);
    QVERIFY(!rig.peersSaid("sent").isEmpty() || peers.first() == "stream");
    QVERIFY(rig.rounds() >= 3);
    const int after = rig.honestLineTicks();
    QVERIFY2(after >= 1 && after <= 2, QByteArray::number(after));
    QCOMPARE(wire::tcpServer(rig.host).linkCount(), 2);

    if (rig.victim) {
        // The list is cut to the table's size, each name to a line, and the malicious
        // host's later lines were shown (it has left since).
        QCOMPARE(rig.victim->UserListView->topLevelItemCount(), int(chat::MaxShownUsers));
        QVERIFY(HostileRig::shows(*rig.victim, QStringLiteral("<M:1>")));
    } else {
        // What the windows show of the flood is one cut line, or one cut name.
        const QString cut = QStringLiteral("[обрезано:");
        if (peers.first() == "nick") {
            QTRY_COMPARE_WITH_TIMEOUT(rig.client.UserListView->topLevelItemCount(), 3, 10000);
        } else if (peers.first() == "nickreply") {
            // Every client's list came whole: listed, and no error anywhere.
            QVERIFY(windowListed);
            QVERIFY(honestListed);
            QCOMPARE(HostileRig::openBoxes(), QStringList());
            QCOMPARE(rig.overflow, QStringList());
        } else {
            QVERIFY(HostileRig::shows(rig.host, cut));
            QVERIFY(HostileRig::shows(rig.client, cut));
        }
        for (const TForm1 *form : { &rig.host, &rig.client }) {
            for (int i = 0; i < form->ChatMemo->lineCount(); ++i)
                QVERIFY(form->ChatMemo->line(i).size() < 4200);
        }
    }
    peakKiB = qMax(peakKiB, process::memoryKiB("VmRSS"));
    qInfo("%d rounds, worst %d ticks, after %d, %d boxes, %lld lines to stderr, peak RSS %lld -> "
          "%lld KiB",
        rig.rounds(), rig.worstTicks(), after, int(HostileRig::openBoxes().size()),
        qlonglong(rig.overflow.size()), startKiB, peakKiB);
    const qint64 boundKiB = (process::underAddressSanitizer() ? 8 : 1) * boundMiB * 1024;
    QVERIFY2(peakKiB - startKiB < boundKiB, QByteArray::number(peakKiB - startKiB));
}

void tst_Floods::clientsThatNeverReadStayWithinTheBudget()
{
    if (process::underAddressSanitizer()) {
        // The honest readers share this process with the host; slowed several times over,
        // they cannot take their share as fast as it comes, and are rightly let go.
        QSKIP("the honest readers of this process are too slow under the sanitizers");
    }
    HostileRig rig;
    QVERIFY(rig.start());
    const qint64 startKiB = process::memoryKiB("VmRSS");
    qint64 peakKiB = startKiB;
    // 400 that never read, and one that sends a 512 KiB line every 600 ms, which the
    // host passes on to every one of them.
    QVERIFY(rig.startPeers({ "nonreaders", "400", "524288", "15" }));
    QTRY_VERIFY_WITH_TIMEOUT(wire::tcpServer(rig.host).linkCount() >= 402, 20000);

    int mostConnections = 0;
    rig.chatWhilePeersRun([&] {
        mostConnections = qMax(mostConnections, int(wire::tcpServer(rig.host).linkCount()));
        peakKiB = qMax(peakKiB, process::memoryKiB("VmRSS"));
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.peers().exitCode(), 0);
    QVERIFY2(rig.rounds() >= 3, QByteArray::number(rig.rounds()));
    QTRY_COMPARE_WITH_TIMEOUT(wire::tcpServer(rig.host).linkCount(), 2, 30000);
    QVERIFY(rig.client.Client->isConnected());
    QCOMPARE(rig.honest.state(), QAbstractSocket::ConnectedState);
    QVERIFY(rig.honestLineTicks() <= 2);

    // The budget (64 MiB, a share never under 256 KiB) and room besides: what the readers
    // could not take of one line is held once for all of them, not once for each.
    qInfo("%d rounds, worst %d ticks, at most %d connections, %lld errors to stderr, "
          "peak RSS %lld -> %lld KiB",
        rig.rounds(), rig.worstTicks(), mostConnections, qlonglong(rig.overflow.size()), startKiB,
        peakKiB);
    const qint64 boundKiB = 64 * 1024 + 32 * 1024;
    QVERIFY2(peakKiB - startKiB < boundKiB, QByteArray::number(peakKiB - startKiB));
}

void tst_Floods::longChatStaysWithinItsBound()
{
    TForm1 form;
    const qint64 startKiB = process::memoryKiB("VmRSS");
    // More lines than the chat area keeps, each as long as a line is shown at most.
    const QString longest = QString(4096, u'x') + QStringLiteral(" … [обрезано: 9999999 байт]");
    for (int i = 0; i < 6000; ++i) {
        Q_EMIT form.Host->linesReceived({ QString::number(i) + longest });
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QCOMPARE(form.ChatMemo->lineCount(), 5000);
    QVERIFY(form.ChatMemo->line(4999).startsWith(QStringLiteral("5999x")));
    const qint64 grownKiB = process::memoryKiB("VmRSS") - startKiB;
    qInfo(
        "5000 lines of %lld characters: RSS grew by %lld KiB", qlonglong(longest.size()), grownKiB);
    // The README's bound for a full chat area. Under the address sanitizer freed
    // memory waits in its quarantine (256 MiB by default) before it is reused.
    const qint64 boundKiB = (process::underAddressSanitizer() ? 8 : 1) * 48 * 1024;
    QVERIFY2(grownKiB < boundKiB, QByteArray::number(grownKiB));
}

QTEST_MAIN(tst_Floods)
#include "tst_floods.moc"
