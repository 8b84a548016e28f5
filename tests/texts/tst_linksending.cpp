// How a link's texts go out, in virtual time: links on one SendTurns over pipes played by
// hand, a script of sends at virtual milliseconds, and the milliseconds at which each text
// is handed to the kernel: the gaps, the beat, replies, the client's gap, the batches and
// the hold, and the limits that close a link holding too much.
#include "client/ChatClient.h"
#include "server/ChatHost.h"
#include "support/FakePipe.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"
#include "texts/SendBudget.h"
#include "texts/SendTurns.h"
#include "texts/TextLink.h"

#include <QTest>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using texts::TextLink;

namespace {

constexpr qint64 Ms = 1'000'000;

texts::Pacing pacingNamed(const QString &name)
{
    if (name == QLatin1String("shared")) // 40 ms shared out, 3 to 20 ms apart
        return { .minGap = 3ms, .maxGap = 20ms, .spread = 40ms, .leastGap = 2ms };
    if (name == QLatin1String("tight")) // 6 ms shared out: soon the shortest gap
        return { .minGap = 3ms, .maxGap = 20ms, .spread = 6ms, .leastGap = 2ms };
    if (name == QLatin1String("even")) // one gap of 3 ms
        return { .minGap = 3ms, .maxGap = 3ms, .leastGap = 2ms };
    if (name == QLatin1String("client")) {
        const std::chrono::nanoseconds gap(client::ChatClient::TextGapNs);
        return { .minGap = gap, .maxGap = gap };
    }
    return server::ChatHost::pacing();
}

// Links that send over FakePipes on one SendTurns, and what they did, as "<ms>:<what>".
class Rig
{
public:
    Rig(const texts::Pacing &pacing, int linkCount, int threads)
        : turns(timeline, threads)
        , m_start(timeline.nowNs())
    {
        for (int i = 0; i < linkCount; ++i) {
            FakePipe *pipe = nullptr;
            auto link = std::make_unique<TextLink>(FakePipe::maker(timeline, &pipe), timeline,
                TextLink::ReadMode::OnPoll, server::ChatHost::framing(), pacing, &turns);
            const QString name = QString::number(i + 1);
            QObject::connect(link.get(), &TextLink::closed, [this, name] {
                events << ms(timeline.nowNs()) + u':' + name + QStringLiteral(" closed");
            });
            QObject::connect(
                link.get(), &TextLink::failed, [this, name](const net::SocketError &error) {
                    events << ms(timeline.nowNs()) + u':' + name + QStringLiteral(" error: ")
                            + error.message();
                });
            pipes.push_back(pipe);
            links.push_back(std::move(link));
        }
    }

    qint64 at(double ms) const { return m_start + qint64(ms * Ms); }
    QString ms(qint64 ns) const { return QString::number(double(ns - m_start) / Ms); }

    // Every handover of every pipe, in the order they happened.
    QStringList handedOver() const
    {
        QList<FakePipe::Handover> all;
        for (const FakePipe *pipe : pipes)
            all += pipe->handedOver();
        std::sort(
            all.begin(), all.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
        QStringList seen;
        for (const FakePipe::Handover &handover : std::as_const(all))
            seen << ms(handover.atNs) + u':' + nameOf(handover.bytes);
        return seen;
    }

    static QByteArray textNamed(const QString &name)
    {
        if (name.endsWith(u'B') && name.chopped(1).toInt() > 0)
            return '0' + QByteArray(name.chopped(1).toInt() - 1, 'x');
        return name.toLatin1();
    }
    static QString nameOf(const QByteArray &text)
    {
        if (text.size() > 1 && text.count('x') == text.size() - 1)
            return QString::number(text.size()) + u'B';
        return QString::fromLatin1(text);
    }

    // Steps "<ms>:<text>" send a text on link 1, "<ms>:<n>=<text>" on link n, a text
    // beginning with "!" as a reply; "<ms>:hold" and "<ms>:write" hold the sends and write
    // the held ones (the owner's thread runs nothing else in between, as in a poll),
    // "<ms>:room<n>" lets link 1's kernel take n bytes more and "<ms>:drain" drains it,
    // "<ms>:fail<n>" makes link n's sends fail (its peer has reset), "<ms>:seen" notes how
    // many texts were handed over so far, "<ms>-<ms>:busy" holds the owner's thread up
    // meanwhile. Link 1's figures from then on: "<ms>:link=<rtt>/<deviation>/<least>/
    // <segment>[/<time-out>]" (times in ms, the segment in bytes), "<ms>:unsent=<n>" and
    // "<ms>:retrans=<n>"; "<ms>:noread": its peer stops reading, and what the kernel takes
    // waits unacknowledged until a drain. A text "<n>B" is n bytes, a digit and then x's,
    // and shows as such. Steps at one time follow each other with nothing in between; then
    // every turn comes.
    void run(const QString &script)
    {
        // The link's figures change at their times, whatever the owner is doing.
        for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype colon = step.indexOf(u':');
            const QString what = step.mid(colon + 1);
            if (what.startsWith(QLatin1String("link="))) {
                const QStringList figures = what.mid(5).split(u'/');
                m_figures.roundTripNs = qint64(figures[0].toDouble() * Ms);
                m_figures.roundTripVariationNs = qint64(figures[1].toDouble() * Ms);
                m_figures.leastRoundTripNs = qint64(figures[2].toDouble() * Ms);
                m_figures.sentSegmentBytes = figures[3].toInt();
                m_figures.retransmitTimeoutNs
                    = figures.size() > 4 ? qint64(figures[4].toDouble() * Ms) : 0;
            } else if (what.startsWith(QLatin1String("unsent="))) {
                m_figures.unsentBytes = what.mid(7).toInt();
            } else if (what.startsWith(QLatin1String("retrans="))) {
                m_figures.retransmissions = what.mid(8).toInt();
            } else {
                continue;
            }
            pipes.front()->setLinkFiguresAt(at(step.left(colon).toDouble()), m_figures);
        }
        for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype colon = step.indexOf(u':');
            const QString when = step.left(colon);
            QString what = step.mid(colon + 1);
            if (when.contains(u'-')) {
                timeline.advanceTo(at(when.section(u'-', 0, 0).toDouble()));
                timeline.stallTo(at(when.section(u'-', 1, 1).toDouble()));
                continue;
            }
            // Steps at one time follow each other with nothing in between.
            if (at(when.toDouble()) > timeline.nowNs())
                timeline.advanceTo(at(when.toDouble()));
            if (what.startsWith(QLatin1String("link=")) || what.startsWith(QLatin1String("unsent="))
                || what.startsWith(QLatin1String("retrans="))) {
                continue;
            } else if (what == QLatin1String("hold")) {
                turns.hold();
            } else if (what == QLatin1String("write")) {
                turns.writeHeld();
            } else if (what == QLatin1String("seen")) {
                events << ms(timeline.nowNs()) + QStringLiteral(":seen ")
                        + QString::number(handedOver().size());
            } else if (what.startsWith(QLatin1String("room"))) {
                pipes.front()->setKernelRoom(what.mid(4).toInt());
            } else if (what == QLatin1String("drain")) {
                pipes.front()->drain();
            } else if (what == QLatin1String("noread")) {
                pipes.front()->setPeerReading(false);
            } else if (what.startsWith(QLatin1String("fail"))) {
                pipes[size_t(what.mid(4).toInt() - 1)]->failSends(platform::ConnectionReset);
            } else {
                TextLink *link = links.front().get();
                if (what.size() > 1 && what[1] == u'=') {
                    link = links[size_t(what[0].digitValue() - 1)].get();
                    what = what.mid(2);
                }
                if (what.startsWith(u'!'))
                    link->sendReply(what.mid(1).toLatin1());
                else
                    link->send(textNamed(what));
            }
        }
        settle();
    }

    // Every turn set comes.
    void settle()
    {
        for (int i = 0; i < 100000 && timeline.hasDeadlines(); ++i)
            timeline.advanceToNext();
    }

    ManualTimeline timeline;
    texts::SendTurns turns;
    std::vector<FakePipe *> pipes;
    std::vector<std::unique_ptr<TextLink>> links;
    QStringList events;

private:
    const qint64 m_start;
    net::LinkFigures m_figures;
};

} // namespace

class tst_LinkSending : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void turns_data();
    void turns();
    void theLinksFigures_data();
    void theLinksFigures();
    void batchesAndTheHold_data();
    void batchesAndTheHold();
    void aBacklogLeavesOneTextAtATime();
    void theBacklogInTexts();
    void queueLimitClosesTheLink();
    void totalBudgetClosesTheOneOverItsShare();
    void textsWaitingTheirTurnAreNotTheReadersDebt();
    void theKernelsQueuesCountInTheBudget();
};

void tst_LinkSending::turns_data()
{
    QTest::addColumn<QString>("pacing");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("handed");

    QTest::newRow("a text alone goes at once") << "shared"
                                               << "0:a" << QStringList { "0:a" };
    QTest::newRow("few texts get the longest gap") << "shared"
                                                   << "0:a 0:b" << QStringList { "0:a", "20:b" };
    QTest::newRow("the gap is shared out among the texts waiting together")
        << "shared"
        << "0:a 0:b 0:c 0:d 0:e" << QStringList { "0:a", "10:b", "20:c", "30:d", "40:e" };
    QTest::newRow("texts that join bring the next turn nearer")
        << "shared"
        << "0:a 0:b 5:c 5:d 5:e" << QStringList { "0:a", "10:b", "20:c", "30:d", "40:e" };
    QTest::newRow("once all are out the next waits the longest gap again")
        << "shared"
        << "0:a 0:b 25:c" << QStringList { "0:a", "20:b", "40:c" };
    QTest::newRow("many waiting: never below the shortest gap")
        << "tight"
        << "0:a 0:b 0:c 0:d" << QStringList { "0:a", "3:b", "6:c", "9:d" };
    QTest::newRow("on the beat") << "even"
                                 << "0:a 0:b 0:c" << QStringList { "0:a", "3:b", "6:c" };
    QTest::newRow("a late turn: the next keep the beat")
        << "even"
        << "0:a 0:b 0:c 0:d 2-4:busy" << QStringList { "0:a", "4:b", "6:c", "9:d" };
    QTest::newRow("later still: the next waits the least gap after it, then the beat")
        << "even"
        << "0:a 0:b 0:c 0:d 2-5:busy" << QStringList { "0:a", "5:b", "7:c", "9:d" };
    QTest::newRow("a whole gap late: the beat starts again")
        << "even"
        << "0:a 0:b 0:c 2-7:busy" << QStringList { "0:a", "7:b", "10:c" };
    QTest::newRow("a reply goes at the next turn, ahead of the others")
        << "even"
        << "0:a 0:b 0:c 1:!r" << QStringList { "0:a", "3:r", "6:b", "9:c" };
    QTest::newRow("only the latest reply waits")
        << "even"
        << "0:a 0:b 1:!r1 2:!r2" << QStringList { "0:a", "3:r2", "6:b" };
    QTest::newRow("a reply with nothing before it goes at once") << "even"
                                                                 << "0:!r" << QStringList { "0:r" };
    QTest::newRow("a peer asking at every turn gets every other one")
        << "even"
        << "0:a 0:b 0:c 1:!r 4:!r 7:!r" << QStringList { "0:a", "3:r", "6:b", "9:r", "12:c" };
    QTest::newRow("what the kernel refuses goes as it drains, the next text at its turn")
        << "even"
        << "0:room2 0:0abc 0:0de 1:drain" << QStringList { "0:0a", "1:bc", "3:0de" };
    QTest::newRow("the client leaves its gap between two texts")
        << "client"
        << "0:0a 0:0b 100:0c" << QStringList { "0:0a", "600:0b", "1200:0c" };
    QTest::newRow("the client's reply goes at its next turn")
        << "client"
        << "0:0a 10:0b 20:!1nick" << QStringList { "0:0a", "600:1nick", "1200:0b" };
    QTest::newRow("the client's text after a long quiet goes at once")
        << "client"
        << "0:0a 700:0b" << QStringList { "0:0a", "700:0b" };
    QTest::newRow("the host's gaps for a few lines of a poll")
        << "host"
        << "0:0a 0:0b 0:0c" << QStringList { "0:0a", "20:0b", "40:0c" };
}

void tst_LinkSending::turns()
{
    QFETCH(QString, pacing);
    QFETCH(QString, script);
    QFETCH(QStringList, handed);
    Rig rig(pacingNamed(pacing), 1, 0);
    rig.run(script);
    QCOMPARE(rig.handedOver(), handed);
    QVERIFY(rig.events.isEmpty());
}

void tst_LinkSending::theLinksFigures_data()
{
    QTest::addColumn<QString>("pacing");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("handed");

    // "shared": 3 to 20 ms apart, at least 2 ms after the one before left, 40 ms shared
    // out and so a stretch of 64 ms.
    QTest::newRow("a clean link keeps the gaps")
        << "shared" << 0 << "0:link=0.2/0.05/0.15/1448 0:0a 0:0b 0:0c 0:0d 0:0e"
        << QStringList { "0:0a", "10:0b", "20:0c", "30:0d", "40:0e" };
    QTest::newRow("a loopback keeps them whatever its figures")
        << "shared" << 0 << "0:link=10/5/1/0 0:0a 0:0b 0:0c 0:0d 0:0e"
        << QStringList { "0:0a", "10:0b", "20:0c", "30:0d", "40:0e" };
    QTest::newRow("a link whose delay varies: the gap grows by how far it varies")
        << "shared" << 0 << "0:link=10/2/8/1448 0:0a 0:0b 0:0c 0:0d 0:0e"
        << QStringList { "0:0a", "12:0b", "24:0c", "36:0d", "48:0e" };
    // Four texts wait once the first has gone: their stretch runs from the second one's
    // ordinary turn, 10 ms, to 74 ms, which they share evenly.
    QTest::newRow("as far as the texts behind still leave their gaps within the stretch")
        << "shared" << 0 << "0:link=20/5/10/1448 0:0a 0:0b 0:0c 0:0d 0:0e"
        << QStringList { "0:0a", "18.5:0b", "37:0c", "55.5:0d", "74:0e" };
    // Each text may leave up to 50 us before its turn, and counts as left then.
    QTest::newRow("the same with threads: the figures come with the send")
        << "shared" << 2 << "0:link=10/2/8/1448 0:0a 0:0b 0:0c 0:0d 0:0e"
        << QStringList { "0:0a", "12:0b", "24.05:0c", "36.1:0d", "48.15:0e" };
    // Eight of a poll: 5.7 ms apart ordinarily, the link wants 12, the stretch has room for
    // 9.1 each; the first ones do not take it all and leave the last at the bare gap.
    QTest::newRow("a crowd shares the stretch evenly")
        << "shared" << 0
        << "0:link=10/2/8/1448 0:hold 0:0a 0:0b 0:0c 0:0d 0:0e 0:0f 0:0g 0:0h 0:write"
        << QStringList { "0:0a", "9.14286:0b", "18.2857:0c", "27.4286:0d", "36.5714:0e",
               "45.7143:0f", "54.8571:0g", "64:0h" };
    QTest::newRow("texts long after the last have a stretch of their own")
        << "shared" << 0 << "0:link=40/5/30/1448 0:0a 500:0b 500:0c"
        << QStringList { "0:0a", "500:0b", "532:0c" };
    QTest::newRow("a poll's texts held and written together")
        << "host" << 2 << "0:link=20/5/15/1448 0:hold 0:0a 0:0b 0:0c 0:write"
        << QStringList { "0:0a", "26.8:0b", "53.6:0c" };
    QTest::newRow("figures of 0: the gaps as they are")
        << "shared" << 0 << "0:link=0/0/0/1448 0:0a 0:0b 0:0c"
        << QStringList { "0:0a", "20:0b", "40:0c" };
    QTest::newRow("what the kernel refused leaves as it drains: the link's gap counts from then")
        << "shared" << 0 << "0:link=20/5/10/1448 0:room2 0:0abc 0:0de 1:drain"
        << QStringList { "0:0a", "1:bc", "33:0de" };
    // "host": 2 to 20 ms apart, at least 1.75 ms after the one before left, 250 ms shared
    // out. On a link of 5±1 ms, shortest 4 ms: 5 ms of jitter, and a receiver's longer
    // quiet of 20 ms, which the sender reckons twice over.
    QTest::newRow("a text of one whole segment: the next waits out the receiver's quiet")
        << "host" << 0 << "0:link=5/1/4/1448 0:1448B 0:0b" << QStringList { "0:1448B", "46.75:0b" };
    QTest::newRow("of two whole segments: the same")
        << "host" << 0 << "0:link=5/1/4/1448 0:2896B 0:0b" << QStringList { "0:2896B", "46.75:0b" };
    QTest::newRow("a link whose time-out is long: the longest wait")
        << "host" << 0 << "0:link=8/1.5/6/1448/210 0:1448B 0:0b"
        << QStringList { "0:1448B", "259.75:0b" };
    QTest::newRow("a byte short of a segment: the ordinary gap")
        << "host" << 0 << "0:link=5/1/4/1448 0:1447B 0:0b" << QStringList { "0:1447B", "20:0b" };
    QTest::newRow("a whole segment among a poll's texts")
        << "host" << 0 << "0:link=5/1/4/1448 0:hold 0:0a 0:1448B 0:0c 0:write"
        << QStringList { "0:0a", "20:1448B", "66.75:0c" };
    QTest::newRow("on a loopback a whole segment is nothing special")
        << "host" << 0 << "0:link=5/1/4/0 0:1448B 0:0b" << QStringList { "0:1448B", "20:0b" };
    QTest::newRow("the text's tail still in the kernel: the next waits until it has left")
        << "host" << 0 << "0:link=5/1/4/1448 0:unsent=500 0:3000B 0:0b 30:unsent=0"
        << QStringList { "0:3000B", "36.75:0b" };
    QTest::newRow("but no longer than the stretch")
        << "host" << 0 << "0:link=5/1/4/1448 0:unsent=500 0:3000B 0:0b"
        << QStringList { "0:3000B", "420.75:0b" };
    QTest::newRow("a segment sent again: the next waits until all is acknowledged")
        << "host" << 0 << "0:link=5/1/4/1448 0:noread 0:retrans=1 0:0a 0:0b 40.5:drain"
        << QStringList { "0:0a", "47.75:0b" };
    QTest::newRow("after a text of several segments, and the receiver's quiet too")
        << "host" << 0 << "0:link=5/1/4/1448 0:noread 0:retrans=1 0:3000B 0:0b 40.5:drain"
        << QStringList { "0:3000B", "87.75:0b" };
    QTest::newRow("a segment sent again is seen at the next text's turn")
        << "host" << 0 << "0:link=5/1/4/1448 0:noread 0:3000B 0:0b 10:retrans=1 40.5:drain"
        << QStringList { "0:3000B", "87.75:0b" };
    // On a link of 20±5 ms, shortest 10: 30 ms of jitter, and the receiver's quiet of 60 ms
    // reckoned twice over, far past the stretch of 64 ms.
    QTest::newRow("the receiver's quiet is waited out in full, past the stretch")
        << "shared" << 0 << "0:link=20/5/10/1448 0:hold 0:1448B 0:0b 0:0c 0:write"
        << QStringList { "0:1448B", "152:0b", "165.333:0c" };
    QTest::newRow("but once a stretch: a flood of whole segments costs no more")
        << "shared" << 0 << "0:link=20/5/10/1448 0:hold 0:1448B 0:1448B 0:0c 0:write"
        << QStringList { "0:1448B", "152:1448B", "165.333:0c" };
    QTest::newRow("the client's gap is far wider than any jitter")
        << "client" << 0 << "0:link=90/20/40/1448 0:0a 0:0b 0:0c"
        << QStringList { "0:0a", "600:0b", "1200:0c" };
}

void tst_LinkSending::theLinksFigures()
{
    QFETCH(QString, pacing);
    QFETCH(int, threads);
    QFETCH(QString, script);
    QFETCH(QStringList, handed);
    Rig rig(pacingNamed(pacing), 1, threads);
    rig.run(script);
    QCOMPARE(rig.handedOver(), handed);
    QVERIFY(rig.events.isEmpty());
}

void tst_LinkSending::batchesAndTheHold_data()
{
    // Three links, one gap of 3 ms; each text names its link.
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("handed");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("due within 50 us of each other: woken in one go")
        << 2 << "0:1=1a 0.03:2=2a 0.08:3=3a 0.1:1=1b 0.1:2=2b 0.1:3=3b"
        << QStringList { "0:1a", "0.03:2a", "0.08:3a", "3:1b", "3:2b", "3.08:3b" }
        << QStringList {};
    QTest::newRow("in one go, in the order the links came")
        << 2 << "0:3=3a 0.02:1=1a 0.04:2=2a 0.1:1=1b 0.1:2=2b 0.1:3=3b"
        << QStringList { "0:3a", "0.02:1a", "0.04:2a", "3:1b", "3:2b", "3:3b" } << QStringList {};
    QTest::newRow("without threads each goes at its own turn, never before")
        << 0 << "0:1=1a 0.03:2=2a 0.08:3=3a 0.1:1=1b 0.1:2=2b 0.1:3=3b"
        << QStringList { "0:1a", "0.03:2a", "0.08:3a", "3:1b", "3.03:2b", "3.08:3b" }
        << QStringList {};
    QTest::newRow("held sends go out together when written")
        << 2 << "0:hold 0:1=1a 0:2=2a 0:3=3a 0:seen 0:write 0:seen"
        << QStringList { "0:1a", "0:2a", "0:3a" } << QStringList { "0:seen 0", "0:seen 3" };
    QTest::newRow("a held text whose turn has not come waits for it")
        << 2 << "0:1=1a 1:hold 1:1=1b 1:write 1:seen" << QStringList { "0:1a", "3:1b" }
        << QStringList { "1:seen 1" };
    QTest::newRow("once written, sends are held no more")
        << 2 << "0:hold 0:1=1a 0:write 5:1=1b 5:seen" << QStringList { "0:1a", "5:1b" }
        << QStringList { "5:seen 2" };
    QTest::newRow("a failed write is reported from the write, the others go")
        << 2 << "0:fail2 0:hold 0:1=1a 0:2=2a 0:3=3a 0:seen 0:write"
        << QStringList { "0:1a", "0:3a" }
        << QStringList { "0:seen 0", "0:2 closed",
               QStringLiteral("0:2 error: Windows socket error: %1, on API 'send'")
                   .arg(platform::said(platform::ConnectionReset)) };
}

void tst_LinkSending::batchesAndTheHold()
{
    QFETCH(int, threads);
    QFETCH(QString, script);
    QFETCH(QStringList, handed);
    QFETCH(QStringList, events);
    Rig rig(pacingNamed(QStringLiteral("even")), 3, threads);
    rig.run(script);
    QCOMPARE(rig.handedOver(), handed);
    QCOMPARE(rig.events, events);
}

void tst_LinkSending::aBacklogLeavesOneTextAtATime()
{
    // Many more texts at once than the gap lets out for a while: none waits for another,
    // and each is handed over alone, in order, a gap after the one before.
    Rig rig({ .minGap = 8ms, .maxGap = 8ms }, 1, 0);
    QStringList sent;
    for (int i = 0; i < 60; ++i) {
        const QByteArray text = "0line " + QByteArray::number(i);
        sent << QString::number(8 * i) + u':' + QString::fromLatin1(text);
        QVERIFY(rig.links.front()->send(text));
    }
    rig.settle();
    QCOMPARE(rig.handedOver(), sent);
}

void tst_LinkSending::theBacklogInTexts()
{
    // What the host asks of each receiver before a poll takes its lines.
    Rig rig(pacingNamed(QStringLiteral("even")), 1, 0);
    TextLink &link = *rig.links.front();
    FakePipe &pipe = *rig.pipes.front();
    const auto backlog = [&link] {
        const texts::SendBacklog now = link.sendBacklog();
        return std::pair(now.texts, now.waitingOnPeer);
    };
    QCOMPARE(backlog(), std::pair(qsizetype(0), false));
    link.send("a");
    link.send("b");
    link.send("c");
    QCOMPARE(backlog(), std::pair(qsizetype(2), false)); // a went at once
    rig.timeline.advanceTo(rig.at(3));
    QCOMPARE(backlog(), std::pair(qsizetype(1), false));
    // Held for the end of a poll, they count as well.
    rig.turns.hold();
    link.send("d");
    link.send("e");
    QCOMPARE(backlog(), std::pair(qsizetype(3), false));
    rig.turns.writeHeld();
    rig.settle();
    QCOMPARE(backlog(), std::pair(qsizetype(0), false));
    // The kernel takes half a text: the rest waits on the peer, and so does the next.
    pipe.setKernelRoom(2);
    link.send("wxyz");
    rig.settle();
    QCOMPARE(backlog(), std::pair(qsizetype(1), true));
    link.send("f");
    rig.settle();
    QCOMPARE(backlog(), std::pair(qsizetype(2), true));
    pipe.drain();
    rig.settle();
    QCOMPARE(backlog(), std::pair(qsizetype(0), false));
    QCOMPARE(pipe.bytesHandedOver(), QByteArray("abcdewxyzf"));
    link.send("g");
    link.send("h");
    link.close();
    QCOMPARE(backlog(), std::pair(qsizetype(0), false));
}

void tst_LinkSending::queueLimitClosesTheLink()
{
    constexpr qsizetype limit = 64 * 1024;
    Rig rig(server::ChatHost::pacing(), 1, 0);
    TextLink &link = *rig.links.front();
    link.setSendQueueLimit(limit);
    // A peer that never reads: the kernel takes 4 KiB and no more.
    rig.pipes.front()->setKernelRoom(4096);

    const QByteArray chunk(16 * 1024, 'z');
    qsizetype mostQueued = 0;
    for (int i = 0; i < 100000 && link.send(chunk); ++i)
        mostQueued = qMax(mostQueued, link.waitingBytes());

    QCOMPARE(rig.events,
        QStringList({ QStringLiteral("0:1 closed"),
            QStringLiteral("0:1 error: Windows socket error: %1, on API 'send'")
                .arg(platform::said(platform::NoBufferSpace)) }));
    QVERIFY(mostQueued > 0);
    QVERIFY(mostQueued <= limit);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.waitingBytes(), 0);
}

void tst_LinkSending::totalBudgetClosesTheOneOverItsShare()
{
    texts::SendBudget budget(256 * 1024, 32 * 1024);
    Rig rig({}, 2, 0);
    TextLink &big = *rig.links[0];
    TextLink &small = *rig.links[1];
    // Neither peer reads; the kernel takes 4 KiB of each, so that what is sent waits here.
    for (int i = 0; i < 2; ++i) {
        rig.links[size_t(i)]->setSendBudget(&budget);
        rig.pipes[size_t(i)]->setKernelRoom(4096);
    }
    QVERIFY(small.send(QByteArray(16 * 1024, 's')));
    const QByteArray chunk(16 * 1024, 'b');
    for (int i = 0; i < 64 && big.isOpen(); ++i)
        big.send(chunk);

    QCOMPARE(rig.events,
        QStringList({ QStringLiteral("0:1 closed"),
            QStringLiteral("0:1 error: Windows socket error: %1, on API 'send'")
                .arg(platform::said(platform::NoBufferSpace)) }));
    QVERIFY(!big.isOpen());
    // The one within its share goes on.
    QVERIFY(small.isOpen());
    QVERIFY(small.send(QByteArray(16 * 1024, 's')));
}

void tst_LinkSending::textsWaitingTheirTurnAreNotTheReadersDebt()
{
    texts::SendBudget budget(32 * 1024, 16 * 1024);
    Rig rig(server::ChatHost::pacing(), 1, 0);
    TextLink &link = *rig.links.front();
    link.setSendBudget(&budget);

    // The first goes to the kernel at once, the others wait for their turn: the budget is
    // spent and each is over the share, yet nothing waits on the reader.
    const QByteArray texts[]
        = { QByteArray(40 * 1024, 'a'), QByteArray(40 * 1024, 'b'), QByteArray(40 * 1024, 'c') };
    for (const QByteArray &text : texts)
        QVERIFY(link.send(text));
    rig.settle();
    QCOMPARE(rig.pipes.front()->bytesHandedOver(), texts[0] + texts[1] + texts[2]);
    QCOMPARE(rig.pipes.front()->handedOver().size(), 3);
    QVERIFY(rig.events.isEmpty());
}

void tst_LinkSending::theKernelsQueuesCountInTheBudget()
{
    constexpr qsizetype total = 256 * 1024;
    texts::SendBudget budget(total, 16 * 1024);
    Rig rig(server::ChatHost::pacing(), 2, 0);
    TextLink &inKernel = *rig.links[0];
    TextLink &waiting = *rig.links[1];
    for (int i = 0; i < 2; ++i)
        rig.links[size_t(i)]->setSendBudget(&budget);
    // Neither peer reads. The first one's kernel takes all it is sent, the second one's
    // little.
    rig.pipes[0]->setPeerReading(false);
    rig.pipes[1]->setPeerReading(false);
    rig.pipes[1]->setKernelRoom(4096);
    const QByteArray chunk(16 * 1024, 'k');
    for (int i = 0; i < 16; ++i)
        QVERIFY(inKernel.send(chunk));
    // Each in its turn, all to the kernel, which holds them all.
    rig.settle();
    QCOMPARE(inKernel.waitingBytes(), 0);
    QCOMPARE(inKernel.kernelQueuedBytes(), 16 * chunk.size());

    // The kernel's bytes spent the budget: the second one goes once it holds more than its
    // share, long before its own queue alone would spend it.
    qsizetype mostWaiting = 0;
    for (int i = 0; i < 64 && waiting.isOpen(); ++i) {
        waiting.send(chunk);
        mostWaiting = qMax(mostWaiting, waiting.waitingBytes());
    }
    QVERIFY(!waiting.isOpen());
    // Its share is half the total; the text just sent does not count.
    QVERIFY(mostWaiting <= total / 2 + chunk.size());
    QCOMPARE(rig.events.size(), 2);
    QVERIFY(rig.events[0].endsWith(QLatin1String(":2 closed")));
    QVERIFY(
        rig.events[1].endsWith(QStringLiteral(":2 error: Windows socket error: %1, on API 'send'")
                                   .arg(platform::said(platform::NoBufferSpace))));
    // The first one holds nothing back itself, and goes on.
    QVERIFY(inKernel.isOpen());
}

QTEST_GUILESS_MAIN(tst_LinkSending)
#include "tst_linksending.moc"
