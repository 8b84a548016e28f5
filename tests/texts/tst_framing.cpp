// How one connection's bytes become texts (BurstReader), and how its texts are spaced
// (TextPacer), with the times given by the test: no socket, no wait.
#include "texts/BurstReader.h"
#include "texts/TextPacer.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr qint64 Ms = 1'000'000;

// As the chat's texts: each begins with a digit.
bool beginsWithDigit(char first)
{
    return first >= '0' && first <= '9';
}

// A script of arrivals: "<ms>:<bytes>" writes, "<ms>:end" the peer's close, "<ms>:take"
// takes the complete texts, which are kept as "[a|b]"; "<ms>:quiet<n>" makes the link's
// longer quiet n ms, "<ms>:loss" tells of a loss then. Pieces stamped alike are one read.
// The network's segments are `segment` bytes (0: unknown).
QStringList readBursts(const QString &script, qsizetype maxText, qsizetype segment = 0)
{
    texts::BurstReader reader({ .quiet = 2ms,
        .maxTextBytes = maxText,
        .canBeginText = &beginsWithDigit,
        .segmentQuiet = 20ms });
    reader.setSegmentBytes(segment);
    QStringList taken;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype colon = step.indexOf(u':');
        const qint64 at = step.left(colon).toLongLong() * Ms;
        const QString what = step.mid(colon + 1);
        if (what == QLatin1String("end")) {
            reader.end();
        } else if (what.startsWith(QLatin1String("quiet"))) {
            reader.setSegmentQuiet(what.mid(5).toLongLong() * Ms);
        } else if (what == QLatin1String("loss")) {
            reader.lossSeen(at);
        } else if (what == QLatin1String("take")) {
            reader.settle(at);
            taken << u'[' + QString::fromLatin1(reader.takeTexts().join('|')) + u']';
        } else {
            const QByteArray bytes = what.toLatin1();
            reader.arrive(bytes.constData(), bytes.size(), at);
        }
    }
    return taken;
}

} // namespace

class tst_Framing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bursts_data();
    void bursts();
    void waitingBytesCountCompleteTexts();
    void pacing_data();
    void pacing();
    void turnsKeepTheirBeat_data();
    void turnsKeepTheirBeat();
    void droppedTextsAreTheUnsentOnes();
    void fewTextsGetTheLongGapManyTheShort();
    void aReplyGoesAtTheNextTurnLatestOnly();
};

void tst_Framing::bursts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<int>("maxText");
    QTest::addColumn<int>("segment");
    // The quiet time is 2 ms here, 20 ms after a full segment.
    QTest::newRow("pieces close together are one text")
        << "0:ab 1:cd 2:ef 10:take" << QStringList { "[abcdef]" } << 1024 << 0;
    QTest::newRow("a pause ends a text")
        << "0:0a 1:b 5:1c 20:take" << QStringList { "[0ab|1c]" } << 1024 << 0;
    QTest::newRow("after a pause, what cannot begin a text is still this one")
        << "0:0a 5:bc 20:take" << QStringList { "[0abc]" } << 1024 << 0;
    QTest::newRow("a text under way is not taken")
        << "0:ab 1:take 10:take" << QStringList { "[]", "[ab]" } << 1024 << 0;
    QTest::newRow("a text ends only after the whole quiet time")
        << "0:ab 1:take 2:take" << QStringList { "[]", "[ab]" } << 1024 << 0;
    QTest::newRow("the peer's close ends the text at once")
        << "0:ab 0:end 0:take" << QStringList { "[ab]" } << 1024 << 0;
    QTest::newRow("taken texts are gone")
        << "0:ab 5:take 10:1d 20:take" << QStringList { "[ab]", "[1d]" } << 1024 << 0;
    QTest::newRow("the longest text ends there and the rest goes on")
        << "0:abcdefghij 1:kl 10:take" << QStringList { "[abcd|efgh|ijkl]" } << 4 << 0;
    QTest::newRow("a burst that ends on a full segment waits the longer quiet")
        << "0:0abc 3:take 21:take" << QStringList { "[]", "[0abc]" } << 1024 << 4;
    QTest::newRow("what comes within the longer quiet is still this one")
        << "0:0abc 1:defg 10:1hij 11:k 14:take" << QStringList { "[0abcdefg1hijk]" } << 1024 << 4;
    QTest::newRow("a read of whole segments after a short one waits too")
        << "0:0ab 1:cdef 4:take 21:take" << QStringList { "[]", "[0abcdef]" } << 1024 << 4;
    QTest::newRow("a short last piece ends it after the quiet time")
        << "0:0abc 0:defg 1:hi 3:take" << QStringList { "[0abcdefghi]" } << 1024 << 4;
    QTest::newRow("short texts still end within the quiet time")
        << "0:0a 2:take 3:1bc 5:take" << QStringList { "[0a]", "[1bc]" } << 1024 << 4;
    QTest::newRow("segments unknown: the quiet time for every text")
        << "0:0abc 2:take" << QStringList { "[0abc]" } << 1024 << 0;
    QTest::newRow("a slower link's longer quiet keeps what comes within it")
        << "0:quiet60 0:0abc 50:1de 120:take" << QStringList { "[0abc1de]" } << 1024 << 4;
    QTest::newRow("and ends the text once it is over")
        << "0:quiet60 0:0abc 61:1de 130:take" << QStringList { "[0abc|1de]" } << 1024 << 4;
    QTest::newRow("the link's quiet is never shorter than the framing's")
        << "0:quiet5 0:0abc 10:1de 40:take" << QStringList { "[0abc1de]" } << 1024 << 4;
    QTest::newRow("the link's quiet leaves short texts alone")
        << "0:quiet60 0:0a 3:1bc 70:take" << QStringList { "[0a|1bc]" } << 1024 << 4;
    QTest::newRow("a loss while a text comes: its short piece waits the longer quiet")
        << "0:0abcd 1:ef 2:loss 10:gh 40:take" << QStringList { "[0abcdefgh]" } << 1024 << 4;
    QTest::newRow("a loss told once the text has ended does not reach back")
        << "0:0ab 5:loss 6:1cd 30:take" << QStringList { "[0ab|1cd]" } << 1024 << 4;
    QTest::newRow("the text after a broken one ends by the quiet time again")
        << "0:0abcd 1:ef 2:loss 10:gh 40:1ij 45:take" << QStringList { "[0abcdefgh|1ij]" } << 1024
        << 4;
}

void tst_Framing::bursts()
{
    QFETCH(QString, script);
    QFETCH(QStringList, taken);
    QFETCH(int, maxText);
    QFETCH(int, segment);
    QCOMPARE(readBursts(script, maxText, segment), taken);
}

void tst_Framing::waitingBytesCountCompleteTexts()
{
    texts::BurstReader reader(
        { .quiet = 2ms, .maxTextBytes = 1024, .canBeginText = &beginsWithDigit });
    reader.arrive("abc", 3, 0);
    QCOMPARE(reader.waitingBytes(), 0);
    QVERIFY(reader.isReceiving());
    QCOMPARE(reader.burstEndsAtNs(), 2 * Ms);
    reader.arrive("2e", 2, 5 * Ms);
    QCOMPARE(reader.waitingBytes(), 3);
    QCOMPARE(reader.completedCount(), 1);
    reader.takeTexts();
    QCOMPARE(reader.waitingBytes(), 0);
}

void tst_Framing::pacing_data()
{
    // Texts "a".."e" are pushed at 0 ms; the gap is 3 ms; each row takes at the given
    // times and expects what each take gives ("-" for nothing).
    QTest::addColumn<QList<int>>("takesAt");
    QTest::addColumn<QStringList>("given");
    QTest::newRow("the first at once, the others a gap apart") << QList<int> { 0, 1, 3, 3, 6, 9, 12,
        15 } << QStringList { "a", "-", "b", "-", "c", "d", "e", "-" };
    QTest::newRow("late takes do not bunch up")
        << QList<int> { 0, 10, 11, 13 } << QStringList { "a", "b", "-", "c" };
    QTest::newRow("a take long after: still one text, the oldest")
        << QList<int> { 0, 100, 101, 200 } << QStringList { "a", "b", "-", "c" };
}

void tst_Framing::pacing()
{
    QFETCH(QList<int>, takesAt);
    QFETCH(QStringList, given);
    texts::TextPacer pacer({ .minGap = 3ms, .maxGap = 3ms });
    for (const char *text : { "a", "b", "c", "d", "e" })
        pacer.push(text);
    QStringList got;
    for (int at : takesAt) {
        const QByteArray bytes = pacer.take(at * Ms);
        got << (bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes));
    }
    QCOMPARE(got, given);
}

void tst_Framing::turnsKeepTheirBeat_data()
{
    // A gap of 3 ms, never less than 2 ms after a text really left. Each take is at its
    // time, and the text leaves at the time beside it; then the next turn is due.
    QTest::addColumn<QList<int>>("takesAt");
    QTest::addColumn<QList<int>>("leftAt");
    QTest::addColumn<QList<int>>("nextDue");
    QTest::newRow("on time") << QList<int> { 0, 3, 6 } << QList<int> { 0, 3, 6 }
                             << QList<int> { 3, 6, 9 };
    QTest::newRow("taken late: the next keeps the beat")
        << QList<int> { 0, 4, 6 } << QList<int> { 0, 4, 6 } << QList<int> { 3, 6, 9 };
    QTest::newRow("a send held up: the next waits the least gap after it, then the beat")
        << QList<int> { 0, 4, 6 } << QList<int> { 2, 4, 6 } << QList<int> { 4, 6, 9 };
    QTest::newRow("held up past the beat: never two closer than the least gap")
        << QList<int> { 0, 5, 8 } << QList<int> { 0, 6, 8 } << QList<int> { 3, 8, 10 };
    QTest::newRow("a whole gap late: the beat starts again")
        << QList<int> { 0, 7, 10 } << QList<int> { 0, 7, 10 } << QList<int> { 3, 10, 13 };
}

void tst_Framing::turnsKeepTheirBeat()
{
    QFETCH(QList<int>, takesAt);
    QFETCH(QList<int>, leftAt);
    QFETCH(QList<int>, nextDue);
    texts::TextPacer pacer({ .minGap = 3ms, .maxGap = 3ms, .leastGap = 2ms });
    for (const char *text : { "a", "b", "c", "d" })
        pacer.push(text);
    QList<int> due;
    for (qsizetype i = 0; i < takesAt.size(); ++i) {
        if (i > 0) // not before its turn
            QCOMPARE(pacer.take(pacer.nextDueNs() - 1), QByteArray());
        QVERIFY(!pacer.take(takesAt[i] * Ms).isEmpty());
        pacer.wentOut(leftAt[i] * Ms);
        due << int(pacer.nextDueNs() / Ms);
    }
    QCOMPARE(due, nextDue);
}

void tst_Framing::droppedTextsAreTheUnsentOnes()
{
    texts::TextPacer pacer({ .minGap = 3ms, .maxGap = 3ms });
    pacer.push("one");
    pacer.push("two");
    pacer.push("three");
    QCOMPARE(pacer.take(0), QByteArray("one"));
    QCOMPARE(pacer.waitingBytes(), 8);
    QCOMPARE(pacer.drop(), (QByteArrayList { "two", "three" }));
    QVERIFY(pacer.isEmpty());
    QCOMPARE(pacer.waitingBytes(), 0);
}

void tst_Framing::fewTextsGetTheLongGapManyTheShort()
{
    // The gaps share out 40 ms among the texts waiting together, between 3 and 20 ms.
    texts::TextPacer pacer({ .minGap = 3ms, .maxGap = 20ms, .spread = 40ms });
    for (const char *text : { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" })
        pacer.push(text);
    QCOMPARE(pacer.take(0), QByteArray("a"));
    QCOMPARE(pacer.nextDueNs(), 4 * Ms); // 10 together: 4 ms each
    QCOMPARE(pacer.take(4 * Ms), QByteArray("b"));
    // The gap stays short while fewer are left: all are out within the 40 ms.
    qint64 at = 4 * Ms;
    while (!pacer.isEmpty())
        QVERIFY(!pacer.take(at = pacer.nextDueNs()).isEmpty());
    QCOMPARE(at, 36 * Ms);
    // The last one went alone: the next text waits the longest gap.
    pacer.push("l");
    const qint64 lastSent = pacer.nextDueNs() - 20 * Ms;
    QCOMPARE(pacer.take(lastSent + 19 * Ms), QByteArray());
    QCOMPARE(pacer.take(lastSent + 20 * Ms), QByteArray("l"));
    // Many waiting: never below the shortest gap.
    texts::TextPacer crowded({ .minGap = 3ms, .maxGap = 20ms, .spread = 40ms });
    for (int i = 0; i < 100; ++i)
        crowded.push("x");
    crowded.take(0);
    QCOMPARE(crowded.nextDueNs(), 3 * Ms);
    // Texts that come one by one after the first has gone bring the next turn nearer.
    texts::TextPacer relaying({ .minGap = 3ms, .maxGap = 20ms, .spread = 40ms });
    relaying.push("first");
    QCOMPARE(relaying.take(0), QByteArray("first"));
    relaying.push("second");
    QCOMPARE(relaying.nextDueNs(), 20 * Ms);
    for (int i = 0; i < 9; ++i)
        relaying.push("more");
    QCOMPARE(relaying.nextDueNs(), 4 * Ms);
    QCOMPARE(relaying.take(4 * Ms), QByteArray("second"));
}

void tst_Framing::aReplyGoesAtTheNextTurnLatestOnly()
{
    texts::TextPacer pacer({ .minGap = 3ms, .maxGap = 3ms });
    pacer.pushReply("1alone");
    QCOMPARE(pacer.take(0), QByteArray("1alone")); // nothing before it: at once
    pacer.push("0first");
    QCOMPARE(pacer.take(3 * Ms), QByteArray("0first"));
    pacer.pushReply("1old");
    pacer.push("0a");
    pacer.pushReply("1new");
    pacer.push("0b");
    QCOMPARE(pacer.waitingBytes(), 8);
    QStringList got;
    for (int at : { 6, 9, 12, 15 }) {
        const QByteArray bytes = pacer.take(at * Ms);
        got << (bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes));
    }
    QCOMPARE(got, (QStringList { "1new", "0a", "0b", "-" }));
    QVERIFY(pacer.isEmpty());
    // A peer that asks at every turn gets every other one: the other texts still go.
    for (const char *text : { "0c", "0d" })
        pacer.push(text);
    got.clear();
    for (int at : { 18, 21, 24, 27 }) {
        pacer.pushReply("1again");
        got << QString::fromLatin1(pacer.take(at * Ms));
    }
    QCOMPARE(got, (QStringList { "1again", "0c", "1again", "0d" }));
    pacer.drop();
    // A failure's unsent texts name the reply first, as it would have gone.
    pacer.push("0e");
    pacer.pushReply("1x");
    QCOMPARE(pacer.drop(), (QByteArrayList { "1x", "0e" }));
    QCOMPARE(pacer.waitingBytes(), 0);
}

QTEST_APPLESS_MAIN(tst_Framing)
#include "tst_framing.moc"
