// A real host under about a minute of churn: 300 clients from a helper process
// (churn_clients) that come and go, break off, send texts of no kind or half texts,
// flood, forge line breaks, send a long line without spaces and unasked nicknames, and
// one that never reads. The host keeps ticking, drops only the stalled
// client, passes every stayer's line to every other stayer, stays within its memory,
// and has everyone's list right within two ticks once the churn is over.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "server/ChatHost.h"
#include "support/Process.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <memory>

class tst_Churn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostSurvivesChurn();

private:
    QList<QByteArray> said(const QByteArray &word) const { return process::said(output, word); }

    QByteArray output;
};

void tst_Churn::hostSurvivesChurn()
{
    RecordingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.show();
    form.NikEdit->setText(QStringLiteral("Host"));
    form.PortEdit->setText(QString::number(wire::freePort()));
    form.ServerBtn->click();
    QVERIFY(wire::tcpServer(form).isActive());

    int ticks = 0;
    connect(form.Host->ServerTimer, &texts::Ticker::timeout, this, [&] { ++ticks; });
    const qint64 baselineKiB = process::memoryKiB("VmRSS");

    QProcess clients;
    clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The tick count at each progress line of the helper.
    QList<int> ticksAtProgress;
    connect(&clients, &QProcess::readyReadStandardOutput, this, [&] {
        const QByteArray more = clients.readAllStandardOutput();
        for (const QByteArray &line : more.split('\n'))
            if (line.startsWith("progress") || line == "stopped")
                ticksAtProgress.append(ticks);
        output += more;
    });
    clients.start(QStringLiteral(CHURN_CLIENTS),
        { QString::number(wire::tcpServer(form).localPort()), QStringLiteral("Host") });
    QVERIFY(clients.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(!said("ready").isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !said("stopped").isEmpty() || clients.state() != QProcess::Running, 150000);
    QVERIFY2(!said("stopped").isEmpty(), output.right(2000).constData());
    const int ticksAtStop = ticks;

    // Everyone's list is right within two ticks: the host first, then the stayers in
    // the order the host took them.
    const auto listed = [&] {
        QStringList users = wire::userList(form);
        std::sort(users.begin() + qMin<qsizetype>(1, users.size()), users.end());
        return users;
    };
    const QStringList everyone { "Host*", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7" };
    QTRY_COMPARE_WITH_TIMEOUT(listed(), everyone, 10000);
    const int ticksToList = ticks - ticksAtStop; // checked last, after everything else
    QCOMPARE(wire::tcpServer(form).linkCount(), 8);

    clients.write("report\n");
    QTRY_VERIFY_WITH_TIMEOUT(!said("done").isEmpty(), 30000);
    clients.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(clients.state(), QProcess::NotRunning, 10000);
    QCOMPARE(clients.exitStatus(), QProcess::NormalExit);
    QCOMPARE(clients.exitCode(), 0);

    // The event loop went on ticking through every stage of the churn.
    QCOMPARE(ticksAtProgress.size(), 6);
    for (qsizetype i = 1; i < ticksAtProgress.size(); ++i)
        QVERIFY2(ticksAtProgress[i] > ticksAtProgress[i - 1], QByteArray::number(i));

    QCOMPARE(said("clients"), QList<QByteArray> { "300" });
    QVERIFY2(said("lost").isEmpty(), said("lost").join(' ').constData());
    const QList<QByteArray> lines = said("lines").value(0).split(' ');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].toInt() > 0);
    QVERIFY2(lines[1] == lines[2], said("missing").join('\n').constData());
    QVERIFY2(!said("lists ok").isEmpty(), said("list").join('\n').constData());
    // and each holds the host's very list.
    const QByteArray hostList = ('2' + form.Host->UserListText).toHex();
    QCOMPARE(said("list").size(), 8);
    for (const QByteArray &list : said("list"))
        QCOMPARE(list.mid(3), hostList);
    QVERIFY(!said("stalled dropped").isEmpty());
    // The forged line break is shown as a mark, inside the one line it came in.
    const QStringList memo = wire::memoLines(form);
    QVERIFY(memo.contains(QStringLiteral("[12:00:00]  c20:  hi↵[12:00:01]  forged")));
    QVERIFY(!memo.contains(QStringLiteral("[12:00:01]  forged")));
    QVERIFY(errors.texts.contains(
        QStringLiteral("Windows socket error: No buffer space available (105), on API 'send'")));

    // Memory: the flood as shown in the chat area, one full send queue and the
    // allocator's own slack (much more under AddressSanitizer, which holds freed blocks).
    const qint64 peakKiB = process::memoryKiB("VmHWM");
    const qint64 boundKiB = process::underAddressSanitizer() ? 1024 * 1024 : 192 * 1024;
    qInfo("clients 300, lines %s sent, %s of %s deliveries, %d ticks, lists right %d ticks "
          "after the churn, RSS %lld KiB at start, peak %lld KiB",
        lines[0].constData(), lines[1].constData(), lines[2].constData(), ticks, ticksToList,
        baselineKiB, peakKiB);
    QVERIFY2(peakKiB - baselineKiB < boundKiB, QByteArray::number(peakKiB - baselineKiB));
    QVERIFY(wire::tcpServer(form).isActive());
    QVERIFY2(ticksToList <= 2, QByteArray::number(ticksToList));
}

QTEST_MAIN(tst_Churn)
#include "tst_churn.moc"
