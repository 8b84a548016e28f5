// A client that leaves is off everyone's list within two ticks, however it leaves: a
// line it sent just before is relayed, and the new round goes out with the next tick.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "server/ChatHost.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

class tst_Leaving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leaverIsOffTheListWithinTwoTicks_data();
    void leaverIsOffTheListWithinTwoTicks();
};

void tst_Leaving::leaverIsOffTheListWithinTwoTicks_data()
{
    QTest::addColumn<QByteArray>("lastText");
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly, nothing sent") << QByteArray() << false;
    QTest::newRow("reset, nothing sent") << QByteArray() << true;
    QTest::newRow("orderly, right after a line") << QByteArray("0[12:00:00]  B:  bye") << false;
    QTest::newRow("orderly, right after a nickname") << QByteArray("1B") << false;
    QTest::newRow("reset, right after a line") << QByteArray("0[12:00:00]  B:  bye") << true;
}

void tst_Leaving::leaverIsOffTheListWithinTwoTicks()
{
    QFETCH(QByteArray, lastText);
    QFETCH(bool, reset);

    RecordingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.NikEdit->setText(QStringLiteral("Host"));
    form.PortEdit->setText(QString::number(wire::freePort()));
    form.ServerBtn->click();
    QVERIFY(wire::tcpServer(form).isActive());
    const quint16 port = wire::tcpServer(form).localPort();

    // One who stays and answers every request, and one who will leave.
    QTcpSocket stayer;
    QByteArray toStayer;
    connect(&stayer, &QTcpSocket::readyRead, this, [&] {
        const QByteArray text = stayer.readAll();
        toStayer += text;
        if (text.startsWith('1') || text.endsWith('1'))
            stayer.write("1A");
    });
    stayer.connectToHost(QHostAddress::LocalHost, port);
    QTcpSocket leaver;
    connect(&leaver, &QTcpSocket::readyRead, this, [&] {
        if (leaver.readAll().startsWith('1'))
            leaver.write("1B");
    });
    QTRY_COMPARE(wire::tcpServer(form).linkCount(), 1);
    leaver.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(form), (QStringList { "Host*", "A", "B" }), 10000);

    // Just after a tick, so the host has a whole tick to take the last text.
    QSignalSpy tick(form.Host->ServerTimer, &texts::Ticker::timeout);
    QVERIFY(tick.wait(2000));
    leaver.write(lastText);
    leaver.flush();
    if (reset)
        wire::reset(leaver);
    else
        leaver.disconnectFromHost();
    const qsizetype ticksAtLeave = tick.size();
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(form), (QStringList { "Host*", "A" }), 10000);
    const qsizetype ticksToList = tick.size() - ticksAtLeave;

    if (lastText.startsWith('0'))
        QTRY_VERIFY(toStayer.contains(lastText));
    QTRY_VERIFY(toStayer.endsWith("2Host\x98"
                                  "A\x98"));
    QVERIFY2(ticksToList <= 2, QByteArray::number(ticksToList));
}

QTEST_MAIN(tst_Leaving)
#include "tst_leaving.moc"
