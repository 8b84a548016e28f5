// The window as the host of clients in a helper process (chatting_clients) that read
// as bytes arrive: every read there must be exactly one text, and every line must
// reach every other client.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "support/Process.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class tst_Boundaries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyReadIsOneText_data();
    void everyReadIsOneText();

private:
    QList<QByteArray> said(const QByteArray &word) const { return process::said(output, word); }

    QByteArray output;
};

void tst_Boundaries::everyReadIsOneText_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("writers");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("jitterMs");
    QTest::newRow("two lines 100 ms apart") << 4 << 1 << 2 << 100 << 0;
    QTest::newRow("ten chatting for a minute") << 10 << 10 << 30 << 2000 << 400;
}

void tst_Boundaries::everyReadIsOneText()
{
    QFETCH(int, clients);
    QFETCH(int, writers);
    QFETCH(int, lines);
    QFETCH(int, intervalMs);
    QFETCH(int, jitterMs);
    output.clear();
    RecordingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.show();
    form.NikEdit->setText(QStringLiteral("Host"));
    form.PortEdit->setText(QString::number(wire::freePort()));
    form.ServerBtn->click();
    QVERIFY(wire::tcpServer(form).isActive());

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&helper, &QProcess::readyReadStandardOutput, this,
        [&] { output += helper.readAllStandardOutput(); });
    helper.start(QStringLiteral(CHATTING_CLIENTS),
        { QString::number(wire::tcpServer(form).localPort()), QStringLiteral("Host"),
            QString::number(clients), QString::number(writers), QString::number(lines),
            QString::number(intervalMs), QString::number(jitterMs) });
    QVERIFY(helper.waitForStarted());
    const int chatMs = lines * intervalMs + 2 * jitterMs;
    // In a real event loop: a QTRY_ wait sleeps between its looks, and the host would
    // pace its texts by those sleeps instead of its own gaps.
    QVERIFY(QSignalSpy(&helper, &QProcess::finished).wait(40000 + chatMs));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, output.constData());
    QVERIFY(!said("ready").isEmpty());

    QVERIFY2(said("bad").isEmpty(), said("bad").join('\n').constData());
    const QByteArray all = QByteArray::number(writers * lines * (clients - 1));
    QCOMPARE(said("lines"),
        QList<QByteArray> { QByteArray::number(writers * lines) + ' ' + all + ' ' + all });
    // The host shows each line once, on a line of its own.
    static const QRegularExpression shownLine(
        QStringLiteral("^\\[12:00:00\\]  c(\\d+):  <L:\\1:\\d+> says hello$"));
    const QStringList log = wire::memoLines(form);
    QCOMPARE(log.filter(QStringLiteral("<L:")).size(), writers * lines);
    QCOMPARE(log.filter(shownLine).size(), writers * lines);
    QCOMPARE(errors.texts, QStringList {});
}

QTEST_MAIN(tst_Boundaries)
#include "tst_boundaries.moc"
