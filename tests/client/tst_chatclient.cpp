// The client's part of the protocol over a fake connection in virtual time: what each
// received text makes it show or send, when its texts leave, and how it fails. No
// socket, no wait.
#include "chat/Cp1251.h"
#include "chat/TimeOfDay.h"
#include "client/ChatClient.h"
#include "support/FakeClock.h"
#include "support/FakeConnector.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"
#include "texts/Ticker.h"

#include <QTest>

namespace {

// A client over a fake connection, and what it reported, in order. Paced, its texts
// leave the client's gap apart in virtual time, as over TCP.
struct Joined : QObject
{
    // The client gets the connector, and Joined keeps the pointer to steer the fake: to establish
    // or break the connection, deliver texts and read what was sent. Only the paced connector is
    // given the timeline and the client's gap; the other is for tests where the moment of sending
    // does not matter.
    explicit Joined(bool paced = false)
        : clock(timeline)
        , connector(paced ? new FakeConnector(timeline, client::ChatClient::TextGapNs)
                          : new FakeConnector)
        , client(connector, timeline, clock)
        , startNs(timeline.nowNs())
    {
        // The C locale fixes the form of the time, so the expected "[12:00:00]" does not depend on
        // the settings of the machine.
        client.setTimeOfDay(chat::TimeOfDay(QLocale::c()));
        client.setNickname(QStringLiteral("Гость"));
        connect(&client, &client::ChatClient::connected, this, [this] { events << "connected"; });
        connect(
            &client, &client::ChatClient::disconnected, this, [this] { events << "disconnected"; });
        connect(&client, &client::ChatClient::lineReceived, this,
            [this](const QString &line) { events << QStringLiteral("line: ") + line; });
        connect(&client, &client::ChatClient::lineSent, this,
            [this](const QString &line) { events << QStringLiteral("own: ") + line; });
        // The list is flattened into one string to compare it with the other events. Image 1 is
        // marked by a star: A with image 1 and B with 0 give "users: A*, B".
        connect(&client, &client::ChatClient::usersReceived, this,
            [this](const QList<chat::UserEntry> &users) {
                QStringList names;
                for (const chat::UserEntry &user : users)
                    names << user.name + (user.image == 1 ? QStringLiteral("*") : QString());
                events << QStringLiteral("users: ") + names.join(QStringLiteral(", "));
            });
        connect(&client, &client::ChatClient::failed, this,
            [this](const QString &message) { events << QStringLiteral("error: ") + message; });
    }

    // Clears the events at the end, so that a test sees only what happens after "connected". A
    // failing QVERIFY returns from this function alone: the failure is recorded, but the calling
    // test runs on.
    void join()
    {
        QVERIFY(client.join(QStringLiteral("7777"), QStringLiteral("127.0.0.1")));
        connector->establish();
        events.clear();
    }

    // Every text sent, as "<ms>: text", the time from the start.
    QStringList timed() const
    {
        // The times are nanoseconds of the timeline, cut down to whole milliseconds from startNs.
        // A text sent 600'000'000 ns after the start gives "600: 1Гость".
        QStringList texts;
        for (qsizetype i = 0; i < connector->sent.size(); ++i)
            texts << QStringLiteral("%1: %2")
                         .arg((connector->sentAtNs.value(i) - startNs) / 1'000'000)
                         .arg(chat::fromWire(connector->sent[i]));
        return texts;
    }

    // Members are built in the order they are declared. The timeline has to come first, since the
    // clock, the paced connector and the client get it in their constructors and startNs reads it.
    ManualTimeline timeline;
    FakeClock clock;
    FakeConnector *connector;
    client::ChatClient client;
    const qint64 startNs;
    // One list for all the signals, so a test checks their order as well as their content, such as
    // "disconnected" before "error: ".
    QStringList events;
};

} // namespace

// Each test, and each row of one, builds a Joined of its own, so no name, connection or waiting
// text carries over. Only the last two tests use the paced connector, as they are about when texts
// leave.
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
    void pacing_data();
    void pacing();
    void textsStaySeparateAtAPollingHost_data();
    void textsStaySeparateAtAPollingHost();
};

void tst_ChatClient::received_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArrayList>("sent");

    const QByteArray answer = "1" + chat::toWire(QStringLiteral("Гость"));
    QTest::newRow("nickname request")
        << QByteArray("1") << QStringList {} << QByteArrayList { answer };
    // The first character alone decides the kind, and a request has no use for a payload.
    QTest::newRow("a request with more after it is a request")
        << QByteArray("1junk") << QStringList {} << QByteArrayList { answer };
    QTest::newRow("chat line, markup kept as text")
        << chat::toWire(QStringLiteral("0[12:00:01]  Боб:  <b>привет</b>"))
        << QStringList { "line: [12:00:01]  Боб:  <b>привет</b>" } << QByteArrayList {};
    QTest::newRow("user list") << QByteArray("2A\x98"
                                             "B\x98"
                                             "C\x98")
                               << QStringList { "users: A*, B, C" } << QByteArrayList {};
    // An empty list is still reported, not skipped.
    QTest::newRow("empty user list")
        << QByteArray("2") << QStringList { "users: " } << QByteArrayList {};
    QTest::newRow("text after the last separator is dropped") << QByteArray(
        "2A\x98"
        "B\x98tail") << QStringList { "users: A*, B" } << QByteArrayList {};
    // A text has one kind, so the "2" in the middle is plain text and the separator is shown as
    // U+0098. This is what happens when two texts run together on the way, and why the client
    // keeps a gap between its own.
    QTest::newRow("a line and a list that arrive together are one line") << QByteArray(
        "0hello2A\x98") << QStringList { u"line: hello2A\u0098"_qs } << QByteArrayList {};
    // The size is given because QByteArray would otherwise end the text at the zero byte, and
    // there would be nothing left for the client to cut.
    QTest::newRow("cut at the first zero byte")
        << QByteArray("0hi\0rest", 8) << QStringList { "line: hi" } << QByteArrayList {};
    QTest::newRow("another digit does nothing")
        << QByteArray("5five") << QStringList {} << QByteArrayList {};
    // The error is reported without a "disconnected": a text that cannot be read does not end the
    // connection.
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
    joined.connector->arrive(text);
    QCOMPARE(joined.events, events);
    // The whole of what was sent is compared, so this also checks that joining sends nothing by
    // itself.
    QCOMPARE(joined.connector->sent, sent);
}

void tst_ChatClient::nicknameFollowsTheField()
{
    Joined joined;
    joined.join();
    // The name is read when the host asks, not when the client joins. The ë and the check mark are
    // outside the code page and go out as question marks; an empty name gives the bare kind "1".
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
    // A bad port is reported alone, while an empty address also gives a "disconnected" before its
    // error. In both cases the client must not be left busy.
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
    QVERIFY(!joined.client.isBusy());
}

void tst_ChatClient::saying_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("sendFails");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArrayList>("sent");
    // The line as the user sees it already has the question mark in place of the check mark: what
    // is shown is what the others will read.
    const QString line = QStringLiteral("[12:00:00]  Гость:  как дела? ?");
    QTest::newRow("connected") << true << false << QStringList { "own: " + line }
                               << QByteArrayList { "0" + chat::toWire(line) };
    QTest::newRow("not connected: shown only")
        << false << false << QStringList { "own: " + line } << QByteArrayList {};
    // The line is not shown as the user's own when its send fails, and the connection is reported
    // closed before the reason is given.
    QTest::newRow("a failed send: closed, not shown")
        << true << true
        << QStringList { "disconnected",
               QStringLiteral("error: Windows socket error: %1, on API 'send'")
                   .arg(platform::said(platform::BrokenPipe)) }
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
    // Set after joining, so that it is the line that fails and not the joining.
    if (sendFails)
        joined.connector->failSends(platform::BrokenPipe);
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
    // The fake without pacing has already recorded the line as sent. It is taken back here and
    // handed over as unsent, together with a nickname answer. The message must name the line
    // without its kind digit and leave the answer out, as the user never typed it.
    const QByteArray line = joined.connector->sent.takeLast();
    joined.connector->breakOff(net::SocketError::call(platform::ConnectionReset, "send")
                                   .withUnsent({ QByteArray("1Guest"), line }));
    QCOMPARE(joined.events,
        (QStringList { "own: [12:00:00]  Гость:  ещё тут?", "disconnected",
            QStringLiteral("error: Windows socket error: %1, on API 'send'\n"
                           "Не отправлено: «[12:00:00]  Гость:  ещё тут?»")
                .arg(platform::said(platform::ConnectionReset)) }));
}

void tst_ChatClient::pacing_data()
{
    // A script of steps, "; " apart: "at <ms>" (time passes until then), "say <text>"
    // (the user's line), "asked" (the host's nickname request arrives), "nick <name>",
    // "leave". What the client sent and when, in virtual ms.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("timed");
    // The prefix holds the kind digit and the time the line was said, not the time it left: "c",
    // said at 0 and sent at 1200 ms, still carries 12:00:00.
    const QString line = QStringLiteral("0[12:00:00]  Гость:  ");
    QTest::newRow("joining sends nothing by itself") << "at 5000" << QStringList {};
    QTest::newRow("the first line at once, the others a gap apart")
        << "say a; say b; say c; at 2000"
        << QStringList { "0: " + line + "a", "600: " + line + "b", "1200: " + line + "c" };
    // The request comes at 100, but the next turn is at 600, one gap after "first". The answer
    // takes that turn, and the two waiting lines move to 1200 and 1800.
    QTest::newRow("an answer at the next turn, ahead of the waiting lines, which keep order")
        << "say first; say second; say third; at 100; asked; at 3000"
        << QStringList { "0: " + line + "first", "600: 1Гость", "1200: " + line + "second",
               "1800: " + line + "third" };
    QTest::newRow("an answer with nothing waiting goes at once")
        << "at 100; asked; at 1000" << QStringList { "100: 1Гость" };
    // The answer is made when it leaves, so it has the name set at 200, and the two requests share
    // it.
    QTest::newRow("a second request while an answer waits: one answer, of the name then")
        << "say a; at 100; asked; at 200; nick Вася; asked; at 2000"
        << QStringList { "0: " + line + "a", "600: 1Вася" };
    // After an answer the next turn goes to a waiting line, even if the host has asked again. The
    // request at 700 therefore waits until 1800 and is joined by the one at 1300: four requests,
    // three answers.
    QTest::newRow("a host asking at every turn still lets the lines through")
        << "say a; say b; say c; at 100; asked; at 700; asked; at 1300; asked; at 1900; asked; "
           "at 3500"
        << QStringList { "0: " + line + "a", "600: 1Гость", "1200: " + line + "b", "1800: 1Гость",
               "2400: " + line + "c", "3000: 1Гость" };
    QTest::newRow("a line long after the last goes at once")
        << "say a; at 5000; say b; at 6000"
        << QStringList { "0: " + line + "a", "5000: 0[12:00:05]  Гость:  b" };
    // The gap counts from the last text sent, not from when the line was said: 600, not 1000.
    QTest::newRow("a line soon after the last waits out the gap")
        << "say a; at 400; say b; at 2000"
        << QStringList { "0: " + line + "a", "600: " + line + "b" };
    // The lines were due at 600 and 1200, but leaving does not wait for their turns. Both go at
    // 100 as a single text, each still with its own "0".
    QTest::newRow("leaving hands over what waits, at once and in one piece")
        << "say a; say b; say c; at 100; leave; at 2000"
        << QStringList { "0: " + line + "a", "100: " + line + "b" + line + "c" };
}

void tst_ChatClient::pacing()
{
    QFETCH(QString, script);
    QFETCH(QStringList, timed);
    Joined joined(true);
    joined.join();
    for (const QString &step : script.split(QStringLiteral("; "))) {
        const QString word = step.section(u' ', 0, 0);
        const QString rest = step.section(u' ', 1);
        // The time of a step counts from the start, not from the step before it: "at 100; at 700"
        // ends at 700.
        if (word == QLatin1String("at"))
            joined.timeline.advanceTo(joined.startNs + rest.toLongLong() * 1'000'000);
        else if (word == QLatin1String("say"))
            joined.client.say(rest);
        else if (word == QLatin1String("asked"))
            joined.connector->arrive("1");
        else if (word == QLatin1String("nick"))
            joined.client.setNickname(rest);
        else if (word == QLatin1String("leave"))
            joined.client.leave();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }
    QCOMPARE(joined.timed(), timed);
    // Only errors matter here; the user's own lines are among the events too and are passed over.
    for (const QString &event : std::as_const(joined.events))
        QVERIFY2(!event.startsWith(QLatin1String("error: ")), qPrintable(event));
}

void tst_ChatClient::textsStaySeparateAtAPollingHost_data()
{
    // A host that reads only at its 500 ms polls, taking all that waits as one text, as
    // other programs of this protocol do: the client's nickname answer and its quick
    // lines still reach it as separate texts, whenever its polls fall.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("answer, then a line at once") << true << QStringList { "привет" };
    QTest::newRow("two quick lines") << false << QStringList { "раз", "два" };
    QTest::newRow("answer, then three quick lines") << true << QStringList { "раз", "два", "три" };
}

void tst_ChatClient::textsStaySeparateAtAPollingHost()
{
    QFETCH(bool, asked);
    QFETCH(QStringList, lines);
    for (int phaseMs = 0; phaseMs < 500; phaseMs += 50) {
        Joined joined(true);
        joined.client.setNickname(QStringLiteral("Анна"));
        joined.join();
        joined.timeline.advance(std::chrono::milliseconds(phaseMs));
        // Whatever waits at a poll is one text.
        QByteArrayList texts;
        // Counts the texts already read. Each poll joins all those sent since the last one, so two
        // texts within one poll become one entry and no longer match the expected list. The gap of
        // 600 ms is longer than the 500 ms between polls, which leaves at most one text for each.
        qsizetype taken = 0;
        // The ticker's handler holds references to texts and taken, so it is declared after them
        // and goes away before them.
        texts::Ticker poll(joined.timeline, 500'000'000);
        connect(&poll, &texts::Ticker::timeout, this, [&] {
            const QByteArray text = joined.connector->sent.mid(taken).join();
            taken = joined.connector->sent.size();
            if (!text.isEmpty())
                texts.append(text);
        });
        poll.start();

        QByteArrayList expected;
        if (asked) {
            joined.connector->arrive("1");
            QCOMPARE(joined.events, QStringList {});
            expected.append("1" + chat::toWire(QStringLiteral("Анна")));
        }
        for (const QString &line : lines) {
            // Dropped so that the comparison below sees this line alone.
            joined.events.clear();
            joined.client.say(line);
            // Shown at once; only its bytes wait. Said within the first second.
            const QString shown = QStringLiteral("[12:00:00]  Анна:  ") + line;
            QCOMPARE(joined.events, QStringList { "own: " + shown });
            expected.append("0" + chat::toWire(shown));
        }
        // Long enough for the longest row: an answer and three lines leave by 1800 ms, and the
        // next poll takes the last of them.
        joined.timeline.advance(std::chrono::seconds(5));
        QVERIFY2(texts == expected, qPrintable(QStringLiteral("polls %1 ms in").arg(phaseMs)));
    }
}

QTEST_GUILESS_MAIN(tst_ChatClient)
#include "tst_chatclient.moc"
