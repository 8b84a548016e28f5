// What a screen reader receives from the program over the accessibility bus (AT-SPI):
// the events it is sent and what it reads back from their sources. The test brings up
// a virtual display of its own (Xvfb) so that Qt's bridge to the bus runs; the session
// bus, from which the accessibility bus is started, comes from dbus-run-session.
#include "app/ChatView.h"
#include "app/FoundHostsPopup.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "chat/Cp1251.h"
#include "chat/Discovery.h"
#include "chat/Protocol.h"
#include "client/ChatClient.h"
#include "client/HostFinder.h"
#include "support/FakeNetwork.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Why the test cannot run here, if it cannot.
QString missing;

// One event as the bus carried it.
struct Event
{
    QString member; // StateChanged, PropertyChange, TextCaretMoved, …
    QString detail; // showing, accessible-name, …
    int detail1 = 0;
    QString sender;
    QString path;
    QString data; // what a text event carries: the text inserted or removed
};

} // namespace

// Plays the screen reader and the program in one process and one thread. onEvent() stores what the
// bus delivers in `events`; awaitEvent() looks through it and asks a candidate's source for its
// role and content over the same bus. Waits therefore have to keep the event loop turning, or Qt's
// bridge could not answer.
class tst_AtSpi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void readerReceives_data();
    void readerReceives();
    void floodAtAClientIsToldOnceAFrame();

    // QTest runs private slots without parameters as tests. This one has a parameter, so it serves
    // the bus connection alone.
    void onEvent(const QDBusMessage &message);

private:
    QVariant call(const Event &source, const QString &interface, const QString &method,
        const QVariantList &arguments = {});
    QString property(const Event &source, const QString &name);
    // The first event of that kind from a source of that role that `matches`, within
    // ten seconds.
    std::optional<Event> awaitEvent(const QString &member, const QString &detail, int detail1,
        const QString &role, const std::function<bool(const Event &)> &matches);

    std::unique_ptr<QDBusConnection> bus;
    QList<Event> events;
    std::unique_ptr<TForm1> form;
    // What a search for chats asks, and who answers: nothing goes on any network.
    FakeNetwork network;
    RecordingReporter errors;
};

void tst_AtSpi::initTestCase()
{
    // main() has set this before the application was made. A skip here, in initTestCase(), skips
    // all the tests.
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    prepareApplication(*qApp);

    // The reader's own connection to the accessibility bus, as a screen reader makes it;
    // asking for its address starts it, and Qt's bridge joins it once it is there.
    QDBusMessage address = QDBusMessage::createMethodCall(
        u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s);
    const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(address);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(reply.value(), u"reader"_s));
    QVERIFY(bus->isConnected());
    QTRY_VERIFY(QAccessible::isActive());
    for (const QString &member :
        { u"StateChanged"_s, u"PropertyChange"_s, u"TextCaretMoved"_s, u"TextChanged"_s }) {
        // The empty service and path match any sender and any object, so the source is told apart
        // later, by role and content.
        QVERIFY(bus->connect(QString(), QString(), u"org.a11y.atspi.Event.Object"_s, member, this,
            SLOT(onEvent(QDBusMessage))));
    }
    // Applications send only the events somebody has asked the registry for.
    for (const QString &kind : { u"object:"_s, u"focus:"_s, u"window:"_s }) {
        QDBusMessage listen = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s,
            u"/org/a11y/atspi/registry"_s, u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s);
        listen << kind;
        const QDBusMessage answer = bus->call(listen, QDBus::BlockWithGui);
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    }
}

void tst_AtSpi::init()
{
    errors.texts.clear();
    form = std::make_unique<TForm1>();
    network.sent.clear();
    // With one broadcast address a search sends one query, as readerReceives() checks.
    network.broadcasts = { 0xc61200ff };
    form->Finder->setSocketMaker(network.maker());
    form->setErrorReporter(&errors);
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // No window manager gives it the focus: it takes it.
    form->activateWindow();
    QTRY_VERIFY(form->isActiveWindow());
    // Showing and activating the window has sent events of its own, focus changes among them;
    // without this a row could be met by one of them.
    events.clear();
}

void tst_AtSpi::cleanup()
{
    // Done before the check, so that errors reported while the window closes would count too, and
    // while `errors` and `network`, which the window was given, still exist.
    form.reset();
    QCOMPARE(errors.texts, QStringList());
}

void tst_AtSpi::onEvent(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3)
        return;
    // The fourth argument is a variant inside the message and needs unwrapping. Where it cannot be
    // turned into text, `data` stays empty.
    const QString data = arguments.size() > 3
        ? arguments.at(3).value<QDBusVariant>().variant().toString()
        : QString();
    events.append({ message.member(), arguments.at(0).toString(), arguments.at(1).toInt(),
        message.service(), message.path(), data });
}

QVariant tst_AtSpi::call(const Event &source, const QString &interface, const QString &method,
    const QVariantList &arguments)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(source.sender, source.path, interface, method);
    message.setArguments(arguments);
    // The bridge answers from this very thread: the call waits with the event loop running.
    const QDBusMessage answer = bus->call(message, QDBus::BlockWithGui, 5000);
    // A failed call is a warning and an invalid variant, not a test failure: it reads as an empty
    // string, the event does not match, and awaitEvent() goes on to the next. A source may be gone
    // by the time it is asked.
    if (answer.type() != QDBusMessage::ReplyMessage) {
        qWarning() << method << answer.errorMessage();
        return {};
    }
    // One returned value is handed over bare, as for GetText. Several come as a list, as for
    // GetTextAtOffset, whose caller uses toList().
    return answer.arguments().size() == 1 ? answer.arguments().first()
                                          : QVariant(answer.arguments());
}

QString tst_AtSpi::property(const Event &source, const QString &name)
{
    const QVariant value = call(source, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
        { u"org.a11y.atspi.Accessible"_s, name });
    // Get returns a variant within a variant, hence the two steps to the text. After a failed call
    // the result is empty.
    return value.value<QDBusVariant>().variant().toString();
}

std::optional<Event> tst_AtSpi::awaitEvent(const QString &member, const QString &detail,
    int detail1, const QString &role, const std::function<bool(const Event &)> &matches)
{
    // Starts at the first stored event, so one that came before this call counts as well; steps
    // that want later ones clear `events` first. An event is looked at once and not again, even if
    // its source changes afterwards.
    qsizetype seen = 0;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (; seen < events.size(); ++seen) {
            // A copy, not a reference: call() and `matches` let the event loop run, onEvent() may
            // append meanwhile, and the list may move its items. For the same reason the size is
            // read anew on each turn.
            const Event event = events.at(seen);
            if (event.member != member || event.detail != detail
                || (detail1 >= 0 && event.detail1 != detail1))
                continue;
            if (call(event, u"org.a11y.atspi.Accessible"_s, u"GetRoleName"_s).toString() == role
                && matches(event))
                return event;
        }
        QTest::qWait(20);
    }
    return std::nullopt;
}

void tst_AtSpi::readerReceives_data()
{
    // Selects the steps in readerReceives(), which compares these words literally; «find» and «F6»
    // are also matched as beginnings, which lets their variants share steps.
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("detail1"); // -1: any
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("read"); // what is read back from the source: name, text, line
    QTest::addColumn<QString>("text");
    QTest::newRow("an arriving line is announced with its text")
        << u"arrival"_s << u"StateChanged"_s << u"showing"_s << 1 << u"notification"_s << u"name"_s
        << u"Борис:  неповторимое"_s;
    QTest::newRow("a join is announced with the newcomer's name")
        << u"join"_s << u"StateChanged"_s << u"showing"_s << 1 << u"notification"_s << u"name"_s
        << u"Борис в чате. Вас двое."_s;
    QTest::newRow("Ctrl+Enter in the message field sends, and says so")
        << u"Ctrl+Enter"_s << u"StateChanged"_s << u"showing"_s << 1 << u"notification"_s
        << u"name"_s << u"Отправлено."_s;
    QTest::newRow("the button's name change carries its new caption")
        << u"press"_s << u"PropertyChange"_s << u"accessible-name"_s << -1 << u"push button"_s
        << u"name"_s << u"Закрыть сервер"_s;
    // The new caption and the event must come in one notification: two separate ones, each with
    // its half, would not match the text.
    QTest::newRow("pressing the button is announced with its event")
        << u"press"_s << u"StateChanged"_s << u"showing"_s << 1 << u"notification"_s << u"name"_s
        << u"Закрыть сервер. Сервер создан."_s;
    QTest::newRow("the port field reads and runs whole")
        << u"port"_s << u"StateChanged"_s << u"focused"_s << 1 << u"text"_s << u"text"_s
        << u"17757"_s;
    QTest::newRow("F4 in the address field reads the first chat found")
        << u"find"_s << u"StateChanged"_s << u"focused"_s << 1 << u"list item"_s << u"name"_s
        << u"198.18.0.7, в чате: 3 — Анна"_s;
    QTest::newRow("F4 in the address field says when none was found")
        << u"find none"_s << u"StateChanged"_s << u"focused"_s << 1 << u"list item"_s << u"name"_s
        << u"Чатов на порту 17757 не найдено."_s;
    QTest::newRow("Escape in the list of chats returns to the address field")
        << u"find Escape"_s << u"StateChanged"_s << u"focused"_s << 1 << u"text"_s << u"name"_s
        << u"Адрес"_s;
    QTest::newRow("F6 puts the focus on the chat area")
        << u"F6"_s << u"StateChanged"_s << u"focused"_s << 1 << u"text"_s << u"name"_s << u"Чат"_s;
    QTest::newRow("Down then moves the chat area's caret to the next line")
        << u"F6 Down"_s << u"TextCaretMoved"_s << QString() << -1 << u"text"_s << u"line"_s
        << u"[12:00:00]  Борис:  вторая"_s;
}

void tst_AtSpi::readerReceives()
{
    QFETCH(QString, act);
    QFETCH(QString, member);
    QFETCH(QString, detail);
    QFETCH(int, detail1);
    QFETCH(QString, role);
    QFETCH(QString, read);
    QFETCH(QString, text);

    // Outlives the wait at the end, so the connection stays open until the result is in.
    QTcpSocket other;
    if (act == u"press") {
        form->ServerBtn->setFocus();
        form->ServerBtn->click();
        QCOMPARE(form->ServerBtn->text(), u"Закрыть сервер"_s);
    } else if (act == u"arrival" || act == u"join" || act == u"Ctrl+Enter") {
        form->ServerBtn->click();
        other.connectToHost(QHostAddress::LocalHost, form->PortEdit->text().toUShort());
        QVERIFY(other.waitForConnected());
        form->NikEdit->setFocus();
        // The join is heard first, on its own; the copy answers once it has been.
        QVERIFY(awaitEvent(
            u"StateChanged"_s, u"showing"_s, 1, u"notification"_s, [&](const Event &source) {
                return property(source, u"Name"_s) == u"Подключился клиент."_s;
            }));
        if (act != u"Ctrl+Enter") {
            QVERIFY(wire::readUntil(other, "1").startsWith("1"));
            other.write(wire::cp1251(u"1Борис"_s));
        }
        // Waits for the join to be announced, so the line that follows comes from a known member
        // and is heard after it.
        if (act == u"arrival") {
            QVERIFY(awaitEvent(
                u"StateChanged"_s, u"showing"_s, 1, u"notification"_s, [&](const Event &source) {
                    return property(source, u"Name"_s) == u"Борис в чате. Вас двое."_s;
                }));
            // Said without its time stamp.
            other.write(wire::cp1251(u"0[12:00:00]  "_s + text));
        } else if (act == u"Ctrl+Enter") {
            form->TextEdit->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), form->TextEdit);
            form->TextEdit->setText(u"по Ctrl+Enter"_s);
            QTest::keyClick(form->TextEdit, Qt::Key_Return, Qt::ControlModifier);
        }
    } else if (act == u"port") {
        form->PortEdit->setText(text);
        // A line edit selects its whole text on focus by Tab, which is the state a keyboard user
        // meets.
        form->PortEdit->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), form->PortEdit);
    } else if (act.startsWith(u"find")) {
        form->PortEdit->setText(u"17757"_s);
        form->HostEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form->HostEdit);
        QTest::keyClick(form->HostEdit, Qt::Key_F4);
        QCOMPARE(network.sent.size(), 1);
        if (act == u"find") {
            // A host answers as a copy of the program does.
            const quint32 token = chat::discovery::parseQuery(network.sent.first().bytes).value();
            QVERIFY(
                network.deliver(chat::discovery::answer(token, 17757, 3, chat::toWire(u"Анна"_s)),
                    0xc6120007, 17757));
        }
        if (act == u"find Escape") {
            QTRY_VERIFY_WITH_TIMEOUT(!form->Finder->isSearching(), 3000);
            QTRY_COMPARE(QApplication::focusWidget(), form->HostsPopup->list());
            // The address field was focused once already, before F4, and that event would satisfy
            // this row without Escape doing anything.
            events.clear();
            QTest::keyClick(form->HostsPopup->list(), Qt::Key_Escape);
        }
    } else if (act.startsWith(u"F6")) {
        form->ChatMemo->appendLines({ u"[12:00:00]  Борис:  первая"_s,
            u"[12:00:00]  Борис:  вторая"_s, u"[12:00:00]  Борис:  третья"_s });
        form->TextEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form->TextEdit);
        QTest::keyClick(form->TextEdit, Qt::Key_F6);
        QTRY_COMPARE(QApplication::focusWidget(), form->ChatMemo);
        if (act == u"F6 Down") {
            // Puts the caret at offset 0 from wherever it was, so Down leads to the second of the
            // three lines, the one the row expects.
            QTest::keyClick(form->ChatMemo, Qt::Key_Home, Qt::ControlModifier);
            // Only what Down itself sends counts, once the caret is heard at the start.
            QVERIFY(awaitEvent(
                u"TextCaretMoved"_s, QString(), 0, u"text"_s, [](const Event &) { return true; }));
            events.clear();
            QTest::keyClick(form->ChatMemo, Qt::Key_Down);
        }
    }

    // Reads back over the bus, not from the widget, so that what is compared is what a reader
    // gets. `read` picks the call, and anything but «text» and «line» means the name.
    const auto content = [&](const Event &source) -> QString {
        if (read == u"text")
            return call(source, u"org.a11y.atspi.Text"_s, u"GetText"_s, { 0, -1 }).toString();
        if (read == u"line") {
            // The caret's offset comes with the event; the line around it, as a reader asks.
            constexpr uint LineStart = 5;
            const QVariantList line = call(source, u"org.a11y.atspi.Text"_s, u"GetTextAtOffset"_s,
                { source.detail1, LineStart })
                                          .toList();
            // The line is the first of the returned values and may bring its line end along, which
            // the expected text lacks.
            return line.isEmpty() ? QString() : line.first().toString().remove(u'\n');
        }
        return property(source, u"Name"_s);
    };
    const std::optional<Event> event = awaitEvent(member, detail, detail1, role,
        [&](const Event &source) { return content(source) == text; });
    QVERIFY2(
        event, qPrintable(u"no %1 %2 from a %3 reading «%4»"_s.arg(member, detail, role, text)));

    if (act == u"Ctrl+Enter") {
        // The other copy has the line, as «Отправить» sends it.
        const QByteArray line = wire::cp1251(u"]  Ананим:  по Ctrl+Enter"_s);
        QVERIFY(wire::readUntil(other, line).endsWith(line));
        QVERIFY(form->TextEdit->text().isEmpty());
    }
    if (act == u"port") {
        // One run of attributes over the whole number, and every digit on screen.
        const QVariantList run
            = call(*event, u"org.a11y.atspi.Text"_s, u"GetAttributeRun"_s, { 0, false }).toList();
        // The attributes, then the start and end of the run. For «17757» the run must go from 0 to
        // 5; a split within the number would end it earlier.
        QCOMPARE(run.size(), 3);
        QCOMPARE(std::pair(run.at(1).toInt(), run.at(2).toInt()), std::pair(0, int(text.size())));
        // The last digit, at offset 4 of 5 characters. Values 2 and 3 of the reply are its width
        // and height, which must both be above zero.
        const QVariantList last = call(*event, u"org.a11y.atspi.Text"_s, u"GetCharacterExtents"_s,
            { int(text.size()) - 1, 0u })
                                      .toList();
        QCOMPARE(last.size(), 4);
        QVERIFY(last.at(2).toInt() > 0 && last.at(3).toInt() > 0);
    }
}

void tst_AtSpi::floodAtAClientIsToldOnceAFrame()
{
    // A stand-in host sends the client lines 3 ms apart, each a text of its own.
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host.serverPort()));
    form->ClientBtn->click();
    QTRY_VERIFY(host.hasPendingConnections());
    // Declared after the server, which is its parent, and so deleted first; the server then has
    // nothing left to delete twice.
    std::unique_ptr<QTcpSocket> peer(host.nextPendingConnection());
    QTRY_VERIFY(form->Client->isConnected());
    ChatView *chat = form->ChatMemo;
    QTRY_VERIFY(!chat->isPending());
    events.clear();

    constexpr int Lines = 300;
    int sent = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    connect(&pace, &QTimer::timeout, this, [&] {
        peer->write(wire::cp1251(u"0[12:00:00]  Борис:  волна %1"_s.arg(++sent)));
        peer->flush();
        if (sent == Lines)
            pace.stop();
    });
    QElapsedTimer took;
    took.start();
    pace.start(3);
    const QString last = u"волна %1"_s.arg(Lines);
    QTRY_VERIFY_WITH_TIMEOUT(chat->line(chat->lineCount() - 1).endsWith(last), 20000);
    QTRY_VERIFY(!chat->isPending());
    // An insertion a frame (and one for the log line of the join, if it came late), the
    // last with the last line.
    const qint64 frames = took.elapsed() / chat::PollIntervalMs + 3;
    QList<Event> inserted;
    QTRY_VERIFY([&] {
        inserted.clear();
        for (const Event &event : std::as_const(events)) {
            if (event.member == u"TextChanged"_s && event.detail == u"insert"_s
                && property(event, u"Name"_s) == u"Чат"_s)
                inserted.append(event);
        }
        return !inserted.isEmpty() && inserted.last().data.endsWith(last);
    }());
    QVERIFY2(inserted.size() <= frames,
        qPrintable(u"%1 insertions in %2 ms"_s.arg(inserted.size()).arg(took.elapsed())));
}

// Before the application: a display of its own, and Qt's bridge asked for.
int main(int argc, char *argv[])
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    int fds[2] = { -1, -1 };
    pid_t server = -1;
    if (xvfb.isEmpty())
        missing = u"needs Xvfb (scripts/install-deps installs it)"_s;
    else if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        missing = u"needs a session bus: run it under dbus-run-session"_s;
    if (missing.isEmpty() && pipe(fds) == 0) {
        server = fork();
        if (server == 0) {
            close(fds[0]);
            const QByteArray program = xvfb.toLocal8Bit();
            // The write end stays open across execl(), as pipe() sets no close-on-exec flag; Xvfb
            // is told its number as an argument.
            const QByteArray fd = QByteArray::number(fds[1]);
            execl(program.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0",
                "1280x1024x24", "-nolisten", "tcp", static_cast<char *>(nullptr));
            // Reached when execl() fails. _exit() ends the child without running the exit handlers
            // copied from the parent, and with the pipe closed the parent reads no number.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and the loop below would never
        // see the end of the pipe if Xvfb failed to start.
        close(fds[1]);
        QByteArray number;
        char c = 0;
        // Byte by byte up to the line end: «99» and a newline become the DISPLAY «:99». The read
        // also holds main() back until Xvfb has picked a display.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.isEmpty())
            missing = u"Xvfb did not start"_s;
        else
            qputenv("DISPLAY", ":" + number);
    }
    if (missing.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    } else {
        // Lets the application start without a display, so that initTestCase() can report the
        // skip.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        // The inner scope ends the test and the application first, so the connection to the
        // display is closed before Xvfb is stopped.
        QApplication app(argc, argv);
        tst_AtSpi test;
        status = QTest::qExec(&test, argc, argv);
    }
    // Still -1 when no child was started, and kill() with -1 would signal all the processes it may
    // reach. waitpid() then collects the ended child.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return status;
}

#include "tst_atspi.moc"
