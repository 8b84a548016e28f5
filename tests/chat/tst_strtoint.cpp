/*
 * Checks how text becomes a signed 32-bit integer: which spellings are accepted, with what value,
 * and what message a refused one gets. Two helpers fill the table, so a row holds either a value
 * or an error, and convert() chooses its checks by whether the error is empty. The refusal and its
 * message come from separate calls on the same text: strToInt returns an empty optional,
 * notAnInteger builds the words.
 */
#include "chat/StrToInt.h"

#include <QTest>

class tst_StrToInt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convert_data();
    void convert();
};

void tst_StrToInt::convert_data()
{
    // An empty error means the text is accepted with the given value.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");

    auto accepts = [](const char *name, const char16_t *text, qint32 value) {
        QTest::newRow(name) << QString::fromUtf16(text) << int(value) << QString();
    };
    // The 0 only fills the value column; convert() does not compare it when an error is expected.
    auto refuses = [](const char *name, const char16_t *text) {
        const QString t = QString::fromUtf16(text);
        QTest::newRow(name) << t << 0
                            << u'\'' + t + QStringLiteral("' is not a valid integer value");
    };

    accepts("decimal", u"1234", 1234);
    accepts("zero", u"0", 0);
    accepts("leading blanks", u"   42", 42);
    accepts("minus", u"-17", -17);
    accepts("plus", u"+17", 17);
    accepts("blanks then sign", u"  -5", -5);
    accepts("leading zeros", u"0000000000000000000000123", 123);
    accepts("int max", u"2147483647", 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int and the minus would be
    // applied only after the literal is read.
    accepts("int min", u"-2147483648", -2147483647 - 1);
    accepts("dollar", u"$10", 16);
    accepts("x", u"x10", 16);
    accepts("X", u"X1f", 31);
    accepts("0x", u"0x10", 16);
    accepts("0X", u"0XaBc", 0xABC);
    accepts("minus dollar", u"-$10", -16);
    accepts("plus 0x", u"+0x10", 16);
    accepts("blanks minus 0x", u" -0x7FFFFFFF", -2147483647);
    // Hex digits give the 32-bit pattern, not a magnitude: all ones is -1, and the sign bit alone
    // is the smallest integer.
    accepts("hex all ones", u"$FFFFFFFF", -1);
    accepts("hex sign bit", u"$80000000", -2147483647 - 1);
    accepts("hex max positive", u"$7FFFFFFF", 2147483647);
    // The minus negates the pattern's signed value, so -(-1) is 1. The smallest integer has no
    // positive partner in 32 bits and stays itself.
    accepts("minus hex all ones", u"-$FFFFFFFF", 1);
    accepts("minus hex sign bit", u"-$80000000", -2147483647 - 1);
    accepts("hex leading zeros", u"$000000000000FFFFFFFF", -1);

    refuses("empty", u"");
    refuses("blanks only", u"   ");
    refuses("lone minus", u"-");
    refuses("lone plus", u"+");
    refuses("lone dollar", u"$");
    refuses("lone 0x", u"0x");
    refuses("minus 0x", u"-0x");
    // Blanks are skipped only in front of the sign or digits, and a tab is not one of them.
    refuses("trailing blank", u"12 ");
    refuses("embedded blank", u"1 2");
    refuses("blank after sign", u"- 1");
    refuses("two signs", u"+-1");
    refuses("sign after prefix", u"$-1");
    refuses("double prefix", u"0x$1");
    refuses("leading tab", u"\t1");
    refuses("letter", u"12a");
    refuses("hex digit in decimal", u"1F");
    refuses("non-hex digit", u"$1G");
    refuses("decimal point", u"1.0");
    // Decimal does not wrap as hex does: 2147483648 is refused although $80000000, the same bits,
    // is accepted.
    refuses("int max + 1", u"2147483648");
    refuses("int min - 1", u"-2147483649");
    refuses("very long decimal", u"99999999999999999999999999999999999999999");
    refuses("hex 33 bits", u"$100000000");
    refuses("minus hex 33 bits", u"-$100000000");
    refuses("very long hex", u"$FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    // Unicode counts these as digits too, so a test such as QChar::isDigit would let them in.
    refuses("arabic-indic digits", u"\u0661\u0662");
    refuses("fullwidth digit", u"\uFF11");
    refuses("cyrillic", u"\u0447\u0438\u0441\u043B\u043E");
}

void tst_StrToInt::convert()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, error);

    const std::optional<qint32> result = chat::strToInt(text);
    if (error.isEmpty()) {
        QCOMPARE(result, std::optional<qint32>(value));
        return;
    }
    // value_or keeps the message well defined when there is no value.
    QVERIFY2(!result, qPrintable(QStringLiteral("accepted as %1").arg(result.value_or(0))));
    QCOMPARE(chat::notAnInteger(text), error);
}

QTEST_APPLESS_MAIN(tst_StrToInt)
#include "tst_strtoint.moc"
