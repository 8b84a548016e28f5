// Hostile peers over real sockets, row by row: what is sent, and what the windows and
// the others must still see. A text from the network is one line on screen; floods of
// errors open a few boxes at most, keep memory flat and leave the honest chat flowing;
// unsolicited nickname answers make the host send no more than one list per poll.
#include "HostileRig.h"
#include "app/TagButton.h"
#include "client/ChatClient.h"
#include "server/ChatHost.h"
#include "support/Process.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Covers LF, CR, VT, FF, the Unicode line and paragraph separators and NEL. The sign ↵ that the
// expected texts carry in place of a break is not among them, so a name shown with it passes.
bool hasLineBreak(const QString &text)
{
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x2028)
            || c == QChar(0x2029) || c == QChar(0x85))
            return true;
    return false;
}

// The new lines of a chat area since `before` lines, each checked to be one line.
QStringList newLines(const TForm1 &form, int before)
{
    QStringList lines;
    for (int i = before; i < form.ChatMemo->lineCount(); ++i)
        lines << form.ChatMemo->line(i);
    return lines;
}

// Reads the names off the list widget itself, in the order shown. The star that wire::userList
// gives after the host's name is not part of this text.
QStringList listed(const TForm1 &form)
{
    QStringList names;
    for (int i = 0; i < form.UserListView->topLevelItemCount(); ++i)
        names << form.UserListView->topLevelItem(i)->text(0);
    return names;
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void forgedTextStaysOnOneLine_data();
    void forgedTextStaysOnOneLine();
    void errorFloodOpensFewBoxes_data();
    void errorFloodOpensFewBoxes();
    void unaskedNicknamesAreNotAmplified();
};

void tst_Hostile::cleanup()
{
    // The open boxes are asked for through the class, not through a rig, so boxes left over from
    // one row would count against the bound of the next.
    HostileRig::closeBoxes();
}

void tst_Hostile::forgedTextStaysOnOneLine_data()
{
    QTest::addColumn<bool>("fromHost"); // a malicious host to a client window
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown"); // the new line, or the list joined by "|"

    const QByteArray closed = wire::cp1251(QStringLiteral("[12:00:01]  Сервер закрыт."));
    const QString closedShown = QStringLiteral("[12:00:01]  Сервер закрыт.");
    // CR LF counts as one break and leaves a single ↵, so the forged second event ends up inside
    // the same line.
    QTest::newRow("line, CR LF") << false << "0[12:00:00]  Evil:  hi\r\n" + closed
                                 << "[12:00:00]  Evil:  hi\u21B5" + closedShown;
    QTest::newRow("line, every break") << false << QByteArray("0[12:00:00]  Evil:  a\nb\rc\vd\fe")
                                       << QStringLiteral("[12:00:00]  Evil:  a↵b↵c↵d↵e");
    QTest::newRow("nickname, LF") << false << QByteArray("1Evil\n[12:00:01]  X")
                                  << QStringLiteral("Host|Client|Honest|Evil↵[12:00:01]  X");
    QTest::newRow("host line, CR LF") << true << "0[12:00:00]  Host:  hi\r\n" + closed
                                      << "[12:00:00]  Host:  hi\u21B5" + closedShown;
    // The byte 0x98 ends a name, so this is a list of three. The literal is split after it because
    // a hex escape takes in all hex digits that follow, and A, B and C are such digits.
    QTest::newRow("host list, breaks in names") << true
                                                << QByteArray("2Host\r\nFake\x98"
                                                              "A\nB\x98"
                                                              "C\x98")
                                                << QStringLiteral("Host↵Fake|A↵B|C");
}

void tst_Hostile::forgedTextStaysOnOneLine()
{
    QFETCH(bool, fromHost);
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    // The first byte tells where the text must surface: '1' (a nickname answer) and '2' (a list)
    // in the user list, '0' in the chat area.
    const bool isList = text.startsWith('1') || text.startsWith('2');

    if (fromHost) {
        QTcpServer evilHost;
        QVERIFY(evilHost.listen(QHostAddress::LocalHost));
        // Declared before the form, and so destroyed after it: the form is given the address of
        // this reporter.
        MessageBoxReporter boxes;
        QStringList overflow;
        boxes.setOverflow([&](const QString &line) { overflow << line; });
        TForm1 form;
        form.setErrorReporter(&boxes);
        form.PortEdit->setText(QString::number(evilHost.serverPort()));
        form.ClientBtn->click();
        QTRY_VERIFY(evilHost.hasPendingConnections());
        QTcpSocket *peer = evilHost.nextPendingConnection();
        QTRY_VERIFY(form.Client->isConnected());
        const int before = form.ChatMemo->lineCount();
        peer->write(text);
        if (isList) {
            QTRY_COMPARE(listed(form).join(u'|'), shown);
        } else {
            // Compares all new lines with a list of one: a forged line shown by itself would make
            // it two and fail.
            QTRY_COMPARE(newLines(form, before), QStringList { shown });
        }
        QVERIFY(HostileRig::openBoxes().isEmpty());
        return;
    }

    HostileRig rig;
    QVERIFY(rig.start());
    const int hostBefore = rig.host.ChatMemo->lineCount();
    const int clientBefore = rig.client.ChatMemo->lineCount();
    QTcpSocket evil;
    // In the line rows this peer must first become a named member, so it answers the host's
    // request. In the nickname row it keeps silent, because the text under test is itself that
    // answer.
    connect(&evil, &QTcpSocket::readyRead, this, [&] {
        if (evil.readAll().startsWith('1') && !isList)
            evil.write("1Evil");
    });
    evil.connectToHost(QHostAddress::LocalHost, rig.port());
    QTRY_COMPARE_WITH_TIMEOUT(wire::tcpServer(rig.host).linkCount(), 3, 5000);
    if (isList) {
        QTRY_VERIFY(evil.bytesToWrite() == 0 && rig.host.Host->UsersChanged == 0);
        evil.write(text);
        QTRY_COMPARE_WITH_TIMEOUT(listed(rig.host).join(u'|'), shown, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(listed(rig.client).join(u'|'), shown, 10000);
    } else {
        // The line goes out after the nickname round is through: once the client lists the peer as
        // Evil, the answer "1Evil" can no longer run together with the text under test.
        QTRY_COMPARE_WITH_TIMEOUT(wire::userList(rig.client),
            (QStringList { "Host*", "Client", "Honest", "Evil" }), 10000);
        evil.write(text);
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.ChatMemo->lineCount() > hostBefore + 1, 10000);
        // The raw bytes reach the honest client unchanged, breaks included. The breaks are
        // replaced where a window shows the text, not where the host relays it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.toHonest.contains(text), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(HostileRig::shows(rig.client, shown), 10000);
        for (const TForm1 *form : { &rig.host, &rig.client }) {
            const QStringList lines
                = newLines(*form, form == &rig.host ? hostBefore : clientBefore);
            QCOMPARE(lines.count(shown), 1);
            // The forged event is nowhere a line of its own.
            for (const QString &line : lines)
                QVERIFY2(!line.startsWith(QStringLiteral("[12:00:01]")), qPrintable(line));
        }
    }
    for (const TForm1 *form : { &rig.host, &rig.client })
        for (const QString &name : listed(*form))
            QVERIFY(!hasLineBreak(name));
    QVERIFY(HostileRig::openBoxes().isEmpty());
}

void tst_Hostile::errorFloodOpensFewBoxes_data()
{
    QTest::addColumn<QStringList>("peers"); // hostile_peers' arguments after the port
    QTest::addColumn<bool>("atClient"); // a malicious host floods the client window

    QTest::newRow("no kind, one client") << QStringList { "nondigit", "1", "0", "8" } << false;
    QTest::newRow("no kind, 50 clients") << QStringList { "nondigit", "50", "0", "8" } << false;
    QTest::newRow("no kind, 300 clients") << QStringList { "nondigit", "300", "0", "5" } << false;
    QTest::newRow("resets, 80 clients a wave") << QStringList { "resets", "80", "0", "8" } << false;
    QTest::newRow("host garbage") << QStringList { "garbagehost", "1", "0", "8" } << true;
}

void tst_Hostile::errorFloodOpensFewBoxes()
{
    QFETCH(QStringList, peers);
    QFETCH(bool, atClient);

    HostileRig rig;
    QVERIFY(rig.start());
    QCOMPARE(rig.honestLineTicks(), 1);
    const qint64 startKiB = process::memoryKiB("VmRSS");
    QVERIFY(rig.startFlood(peers, atClient));

    // While it lasts: the boxes stay few and the honest line goes on within two polls.
    rig.chatWhilePeersRun([] {
        QVERIFY2(HostileRig::openBoxes().size() <= MessageBoxReporter::MaxOpenBoxes,
            qPrintable(HostileRig::openBoxes().join(u'\n')));
    });
    // A failed check inside the lambda returns from the lambda alone, so the test has to ask for
    // the failure here in order to stop.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.peers().exitCode(), 0);
    QVERIFY(rig.rounds() >= 4);
    // ... and after it.
    QTRY_COMPARE_WITH_TIMEOUT(wire::tcpServer(rig.host).linkCount(), 2, 10000);
    QVERIFY(rig.honestLineTicks() <= 2);
    const qint64 endKiB = process::memoryKiB("VmRSS");

    const QStringList boxes = HostileRig::openBoxes();
    QVERIFY2(!boxes.isEmpty() && boxes.size() <= MessageBoxReporter::MaxOpenBoxes,
        qPrintable(boxes.join(u'\n')));
    QVERIFY(!rig.overflow.isEmpty());
    // The standard error stream takes a few lines a second of it, and a count of the rest.
    QVERIFY2(rig.limitedOverflow.size() <= StderrLimiter::MaxLinesPerSecond,
        qPrintable(rig.limitedOverflow.join(u'\n')));
    const qsizetype written = rig.limitedOverflow.size();
    // Ends the limiter's current second by hand, which adds one line with the number held back.
    // With 500 lines overflowed and 5 let through, a sixth follows that ends with the text for
    // 495. `written` is read first because this call changes the size.
    rig.limiter.endSecond();
    if (rig.overflow.size() > written) {
        QCOMPARE(rig.limitedOverflow.size(), written + 1);
        QVERIFY2(rig.limitedOverflow.last().endsWith(
                     StderrLimiter::heldBackText(int(rig.overflow.size() - written))),
            qPrintable(rig.limitedOverflow.last()));
    }
    if (rig.victim) {
        // The malicious host's own lines, between its garbage, were all shown.
        int marks = 0;
        for (int i = 0; i < rig.victim->ChatMemo->lineCount(); ++i)
            marks += rig.victim->ChatMemo->line(i).contains(QStringLiteral("<M:")) ? 1 : 0;
        QVERIFY2(marks >= 8, QByteArray::number(marks));
    }
    qInfo("%d rounds, worst %d ticks, %d boxes, %lld lines to stderr, RSS %lld -> %lld KiB",
        rig.rounds(), rig.worstTicks(), int(boxes.size()), qlonglong(rig.overflow.size()), startKiB,
        endKiB);
    // In KiB, so 32 MiB of growth. Under the address sanitizer freed memory waits in quarantine
    // before reuse, hence the wider 256 MiB. The start was taken after the rig was up and had
    // chatted once, so its windows and sockets are not in the difference.
    const qint64 boundKiB = process::underAddressSanitizer() ? 256 * 1024 : 32 * 1024;
    QVERIFY2(endKiB - startKiB < boundKiB, QByteArray::number(endKiB - startKiB));
}

void tst_Hostile::unaskedNicknamesAreNotAmplified()
{
    HostileRig rig;
    QVERIFY(rig.start());
    // A raw observer that reads everything the host sends it.
    QTcpSocket observer;
    qint64 received = 0;
    int lists = 0;
    qsizetype longestList = 0;
    connect(&observer, &QTcpSocket::readyRead, this, [&] {
        const QByteArray text = observer.readAll();
        received += text.size();
        // A read that begins with '2' counts as one list, while `received` takes in the bytes of
        // all reads whatever they begin with. The two feed separate bounds at the end.
        if (text.startsWith('2')) {
            ++lists;
            longestList = qMax(longestList, text.size());
        }
        // The request for a nickname can come alone or at the tail of a read, right behind a list;
        // both are answered.
        if (text.startsWith('1') || text.endsWith('1'))
            observer.write("1Observer");
    });
    observer.connectToHost(QHostAddress::LocalHost, rig.port());
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(rig.client).size(), 4, 10000);

    QVERIFY(rig.startPeers({ "answers", "30", "0", "6" }));
    const int ticksAtStart = rig.ticks();
    const qint64 receivedAtStart = received;
    const int listsAtStart = lists;
    QTRY_VERIFY_WITH_TIMEOUT(rig.peers().state() == QProcess::NotRunning, 20000);
    const int polls = rig.ticks() - ticksAtStart;
    const qint64 sent = received - receivedAtStart;
    const int listsSent = lists - listsAtStart;

    // 30 answers every 50 ms change the list all the time: still one list a poll at
    // most, and each a whole list.
    qInfo("%d polls, %d lists, %lld bytes to one connection, longest list %lld bytes", polls,
        listsSent, sent, qlonglong(longestList));
    // Keeps the bounds below from being met by short lists: 30 * 200 is 6000 bytes, far more than
    // a list of the four members alone would take.
    QVERIFY(longestList > 30 * 200);
    // One more than the polls counted, as the measured stretch may begin or end between two polls.
    QVERIFY2(listsSent <= polls + 1, QByteArray::number(listsSent));
    // Per poll one list of the greatest length, and 64 bytes for other texts such as requests.
    // With 100 polls and a longest list of 7000 bytes that is 101 * 7064 = 713464 bytes.
    QVERIFY2(sent <= (polls + 1) * (longestList + 64), QByteArray::number(sent));
    QVERIFY(rig.honestLineTicks() <= 2);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(rig.client).size(), 4, 10000);
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
