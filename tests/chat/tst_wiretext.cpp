/*
 * Checks the text layer of the chat by plain calls, with no connection and no event loop:
 * conversion between QString and the one-byte code page, the layout of chat and log lines, the
 * user list, and the split of a received text into kind and payload. Where a test has a _data
 * function, Qt runs the test once for each row that function adds. The line and user list tests
 * use toWire or fromWire for their Cyrillic, so a broken conversion makes them fail too. No test
 * leaves state for another.
 */
#include "chat/Cp1251.h"
#include "chat/LogLine.h"
#include "chat/Protocol.h"

#include <QStringDecoder>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_WireText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toWire_data();
    void toWire();
    void fromWire_data();
    void fromWire();
    void everyByteRoundTrips();
    void matchesQtsDecoder();

    void lines();

    void appendUserName();
    void scanUserList_data();
    void scanUserList();

    void parseText_data();
    void parseText();
};

void tst_WireText::toWire_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ascii") << u"Hi there!"_s << "Hi there!"_ba;
    QTest::newRow("cyrillic") << u"Ананим"_s << "\xc0\xed\xe0\xed\xe8\xec"_ba;
    QTest::newRow("yo and numero") << u"Ёё№"_s << "\xa8\xb8\xb9"_ba;
    QTest::newRow("euro is in the code page") << u"€"_s << "\x88"_ba;
    QTest::newRow("check mark is not") << u"a✓b"_s << "a?b"_ba;
    QTest::newRow("emoji is one question mark") << u"a😀b"_s << "a?b"_ba;
    // U+001A is the control character SUBSTITUTE, which converters can put where a character is
    // missing. A typed one has to stay as it is, even between missing characters, so the two cases
    // must be told apart.
    QTest::newRow("real U+001A stays") << u"a\x1a"_s << "a\x1a"_ba;
    QTest::newRow("U+001A between missing ones") << u"✓\x1a✓"_s << "?\x1a?"_ba;
    QTest::newRow("U+001A after an emoji") << u"😀\x1a😀Б"_s << "?\x1a?\xc1"_ba;
    QTest::newRow("the name separator typed") << u"A\u0098B"_s << "A?B"_ba;
    QTest::newRow("lone high surrogate at the end") << u"x"_s + QChar(0xD800) << "x?"_ba;
    QTest::newRow("lone low surrogate") << QChar(0xDC00) + u"\x1a"_s << "?\x1a"_ba;
    QTest::newRow("lone surrogate after an emoji") << u"😀\x1a"_s + QChar(0xD83D) << "?\x1a?"_ba;

    QString longText;
    QByteArray longBytes;
    // Each round adds 19 UTF-16 units and 18 bytes, as the emoji's pair becomes one question mark:
    // 38000 units must give 36000 bytes.
    for (int i = 0; i < 2000; ++i) {
        longText += u"Привет, ✓ мир 😀\x1a! "_s;
        longBytes += "\xcf\xf0\xe8\xe2\xe5\xf2, ? \xec\xe8\xf0 ?\x1a! "_ba;
    }
    QTest::newRow("long mixed text") << longText << longBytes;
}

void tst_WireText::toWire()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(chat::toWire(text), bytes);
}

void tst_WireText::fromWire_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("cyrillic") << "\xc0\xed\xe0\xed\xe8\xec"_ba << u"Ананим"_s;
    QTest::newRow("euro") << "\x88"_ba << u"€"_s;
    QTest::newRow("name separator") << "A\x98"_ba << u"A\u0098"_s;
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_WireText::fromWire()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(chat::fromWire(bytes), text);
}

void tst_WireText::everyByteRoundTrips()
{
    // Every byte but the name separator, which no text of the code page uses: typed, it
    // goes out as "?" and cannot split a name.
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, char(b));
        const QString decoded = chat::fromWire(one);
        QCOMPARE(decoded.size(), 1);
        QVERIFY2(decoded.at(0) != QChar::ReplacementCharacter, one.toHex().constData());
        QCOMPARE(chat::toWire(decoded), b == 0x98 ? QByteArray("?") : one);
        all += one;
    }
    // The same bytes in one run, the zero byte first: a conversion that stopped at a zero, or let
    // one byte affect the next, would pass the loop and fail here.
    QCOMPARE(chat::toWire(chat::fromWire(all)), QByteArray(all).replace('\x98', '?'));
}

void tst_WireText::matchesQtsDecoder()
{
    // The code page is the one Qt's decoder reads. Qt has decoders by name only with ICU,
    // which the static Qt for Windows leaves out.
    QStringDecoder reference("windows-1251");
    if (!reference.isValid())
        QSKIP("this Qt has no decoder for windows-1251 (it is built without ICU)");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    QCOMPARE(chat::fromWire(all), reference.decode(all));
}

void tst_WireText::lines()
{
    QCOMPARE(chat::chatLine("09:05:07"_ba, chat::toWire(u"Ананим"_s), chat::toWire(u"Привет"_s)),
        "[09:05:07]  \xc0\xed\xe0\xed\xe8\xec:  \xcf\xf0\xe8\xe2\xe5\xf2"_ba);
    // An empty text still leaves the colon and both spaces after the name, and the time is put in
    // as given.
    QCOMPARE(chat::chatLine("1:05:09 PM"_ba, "B"_ba, QByteArray()), "[1:05:09 PM]  B:  "_ba);
    QCOMPARE(
        chat::logLine(u"09:05:07"_s, chat::event::ServerCreated), u"[09:05:07]  Сервер создан."_s);
}

void tst_WireText::appendUserName()
{
    // The list begins with its kind, and each call adds the name and then the separator 0x98. An
    // empty name therefore leaves two separators side by side, which scanUserList reads as an
    // entry without a name.
    QByteArray list(1, chat::kindChar(chat::mkUserList));
    chat::appendUserName(list, "A"_ba);
    chat::appendUserName(list, QByteArray());
    chat::appendUserName(list, chat::toWire(u"Ананим"_s));
    QCOMPARE(list, "2A\x98\x98\xc0\xed\xe0\xed\xe8\xec\x98"_ba);
}

void tst_WireText::scanUserList_data()
{
    // Expected items as "name:image".
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("items");

    // The literals are split after \x98 because a hex escape takes in every hex digit that
    // follows: "\x98B" would be one escape, 0x98B. The first name gets image 1, the others 0.
    QTest::newRow("host and two clients") << "2A\x98"
                                             "B\x98"
                                             "C\x98"_ba
                                          << QStringList { u"A:1"_s, u"B:0"_s, u"C:0"_s };
    QTest::newRow("host alone") << "2A\x98"_ba << QStringList { u"A:1"_s };
    QTest::newRow("kind alone") << "2"_ba << QStringList();
    QTest::newRow("two separators in a row") << "2A\x98\x98"
                                                "C\x98"_ba
                                             << QStringList { u"A:1"_s, u":0"_s, u"C:0"_s };
    QTest::newRow("empty host name") << "2\x98"
                                        "B\x98"_ba
                                     << QStringList { u":1"_s, u"B:0"_s };
    // An item ends at its separator, so "tail", which has none after it, is dropped. By the same
    // rule "2A" below gives no items.
    QTest::newRow("text after the last separator") << "2A\x98"
                                                      "B\x98tail"_ba
                                                   << QStringList { u"A:1"_s, u"B:0"_s };
    QTest::newRow("no separator at all") << "2A"_ba << QStringList();
    QTest::newRow("cyrillic name")
        << "2\xc0\xed\xe0\xed\xe8\xec\x98"_ba << QStringList { u"Ананим:1"_s };
}

void tst_WireText::scanUserList()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, items);

    QStringList found;
    for (const chat::UserListItem &item : chat::scanUserList(text))
        found.append(chat::fromWire(item.name) + u':' + QString::number(item.image));
    QCOMPARE(found, items);
}

void tst_WireText::parseText_data()
{
    // An empty error means the text is taken apart into kind and payload.
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    QTest::newRow("chat line") << "0[12:00:00]  A:  hi"_ba << 0 << "[12:00:00]  A:  hi"_ba
                               << QString();
    QTest::newRow("nick request") << "1"_ba << 1 << QByteArray() << QString();
    QTest::newRow("user list") << "2A\x98"_ba << 2 << "A\x98"_ba << QString();
    // A digit that is no known kind still parses; what to do with it is left to the caller.
    QTest::newRow("digit of no kind") << "9x"_ba << 9 << "x"_ba << QString();
    QTest::newRow("cut at the zero byte") << "0Hi\0junk\0more"_ba << 0 << "Hi"_ba << QString();
    QTest::newRow("letter") << "Abc"_ba << 0 << QByteArray()
                            << u"'A' is not a valid integer value"_s;
    QTest::newRow("blank") << " 1"_ba << 0 << QByteArray() << u"' ' is not a valid integer value"_s;
    QTest::newRow("minus") << "-1"_ba << 0 << QByteArray() << u"'-' is not a valid integer value"_s;
    QTest::newRow("cyrillic letter")
        << "\xc0\x31"_ba << 0 << QByteArray() << u"'А' is not a valid integer value"_s;
    // Split, because "\00" would be read as one octal escape and the digit 0 would be lost.
    QTest::newRow("zero byte first") << "\0"
                                        "0Hi"_ba
                                     << 0 << QByteArray() << u"'' is not a valid integer value"_s;
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray()
                           << u"'' is not a valid integer value"_s;
}

void tst_WireText::parseText()
{
    QFETCH(QByteArray, received);
    QFETCH(int, kind);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);

    const QByteArray text = chat::workingCopy(received);
    const std::optional<chat::Message> message = chat::parseText(text);
    if (error.isEmpty()) {
        QVERIFY(message);
        QCOMPARE(message->kind, kind);
        QCOMPARE(message->payload, payload);
        return;
    }
    // The description may be built even when the check passes, so it must not read kind from an
    // empty message.
    QVERIFY2(!message, qPrintable(u"parsed as kind %1"_s.arg(message ? message->kind : -1)));
    QCOMPARE(chat::kindError(text), error);
}

QTEST_APPLESS_MAIN(tst_WireText)
#include "tst_wiretext.moc"
