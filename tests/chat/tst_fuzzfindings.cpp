// Inputs the fuzzers (fuzz/) found to break a promise of the program, kept as tests.
#include "chat/Cp1251.h"

#include <QTest>

class tst_FuzzFindings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void characterOutsideTheCodePageIsSentAsQuestionMark_data();
    void characterOutsideTheCodePageIsSentAsQuestionMark();
};

void tst_FuzzFindings::characterOutsideTheCodePageIsSentAsQuestionMark_data()
{
    // Characters that Unicode marks as ignorable are no exception to the rule.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("U+206B alone (fuzz_cp1251)") << QStringLiteral("\u206B") << QByteArray("?");
    QTest::newRow("zero width space between letters")
        << QStringLiteral("a\u200Bb") << QByteArray("a?b");
    QTest::newRow("byte order mark before text") << QStringLiteral("\uFEFFok") << QByteArray("?ok");
    QTest::newRow("combining grapheme joiner") << QStringLiteral("\u034F") << QByteArray("?");
    QTest::newRow("before a real U+001A") << QStringLiteral("\u200B\u001A") << QByteArray("?\x1A");
    QTest::newRow("with a character beyond the BMP")
        << QString::fromUtf16(u"x\u200By\U0001F600\u001A") << QByteArray("x?y?\x1A");
}

void tst_FuzzFindings::characterOutsideTheCodePageIsSentAsQuestionMark()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(chat::toWire(text), wire);
}

QTEST_APPLESS_MAIN(tst_FuzzFindings)
#include "tst_fuzzfindings.moc"
