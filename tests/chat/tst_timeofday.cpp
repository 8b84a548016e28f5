/*
 * Checks that a time of day is written with its seconds in the manner of a locale: hour width,
 * separator, and the half-day mark with its place. Each row pairs a locale and a time with the
 * exact text, and format() builds a new TimeOfDay for the row. The expected texts rest on the
 * locale data that Qt carries.
 */
#include "chat/TimeOfDay.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_TimeOfDay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
};

void tst_TimeOfDay::format_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");

    const QLocale c = QLocale::c();
    const QLocale ru(u"ru_RU"_s);
    const QLocale us(u"en_US"_s);
    const QLocale ko(u"ko_KR"_s);
    const QLocale fi(u"fi_FI"_s);
    const QLocale bg(u"bg_BG"_s); // "H:mm 'ч'.": a quoted literal after the minutes
    const QLocale frCa(u"fr_CA"_s); // "HH 'h' mm": a unit word, not a separator
    const QLocale dz(u"dz_BT"_s); // a unit word in the locale's own script

    // The hour is padded to two digits here, while the Finnish row writes the same hour as 9.
    QTest::newRow("C") << c << QTime(9, 5, 7) << u"09:05:07"_s;
    QTest::newRow("ru morning") << ru << QTime(9, 5, 7) << u"09:05:07"_s;
    QTest::newRow("ru evening") << ru << QTime(23, 59, 59) << u"23:59:59"_s;
    QTest::newRow("ru midnight") << ru << QTime(0, 0, 0) << u"00:00:00"_s;
    QTest::newRow("en afternoon") << us << QTime(13, 5, 9) << u"1:05:09 PM"_s;
    // A twelve-hour clock has no hour 0: midnight and noon both read 12 and differ only in the
    // mark.
    QTest::newRow("en midnight") << us << QTime(0, 0, 0) << u"12:00:00 AM"_s;
    QTest::newRow("en noon") << us << QTime(12, 0, 0) << u"12:00:00 PM"_s;
    QTest::newRow("en before noon") << us << QTime(11, 59, 59) << u"11:59:59 AM"_s;
    QTest::newRow("ko mark first") << ko << QTime(13, 5, 9) << u"오후 1:05:09"_s;
    QTest::newRow("ko morning") << ko << QTime(9, 30, 0) << u"오전 9:30:00"_s;
    QTest::newRow("fi separator") << fi << QTime(9, 5, 7) << u"9.05.07"_s;
    QTest::newRow("fi evening") << fi << QTime(21, 45, 3) << u"21.45.03"_s;
    // The quoted word is dropped and the seconds follow a plain colon; the hour keeps the single
    // digit of "H".
    QTest::newRow("bg quoted literal") << bg << QTime(9, 5, 7) << u"9:05:07"_s;
    QTest::newRow("fr_CA unit word") << frCa << QTime(15, 4, 5) << u"15:04:05"_s;
    QTest::newRow("fr_CA morning") << frCa << QTime(9, 5, 7) << u"09:05:07"_s;
    // The unit word gives way to colons, but the half-day mark is text of the locale too and must
    // stay.
    QTest::newRow("dz unit word") << dz << QTime(13, 5, 9) << u"1:05:09 ཕྱི་ཆ་"_s;
}

void tst_TimeOfDay::format()
{
    QFETCH(QLocale, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(chat::TimeOfDay(locale).format(time), text);
}

QTEST_APPLESS_MAIN(tst_TimeOfDay)
#include "tst_timeofday.moc"
