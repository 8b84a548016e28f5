// Sending a chat line in each role, and the window asking for attention.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "client/ChatClient.h"
#include "support/FormTest.h"
#include "support/Platform.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"
#include "texts/TextListener.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

using namespace chat::event;
using namespace Qt::StringLiterals;

namespace {
// "[" + time + "]  " + nick + ":  " + text, whatever the time.
bool isChatLine(const QString &line, const QString &nick, const QString &text)
{
    // Compiled once, on the first call. The hour may have one or two digits, so "[9:05:07]  " and
    // "[12:05:07]  " both match. What follows the match must equal the nickname and text exactly,
    // so a line with anything extra at its end fails.
    static const QRegularExpression time(QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2}\\]  "));
    const QRegularExpressionMatch match = time.match(line);
    return match.hasMatch()
        && line.mid(match.capturedLength()) == nick + QStringLiteral(":  ") + text;
}

// The error text expected when a send meets a reset connection, with the platform's own wording
// put in. The two failure tests compare the whole list of errors with it, so a second error or
// another API name fails them.
QString sendReset()
{
    return QStringLiteral("Windows socket error: %1, on API 'send'")
        .arg(platform::said(platform::ConnectionReset));
}
} // namespace

// The window, the recorded errors and log() come from FormTest. Tests that set no nickname expect
// "Ананим" in their lines. Those that play the other end use bare sockets, so they see the bytes
// as sent.
class tst_Sending : public FormTest
{
    Q_OBJECT

private Q_SLOTS:
    void localOnly_data();
    void localOnly();
    void enterAloneDoesNotSend();
    void ctrlEnterSends_data();
    void ctrlEnterSends();
    void ctrlEnterSendsEveryByte_data();
    void ctrlEnterSendsEveryByte();
    void clientSendsThroughItsConnection();
    void hostSendsToEveryClient();
    void hostKeepsSendingPastAFailure();
    void clientKeepsTheLineOnAFailure();
    void attentionWhileInactive_data();
    void attentionWhileInactive();

private:
    void prepare() override;
    QTcpSocket *joinTestHost(QTcpServer &host);
};

// Makes the window the active one. QApplication::focusWidget() and isActiveWindow() depend on
// that, so the focus checks and the attention test would fail without it.
void tst_Sending::prepare()
{
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

// Joins the window to the given host as a client and returns the host's end of the connection, or
// null when a step fails; callers check it with QVERIFY. The socket belongs to the QTcpServer, so
// it must not be deleted by the caller or used after the server is gone.
QTcpSocket *tst_Sending::joinTestHost(QTcpServer &host)
{
    if (!host.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    form->PortEdit->setText(QString::number(host.serverPort()));
    form->ClientBtn->click();
    // qWaitFor runs the event loop, which both ends need here, as they live in this one process.
    if (!QTest::qWaitFor([&] { return form->Client->isConnected(); }, 5000))
        return nullptr;
    // The client can be connected while the server has yet to take the connection from the
    // system's queue, so this end needs its own wait.
    if (!QTest::qWaitFor([&] { return host.hasPendingConnections(); }, 2000))
        return nullptr;
    return host.nextPendingConnection();
}

void tst_Sending::localOnly_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<QString>("text");
    QTest::newRow("neither role") << false << "привет";
    QTest::newRow("neither role, empty message") << false << "";
    QTest::newRow("hosting without clients") << true << "никого";
}

void tst_Sending::localOnly()
{
    QFETCH(bool, hosting);
    QFETCH(QString, text);
    if (hosting) {
        form->PortEdit->setText(QString::number(wire::freePort()));
        form->ServerBtn->click();
        QVERIFY(wire::tcpServer(*form).isActive());
    }
    // Hosting may already have put lines of its own in the log, so the new line is counted from
    // here.
    const qsizetype before = log().size();
    wire::typeText(form->TextEdit, text);
    QTest::mouseClick(form->SendBtn, Qt::LeftButton);
    QCOMPARE(log().size(), before + 1);
    QVERIFY2(isChatLine(log().last(), QStringLiteral("Ананим"), text), qPrintable(log().last()));
    QVERIFY(form->TextEdit->text().isEmpty());
    QVERIFY(errors.texts.isEmpty());
}

void tst_Sending::enterAloneDoesNotSend()
{
    form->TextEdit->setFocus();
    QTest::keyClicks(form->TextEdit, QStringLiteral("a"));
    QTest::keyClick(form->TextEdit, Qt::Key_Return);
    QTest::keyClick(form->TextEdit, Qt::Key_Enter);
    QVERIFY(log().isEmpty());
    QCOMPARE(form->TextEdit->text(), QStringLiteral("a"));

    // This click sends the "a" and moves the focus to the button. The field is then empty, so the
    // two key presses below add two empty lines: 1 + 2 = 3 in the log.
    QTest::mouseClick(form->SendBtn, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->SendBtn);
    // Enter or Space on the focused button sends again, with an empty message.
    QTest::keyClick(form->SendBtn, Qt::Key_Return);
    QTest::keyClick(form->SendBtn, Qt::Key_Space);
    QCOMPARE(log().size(), 3);
    QVERIFY(isChatLine(log().at(0), QStringLiteral("Ананим"), QStringLiteral("a")));
    QVERIFY(isChatLine(log().at(1), QStringLiteral("Ананим"), QString()));
    QVERIFY(isChatLine(log().at(2), QStringLiteral("Ананим"), QString()));
}

// Each entry of "typed" stands for one press of the keys, so a row with two entries sends two
// lines. An empty entry is a press with nothing typed before it.
void tst_Sending::ctrlEnterSends_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("typed"); // before each press
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // Qt reports the keypad's Enter as Key_Enter with KeypadModifier set as well, so a comparison
    // with Ctrl alone would miss it.
    const Qt::KeyboardModifiers keypad = Qt::ControlModifier | Qt::KeypadModifier;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl << QStringList { u"привет"_s };
    QTest::newRow("Ctrl+Enter on the keypad")
        << int(Qt::Key_Enter) << keypad << QStringList { u"привет"_s };
    QTest::newRow("an empty field: an empty line")
        << int(Qt::Key_Return) << ctrl << QStringList { QString() };
    QTest::newRow("again at once: the field as it is then, empty")
        << int(Qt::Key_Return) << ctrl << QStringList { u"раз"_s, QString() };
    QTest::newRow("one line after another")
        << int(Qt::Key_Return) << ctrl << QStringList { u"раз"_s, u"два"_s };
}

void tst_Sending::ctrlEnterSends()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, typed);
    form->TextEdit->setFocus();
    for (const QString &text : typed) {
        wire::typeText(form->TextEdit, text);
        QTest::keyClick(form->TextEdit, Qt::Key(key), modifiers);
        QVERIFY2(
            isChatLine(log().last(), QStringLiteral("Ананим"), text), qPrintable(log().last()));
        QVERIFY(form->TextEdit->text().isEmpty());
        // Still in the field, for the next line.
        QCOMPARE(QApplication::focusWidget(), form->TextEdit);
    }
    // With no role taken the log starts empty, so its size is the number of lines sent; a press
    // that sent its line twice would show here.
    QCOMPARE(log().size(), typed.size());
    QVERIFY(errors.texts.isEmpty());
    // The field says how it is sent.
    QVERIFY(form->TextEdit->accessibleDescription().contains(QStringLiteral("Ctrl+Enter")));
}

void tst_Sending::ctrlEnterSendsEveryByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("a line") << QStringLiteral("как дела? ✓");
    QTest::newRow("an empty line") << QString();
}

// Checks what Ctrl+Enter puts on the wire, where ctrlEnterSends looks only at the window.
void tst_Sending::ctrlEnterSendsEveryByte()
{
    QFETCH(QString, text);
    QTcpServer host;
    QTcpSocket *peer = joinTestHost(host);
    QVERIFY(peer);
    form->NikEdit->setText(QStringLiteral("Боб"));
    form->TextEdit->setFocus();
    form->TextEdit->setText(text);
    QTest::keyClick(form->TextEdit, Qt::Key_Return, Qt::ControlModifier);
    // As «Отправить» sends it: the kind, the time, the nickname and the text as typed.
    const QByteArray expected = wire::cp1251(QStringLiteral("]  Боб:  ") + text);
    // The time isn't known beforehand, so the expected bytes start at the "]" after it. Of
    // "0[12:00:00]  Боб:  " the part left for the pattern below is "0[12:00:00".
    const QByteArray sent = wire::readUntil(*peer, expected);
    QVERIFY2(QRegularExpression(QStringLiteral("^0\\[\\d{2}:\\d{2}:\\d{2}$"))
                 .match(QString::fromLatin1(sent.left(sent.size() - expected.size())))
                 .hasMatch(),
        sent.constData());
    QVERIFY(sent.endsWith(expected));
    // Silence after the line shows that one press sends one message and nothing behind it.
    QVERIFY(wire::staysSilent(*peer, 200));
    // One line from connecting and one for the message.
    QCOMPARE(log().size(), 2);
    // Shown once, by the sender, with what cp1251 has not got as "?".
    QVERIFY(isChatLine(log().at(1), QStringLiteral("Боб"), QString(text).replace(u'✓', u'?')));
}

void tst_Sending::clientSendsThroughItsConnection()
{
    QTcpServer host;
    QTcpSocket *peer = joinTestHost(host);
    QVERIFY(peer);
    form->NikEdit->setText(QStringLiteral("Боб"));
    form->TextEdit->setText(QStringLiteral("как дела? ✓"));
    form->SendBtn->click();
    // The "?" in place of "✓" is spelt out here, so the replacement is checked without relying on
    // wire::cp1251 to make it.
    const QByteArray expected = wire::cp1251(QStringLiteral("]  Боб:  как дела? ?"));
    const QByteArray sent = wire::readUntil(*peer, expected);
    QVERIFY2(QRegularExpression(QStringLiteral("^0\\[\\d{2}:\\d{2}:\\d{2}$"))
                 .match(QString::fromLatin1(sent.left(sent.size() - expected.size())))
                 .hasMatch(),
        sent.constData());
    QVERIFY(sent.endsWith(expected));
    // Shown once, by the sender itself.
    QCOMPARE(log().size(), 2);
    QVERIFY(isChatLine(log().at(1), QStringLiteral("Боб"), QStringLiteral("как дела? ?")));
    QVERIFY(wire::staysSilent(*peer, 200));
}

void tst_Sending::hostSendsToEveryClient()
{
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    // Sockets can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, wire::tcpServer(*form).localPort());
        QVERIFY(clients.back()->waitForConnected(5000));
    }
    // A client's connect succeeds as soon as the system has queued it, before the host need have
    // taken it in. A line sent before the count reaches 3 could miss some of them.
    QTRY_COMPARE(wire::tcpServer(*form).linkCount(), 3);
    form->TextEdit->setText(QStringLiteral("всем"));
    form->SendBtn->click();
    const QByteArray tail = wire::cp1251(QStringLiteral("]  Ананим:  всем"));
    for (auto &client : clients) {
        const QByteArray got = wire::readUntil(*client, tail);
        QVERIFY(got.startsWith("0[") && got.endsWith(tail));
    }
    QVERIFY(isChatLine(log().last(), QStringLiteral("Ананим"), QStringLiteral("всем")));
}

// One dead link must cost the others nothing: the healthy client still gets the line, and the
// window shows it and clears the field.
void tst_Sending::hostKeepsSendingPastAFailure()
{
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QTcpSocket broken, fine;
    for (QTcpSocket *s : { &broken, &fine }) {
        s->connectToHost(QHostAddress::LocalHost, wire::tcpServer(*form).localPort());
        QVERIFY(s->waitForConnected(5000));
        // Waiting for 1 and then 2 links makes the host take in the broken client first and the
        // healthy one second.
        const qsizetype count = s == &broken ? 1 : 2;
        QTRY_COMPARE(wire::tcpServer(*form).linkCount(), count);
    }
    // The reset reaches the host's kernel at once; the host has not seen it yet when
    // it sends, so that send fails.
    wire::reset(broken);
    // Nothing that runs the event loop may come between the reset and the click: the host could
    // then notice the loss and drop the link, and no send would fail.
    form->TextEdit->setText(QStringLiteral("дошло?"));
    form->SendBtn->click();
    const QStringList lines = log();
    // The lost client is logged during the send, before the chat line is shown, hence the last
    // line but one.
    QVERIFY(wire::isLogLine(lines.at(lines.size() - 2), ClientDisconnected));
    QVERIFY(isChatLine(lines.last(), QStringLiteral("Ананим"), QStringLiteral("дошло?")));
    QVERIFY(form->TextEdit->text().isEmpty());
    QCOMPARE(errors.texts, QStringList { sendReset() });
    const QByteArray tail = wire::cp1251(QStringLiteral("]  Ананим:  дошло?"));
    QVERIFY(wire::readUntil(fine, tail).endsWith(tail));
    // Of the two links only the healthy one is left.
    QCOMPARE(wire::tcpServer(*form).linkCount(), 1);
}

// Unlike a host, a client has a single connection, so a failed send reaches nobody. The text stays
// in the field to be sent again, and the log gets the disconnection instead of the chat line: two
// lines with the one from connecting.
void tst_Sending::clientKeepsTheLineOnAFailure()
{
    QTcpServer host;
    QTcpSocket *peer = joinTestHost(host);
    QVERIFY(peer);
    wire::reset(*peer);
    form->TextEdit->setText(QStringLiteral("ещё раз"));
    form->SendBtn->click();
    QCOMPARE(log().size(), 2);
    QVERIFY(wire::isLogLine(log().at(1), ServerNotFound));
    QCOMPARE(form->TextEdit->text(), QStringLiteral("ещё раз"));
    QCOMPARE(errors.texts, QStringList { sendReset() });
}

void tst_Sending::attentionWhileInactive_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("window active") << true;
    QTest::newRow("another window active") << false;
}

void tst_Sending::attentionWhileInactive()
{
    QFETCH(bool, active);
    int requests = 0;
    // Counts the requests instead of passing them to the desktop.
    form->setAttentionRequest([&] { ++requests; });
    QTcpServer host;
    QTcpSocket *peer = joinTestHost(host);
    QVERIFY(peer);
    QWidget other;
    if (!active) {
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    // Makes sure the row's condition really holds before the line arrives.
    QCOMPARE(form->isActiveWindow(), active);
    peer->write("0[12:00:00]  A:  hi");
    // The line has to be in the log before the counter is read; otherwise the active row's 0 would
    // pass simply because nothing had come yet.
    QTRY_COMPARE(log().size(), 2);
    QCOMPARE(requests, active ? 0 : 1);
    // Own lines and log lines never ask.
    form->SendBtn->click();
    // click() presses the button in code without activating the window, so in the inactive row the
    // count stays at 1 while the window is still in the background.
    QCOMPARE(requests, active ? 0 : 1);
}

QTEST_MAIN(tst_Sending)
#include "tst_sending.moc"
