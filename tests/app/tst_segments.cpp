// Texts longer than one Ethernet segment, through a proxy that passes them on in
// segment-sized writes: between a host window and a client window, from a raw client
// to a host window, and a raw host's user list of long names to a client window. Every
// text arrives whole, and no error shows.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "net/TcpServer.h"
#include "support/RecordingReporter.h"
#include "support/SegmentProxy.h"
#include "support/Wire.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

const QList<int> Lengths { 1500, 2896, 2897, 9000, 20000, 32000 };

// Words of the given length in which a lost or repeated piece shows.
QString words(int length)
{
    const QString pattern = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя 0123456789 ");
    QString text = QStringLiteral("%1: ").arg(length);
    while (text.size() < length)
        text += pattern;
    return text.left(length);
}

TForm1 *window(std::unique_ptr<TForm1> &slot, RecordingReporter &errors, const QString &nick)
{
    slot = std::make_unique<TForm1>();
    slot->setErrorReporter(&errors);
    slot->show();
    slot->NikEdit->setText(nick);
    return slot.get();
}

} // namespace

class tst_Segments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void longLinesArriveWhole_data();
    void longLinesArriveWhole();
    void longUserListArrivesWhole();
};

void tst_Segments::longLinesArriveWhole_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("host window to client window") << "host" << "client";
    QTest::newRow("client window to host window") << "client" << "host";
    QTest::newRow("raw client to host window") << "raw" << "host";
}

void tst_Segments::longLinesArriveWhole()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    RecordingReporter errors;
    std::unique_ptr<TForm1> hostSlot, clientSlot;
    TForm1 *host = window(hostSlot, errors, QStringLiteral("Хозяин"));
    host->PortEdit->setText(QStringLiteral("0"));
    host->ServerBtn->click();
    QVERIFY(wire::tcpServer(*host).isActive());
    SegmentProxy proxy(wire::tcpServer(*host).localPort());
    QVERIFY(proxy.port() != 0);

    TForm1 *client = nullptr;
    QTcpSocket raw;
    if (from == QLatin1String("raw")) {
        raw.connectToHost(QHostAddress::LocalHost, proxy.port());
        QVERIFY(raw.waitForConnected(5000));
        QTRY_COMPARE(wire::tcpServer(*host).connectionCount(), 1);
    } else {
        client = window(clientSlot, errors, QStringLiteral("Гость"));
        client->PortEdit->setText(QString::number(proxy.port()));
        client->ClientBtn->click();
        // The round is over before the lines begin.
        const QStringList both { QStringLiteral("Хозяин*"), QStringLiteral("Гость") };
        QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*client), both, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*host), both, 10000);
    }
    TForm1 *receiver = to == QLatin1String("host") ? host : client;
    const QString nick = from == QLatin1String("host") ? QStringLiteral("Хозяин")
                                                      : QStringLiteral("Гость");
    const qsizetype before = wire::memoLines(*receiver).size();
    const qint64 writesBefore = proxy.writes();
    QStringList expected;
    for (const int length : Lengths) {
        const QString text = words(length);
        if (from == QLatin1String("raw")) {
            raw.write("0[12:00:00]  " + wire::cp1251(nick + QStringLiteral(":  ") + text));
        } else {
            TForm1 *sender = from == QLatin1String("host") ? host : client;
            sender->TextEdit->setText(text);
            sender->SendBtn->click();
        }
        expected.append(QStringLiteral("[T]  %1:  %2").arg(nick, text));
        // One at a time, so that nothing but the segments can split or join them.
        QTRY_VERIFY_WITH_TIMEOUT(wire::memoLines(*receiver).size() >= before + expected.size(), 5000);
    }
    QCOMPARE(wire::untimed(wire::memoLines(*receiver).mid(before)), expected);
    QCOMPARE(errors.texts, QStringList {});
    // They did go in pieces: a piece per segment at the least.
    qint64 segments = 0;
    for (const int length : Lengths)
        segments += (length + SegmentProxy::SegmentBytes - 1) / SegmentProxy::SegmentBytes;
    QVERIFY(proxy.writes() - writesBefore >= segments);
}

void tst_Segments::longUserListArrivesWhole()
{
    // A full table of long nicknames: the host and 254 clients.
    QStringList names;
    QByteArray list = "2";
    for (int i = 0; i < 255; ++i) {
        names.append(QStringLiteral("Участник номер %1 с очень длинным ником, который не влезает")
                         .arg(i, 3, 10, QLatin1Char('0')));
        list += wire::cp1251(names.last()) + '\x98';
    }
    QVERIFY(list.size() > 10 * SegmentProxy::SegmentBytes);

    QTcpServer rawHost;
    QVERIFY(rawHost.listen(QHostAddress::LocalHost, 0));
    SegmentProxy proxy(rawHost.serverPort());
    QVERIFY(proxy.port() != 0);
    RecordingReporter errors;
    std::unique_ptr<TForm1> slot;
    TForm1 *client = window(slot, errors, QStringLiteral("Гость"));
    client->PortEdit->setText(QString::number(proxy.port()));
    client->ClientBtn->click();
    QTRY_VERIFY(rawHost.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(rawHost.nextPendingConnection());
    QVERIFY(peer);

    peer->write("1");
    const QByteArray answer = "1" + wire::cp1251(QStringLiteral("Гость"));
    QCOMPARE(wire::readUntil(*peer, answer), answer);
    peer->write(list);
    QStringList shown = names;
    shown.first() += QLatin1Char('*');
    QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*client), shown, 5000);
    QCOMPARE(errors.texts, QStringList {});
    // Only the connection's own log line.
    QCOMPARE(wire::memoLines(*client).size(), 1);
}

QTEST_MAIN(tst_Segments)
#include "tst_segments.moc"
