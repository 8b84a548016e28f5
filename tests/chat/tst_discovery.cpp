// The datagrams by which a copy finds the chats on its networks: their bytes, what is
// refused, and that no answer is ever longer than the query it answers.
#include "chat/Cp1251.h"
#include "chat/Discovery.h"

#include <QTest>

using namespace Qt::StringLiterals;
namespace discovery = chat::discovery;

// Only bytesOnTheWire compares with bytes written out by hand. The tests that read back what was
// built would still pass if writer and reader changed together.
class tst_Discovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytesOnTheWire();
    void queryReadsBack();
    void notAQuery_data();
    void notAQuery();
    void answerReadsBack_data();
    void answerReadsBack();
    void answerNeverLongerThanQuery();
    void notAnAnswer_data();
    void notAnAnswer();
};

void tst_Discovery::bytesOnTheWire()
{
    // Copies of every version meet on the wire: these bytes stay as they are.
    QCOMPARE(discovery::query(0x01020304),
        "MCHF\x01\x01\x01\x02\x03\x04"_ba + QByteArray(discovery::QueryBytes - 10, '\0'));
    // Numbers go high byte first: after the token, 7777 is 1e 61, 3 is 00 03, and 04 is the length
    // of "Anna". The literal is split before the name because "\x04A" would be read as one longer
    // hex escape.
    QCOMPARE(discovery::answer(0xa1b2c3d4, 7777, 3, "Anna"_ba),
        "MCHF\x01\x02\xa1\xb2\xc3\xd4\x1e\x61\x00\x03\x04"
        "Anna"_ba);
}

void tst_Discovery::queryReadsBack()
{
    // The extremes of the range, with the top bit set in two of them, where a byte widened with
    // its sign would spoil the token. Token 0 must come back as a value, distinct from the empty
    // optional.
    for (const quint32 token : { 0u, 1u, 0x80000000u, 0xffffffffu }) {
        const QByteArray query = discovery::query(token);
        QCOMPARE(query.size(), discovery::QueryBytes);
        QCOMPARE(discovery::parseQuery(query), std::optional<quint32>(token));
    }
}

// The rows that copy the query change a single byte, so each is refused for that byte alone.
void tst_Discovery::notAQuery_data()
{
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray query = discovery::query(42);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a byte short") << query.chopped(1);
    // The extra byte is zero like the padding, so only the exact length tells it from a query.
    QTest::newRow("a byte long") << query + '\0';
    QTest::newRow("twice as long") << query + query;
    QTest::newRow("all zero") << QByteArray(discovery::QueryBytes, '\0');
    QByteArray magic = query;
    magic[0] = 'm';
    QTest::newRow("another magic") << magic;
    QByteArray version = query;
    version[4] = 2;
    QTest::newRow("another version") << version;
    QByteArray kind = query;
    kind[5] = 2;
    QTest::newRow("an answer's kind") << kind;
    QByteArray padded = query;
    padded[discovery::QueryBytes - 1] = 1;
    QTest::newRow("padding not zero") << padded;
    QTest::newRow("an answer") << discovery::answer(42, 7777, 1, "Anna"_ba);
    QTest::newRow("a chat text") << "0[12:00:00]  Анна:  привет"_ba;
}

void tst_Discovery::notAQuery()
{
    QFETCH(QByteArray, datagram);
    QCOMPARE(discovery::parseQuery(datagram), std::nullopt);
}

// "carried" is the nickname as the answer holds it. One over the limit loses its end to the cut
// mark and comes out at exactly MaxNicknameBytes.
void tst_Discovery::answerReadsBack_data()
{
    QTest::addColumn<QByteArray>("nickname");
    QTest::addColumn<QByteArray>("carried");
    const QByteArray longest(discovery::MaxNicknameBytes, 'n');
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("Cyrillic, a byte each")
        << chat::toWire(u"Ананим"_s) << chat::toWire(u"Ананим"_s);
    QTest::newRow("the longest that fits") << longest << longest;
    QTest::newRow("a byte too long") << longest + 'x' << longest.chopped(1) + discovery::CutMark;
    QTest::newRow("the longest a host keeps")
        << QByteArray(1024, 'k') << QByteArray(discovery::MaxNicknameBytes - 1, 'k') + '\x85';
    // The _ba literal knows its own length, so the zero inside doesn't end it and all four bytes
    // are tested.
    QTest::newRow("a zero byte and a separator stay bytes") << "a\0b\x98"_ba
                                                            << "a\0b\x98"_ba;
}

void tst_Discovery::answerReadsBack()
{
    QFETCH(QByteArray, nickname);
    QFETCH(QByteArray, carried);
    // 65535 is the highest port, and 256 doesn't fit in one byte, so a number cut to its low byte
    // would show.
    const QByteArray answer = discovery::answer(0xfeedf00d, 65535, 256, nickname);
    QCOMPARE(answer.size(), discovery::AnswerHeadBytes + carried.size());
    const std::optional<discovery::Answer> read = discovery::parseAnswer(answer, 0xfeedf00d);
    QVERIFY(read);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(*read, (discovery::Answer { 0xfeedf00d, 65535, 256, carried }));
}

void tst_Discovery::answerNeverLongerThanQuery()
{
    // Runs from no nickname to well past the cut, so lengths on both sides of it are covered.
    for (qsizetype length = 0; length <= 1024; ++length)
        QVERIFY(
            discovery::answer(1, 1, 1, QByteArray(length, 'x')).size() <= discovery::QueryBytes);
}

void tst_Discovery::notAnAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // Its token, 7, is the one notAnAnswer searches with, so the rows derived from it aren't
    // refused for their token.
    const QByteArray answer = discovery::answer(7, 7777, 2, "Anna"_ba);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another search's") << discovery::answer(8, 7777, 2, "Anna"_ba);
    QTest::newRow("a query") << discovery::query(7);
    // The length byte still says 4, while three bytes of the name follow here and five in the next
    // row.
    QTest::newRow("cut short") << answer.chopped(1);
    QTest::newRow("a byte past its nickname") << answer + 'x';
    QTest::newRow("only the head") << answer.left(discovery::AnswerHeadBytes - 1);
    QTest::newRow("port 0") << discovery::answer(7, 0, 2, "Anna"_ba);
    QByteArray version = answer;
    version[4] = 2;
    QTest::newRow("another version") << version;
    // Longer than any query: no copy of this program sends it.
    QByteArray huge = discovery::answer(7, 7777, 2, {});
    // The last byte of the head is the nickname's length. It agrees with the 255 bytes appended,
    // so the total size is what gets this one refused.
    huge[discovery::AnswerHeadBytes - 1] = char(255);
    huge.append(255, 'x');
    QTest::newRow("longer than a query") << huge;
}

void tst_Discovery::notAnAnswer()
{
    QFETCH(QByteArray, datagram);
    QCOMPARE(discovery::parseAnswer(datagram, 7), std::nullopt);
}

QTEST_MAIN(tst_Discovery)
#include "tst_discovery.moc"
