// The window as a client, against a raw server that plays the host and checks the
// exact bytes.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "client/ChatClient.h"
#include "support/FormTest.h"
#include "support/Platform.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTreeWidget>
#include <memory>

using namespace chat::event;

// Drives the chat window as a client against a plain TCP server in the same thread, and compares
// what the window shows, logs and sends with fixed texts and bytes. A listening server and its
// port have to be in place before a test body runs, which prepare() sees to; join() then presses
// the connect button and hands back the server's end, through which a test writes as the host. A
// text opens with a kind digit: 0 for a chat line, 1 for a nickname request and its answer, 2 for
// a user list. Nothing marks where a text ends, so writes that must stay apart need a wait for the
// first one's effect between them. Both ends share one event loop, so a wait has to keep it
// running.
class tst_Joining : public FormTest
{
    Q_OBJECT

private Q_SLOTS:
    void connectsAndLogs();
    void answersNicknameRequests_data();
    void answersNicknameRequests();
    void showsChatLines();
    void showsUserList_data();
    void showsUserList();
    void mergedTextsAreOneText();
    void badKindShowsError();
    void disconnectByButton();
    void hostClosing();
    void hostReset();
    void failedStarts_data();
    void failedStarts();
    void refusedConnection();
    void lookupFailure();
    void cancelWhileConnecting();

private:
    void prepare() override;
    // Joins the test's server; returns the host side of the connection.
    QTcpSocket *join();

    // Also the parent of the sockets it hands out, so a pointer from join() dies with it and must
    // not be deleted or kept beyond it.
    std::unique_ptr<QTcpServer> host;
};

void tst_Joining::prepare()
{
    // Port 0 lets the system pick a free port, so runs side by side don't collide; the number is
    // known only after listen() and is copied to the window from there.
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost, 0));
    form->PortEdit->setText(QString::number(host->serverPort()));
}

// Null means that no connection came or that the window did not report itself connected within 5
// seconds. Callers check it before use.
QTcpSocket *tst_Joining::join()
{
    form->ClientBtn->click();
    // A connection already waiting would have had its signal before the spy existed, so the queue
    // is looked at first, without blocking. The spy's wait then runs the event loop, which the
    // client needs in order to make progress.
    if (!host->hasPendingConnections() && !host->waitForNewConnection(0))
        QSignalSpy(host.get(), &QTcpServer::newConnection).wait(5000);
    QTcpSocket *peer = host->nextPendingConnection();
    // The server can have the connection before the client has handled its own side of it; a test
    // that went on at once could find the window still connecting.
    if (peer && !QTest::qWaitFor([&] { return form->Client->isConnected(); }, 5000))
        return nullptr;
    return peer;
}

void tst_Joining::connectsAndLogs()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Отключиться"));
    QCOMPARE(form->ClientBtn->Tag, 1);
    QVERIFY(!form->ServerBtn->isEnabled());
    QVERIFY(!form->HostEdit->isEnabled());
    QVERIFY(!form->PortEdit->isEnabled());
    QVERIFY(form->NikEdit->isEnabled());
    // The size is checked before at(0): a failed comparison returns from the test, so the index is
    // not reached on an empty log.
    QTRY_COMPARE(log().size(), 1);
    QVERIFY(wire::isLogLine(log().at(0), ConnectedToServer));
    QVERIFY(errors.texts.isEmpty());
}

void tst_Joining::answersNicknameRequests_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::newRow("default") << QString();
    QTest::newRow("changed while connected") << QStringLiteral("Вася");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("outside the code page") << QStringLiteral("Zoë ✓");
}

void tst_Joining::answersNicknameRequests()
{
    QFETCH(QString, nickname);
    QTcpSocket *peer = join();
    QVERIFY(peer);
    QByteArray expected = QByteArrayLiteral("1\xc0\xed\xe0\xed\xe8\xec"); // "1Ананим"
    // The null string of the default row leaves the field as the window filled it. The others are
    // set after join(), so the answer has to take the nickname at the time of the request, not of
    // the connection.
    if (!nickname.isNull()) {
        form->NikEdit->setText(nickname);
        expected = "1" + wire::cp1251(nickname);
    }
    // Pins the helper that builds the expected bytes: ë and ✓ have no place in the code page and
    // become one question mark each, five characters giving five bytes.
    if (nickname == QStringLiteral("Zoë ✓"))
        QCOMPARE(expected, QByteArray("1Zo? ?"));
    peer->write("1");
    QCOMPARE(wire::readUntil(*peer, expected), expected);
    QVERIFY(errors.texts.isEmpty());
}

void tst_Joining::showsChatLines()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    const QByteArray line = "[12:00:01]  " + wire::cp1251(QStringLiteral("Боб:  привет <b>x</b>"));
    peer->write("0" + line);
    QTRY_COMPARE(log().size(), 2);
    // Only the leading 0 is gone: the time comes from the host's text, and the client adds none of
    // its own. Entry 0 of the log is the line about connecting.
    QCOMPARE(log().at(1), QStringLiteral("[12:00:01]  Боб:  привет <b>x</b>"));
    // The window title is the program's, whatever arrives.
    QCOMPARE(form->windowTitle(), QStringLiteral("Многопользовательский чат"));
}

void tst_Joining::showsUserList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("users");
    // The byte 0x98 ends each name, and the first name is shown with a star. The literals are
    // split because a hex escape takes every hex digit that follows: B or C written straight after
    // \x98 would become part of it.
    QTest::newRow("host and two clients") << QByteArray("2A\x98"
                                                        "B\x98"
                                                        "C\x98")
                                          << QStringList { "A*", "B", "C" };
    QTest::newRow("empty list") << QByteArray("2") << QStringList {};
    QTest::newRow("two separators in a row") << QByteArray("2A\x98\x98"
                                                           "C\x98")
                                             << QStringList { "A*", "", "C" };
    // A name counts once its separator has come, so the unfinished "rest" is left out.
    QTest::newRow("text after the last separator") << QByteArray("2A\x98"
                                                                 "B\x98"
                                                                 "rest")
                                                   << QStringList { "A*", "B" };
    // The length 8 counts the kind digit, A, B, C, three separators and the zero. Without it the
    // array would end at the zero and the row would not send what follows.
    QTest::newRow("cut at a zero byte") << QByteArray("2A\x98"
                                                      "B\x98\0"
                                                      "C\x98",
        8) << QStringList { "A*", "B" };
    QTest::newRow("Cyrillic, markup kept as text")
        << QByteArray("2\xc0\xed\xff\x98<i>x</i>\x98") << QStringList { "Аня*", "<i>x</i>" };
}

void tst_Joining::showsUserList()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, users);
    QTcpSocket *peer = join();
    QVERIFY(peer);
    // A list already on screen is replaced.
    peer->write("2Old\x98");
    // Waiting here keeps the two lists from arriving as one text. It also gives the empty row its
    // meaning: an empty list would match at once if nothing had been on screen.
    QTRY_COMPARE(wire::userList(*form), QStringList { "Old*" });
    peer->write(text);
    QTRY_COMPARE(wire::userList(*form), users);
    QVERIFY(errors.texts.isEmpty());
}

void tst_Joining::mergedTextsAreOneText()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    // A chat line and a user list that arrive together are one chat line.
    peer->write("0hello2A\x98");
    QTRY_COMPARE(log().size(), 2);
    // The 2 in the middle is not read as a kind. The byte 0x98 has no character in windows-1251
    // and comes out as U+0098.
    QCOMPARE(log().at(1), QStringLiteral("hello2A\u0098"));
    QVERIFY(wire::userList(*form).isEmpty());
}

void tst_Joining::badKindShowsError()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    peer->write("Xyz");
    // The first character is read as a number, so X gives a conversion error. The 5 sent next is a
    // number but no known kind, and is passed over without an error or a log line.
    QTRY_COMPARE(errors.texts, QStringList { "'X' is not a valid integer value." });
    peer->write("5ignored");
    QVERIFY(!QTest::qWaitFor([&] { return log().size() > 1; }, 300));
    QCOMPARE(errors.texts.size(), 1);
    // Still connected and answering.
    peer->write("1");
    QCOMPARE(wire::readUntil(*peer, "1\xc0\xed\xe0\xed\xe8\xec"),
        QByteArray("1\xc0\xed\xe0\xed\xe8\xec"));
}

void tst_Joining::disconnectByButton()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    peer->write("2A\x98");
    QTRY_COMPARE(wire::userList(*form).size(), 1);
    form->ClientBtn->click();
    // Compared without waiting: both closing lines have to be logged before click() returns, the
    // lost server first and the end of the session after it.
    QCOMPARE(log().size(), 3);
    QVERIFY(wire::isLogLine(log().at(1), ServerNotFound));
    QVERIFY(wire::isLogLine(log().at(2), SessionClosed));
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Подключиться"));
    QCOMPARE(form->ClientBtn->Tag, 0);
    QVERIFY(
        form->ServerBtn->isEnabled() && form->HostEdit->isEnabled() && form->PortEdit->isEnabled());
    QVERIFY(wire::userList(*form).isEmpty());
    // The host's end may already be closed, and a spy made now would wait in vain for a signal
    // that has passed; hence the state first.
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState
        || QSignalSpy(peer, &QTcpSocket::disconnected).wait(2000));
    QVERIFY(errors.texts.isEmpty());
}

void tst_Joining::hostClosing()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    peer->write("2A\x98"
                "B\x98");
    QTRY_COMPARE(wire::userList(*form).size(), 2);
    peer->close();
    QTRY_COMPARE(log().size(), 2);
    QVERIFY(wire::isLogLine(log().at(1), ServerNotFound));
    // The button and the last list stay until the user presses it.
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Отключиться"));
    QCOMPARE(wire::userList(*form), (QStringList { "A*", "B" }));
    QVERIFY(errors.texts.isEmpty());
    // The loss of the server was logged when the host closed, so this press adds just the end of
    // the session: three lines in total, as when the user disconnects first.
    form->ClientBtn->click();
    QVERIFY(wire::isLogLine(log().last(), SessionClosed));
    QCOMPARE(log().size(), 3);
}

void tst_Joining::hostReset()
{
    QTcpSocket *peer = join();
    QVERIFY(peer);
    wire::reset(*peer);
    QTRY_COMPARE(errors.texts,
        QStringList {
            QStringLiteral("Asynchronous socket error %1.").arg(platform::ConnectionReset) });
    QCOMPARE(log().size(), 2);
    QVERIFY(wire::isLogLine(log().at(1), ServerNotFound));
    QVERIFY(!form->Client->isConnected());
}

void tst_Joining::failedStarts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("logsNotFound");
    // A bad port is reported with nothing logged, while an empty address also logs that the server
    // was not found. The port is taken as typed: a trailing blank is not trimmed but makes it
    // invalid.
    QTest::newRow("port not an integer") << "77a"
                                         << "127.0.0.1"
                                         << "'77a' is not a valid integer value." << false;
    QTest::newRow("port with a trailing blank") << "7777 "
                                                << "127.0.0.1"
                                                << "'7777 ' is not a valid integer value." << false;
    QTest::newRow("empty port") << ""
                                << "127.0.0.1"
                                << "'' is not a valid integer value." << false;
    QTest::newRow("empty address") << "7777"
                                   << ""
                                   << "No address specified." << true;
}

void tst_Joining::failedStarts()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QFETCH(bool, logsNotFound);
    form->PortEdit->setText(port);
    form->HostEdit->setText(address);
    // The second press has to fail just like the first, which shows that a failed start leaves the
    // button connecting, not disconnecting. After press 2 there are two errors, and two log lines
    // or none.
    for (int press = 1; press <= 2; ++press) {
        form->ClientBtn->click();
        QCOMPARE(errors.texts.size(), press);
        QCOMPARE(errors.texts.last(), error);
        QCOMPARE(log().size(), logsNotFound ? press : 0);
        if (logsNotFound)
            QVERIFY(wire::isLogLine(log().last(), ServerNotFound));
        // The window stays usable.
        QCOMPARE(form->ClientBtn->text(), QStringLiteral("Подключиться"));
        QCOMPARE(form->ClientBtn->Tag, 0);
        QVERIFY(form->ServerBtn->isEnabled() && form->HostEdit->isEnabled()
            && form->PortEdit->isEnabled());
    }
    // Corrected fields connect.
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->HostEdit->setText(QStringLiteral("127.0.0.1"));
    form->ClientBtn->click();
    QTRY_VERIFY(form->Client->isConnected());
}

void tst_Joining::refusedConnection()
{
    // Read before close(), since a server that is not listening reports port 0. With the listener
    // gone, the system refuses connections to that port.
    const quint16 port = host->serverPort();
    host->close();
    form->PortEdit->setText(QString::number(port));
    form->ClientBtn->click();
    QTRY_COMPARE(errors.texts,
        QStringList {
            QStringLiteral("Asynchronous socket error %1.").arg(platform::ConnectionRefused) });
    // A refusal is an error alone: nothing is logged and the button waits for the user.
    QVERIFY(log().isEmpty());
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Отключиться"));
    // The button still counts as connected, so this press ends the session; its line is the first
    // in the log, as no connection was ever logged.
    form->ClientBtn->click();
    QCOMPARE(log().size(), 1);
    QVERIFY(wire::isLogLine(log().at(0), SessionClosed));
}

void tst_Joining::lookupFailure()
{
    // The top-level name "invalid" is reserved and does not resolve, whatever the network.
    form->HostEdit->setText(QStringLiteral("no-such-host.invalid"));
    form->ClientBtn->click();
    // A resolver can take long to give up, hence 20 seconds in place of the usual 5.
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 20000);
    // The middle of the message is left unchecked and printed on failure; only its fixed start and
    // end are compared.
    QVERIFY2(errors.texts.at(0).startsWith(QStringLiteral("Windows socket error: "))
            && errors.texts.at(0).endsWith(QStringLiteral("), on API 'ASync Lookup'")),
        qPrintable(errors.texts.at(0)));
    // Unlike a refused connection, a failed lookup also logs that the server was not found.
    QCOMPARE(log().size(), 1);
    QVERIFY(wire::isLogLine(log().at(0), ServerNotFound));
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Отключиться"));
}

void tst_Joining::cancelWhileConnecting()
{
    form->ClientBtn->click();
    form->ClientBtn->click(); // before the lookup and the connection have finished
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Подключиться"));
    QVERIFY(form->ServerBtn->isEnabled());
    // The abandoned request never connects or reports anything.
    QVERIFY(!QTest::qWaitFor([&] { return form->Client->isConnected(); }, 500));
    QCOMPARE(log().size(), 1);
    QVERIFY(wire::isLogLine(log().at(0), SessionClosed));
    QVERIFY(errors.texts.isEmpty());
    // The system can complete a connection before the server accepts it, so one may be waiting
    // here despite the cancel. Either outcome passes, provided that the client's end has been
    // dropped.
    if (host->hasPendingConnections()) {
        QTcpSocket *peer = host->nextPendingConnection();
        QVERIFY(peer->state() != QAbstractSocket::ConnectedState
            || QSignalSpy(peer, &QTcpSocket::disconnected).wait(2000));
    }
}

QTEST_MAIN(tst_Joining)
#include "tst_joining.moc"
