// How a link's bytes become texts, in virtual time: bytes arrive on a pipe played by hand
// at the milliseconds a script gives, and the texts come out at the milliseconds the rules
// say, on arrival (the client) or at the owner's takes (the host's poll).
#include "support/FakePipe.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"
#include "texts/TextLink.h"

#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using texts::TextLink;

namespace {

constexpr qint64 Ms = 1'000'000;

// As the chat's texts: each begins with a digit.
bool beginsWithDigit(char first)
{
    return first >= '0' && first <= '9';
}

// The quiet time is 2 ms here, 20 ms after a full segment.
texts::Framing framing(qsizetype maxText, qsizetype maxWaiting = 0)
{
    return { .quiet = 2ms,
        .maxTextBytes = maxText,
        .canBeginText = &beginsWithDigit,
        .maxWaitingBytes = maxWaiting,
        .segmentQuiet = 20ms };
}

// A link over a FakePipe, and what it did, each as "<ms>:<what>".
class Rig
{
public:
    Rig(TextLink::ReadMode mode, const texts::Framing &framing)
        : m_start(timeline.nowNs())
        , link(FakePipe::maker(timeline, &pipe), timeline, mode, framing)
    {
        QObject::connect(&link, &TextLink::readyRead, [this] {
            for (const QByteArray &text : link.takeTexts())
                note(QString::fromLatin1(text));
        });
        QObject::connect(&link, &TextLink::closed, [this] { note(QStringLiteral("closed")); });
        QObject::connect(&link, &TextLink::failed, [this](const net::SocketError &error) {
            note(QStringLiteral("error: ") + error.message());
        });
    }

    qint64 at(double ms) const { return m_start + qint64(ms * Ms); }
    void note(const QString &what)
    {
        seen << QString::number(double(timeline.nowNs() - m_start) / Ms) + u':' + what;
    }

    // Steps "<ms>:<what>": bytes that arrive (Latin-1), "end" (the peer closes), "reset",
    // "fail" (a read fails), the link's figures from then on ("link=<rtt>/<deviation>"
    // or "link=<rtt>/<deviation>/<time-out>", in ms, and "lost=<n>": the segments so far that came
    // after a gap), and the owner's "take" (or "take<n>": at most n), "notice" (of the peer's
    // close) and "avail" (the bytes not yet read into texts); "<ms>-<ms>:busy" holds the owner's
    // thread up meanwhile. Afterwards everything due comes.
    void run(const QString &script)
    {
        const QStringList steps = script.split(u' ', Qt::SkipEmptyParts);
        // What the peer does first: it comes whatever the owner is doing.
        for (const QString &step : steps) {
            const qsizetype colon = step.indexOf(u':');
            const QString when = step.left(colon);
            const QString what = step.mid(colon + 1);
            if (when.contains(u'-') || what.startsWith(QLatin1String("take"))
                || what == QLatin1String("notice") || what == QLatin1String("avail"))
                continue;
            const qint64 atNs = at(when.toDouble());
            if (what.startsWith(QLatin1String("link="))) {
                const QStringList figures = what.mid(5).split(u'/');
                m_figures.roundTripNs = qint64(figures[0].toDouble() * Ms);
                m_figures.roundTripVariationNs = qint64(figures[1].toDouble() * Ms);
                m_figures.retransmitTimeoutNs
                    = figures.size() > 2 ? qint64(figures[2].toDouble() * Ms) : 0;
                pipe->setLinkFiguresAt(atNs, m_figures);
            } else if (what.startsWith(QLatin1String("lost="))) {
                m_figures.outOfOrderArrivals = what.mid(5).toInt();
                pipe->setLinkFiguresAt(atNs, m_figures);
            } else if (what == QLatin1String("end"))
                pipe->endAt(atNs);
            else if (what == QLatin1String("reset"))
                pipe->endAt(atNs, platform::ConnectionReset);
            else if (what == QLatin1String("fail"))
                pipe->failReadAt(atNs, platform::ConnectionReset);
            else
                pipe->arriveAt(atNs, what.toLatin1());
        }
        qint64 last = timeline.nowNs();
        for (const QString &step : steps) {
            const qsizetype colon = step.indexOf(u':');
            const QString when = step.left(colon);
            const QString what = step.mid(colon + 1);
            if (when.contains(u'-')) {
                // Then the timeline's late wake-ups come first, and the pipe's notices
                // after them: the order in which a text could be cut, were it to be.
                timeline.advanceTo(at(when.section(u'-', 0, 0).toDouble()));
                pipe->holdNotices(true);
                timeline.stallTo(last = at(when.section(u'-', 1, 1).toDouble()));
                timeline.runDue();
                pipe->holdNotices(false);
                continue;
            }
            last = std::max(last, at(when.toDouble()));
            if (what.startsWith(QLatin1String("take"))) {
                timeline.advanceTo(at(when.toDouble()));
                const QString most = what.mid(4);
                const QByteArrayList texts
                    = most.isEmpty() ? link.takeTexts() : link.takeTexts(most.toInt());
                note(u'[' + QString::fromLatin1(texts.join('|')) + u']');
            } else if (what == QLatin1String("notice")) {
                timeline.advanceTo(at(when.toDouble()));
                const bool gone = link.noticePeerClose();
                note(gone ? QStringLiteral("notice yes") : QStringLiteral("notice no"));
            } else if (what == QLatin1String("avail")) {
                timeline.advanceTo(at(when.toDouble()));
                note(QStringLiteral("avail ") + QString::number(link.bytesAvailable()));
            }
        }
        timeline.advanceTo(last + 100 * Ms);
    }

    ManualTimeline timeline;
    FakePipe *pipe = nullptr;
    QStringList seen;

private:
    const qint64 m_start;
    net::LinkFigures m_figures;

public:
    TextLink link;
};

} // namespace

class tst_LinkReceiving : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onArrival_data();
    void onArrival();
    void atThePoll_data();
    void atThePoll();
    void theLinksFigures_data();
    void theLinksFigures();
    void loopbacksFiguresAreNotAsked();
    void textsWaitUntilTaken();
};

void tst_LinkReceiving::onArrival_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("maxText");
    QTest::addColumn<int>("segment"); // the network's full segments; 0: unknown
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("a text ends after the quiet time")
        << "0:0ab 1:cd" << 1024 << 0 << QStringList { "3:0abcd" };
    QTest::newRow("a text ends only after the whole quiet time")
        << "0:0ab 1.9:c" << 1024 << 0 << QStringList { "3.9:0abc" };
    QTest::newRow("a pause ends a text")
        << "0:0a 1:b 5:1c" << 1024 << 0 << QStringList { "3:0ab", "7:1c" };
    QTest::newRow("two texts within the quiet time are one")
        << "0:0first 1:0second" << 1024 << 0 << QStringList { "3:0first0second" };
    QTest::newRow("a late reader glues at worst: what cannot begin a text is this one's")
        << "0:0a 1-8:busy 5:bc" << 1024 << 0 << QStringList { "8:0abc" };
    QTest::newRow("a late reader never cuts a text")
        << "0:0ab 0.5-8:busy 1:cd" << 1024 << 0 << QStringList { "8:0abcd" };
    QTest::newRow("a late reader still tells texts apart by when they came")
        << "0:0a 0.5-8:busy 5:1b" << 1024 << 0 << QStringList { "8:0a", "8:1b" };
    QTest::newRow("the longest text ends there and the rest goes on")
        << "0:abcdefghij 1:kl" << 4 << 0 << QStringList { "0:abcd", "0:efgh", "1:ijkl" };
    QTest::newRow("the peer's close ends the text at once")
        << "0:0ab 1:end" << 1024 << 0 << QStringList { "1:0ab", "1:closed" };
    QTest::newRow("a reset: the texts first, then the failure")
        << "0:0ab 5:reset" << 1024 << 0
        << QStringList { "2:0ab", "5:closed",
               QStringLiteral("5:error: Asynchronous socket error %1")
                   .arg(platform::ConnectionReset) };
    QTest::newRow("a failed read closes, then reports")
        << "0:0ab 1:fail" << 1024 << 0
        << QStringList { "1:closed",
               QStringLiteral("1:error: Windows socket error: %1, on API 'recv'")
                   .arg(platform::said(platform::ConnectionReset)) };
    QTest::newRow("a burst that ends on a full segment waits the longer quiet")
        << "0:0abc" << 1024 << 4 << QStringList { "20:0abc" };
    QTest::newRow("what comes within the longer quiet is still this one")
        << "0:0abc 10:1def" << 1024 << 4 << QStringList { "30:0abc1def" };
    QTest::newRow("a read of whole segments after a short one waits too")
        << "0:0ab 1:cdef" << 1024 << 4 << QStringList { "21:0abcdef" };
    QTest::newRow("a short piece after full segments ends the text after the quiet time")
        << "0:0abc 10:de" << 1024 << 4 << QStringList { "12:0abcde" };
    QTest::newRow("short texts still end within the quiet time")
        << "0:0a 3:1bc" << 1024 << 4 << QStringList { "2:0a", "5:1bc" };
    QTest::newRow("segments unknown: the quiet time for every text")
        << "0:0abc" << 1024 << 0 << QStringList { "2:0abc" };
}

void tst_LinkReceiving::onArrival()
{
    QFETCH(QString, script);
    QFETCH(int, maxText);
    QFETCH(int, segment);
    QFETCH(QStringList, seen);
    Rig rig(TextLink::ReadMode::OnArrival, framing(maxText));
    rig.pipe->setSegmentBytes(segment);
    rig.run(script);
    QCOMPARE(rig.seen, seen);
}

void tst_LinkReceiving::atThePoll_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("maxWaiting"); // the Framing's maxWaitingBytes
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("a text under way is not taken")
        << "0:0ab 1:take 10:take" << 0 << QStringList { "1:[]", "10:[0ab]" };
    QTest::newRow("a text ends only after the whole quiet time")
        << "0:0ab 1.9:take 2:take" << 0 << QStringList { "1.9:[]", "2:[0ab]" };
    QTest::newRow("texts read before the poll keep apart")
        << "0:0first 50:0second 100:take" << 0 << QStringList { "100:[0first|0second]" };
    QTest::newRow("two texts within the quiet time are one")
        << "0:0first 1:0second 500:take" << 0 << QStringList { "500:[0first0second]" };
    QTest::newRow("a take of at most some leaves the others waiting")
        << "0:0a 5:1b 10:2c 20:take2 30:take" << 0 << QStringList { "20:[0a|1b]", "30:[2c]" };
    QTest::newRow("the end waits behind the texts untaken")
        << "0:0last 1:end 5:notice 10:take 10:notice" << 0
        << QStringList { "5:notice no", "10:[0last]", "10:closed", "10:notice yes" };
    QTest::newRow("a reset waits behind them too, and is reported")
        << "0:0last 1:reset 10:take 10:notice" << 0
        << QStringList { "10:[0last]", "10:closed",
               QStringLiteral("10:error: Asynchronous socket error %1")
                   .arg(platform::ConnectionReset),
               "10:notice yes" };
    QTest::newRow("nobody left: nothing to notice")
        << "0:0a 10:take 10:notice" << 0 << QStringList { "10:[0a]", "10:notice no" };
    // Past 4 bytes waiting reading stops, once the text under way is complete; the
    // kernel holds the rest until a take makes room.
    QTest::newRow("past the cap the kernel holds the rest")
        << "0:0abcd 5:1efgh 8:2ijkl 10:take1 15:avail 20:take 25:avail 30:take" << 4
        << QStringList { "10:[0abcd]", "15:avail 5", "20:[1efgh]", "25:avail 0", "30:[2ijkl]" };
}

void tst_LinkReceiving::atThePoll()
{
    QFETCH(QString, script);
    QFETCH(int, maxWaiting);
    QFETCH(QStringList, seen);
    Rig rig(TextLink::ReadMode::OnPoll, framing(1024, maxWaiting));
    rig.run(script);
    QCOMPARE(rig.seen, seen);
}

void tst_LinkReceiving::theLinksFigures_data()
{
    // The network's segments are 4 bytes; the quiet time 2 ms, 20 ms after a full segment
    // unless the link's round trip makes it longer (a round trip and four deviations after
    // the longer of a round trip and the time-out, at most 250 ms).
    QTest::addColumn<bool>("atThePoll");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("a slow link's round trip lengthens the wait on a full segment")
        << false << "0:link=30/5 0:0abc 70:1de" << QStringList { "72:0abc1de" };
    QTest::newRow("past it the next text is one of its own")
        << false << "0:link=30/5 0:0abc 90:1de" << QStringList { "80:0abc", "92:1de" };
    QTest::newRow("the round trip as it is when the wait would end")
        << false << "0:link=5/1 0:0ab 1:c 1.5:link=30/5 30:1ef" << QStringList { "32:0abc1ef" };
    QTest::newRow("however slow the link, no longer than the longest wait")
        << false << "0:link=200/50 0:0abc 260:1de" << QStringList { "250:0abc", "262:1de" };
    QTest::newRow("a time-out longer than two round trips: the wait covers it")
        << false << "0:link=8/1.5/210 0:0abc 220:1de" << QStringList { "222:0abc1de" };
    QTest::newRow("a fast link keeps the framing's wait")
        << false << "0:link=1/0.2 0:0abc 15:1de" << QStringList { "17:0abc1de" };
    QTest::newRow("short texts end after the quiet time on any link")
        << false << "0:link=30/5 0:0a 3:1bc" << QStringList { "2:0a", "5:1bc" };
    QTest::newRow("a loss while a text comes: its short piece waits the longer quiet")
        << false << "0:0abcd 1:ef 2:lost=1 10:gh" << QStringList { "30:0abcdefgh" };
    QTest::newRow("a loss between short texts holds neither")
        << false << "0:0ab 4:lost=1 6:1cd" << QStringList { "2:0ab", "8:1cd" };
    QTest::newRow("a text of one segment comes whole once its segment does")
        << false << "0:0a 0.5:lost=1 1:b 10:1cd" << QStringList { "3:0ab", "12:1cd" };
    QTest::newRow("the text after a broken one ends by the quiet time again")
        << false << "0:0abcd 1:ef 2:lost=1 10:gh 40:1ij"
        << QStringList { "30:0abcdefgh", "42:1ij" };
    QTest::newRow("at the poll: the link's longer wait")
        << true << "0:link=30/5 0:0abc 50:take 79:take 81:take"
        << QStringList { "50:[]", "79:[]", "81:[0abc]" };
    QTest::newRow("at the poll: a loss seen before the quiet time is over holds the text")
        << true << "0:0abcd 1:ef 2:lost=1 2.5:take 10:gh 31:take"
        << QStringList { "2.5:[]", "31:[0abcdefgh]" };
    QTest::newRow("at the poll: one seen later does not reach back")
        << true << "0:0abcd 1:ef 2:lost=1 4:take 10:1gh 31:take"
        << QStringList { "4:[0abcdef]", "31:[1gh]" };
}

void tst_LinkReceiving::theLinksFigures()
{
    QFETCH(bool, atThePoll);
    QFETCH(QString, script);
    QFETCH(QStringList, seen);
    Rig rig(atThePoll ? TextLink::ReadMode::OnPoll : TextLink::ReadMode::OnArrival, framing(1024));
    rig.pipe->setSegmentBytes(4);
    rig.run(script);
    QCOMPARE(rig.seen, seen);
}

void tst_LinkReceiving::loopbacksFiguresAreNotAsked()
{
    // A pipe that tells no segments: whatever its figures would say, the ordinary quiet
    // ends every text, and the figures are never asked for.
    Rig rig(TextLink::ReadMode::OnArrival, framing(1024));
    rig.run(QStringLiteral("0:link=30/5 0:0abc 1:lost=1 10:1de"));
    QCOMPARE(rig.seen, (QStringList { "2:0abc", "12:1de" }));
    QCOMPARE(rig.pipe->figuresAsked(), 0);
}

void tst_LinkReceiving::textsWaitUntilTaken()
{
    ManualTimeline timeline;
    FakePipe *pipe = nullptr;
    TextLink connection(
        FakePipe::maker(timeline, &pipe), timeline, TextLink::ReadMode::OnArrival, framing(1024));
    int ready = 0;
    connect(&connection, &TextLink::readyRead, this, [&] { ++ready; });

    // Each text is announced once it is whole; left untaken, it is kept, not lost.
    const QByteArray first("\xcf\xf0\xe8\xe2\xe5\xf2\r\n", 8);
    pipe->arriveAt(timeline.nowNs(), first);
    timeline.advance(1ms);
    QCOMPARE(ready, 0);
    timeline.advance(1ms);
    QCOMPARE(ready, 1);
    pipe->arriveAt(timeline.nowNs() + 5 * Ms, "second");
    timeline.advance(10ms);
    QCOMPARE(ready, 2);

    QCOMPARE(connection.takeTexts(), (QByteArrayList { first, "second" }));
    QCOMPARE(connection.takeTexts(), QByteArrayList());
}

QTEST_GUILESS_MAIN(tst_LinkReceiving)
#include "tst_linkreceiving.moc"
