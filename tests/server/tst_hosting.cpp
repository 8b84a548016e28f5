// The window as the host, against raw client sockets that check the exact bytes.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "server/ChatHost.h"
#include "support/FormTest.h"
#include "support/Platform.h"
#include "support/Wire.h"
#include "texts/TextLink.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

using namespace chat::event;

namespace {
// Runs the form as the chat server and talks to it over real TCP sockets on the loopback address,
// comparing the bytes each client receives as well as the window's log, user list and error texts.
// A test calls start(), which presses the server button, then join() for each client, and mostly
// answer() to supply a nickname. The host acts on its timer's ticks, so results are waited for
// with QTRY macros or wire::readUntil, and a test that needs several writes to meet one poll calls
// tickPassed() first. The first byte of a message is its kind: 0 for a chat line, 1 for the
// nickname request and its answer, 2 for the user list.
const QByteArray Sep("\x98");
const QByteArray Unknown = QByteArrayLiteral("\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xfb\xe9");
} // namespace

class tst_Hosting : public FormTest
{
    Q_OBJECT

private Q_SLOTS:
    void startAlone();
    void newcomerIsAskedAndListed();
    void listGoesOutOnceEveryNameIsIn();
    void relaysToEveryOtherClient();
    void linesOfOnePollAreShownTogether();
    void leaveStartsANewRound_data();
    void leaveStartsANewRound();
    void stopClosesEverything();
    void failedStartLeavesWindowUsable_data();
    void failedStartLeavesWindowUsable();
    void badKindDoesNotStopTheTick();
    void lineBeforeCloseIsRelayed();
    void stalledClientIsDroppedAtTheCap();
    void moreClientsThanTheTable();

private:
    // QtTest runs all the slots on one object, so sockets would otherwise outlive the test that
    // opened them.
    void prepare() override { clients.clear(); }
    void start(const QString &nick = QStringLiteral("Host"));
    QTcpSocket *join();
    // Waits for the next tick, so that what a test writes now waits for the one after.
    bool tickPassed()
    {
        // The spy counts only from its construction, so a tick that has already fired does not
        // satisfy the wait. The result is false if none comes within two seconds.
        return QSignalSpy(form->Host->ServerTimer, &texts::Ticker::timeout).wait(2000);
    }
    // Waits for the nickname request and answers it.
    void answer(QTcpSocket &client, const QByteArray &name);

    // Owns the sockets in join order. The pointers join() hands out stay valid while the vector
    // grows, since only the unique_ptrs move, and die with the clear in prepare().
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    quint16 port = 0;
};

// The button toggles, so the server must be stopped when this is called. A failed check returns
// only from this helper, not from the test that called it.
void tst_Hosting::start(const QString &nick)
{
    form->NikEdit->setText(nick);
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QVERIFY(wire::tcpServer(*form).isActive());
    port = wire::tcpServer(*form).localPort();
}

// Returns null if either wait runs out, so callers check the pointer before use.
QTcpSocket *tst_Hosting::join()
{
    const qsizetype before = wire::tcpServer(*form).linkCount();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    // The system can complete a connection before the host has accepted it. Waiting for the link
    // count to grow makes the host's link order match the join order.
    if (!QTest::qWaitFor([&] { return wire::tcpServer(*form).linkCount() > before; }, 5000))
        return nullptr;
    clients.push_back(std::move(socket));
    return clients.back().get();
}

// The comparison is exact: anything that reached the client unread before the request fails it,
// and then no name is sent.
void tst_Hosting::answer(QTcpSocket &client, const QByteArray &name)
{
    QCOMPARE(wire::readUntil(client, "1"), QByteArray("1"));
    client.write("1" + name);
}

void tst_Hosting::startAlone()
{
    start(QStringLiteral("Хост"));
    QCOMPARE(log().size(), 1);
    QVERIFY(wire::isLogLine(log().at(0), ServerCreated));
    QCOMPARE(form->ServerBtn->text(), QStringLiteral("Закрыть сервер"));
    QCOMPARE(form->ServerBtn->Tag, 1);
    QVERIFY(form->Host->ServerTimer->isActive());
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget *w : { (QWidget *)form->ClientBtn, (QWidget *)form->HostEdit,
             (QWidget *)form->PortEdit, (QWidget *)form->NikEdit })
        QVERIFY(!w->isEnabled());
    // The list is still empty right after the click; the host's own row appears only once the
    // event loop has run.
    QVERIFY(wire::userList(*form).isEmpty());
    QTRY_COMPARE(wire::userList(*form), QStringList { "Хост*" });
    // The star marks the host in the window only. The text kept for sending has the bare name,
    // followed by a separator even when it is the last one.
    QCOMPARE(form->Host->UserListText, wire::cp1251(QStringLiteral("Хост")) + Sep);
}

void tst_Hosting::newcomerIsAskedAndListed()
{
    start();
    QTcpSocket *a = join();
    QVERIFY(a);
    QTRY_COMPARE(log().size(), 2);
    QVERIFY(wire::isLogLine(log().at(1), ClientConnected));
    QCOMPARE(wire::readUntil(*a, "1"), QByteArray("1"));
    QTRY_COMPARE(wire::userList(*form), (QStringList { "Host*", "Неизвестный" }));
    a->write("1Anna");
    const QByteArray list = "2Host" + Sep + "Anna" + Sep;
    QCOMPARE(wire::readUntil(*a, list), list);
    // Compared without waiting: the window must already show the name when the client has the
    // list.
    QCOMPARE(wire::userList(*form), (QStringList { "Host*", "Anna" }));
}

void tst_Hosting::listGoesOutOnceEveryNameIsIn()
{
    start();
    QTcpSocket *a = join();
    QVERIFY(a);
    answer(*a, "A");
    QCOMPARE(wire::readUntil(*a, "2Host" + Sep + "A" + Sep), "2Host" + Sep + "A" + Sep);

    QTcpSocket *b = join();
    QVERIFY(b);
    // Both are asked again and both show as unknown until they answer.
    QCOMPARE(wire::readUntil(*a, "1"), QByteArray("1"));
    QCOMPARE(wire::readUntil(*b, "1"), QByteArray("1"));
    QTRY_COMPARE(wire::userList(*form), (QStringList { "Host*", "Неизвестный", "Неизвестный" }));
    // Repeating the same name is required, because b's arrival made the host forget it.
    a->write("1A");
    QTRY_COMPARE(wire::userList(*form), (QStringList { "Host*", "A", "Неизвестный" }));
    b->write("1B");
    const QByteArray list = "2Host" + Sep + "A" + Sep + "B" + Sep;
    // An exact match also shows that a, having answered, was not asked a second time in this
    // round.
    QCOMPARE(wire::readUntil(*a, list), list);
    // Silent for two polls, b was asked again meanwhile.
    QVERIFY(wire::readUntil(*b, list).endsWith(list));
}

void tst_Hosting::relaysToEveryOtherClient()
{
    start();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QTcpSocket *c = join();
    QVERIFY(a && b && c);
    answer(*a, "A");
    answer(*b, "B");
    answer(*c, "C");
    const QByteArray list = "2Host" + Sep + "A" + Sep + "B" + Sep + "C" + Sep;
    // Only the end is compared, as further requests may precede the list. Reading up to it leaves
    // the relayed line as the next thing to arrive.
    for (QTcpSocket *s : { a, b, c })
        QVERIFY(wire::readUntil(*s, list).endsWith(list));
    const QByteArray line = "[10:00:00]  A:  " + wire::cp1251(QStringLiteral("привет"));
    // The relay passes on the kind byte and the text unchanged, while the window shows the text
    // without the kind and decoded from cp1251.
    a->write("0" + line);
    QCOMPARE(wire::readUntil(*b, "0" + line), "0" + line);
    QCOMPARE(wire::readUntil(*c, "0" + line), "0" + line);
    QTRY_COMPARE(log().last(), QStringLiteral("[10:00:00]  A:  привет"));
}

void tst_Hosting::linesOfOnePollAreShownTogether()
{
    start();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QTcpSocket *c = join();
    QVERIFY(a && b && c);
    QCOMPARE(wire::readUntil(*c, "1"), QByteArray("1"));
    // Starting just after a tick leaves nearly a whole interval for both writes, so that one poll
    // picks them up.
    QVERIFY(tickPassed());
    a->write("0from a");
    b->write("0from b");
    // Made after the writes but before the event loop runs again, so no update can have been
    // missed.
    QSignalSpy shown(form->ChatMemo, &ChatView::textChanged);
    // Messages carry no terminator, so two lines sent in one poll arrive as one run of bytes.
    QVERIFY(wire::readUntil(*c, "0from b").endsWith("0from a0from b"));
    QTRY_COMPARE(log().mid(log().size() - 2), QStringList({ "from a", "from b" }));
    // Both lines in one update of the chat area.
    QCOMPARE(shown.size(), 1);
}

void tst_Hosting::leaveStartsANewRound_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("errorTexts");
    QTest::newRow("orderly close") << false << QStringList {};
    QTest::newRow("reset") << true
                           << QStringList { QStringLiteral("Asynchronous socket error %1.")
                                                .arg(platform::ConnectionReset) };
}

void tst_Hosting::leaveStartsANewRound()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, errorTexts);
    start();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QVERIFY(a && b);
    answer(*a, "A");
    answer(*b, "B");
    // B joined last, so its name and separator end the complete list.
    QVERIFY(wire::readUntil(*b, "B" + Sep).endsWith("B" + Sep));
    if (reset)
        wire::reset(*a);
    else
        a->close();
    QTRY_VERIFY(wire::isLogLine(log().last(), ClientDisconnected));
    QTRY_COMPARE(errors.texts, errorTexts);
    // The leaver is gone at the next round.
    QCOMPARE(wire::readUntil(*b, "1"), QByteArray("1"));
    // A new round asks those who stayed as well; the list waits for this answer.
    b->write("1B");
    QCOMPARE(wire::readUntil(*b, "2Host" + Sep + "B" + Sep), "2Host" + Sep + "B" + Sep);
    QCOMPARE(wire::userList(*form), (QStringList { "Host*", "B" }));
}

void tst_Hosting::stopClosesEverything()
{
    start();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QVERIFY(a && b);
    // Three rows are the host and two clients. Waiting for them gets the connection lines into the
    // log before it is counted.
    QTRY_COMPARE(wire::userList(*form).size(), 3);
    const int before = int(log().size());
    form->ServerBtn->click();
    QCOMPARE(log().size(), before + 1);
    QVERIFY(wire::isLogLine(log().last(), ServerClosed));
    QVERIFY(wire::userList(*form).isEmpty());
    QVERIFY(!form->Host->ServerTimer->isActive());
    QCOMPARE(form->ServerBtn->text(), QStringLiteral("Создать сервер"));
    QCOMPARE(form->ServerBtn->Tag, 0);
    QVERIFY(form->ClientBtn->isEnabled() && form->NikEdit->isEnabled());
    for (QTcpSocket *s : { a, b })
        QTRY_COMPARE(s->state(), QAbstractSocket::UnconnectedState);
    // Counted again after the event loop has run: the two links closing must not add disconnect
    // lines of their own.
    QCOMPARE(log().size(), before + 1);
    QVERIFY(errors.texts.isEmpty());
}

void tst_Hosting::failedStartLeavesWindowUsable_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<bool>("occupied");
    QTest::addColumn<QString>("error");
    QTest::newRow("not an integer") << "port" << false << "'port' is not a valid integer value.";
    // The port text stays empty here because the test fills it in from the server that occupies
    // the port.
    QTest::newRow("in use") << "" << true
                            << QStringLiteral("Windows socket error: %1, on API 'bind'")
                                   .arg(platform::said(platform::AddressInUse));
}

void tst_Hosting::failedStartLeavesWindowUsable()
{
    QFETCH(QString, portText);
    QFETCH(bool, occupied);
    QFETCH(QString, error);
    QTcpServer other;
    if (occupied) {
        // Port 0 lets the system pick a free one. The listener lives until the test returns, so
        // the later start() must succeed on a different port.
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        portText = QString::number(other.serverPort());
    }
    form->PortEdit->setText(portText);
    form->ServerBtn->click();
    QCOMPARE(errors.texts, QStringList { error });
    QVERIFY(log().isEmpty());
    QVERIFY(!wire::tcpServer(*form).isActive());
    QVERIFY(!form->Host->ServerTimer->isActive());
    QCOMPARE(form->ServerBtn->text(), QStringLiteral("Создать сервер"));
    for (QWidget *w : { (QWidget *)form->ClientBtn, (QWidget *)form->HostEdit,
             (QWidget *)form->PortEdit, (QWidget *)form->NikEdit })
        QVERIFY(w->isEnabled());
    // Another port works.
    start();
    QVERIFY(wire::isLogLine(log().last(), ServerCreated));
}

void tst_Hosting::badKindDoesNotStopTheTick()
{
    start();
    // Joins ahead of a, so a poll that went through the clients in join order and gave up at the
    // error would not reach a's line.
    QTcpSocket *bad = join();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QVERIFY(bad && a && b);
    QCOMPARE(wire::readUntil(*b, "1"), QByteArray("1"));
    QVERIFY(tickPassed());
    bad->write("Xjunk");
    a->write("0still here");
    QCOMPARE(wire::readUntil(*b, "0still here"), QByteArray("0still here"));
    QCOMPARE(errors.texts, QStringList { "'X' is not a valid integer value." });
    QCOMPARE(log().last(), QStringLiteral("still here"));
}

void tst_Hosting::lineBeforeCloseIsRelayed()
{
    start();
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QVERIFY(a && b);
    QCOMPARE(wire::readUntil(*b, "1"), QByteArray("1"));
    QVERIFY(tickPassed());
    a->write("0bye");
    // Pushes the bytes out before the close, so the line and the end of the connection are both
    // waiting at the next tick.
    a->flush();
    a->close();
    // Shown, passed on, and only then gone: within the same tick, whose new round of
    // nickname requests follows the line.
    QCOMPARE(wire::readUntil(*b, "0bye1"), QByteArray("0bye1"));
    QTRY_VERIFY(wire::isLogLine(log().last(), ClientDisconnected));
    const QStringList lines = log();
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("bye"));
}

void tst_Hosting::stalledClientIsDroppedAtTheCap()
{
    constexpr qsizetype Cap = 64 * 1024;
    wire::tcpServer(*form).setSendQueueLimit(Cap);
    start();
    // A client that never reads, with a small receive buffer so the host's queue fills.
    const int stalled = wire::rawConnect(port, 4096);
    QVERIFY(stalled >= 0);
    // With one link present, links().at(0) below can only be the stalled client.
    QTRY_COMPARE(wire::tcpServer(*form).linkCount(), 1);
    // Keep the kernel's share small too, so the queue fills within a few ticks.
    const int kernelShare = 4096;
    wire::tcpServer(*form).links().at(0)->setSendBufferBytes(kernelShare);
    QTcpSocket *a = join();
    QTcpSocket *b = join();
    QVERIFY(a && b);
    QCOMPARE(wire::readUntil(*b, "1"), QByteArray("1"));

    qint64 received = 0;
    // Counts only the x bytes, so kind bytes, requests and lists do not distort the total. Reading
    // at once also keeps b's own queue from filling.
    connect(b, &QTcpSocket::readyRead, this, [&] { received += b->readAll().count('x'); });
    // One whole text per tick, so none is split between two reads of the host.
    const QByteArray chunk = "0" + QByteArray(32 * 1024, 'x');
    const QString dropped = QStringLiteral("Windows socket error: %1, on API 'send'")
                                .arg(platform::said(platform::NoBufferSpace));
    QSignalSpy tick(form->Host->ServerTimer, &texts::Ticker::timeout);
    int sent = 0;
    // Ends as soon as the drop is reported; 200 ticks bound the loop if it never is.
    for (; sent < 200 && !errors.texts.contains(dropped); ++sent) {
        QVERIFY(tick.wait(2000));
        a->write(chunk);
        a->flush();
    }
    QCOMPARE(errors.texts, QStringList { dropped });
    const QStringList lines = log();
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
        [](const QString &line) { return wire::isLogLine(line, ClientDisconnected); }));
    // Everyone else gets everything.
    QTRY_COMPARE_WITH_TIMEOUT(received, qint64(sent) * 32 * 1024, 10000);
    // Only the stalled link is gone; a and b remain.
    QCOMPARE(wire::tcpServer(*form).linkCount(), 2);
    // A raw descriptor has no owning object here, so it is closed by hand.
    peer::closeSocket(stalled);
}

void tst_Hosting::moreClientsThanTheTable()
{
    start();
    constexpr int Count = 256;
    // No poll until all have joined, so that each is asked once however long the joins
    // take (seconds under Wine).
    form->Host->ServerTimer->stop();
    for (int i = 0; i < Count; ++i)
        QVERIFY2(join(), qPrintable(QString::number(i)));
    form->Host->ServerTimer->start();
    // The first 255 are asked; the one past the table is not.
    for (int i = 0; i < Count - 1; ++i)
        answer(*clients[i], "c" + QByteArray::number(i));
    QTcpSocket &last = *clients[Count - 1];
    QByteArray expected = "2Host" + Sep;
    for (int i = 0; i < Count - 1; ++i)
        expected += "c" + QByteArray::number(i) + Sep;
    // Yet it gets the list and the lines.
    const QByteArray got = wire::readUntil(last, expected, 10000);
    QVERIFY(got.endsWith(expected));
    QVERIFY(!got.startsWith("1"));
    // The host and 255 named clients make 256 rows; the last client has none.
    QTRY_COMPARE(wire::userList(*form).size(), Count);
    clients[0]->write("0hi all");
    QCOMPARE(wire::readUntil(last, "0hi all"), QByteArray("0hi all"));
    QVERIFY(errors.texts.isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(tst_Hosting)
#include "tst_hosting.moc"
