/*
 * Looks up each host of a table and checks that the callback comes once, on the calling thread,
 * with the expected address or an error. answers_data() supplies the rows; answers() keeps the
 * event loop running until the callback has stored its results in local variables, then compares
 * them.
 */
#include "net/HostLookup.h"

#include <QTest>
#include <QThread>

using net::HostLookup;

class tst_HostLookup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
};

void tst_HostLookup::answers_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("found");
    QTest::addColumn<quint32>("ipv4");

    QTest::newRow("dotted address") << QByteArray("10.1.2.3") << true << quint32(0x0a010203);
    QTest::newRow("name") << QByteArray("localhost") << true << quint32(0x7f000001);
    QTest::newRow("reserved name") << QByteArray("no-such-host.invalid") << false << quint32(0);
}

void tst_HostLookup::answers()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, found);
    QFETCH(quint32, ipv4);

    int answers = 0;
    quint32 address = 0;
    int eaiCode = 0;
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    Qt::HANDLE answeredOn = nullptr;
    HostLookup lookup(host, [&](quint32 gotAddress, int gotEai, int) {
        ++answers;
        address = gotAddress;
        eaiCode = gotEai;
        answeredOn = QThread::currentThreadId();
    });

    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 20000);
    QCOMPARE(answeredOn, mainThread);
    QCOMPARE(eaiCode == 0, found);
    QCOMPARE(address, ipv4);
}

QTEST_GUILESS_MAIN(tst_HostLookup)
#include "tst_hostlookup.moc"
