// The client's part of the protocol over a fake connection and clock: what each
// received text makes it show or send, and how it fails. No socket, no wait.
#include "chat/Cp1251.h"
#include "chat/TimeOfDay.h"
#include "client/ChatClient.h"
#include "support/FakeClock.h"
#include "support/FakeConnector.h"

#include <QTest>
#include <cerrno>

namespace {

// A client over a fake connection, and what it reported, in order.
struct Joined : QObject
{
    // The connector goes to the client, and the pointer kept here lets a test play the other side:
    // establish, deliver, fail or break the connection.
    Joined()
        : connector(new FakeConnector)
        , client(connector, clock)
    {
        // A fixed locale gives the time in the expected lines one spelling, 12:00:00, on every
        // machine.
        client.setTimeOfDay(chat::TimeOfDay(QLocale::c()));
        client.setNickname(QStringLiteral("Гость"));
        // All signals write into the one list, so a test also checks their order, such as
        // "disconnected" before the error.
        connect(&client, &client::ChatClient::connected, this, [this] { events << "connected"; });
        connect(
            &client, &client::ChatClient::disconnected, this, [this] { events << "disconnected"; });
        connect(&client, &client::ChatClient::lineReceived, this,
            [this](const QString &line) { events << QStringLiteral("line: ") + line; });
        connect(&client, &client::ChatClient::lineSent, this,
            [this](const QString &line) { events << QStringLiteral("own: ") + line; });
        connect(&client, &client::ChatClient::usersReceived, this,
            [this](const QList<chat::UserEntry> &users) {
                QStringList names;
                // Image 1 becomes a star after the name, so a list of A, B and C with A first
                // reads "A*, B, C".
                for (const chat::UserEntry &user : users)
                    names << user.name + (user.image == 1 ? QStringLiteral("*") : QString());
                events << QStringLiteral("users: ") + names.join(QStringLiteral(", "));
            });
        connect(&client, &client::ChatClient::failed, this,
            [this](const QString &message) { events << QStringLiteral("error: ") + message; });
    }

    // Brings the client to the connected state, then clears the list, so that "connected" does not
    // appear in what the tests expect.
    void join()
    {
        QVERIFY(client.join(QStringLiteral("7777"), QStringLiteral("127.0.0.1")));
        connector->establish();
        events.clear();
    }

    // Members are built in the order they are declared, and the client's constructor takes the
    // clock and the connector, so both must stand above it.
    FakeClock clock;
    FakeConnector *connector;
    client::ChatClient client;
    QStringList events;
};

} // namespace

class tst_ChatClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void received_data();
    void received();
    void nicknameFollowsTheField();
    void joinFailures_data();
    void joinFailures();
    void saying_data();
    void saying();
    void lineThatNeverWentOutIsNamed();
};

void tst_ChatClient::received_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArrayList>("sent");

    // Digit 1 marks both the request and its answer; the answer adds the nickname in the code
    // page.
    const QByteArray answer = "1" + chat::toWire(QStringLiteral("Гость"));
    QTest::newRow("nickname request")
        << QByteArray("1") << QStringList {} << QByteArrayList { answer };
    QTest::newRow("a request with more after it is a request")
        << QByteArray("1junk") << QStringList {} << QByteArrayList { answer };
    QTest::newRow("chat line, markup kept as text")
        << chat::toWire(QStringLiteral("0[12:00:01]  Боб:  <b>привет</b>"))
        << QStringList { "line: [12:00:01]  Боб:  <b>привет</b>" } << QByteArrayList {};
    QTest::newRow("user list") << QByteArray("2A\x98"
                                             "B\x98"
                                             "C\x98")
                               << QStringList { "users: A*, B, C" } << QByteArrayList {};
    QTest::newRow("empty user list")
        << QByteArray("2") << QStringList { "users: " } << QByteArrayList {};
    QTest::newRow("text after the last separator is dropped") << QByteArray(
        "2A\x98"
        "B\x98tail") << QStringList { "users: A*, B" } << QByteArrayList {};
    // Only the first digit is read as a kind. The "2A" behind it stays part of the line, and the
    // separator byte shows as U+0098.
    QTest::newRow("a line and a list that arrive together are one line") << QByteArray(
        "0hello2A\x98") << QStringList { u"line: hello2A\u0098"_qs } << QByteArrayList {};
    // The length is given because the constructor would otherwise stop at the zero byte and the
    // row would lose its point.
    QTest::newRow("cut at the first zero byte")
        << QByteArray("0hi\0rest", 8) << QStringList { "line: hi" } << QByteArrayList {};
    // The digit is a valid kind to the parser, so there is no error, unlike the letter below.
    QTest::newRow("another digit does nothing")
        << QByteArray("5five") << QStringList {} << QByteArrayList {};
    QTest::newRow("a letter is an error")
        << QByteArray("Xyz") << QStringList { "error: 'X' is not a valid integer value" }
        << QByteArrayList {};
}

void tst_ChatClient::received()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, events);
    QFETCH(QByteArrayList, sent);
    Joined joined;
    joined.join();
    // The result is compared right after this call, with no event loop in between, so the client
    // has to react within it.
    joined.connector->arrive(text);
    QCOMPARE(joined.events, events);
    QCOMPARE(joined.connector->sent, sent);
}

// The nickname is read when a request comes, not when the client joins. Both characters outside
// the code page turn into question marks, and an empty nickname still gets an answer, the bare
// digit.
void tst_ChatClient::nicknameFollowsTheField()
{
    Joined joined;
    joined.join();
    joined.client.setNickname(QStringLiteral("Zoë ✓"));
    joined.connector->arrive("1");
    joined.client.setNickname(QString());
    joined.connector->arrive("1");
    QCOMPARE(joined.connector->sent, (QByteArrayList { "1Zo? ?", "1" }));
}

void tst_ChatClient::joinFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("events");
    // A bad port is reported alone, while an empty address gives "disconnected" first and then the
    // error.
    QTest::newRow("port not an integer")
        << "77a"
        << "127.0.0.1" << QStringList { "error: '77a' is not a valid integer value" };
    QTest::newRow("empty address")
        << "7777"
        << "" << QStringList { "disconnected", "error: No address specified" };
}

void tst_ChatClient::joinFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QStringList, events);
    Joined joined;
    QVERIFY(!joined.client.join(port, address));
    QCOMPARE(joined.events, events);
    // A refused join must not leave the client busy.
    QVERIFY(!joined.client.isBusy());
}

void tst_ChatClient::saying_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("sendFails");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArrayList>("sent");
    // The test types a check mark, which the code page lacks. The own line already shows the
    // question mark, so the user sees what the others receive.
    const QString line = QStringLiteral("[12:00:00]  Гость:  как дела? ?");
    QTest::newRow("connected") << true << false << QStringList { "own: " + line }
                               << QByteArrayList { "0" + chat::toWire(line) };
    // Saying something needs no connection: the line is shown, and nothing is sent or reported as
    // an error.
    QTest::newRow("not connected: shown only")
        << false << false << QStringList { "own: " + line } << QByteArrayList {};
    // The line is not shown when its send fails. The error's text and number are those of EPIPE on
    // Linux.
    QTest::newRow("a failed send: closed, not shown")
        << true << true
        << QStringList { "disconnected",
               "error: Windows socket error: Broken pipe (32), on API 'send'" }
        << QByteArrayList {};
}

void tst_ChatClient::saying()
{
    QFETCH(bool, connected);
    QFETCH(bool, sendFails);
    QFETCH(QStringList, events);
    QFETCH(QByteArrayList, sent);
    Joined joined;
    if (connected)
        joined.join();
    // Set only after the join, so that the failure falls on the line being said.
    if (sendFails)
        joined.connector->failSends(EPIPE);
    joined.client.say(QStringLiteral("как дела? ✓"));
    QCOMPARE(joined.events, events);
    QCOMPARE(joined.connector->sent, sent);
}

void tst_ChatClient::lineThatNeverWentOutIsNamed()
{
    Joined joined;
    joined.join();
    // Shown at once, the line waited its turn behind the answer when the host went.
    joined.client.say(QStringLiteral("ещё тут?"));
    // The fake recorded the line as sent. Taking it out gives the exact bytes, kind digit
    // included, to hand back as unsent.
    const QByteArray line = joined.connector->sent.takeLast();
    // The unsent texts are a nickname answer and a chat line. The error names only the chat line,
    // without its leading 0; the answer is not something the user typed.
    joined.connector->breakOff(
        net::SocketError::call(ECONNRESET, "send").withUnsent({ QByteArray("1Guest"), line }));
    // The own line stays in the list as shown, since it was reported before the break; the error
    // then adds that it did not go out.
    QCOMPARE(joined.events,
        (QStringList { "own: [12:00:00]  Гость:  ещё тут?", "disconnected",
            "error: Windows socket error: Connection reset by peer (104), on API 'send'\n"
            "Не отправлено: «[12:00:00]  Гость:  ещё тут?»" }));
}

QTEST_GUILESS_MAIN(tst_ChatClient)
#include "tst_chatclient.moc"
