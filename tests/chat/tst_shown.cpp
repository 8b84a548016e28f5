// How texts from the network read on screen, and how typed text goes out.
#include "chat/Cp1251.h"
#include "chat/ScreenText.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_Shown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each function ending in _data fills the rows for the test of the same name, which QTest runs
    // once per row.
    void oneLineOnScreen_data();
    void oneLineOnScreen();
    void longTextsAreCut();
    void typedLineBreaksBecomeSpaces_data();
    void typedLineBreaksBecomeSpaces();
};

void tst_Shown::oneLineOnScreen_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("shown");
    // toWire comes first because shownText takes bytes of the code page. CR LF turns into one
    // mark, so what follows it cannot start a line of its own and pass for an event.
    QTest::newRow("a forged event after CR LF") << chat::toWire(
        u"hi\r\n[12:00:01]  Сервер закрыт."_s) << u"hi↵[12:00:01]  Сервер закрыт."_s;
    QTest::newRow("LF alone") << "a\nb"_ba << u"a↵b"_s;
    QTest::newRow("CR alone") << "a\rb"_ba << u"a↵b"_s;
    // A run of CR and LF in any mix is one break: the four characters "\n\n\r\n" give a single
    // mark.
    QTest::newRow("blank lines are one mark") << "a\n\n\r\nb"_ba << u"a↵b"_s;
    QTest::newRow("vertical tab and form feed") << "a\vb\fc"_ba << u"a↵b↵c"_s;
    QTest::newRow("a break at the end") << "a\n"_ba << u"a↵"_s;
    QTest::newRow("markup stays text") << "<b>x</b>"_ba << u"<b>x</b>"_s;
}

void tst_Shown::oneLineOnScreen()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);
    QCOMPARE(chat::shownText(wire), shown);
}

void tst_Shown::longTextsAreCut()
{
    const QByteArray line(100000, 'x');
    const QString shown = chat::shownText(line);
    // The note gives the full length received, 100000, not the number of bytes left out. The limit
    // itself still fits: a text of exactly MaxShownLine characters comes back whole, without a
    // note.
    QVERIFY(shown.startsWith(QString(chat::MaxShownLine, u'x') + u" … [обрезано: 100000 байт]"_s));
    QCOMPARE(
        chat::shownText(QByteArray(chat::MaxShownLine, 'y')), QString(chat::MaxShownLine, u'y'));
    // Names have a limit of their own. The second entry shows that a short name and its image
    // number pass unchanged.
    const QList<chat::UserEntry> users
        = chat::shownUsers({ { QByteArray(5000, 'n'), 1 }, { "b"_ba, 0 } });
    QCOMPARE(users.at(0).name.left(chat::MaxShownName), QString(chat::MaxShownName, u'n'));
    QVERIFY(users.at(0).name.endsWith(u"[обрезано: 5000 байт]"_s));
    QCOMPARE(users.at(1), (chat::UserEntry { u"b"_s, 0 }));
}

void tst_Shown::typedLineBreaksBecomeSpaces_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    // CR LF counts as one break and gives one space, not two.
    QTest::newRow("a pasted line") << u"one\r\ntwo\nthree"_s << u"one two three"_s;
    QTest::newRow("unicode separators") << u"a\u2028b\u2029c"_s << u"a b c"_s;
    QTest::newRow("nothing to do") << u"just text"_s << u"just text"_s;
}

void tst_Shown::typedLineBreaksBecomeSpaces()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(chat::oneLine(typed), sent);
}

QTEST_APPLESS_MAIN(tst_Shown)
#include "tst_shown.moc"
