// Texts longer than one Ethernet segment, through a proxy that passes them on in
// segment-sized writes: lines between a host window and a client window and from raw
// ends to each, a raw host's user list of long names to a client window, and long lines
// over slow links, whose segments come in runs with pauses longer than the quiet time.
// Every text arrives whole, and no error shows.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/Protocol.h"
#include "chat/ScreenText.h"
#include "client/ChatClient.h"
#include "peer/Loopback.h"
#include "support/Platform.h"
#include "support/RecordingReporter.h"
#include "support/SegmentProxy.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <string_view>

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

bool sendWhole(int fd, const QByteArray &text)
{
    return peer::sendAll(fd, std::string_view(text.constData(), size_t(text.size())));
}

// Waits in a real event loop: a QTRY_ wait sleeps between its looks, which would leave
// the receiver's socket unread for milliseconds in the middle of a text.
bool showsLines(const TForm1 &form, qsizetype lines)
{
    QDeadlineTimer deadline(5000);
    while (wire::memoLines(form).size() < lines && !deadline.hasExpired())
        QSignalSpy(form.ChatMemo, &ChatView::textChanged).wait(int(deadline.remainingTime()));
    return wire::memoLines(form).size() >= lines;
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
    void slowLinksKeepLongLinesWhole_data();
    void slowLinksKeepLongLinesWhole();
};

void tst_Segments::longLinesArriveWhole_data()
{
    QTest::addColumn<QString>("from");
    // The host's lines go to the client window, the client's to the host window.
    QTest::newRow("host window to client window") << "host window";
    QTest::newRow("raw host to client window") << "raw host";
    QTest::newRow("client window to host window") << "client window";
    QTest::newRow("raw client to host window") << "raw client";
}

void tst_Segments::longLinesArriveWhole()
{
    QFETCH(QString, from);
    const bool rawHost = from == QLatin1String("raw host");
    const bool rawClient = from == QLatin1String("raw client");
    const bool fromHost = rawHost || from == QLatin1String("host window");
    RecordingReporter errors;
    std::unique_ptr<TForm1> hostSlot, clientSlot;
    TForm1 *host = nullptr;
    QTcpServer hostServer;
    if (rawHost) {
        QVERIFY(hostServer.listen(QHostAddress::LocalHost, 0));
    } else {
        host = window(hostSlot, errors, QStringLiteral("Хозяин"));
        host->PortEdit->setText(QString::number(wire::freePort()));
        host->ServerBtn->click();
        QVERIFY(wire::tcpServer(*host).isActive());
    }
    SegmentProxy proxy(rawHost ? hostServer.serverPort() : wire::tcpServer(*host).localPort());
    QVERIFY(proxy.port() != 0);

    TForm1 *client = nullptr;
    peer::Fd rawClientEnd;
    std::unique_ptr<QTcpSocket> rawHostEnd;
    if (rawClient) {
        rawClientEnd = peer::Fd(wire::rawConnect(proxy.port()));
        QVERIFY(rawClientEnd.valid());
        QTRY_COMPARE(wire::tcpServer(*host).linkCount(), 1);
    } else {
        client = window(clientSlot, errors, QStringLiteral("Гость"));
        client->PortEdit->setText(QString::number(proxy.port()));
        client->ClientBtn->click();
        if (rawHost) {
            QTRY_VERIFY(hostServer.hasPendingConnections());
            rawHostEnd.reset(hostServer.nextPendingConnection());
            QTRY_VERIFY(client->Client->isConnected());
        } else {
            // The round is over before the lines begin.
            const QStringList both { QStringLiteral("Хозяин*"), QStringLiteral("Гость") };
            QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*client), both, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(wire::userList(*host), both, 10000);
        }
    }
    TForm1 *receiver = fromHost ? client : host;
    TForm1 *sender = fromHost ? host : client;
    const QString nick = fromHost ? QStringLiteral("Хозяин") : QStringLiteral("Гость");
    const qsizetype before = wire::memoLines(*receiver).size();
    const qint64 writesBefore = proxy.writes();
    QStringList expected;
    for (const int length : Lengths) {
        const QString text = words(length);
        const QByteArray bytes
            = "0[12:00:00]  " + wire::cp1251(nick + QStringLiteral(":  ") + text);
        // A raw end sends in one write: a socket of Qt's would hand a text over in blocks.
        if (rawHost)
            QVERIFY(sendWhole(int(rawHostEnd->socketDescriptor()), bytes));
        else if (rawClient)
            QVERIFY(sendWhole(rawClientEnd.get(), bytes));
        else {
            sender->TextEdit->setText(text);
            sender->SendBtn->click();
        }
        // As the window shows any line from the network: a very long one cut, saying so.
        expected.append(wire::untimed({ chat::shownText(bytes.mid(1)) }).constFirst());
        // One at a time, so that nothing but the segments can split or join them.
        QVERIFY(showsLines(*receiver, before + expected.size()));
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
    QSignalSpy listed(client->Client, &client::ChatClient::usersReceived);
    QVERIFY(sendWhole(int(peer->socketDescriptor()), list));
    // The first list shown is the whole list.
    QVERIFY(listed.wait(5000));
    QStringList shown = names;
    shown.first() += QLatin1Char('*');
    QCOMPARE(wire::userList(*client), shown);
    QCOMPARE(errors.texts, QStringList {});
    // Only the connection's own log line.
    QCOMPARE(wire::memoLines(*client).size(), 1);
}

void tst_Segments::slowLinksKeepLongLinesWhole_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("segments"); // in a run
    QTest::addColumn<int>("pauseUs"); // after each run
    const int seg = int(SegmentProxy::SegmentBytes);
    QTest::newRow("16 KB lines, 10 segments 3 ms apart") << 16000 << 10 << 3000;
    QTest::newRow("32 KB lines, 10 segments 3 ms apart") << 32000 << 10 << 3000;
    QTest::newRow("one segment every 2.3 ms") << 16000 << 1 << 2300;
    // A half that ends short looks just like a text's end, and is one.
    QTest::newRow("a line in two halves of whole segments 2.5 ms apart")
        << 14 * seg - 1 << 7 << 2500;
    QTest::newRow("32 KB lines, 10 segments 15 ms apart") << 32000 << 10 << 15000;
}

void tst_Segments::slowLinksKeepLongLinesWhole()
{
    // The pauses are kept apart from a text's end by its full segments alone.
    PLATFORM_NEEDS(SegmentSizes);
    QFETCH(int, length);
    QFETCH(int, segments);
    QFETCH(int, pauseUs);
    RecordingReporter errors;
    std::unique_ptr<TForm1> slot;
    TForm1 *host = window(slot, errors, QStringLiteral("Хозяин"));
    host->PortEdit->setText(QString::number(wire::freePort()));
    host->ServerBtn->click();
    QVERIFY(wire::tcpServer(*host).isActive());
    SegmentProxy proxy(wire::tcpServer(*host).localPort(), { segments, pauseUs * 1000LL });
    QVERIFY(proxy.port() != 0);
    const peer::Fd raw(wire::rawConnect(proxy.port()));
    QVERIFY(raw.valid());
    QTRY_COMPARE(wire::tcpServer(*host).linkCount(), 1);

    const qsizetype before = wire::memoLines(*host).size();
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        const QByteArray bytes = "0[12:00:00]  "
            + wire::cp1251(QStringLiteral("Гость:  %1 ").arg(i) + words(length)).left(length);
        QVERIFY(sendWhole(raw.get(), bytes));
        expected.append(wire::untimed({ chat::shownText(bytes.mid(1)) }).constFirst());
        QVERIFY(showsLines(*host, before + expected.size()));
    }
    // A link slower than the row's is not the program's to wait for: a machine too busy
    // for the proxy to keep its pauses tells nothing of the rule.
    if (proxy.longestPauseNs() >= chat::TextSegmentQuietNs)
        QSKIP(qPrintable(
            QStringLiteral("the proxy paused %1 ms itself, past the %2 ms the rule waits")
                .arg(proxy.longestPauseNs() / 1e6, 0, 'f', 1)
                .arg(chat::TextSegmentQuietNs / 1'000'000)));
    QCOMPARE(wire::untimed(wire::memoLines(*host).mid(before)), expected);
    QCOMPARE(errors.texts, QStringList {});
}

QTEST_MAIN(tst_Segments)
#include "tst_segments.moc"
