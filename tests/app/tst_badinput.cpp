// Whatever is typed into the port and address fields, each role either works or
// shows the exact error, and the window stays usable.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "client/ChatClient.h"
#include "support/FormTest.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"
#include "texts/TextListener.h"

#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

// How a port text is made from the port the test wants to reach.
// Highest: the text given, meaning the highest port, 65535.
enum class PortForm { Plain, Text, Hex, Signed, Wrapped, Negative, Spaced, Highest };

// A row can't hold the finished text, because the port is picked only when the test runs. It keeps
// a recipe that portText turns into text.
struct PortCase
{
    PortForm form;
    // For PortForm::Hex this is the prefix before the digits. Highest uses it whole, as Text does,
    // and the other forms ignore it.
    QString text; // for PortForm::Text, the whole text
    QString error; // empty: the role works
};

// With port 5000, Hex and "$" give "$1388", Signed "+5000", Wrapped "201608" (5000 + 196608) and
// Negative "-60536" (5000 - 65536).
QString portText(const PortCase &c, quint16 port)
{
    switch (c.form) {
    case PortForm::Plain:
        return QString::number(port);
    case PortForm::Text:
    case PortForm::Highest:
        return c.text;
    case PortForm::Hex:
        return c.text + QString::number(port, 16).toUpper();
    case PortForm::Signed:
        return QStringLiteral("+") + QString::number(port);
    // The low 16 bits of this number, and of the Negative one, equal the port. Code that merely
    // cut the value to 16 bits would reach the port and fail the row, which expects an error.
    case PortForm::Wrapped:
        return QString::number(port + 65536 * 3);
    case PortForm::Negative:
        return QString::number(int(port) - 65536);
    case PortForm::Spaced:
        return QStringLiteral("   ") + QString::number(port);
    }
    return {};
}

// Serves both roles, so a changed row alters what the host and the client are held to. The column
// order must match the order in which the loop at the end streams the values.
void addPortRows()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    const QString notInteger = QStringLiteral("'%1' is not a valid integer value.");
    // "%1" stands for the text the row makes.
    const QString notPort = QStringLiteral("'%1' is not a valid port number.");
    const QString longDigits(300, QLatin1Char('7'));
    // Text that reads as a signed 32-bit integer but lies outside 1 to 65535 expects notPort, as
    // 65536 does. Text that can't be read so expects notInteger, as 2147483648 does, being one
    // above the largest int. Leading blanks are accepted, while a trailing one is an error.
    const struct
    {
        const char *name;
        PortCase c;
    } rows[] = {
        { "decimal", { PortForm::Plain, {}, {} } },
        { "leading blanks", { PortForm::Spaced, {}, {} } },
        { "plus sign", { PortForm::Signed, {}, {} } },
        { "hex after $", { PortForm::Hex, QStringLiteral("$"), {} } },
        { "hex after 0x", { PortForm::Hex, QStringLiteral("0x"), {} } },
        { "hex after X", { PortForm::Hex, QStringLiteral("X"), {} } },
        { "the highest port", { PortForm::Highest, QStringLiteral("65535"), {} } },
        { "the highest port in hex", { PortForm::Highest, QStringLiteral("$FFFF"), {} } },
        { "zero", { PortForm::Text, QStringLiteral("0"), notPort } },
        { "one above the highest", { PortForm::Text, QStringLiteral("65536"), notPort } },
        { "five digits, too high", { PortForm::Text, QStringLiteral("99999"), notPort } },
        { "negative", { PortForm::Text, QStringLiteral("-5"), notPort } },
        { "a port plus 16 bits", { PortForm::Wrapped, {}, notPort } },
        { "a port less 16 bits", { PortForm::Negative, {}, notPort } },
        { "empty", { PortForm::Text, QString(), notInteger.arg(QString()) } },
        { "blanks",
            { PortForm::Text, QStringLiteral("  "), notInteger.arg(QStringLiteral("  ")) } },
        { "trailing blank",
            { PortForm::Text, QStringLiteral("7777 "), notInteger.arg(QStringLiteral("7777 ")) } },
        { "sign alone",
            { PortForm::Text, QStringLiteral("-"), notInteger.arg(QStringLiteral("-")) } },
        { "hex prefix alone",
            { PortForm::Text, QStringLiteral("0x"), notInteger.arg(QStringLiteral("0x")) } },
        { "32-bit overflow",
            { PortForm::Text, QStringLiteral("2147483648"),
                notInteger.arg(QStringLiteral("2147483648")) } },
        { "very long", { PortForm::Text, longDigits, notInteger.arg(longDigits) } },
        { "non-ASCII digits",
            { PortForm::Text, QStringLiteral("７７７７"),
                notInteger.arg(QStringLiteral("７７７７")) } },
        { "markup",
            { PortForm::Text, QStringLiteral("<b>1</b>"),
                notInteger.arg(QStringLiteral("<b>1</b>")) } },
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << int(row.c.form) << row.c.text << row.c.error;
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row.
class tst_BadInput : public FormTest
{
    Q_OBJECT

private Q_SLOTS:
    void hostPort_data() { addPortRows(); }
    void hostPort();
    void clientPort_data() { addPortRows(); }
    void clientPort();
    void clientAddress_data();
    void clientAddress();

private:
    void checkUsable();
};

// A failed check returns from this helper only, not from the calling test, so the tests call it as
// their last step.
void tst_BadInput::checkUsable()
{
    for (QWidget *w : { (QWidget *)form->ServerBtn, (QWidget *)form->ClientBtn,
             (QWidget *)form->HostEdit, (QWidget *)form->PortEdit, (QWidget *)form->NikEdit })
        QVERIFY(w->isEnabled());
    QCOMPARE(form->ServerBtn->text(), QStringLiteral("Создать сервер"));
    QCOMPARE(form->ClientBtn->text(), QStringLiteral("Подключиться"));
}

void tst_BadInput::hostPort()
{
    QFETCH(int, shape);
    QFETCH(QString, text);
    QFETCH(QString, error);
    // The Highest rows carry fixed text, so port 65535 itself has to be free on the machine. Text
    // rows ignore the port chosen here.
    const quint16 port = PortForm(shape) == PortForm::Highest ? 65535 : wire::freePort();
    const QString typed = portText({ PortForm(shape), text, error }, port);
    // Only the notPort rows still hold "%1" here. A Wrapped row on port 5000 ends up expecting
    // "'201608' is not a valid port number."
    error = error.arg(typed);
    form->PortEdit->setText(typed);
    form->ServerBtn->click();
    if (error.isEmpty()) {
        // Nothing waits here, so the click itself must have the server listening before it
        // returns.
        QVERIFY(errors.texts.isEmpty());
        QVERIFY(wire::tcpServer(*form).isActive());
        QCOMPARE(wire::tcpServer(*form).localPort(), port);
        form->ServerBtn->click();
    } else {
        // Comparing the whole list also catches a second message.
        QCOMPARE(errors.texts, QStringList { error });
        QVERIFY(!wire::tcpServer(*form).isActive());
    }
    checkUsable();
}

void tst_BadInput::clientPort()
{
    QFETCH(int, shape);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QTcpServer host;
    // Port 0 lets the system pick a free port. HostEdit isn't set in this test, so the text it
    // already holds must lead to the loopback address.
    QVERIFY(host.listen(QHostAddress::LocalHost, PortForm(shape) == PortForm::Highest ? 65535 : 0));
    const QString typed = portText({ PortForm(shape), text, error }, host.serverPort());
    error = error.arg(typed);
    form->PortEdit->setText(typed);
    form->ClientBtn->click();
    if (error.isEmpty()) {
        // The connection completes through the event loop, hence the retrying check. The error
        // branch doesn't wait: a bad port must be refused within the click.
        QTRY_VERIFY(form->Client->isConnected());
        QVERIFY(errors.texts.isEmpty());
        form->ClientBtn->click();
    } else {
        QCOMPARE(errors.texts, QStringList { error });
        QVERIFY(!form->Client->isBusy());
    }
    checkUsable();
}

// "::1" is a valid address but is expected to fail as a lookup error. A leading blank fails here,
// though the port field accepts it.
void tst_BadInput::clientAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("works");
    QTest::newRow("dotted") << "127.0.0.1" << true;
    QTest::newRow("short dotted form") << "127.1" << true;
    QTest::newRow("name") << "localhost" << true;
    QTest::newRow("leading blank") << " 127.0.0.1" << false;
    QTest::newRow("IPv6") << "::1" << false;
    QTest::newRow("very long") << QString(300, QLatin1Char('a')) << false;
    QTest::newRow("non-ASCII") << "хост.invalid" << false;
    QTest::newRow("markup") << "<b>x</b>" << false;
}

void tst_BadInput::clientAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, works);
    QTcpServer host;
    // The listener runs for the failing rows too, so a failure there comes from the address and
    // not from a dead port.
    QVERIFY(host.listen(QHostAddress::AnyIPv4, 0));
    form->PortEdit->setText(QString::number(host.serverPort()));
    form->HostEdit->setText(address);
    form->ClientBtn->click();
    if (works) {
        QTRY_VERIFY(form->Client->isConnected());
        QVERIFY(errors.texts.isEmpty());
    } else {
        // A failing name lookup can take long, so this waits up to 20 seconds rather than the
        // default 5.
        QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 20000);
        const QString &text = errors.texts.at(0);
        // Only the start and end are compared; the error details between them are left open.
        QVERIFY2(text.startsWith(QStringLiteral("Windows socket error: "))
                && text.endsWith(QStringLiteral("), on API 'ASync Lookup'")),
            qPrintable(text));
        QVERIFY(
            wire::isLogLine(wire::memoLines(*form).last(), QStringLiteral("]  Сервер не найден.")));
        QVERIFY(!form->Client->isBusy());
    }
    form->ClientBtn->click();
    checkUsable();
}

// Q_OBJECT is used in a .cpp, so the moc output has to be included below, after the class is
// defined.
QTEST_MAIN(tst_BadInput)
#include "tst_badinput.moc"
