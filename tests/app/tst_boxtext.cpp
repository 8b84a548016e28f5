/*
 * Checks which messages ErrorReporter::boxText() ends with a full stop: each row pairs a message
 * with the text expected in the box, and an empty message stays empty.
 */
#include "app/ErrorReporter.h"

#include <QTest>

class tst_BoxText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxText_data();
    void boxText();
};

void tst_BoxText::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    auto row = [](const char *name, const char16_t *message, const char16_t *shown) {
        QTest::newRow(name) << QString::fromUtf16(message) << QString::fromUtf16(shown);
    };
    row("latin letter", u"Connection refused", u"Connection refused.");
    row("digit", u"Error 10061", u"Error 10061.");
    row("cyrillic letter", u"Сервер не найден", u"Сервер не найден.");
    row("ends in a closing bracket", u"Port (80)", u"Port (80)");
    // In character order "/" comes directly after ".", and here a stop is added. The closing
    // bracket, quote, minus, blank and exclamation mark all come before "." and get none.
    row("slash is above the stop", u"a/", u"a/.");
    row("ends in a quote", u"Unknown host 'x'", u"Unknown host 'x'");
    row("ends in a stop", u"Done.", u"Done.");
    row("ends in an exclamation mark", u"Stop!", u"Stop!");
    row("ends in a minus", u"a -", u"a -");
    row("ends in a blank", u"text ", u"text ");
    row("empty", u"", u"");
}

void tst_BoxText::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReporter::boxText(message), shown);
}

QTEST_APPLESS_MAIN(tst_BoxText)
#include "tst_boxtext.moc"
