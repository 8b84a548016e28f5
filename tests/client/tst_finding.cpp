// A copy looks for the chats on its networks when asked: over fake datagrams in virtual
// time. What it sends, what it takes from the answers, and what it reports.
#include "chat/Cp1251.h"
#include "chat/Discovery.h"
#include "client/HostFinder.h"
#include "support/FakeNetwork.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace discovery = chat::discovery;
using client::FoundHost;

namespace QTest {
// Lets QCOMPARE print a host when lists differ. Qt Test frees the returned text with delete[], so
// it has to be a copy made by qstrdup.
template<> char *toString(const FoundHost &host)
{
    return qstrdup(qPrintable(QStringLiteral("%1:%2 %3 (%4)")
                                  .arg(host.address())
                                  .arg(host.port)
                                  .arg(host.nickname)
                                  .arg(host.users)));
}
} // namespace QTest

namespace {

// Addresses are plain numbers with the first part in the highest byte: 0xc6 is 198 and 0x12 is 18.
constexpr quint32 Lan = 0xc6120000; // 198.18.0.0/24
constexpr quint32 LanBroadcast = Lan | 0xff;
constexpr quint32 Office = 0x0a000000; // 10.0.0.0/20
// A /20 leaves 12 bits for hosts, so the broadcast address ends in .15.255 and not in .0.255. Code
// that took every network for a /24 would miss it.
constexpr quint32 OfficeBroadcast = Office | 0x0fff;

struct Finder
{
    Finder()
        : finder(timeline)
        , finished(&finder, &client::HostFinder::finished)
        , failed(&finder, &client::HostFinder::failed)
    {
        // The finder has to get the fake's sockets before the first find, or it would not use this
        // network.
        finder.setSocketMaker(network.maker());
        network.broadcasts = { LanBroadcast, OfficeBroadcast };
    }

    // The token of the query sent, as a host reads it.
    quint32 token() const { return discovery::parseQuery(network.sent.value(0).bytes).value_or(0); }
    // A host at `ipv4` answers the query.
    bool answer(quint32 ipv4, const QString &nickname, quint16 users, quint16 port = 7777)
    {
        return network.deliver(
            discovery::answer(token(), port, users, chat::toWire(nickname)), ipv4, port);
    }
    // Reads the first argument of the first "finished". Without such a signal it is an empty list
    // too, so a test that expects no hosts has to count the signals where the difference matters.
    QList<FoundHost> found() const { return finished.value(0).value(0).value<QList<FoundHost>>(); }

    ManualTimeline timeline;
    FakeNetwork network;
    client::HostFinder finder;
    QSignalSpy finished;
    QSignalSpy failed;
};

} // namespace

class tst_Finding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void oneQueryToEachNetwork();
    void listsWhoAnswered();
    void nothingFound();
    void noNetworkToAsk();
    void refused_data();
    void refused();
    void oneSearchAtATime();
    void cancelled();
    void nicknameOnOneLine();
    void onlySoManyListed();
    void addressDotted();
};

void tst_Finding::initTestCase()
{
    // The spies keep the arguments of signals as QVariant, and found() takes the list back out of
    // one, so its type is registered before any test runs.
    qRegisterMetaType<QList<FoundHost>>();
}

void tst_Finding::oneQueryToEachNetwork()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    QVERIFY(f.finder.isSearching());
    QVERIFY(f.network.openForBroadcast());
    QCOMPARE(f.network.sent.size(), 2);
    QCOMPARE(f.network.sent[0].ipv4, LanBroadcast);
    QCOMPARE(f.network.sent[1].ipv4, OfficeBroadcast);
    for (const FakeNetwork::Sent &sent : std::as_const(f.network.sent)) {
        QCOMPARE(sent.port, 7777);
        QCOMPARE(sent.bytes.size(), discovery::QueryBytes);
        // Both networks get the same bytes, and so the same token: a host's answer counts for the
        // search whichever network it came over.
        QCOMPARE(sent.bytes, f.network.sent[0].bytes);
        QCOMPARE(sent.fromPort, f.network.openPort());
    }
    QVERIFY(discovery::parseQuery(f.network.sent[0].bytes));
    // Nothing more, however long it waits and whatever comes.
    f.answer(Lan | 7, u"Анна"_s, 3);
    // Well past the one second a search lasts, so the socket must be closed by now.
    f.timeline.advance(5s);
    QCOMPARE(f.network.sent.size(), 2);
    QVERIFY(!f.network.isOpen());
    // A new search has a token of its own.
    QVERIFY(f.finder.find(u"$1E61"_s));
    QCOMPARE(f.network.sent.size(), 4);
    QVERIFY(f.network.sent[2].bytes != f.network.sent[0].bytes);
    QCOMPARE(f.network.sent[2].port, 7777);
}

void tst_Finding::listsWhoAnswered()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    // The answers come as Борис, Анна, Анна, Вера, but the list is expected by rising address and
    // with Анна once: 0x0a000203, 0xc6120002, 0xc6120007.
    QVERIFY(f.answer(Office | 0x203, u"Борис"_s, 1));
    QVERIFY(f.answer(Lan | 7, u"Анна"_s, 3));
    // The same host again, as it answers on each network it is on.
    QVERIFY(f.answer(Lan | 7, u"Анна"_s, 3));
    // An answer to another search, and bytes that are no answer.
    QVERIFY(f.network.deliver(discovery::answer(f.token() + 1, 7777, 2, "Eve"_ba), Lan | 9, 7777));
    // A query with the right token is still no answer; the token alone is not enough to be listed.
    QVERIFY(f.network.deliver(discovery::query(f.token()), Lan | 10, 7777));
    QVERIFY(f.network.deliver(QByteArray(9000, 'x'), Lan | 11, 7777));
    // One millisecond before the end nothing is reported yet; the list comes once, when the full
    // second is over.
    f.timeline.advance(999ms);
    QCOMPARE(f.finished.size(), 0);
    // Late, but within the second.
    QVERIFY(f.answer(Lan | 2, u"Вера"_s, 1));
    f.timeline.advance(1ms);
    QCOMPARE(f.finished.size(), 1);
    QCOMPARE(f.found(),
        (QList<FoundHost> { { Office | 0x203, 7777, 1, u"Борис"_s },
            { Lan | 2, 7777, 1, u"Вера"_s }, { Lan | 7, 7777, 3, u"Анна"_s } }));
    // The second argument is the number of networks asked. It tells a search that nobody answered
    // from one that had no network to ask, where it is 0.
    QCOMPARE(f.finished.first().at(1).value<qsizetype>(), 2);
    QVERIFY(!f.finder.isSearching());
    // What comes later finds no one listening.
    QVERIFY(!f.answer(Lan | 3, u"Гена"_s, 1));
    QCOMPARE(f.failed.size(), 0);
}

void tst_Finding::nothingFound()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    f.timeline.advance(1s);
    QCOMPARE(f.finished.size(), 1);
    QCOMPARE(f.found(), QList<FoundHost> {});
    QCOMPARE(f.finished.first().at(1).value<qsizetype>(), 2);
}

void tst_Finding::noNetworkToAsk()
{
    Finder f;
    f.network.broadcasts.clear();
    // Having no network is not a failure: find accepts the search and reports an empty result. It
    // fails only when the list of interfaces could not be read, as in the last row of
    // refused_data.
    QVERIFY(f.finder.find(u"7777"_s));
    QCOMPARE(f.network.sent.size(), 0);
    // Said from the event loop, not from within the call.
    QCOMPARE(f.finished.size(), 0);
    f.timeline.runDue();
    QCOMPARE(f.finished.size(), 1);
    QCOMPARE(f.finished.first().at(1).value<qsizetype>(), 0);
    QCOMPARE(f.failed.size(), 0);
}

void tst_Finding::refused_data()
{
    QTest::addColumn<QString>("port");
    // Which part of the fake network refuses; empty where the port itself is at fault and the
    // network plays no part.
    QTest::addColumn<QString>("why"); // open, sends, interfaces
    QTest::addColumn<QString>("message");
    QTest::newRow("a port that is no number")
        << u"77a"_s << QString() << u"'77a' is not a valid integer value"_s;
    // 70000 is an integer but more than 65535, the highest port, so it gets a message of its own.
    QTest::newRow("a port out of range")
        << u"70000"_s << QString() << u"'70000' is not a valid port number"_s;
    QTest::newRow("no socket") << u"7777"_s << u"open"_s
                               << u"Windows socket error: %1, on API 'socket'"_s.arg(
                                      platform::said(platform::TooManySockets));
    QTest::newRow("every send refused") << u"7777"_s << u"sends"_s
                                        << u"Windows socket error: %1, on API 'sendto'"_s.arg(
                                               platform::said(platform::NetworkUnreachable));
    QTest::newRow("no list of the interfaces")
        << u"7777"_s << u"interfaces"_s
        << u"Windows socket error: %1, on API 'getifaddrs'"_s.arg(
               platform::said(platform::OutOfMemory));
}

void tst_Finding::refused()
{
    QFETCH(QString, port);
    QFETCH(QString, why);
    QFETCH(QString, message);
    Finder f;
    if (why == u"open")
        f.network.refuseOpen = net::SocketError::call(platform::TooManySockets, "socket");
    if (why == u"sends")
        f.network.refuseSends = net::SocketError::call(platform::NetworkUnreachable, "sendto");
    if (why == u"interfaces") {
        // A failed reading of the interfaces gives no addresses, so the list is emptied along with
        // setting the error.
        f.network.broadcasts.clear();
        f.network.broadcastsError = net::SocketError::call(platform::OutOfMemory, "getifaddrs");
    }
    QVERIFY(!f.finder.find(port));
    QCOMPARE(f.failed.size(), 1);
    QCOMPARE(f.failed.first().first().toString(), message);
    QVERIFY(!f.finder.isSearching());
    QVERIFY(!f.network.isOpen());
    QCOMPARE(f.network.sent.size(), 0);
    // A refused search must not also finish later: its one report is "failed".
    f.timeline.advance(2s);
    QCOMPARE(f.finished.size(), 0);
}

void tst_Finding::oneSearchAtATime()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    // The second call is turned down by its return value alone, with no "failed", and leaves the
    // running search as it was: one socket, two queries, one result.
    QVERIFY(!f.finder.find(u"7777"_s));
    QCOMPARE(f.network.sent.size(), 2);
    QCOMPARE(f.network.opened, 1);
    f.timeline.advance(1s);
    QCOMPARE(f.finished.size(), 1);
    QCOMPARE(f.failed.size(), 0);
}

void tst_Finding::cancelled()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    QVERIFY(f.answer(Lan | 7, u"Анна"_s, 3));
    f.finder.cancel();
    QVERIFY(!f.finder.isSearching());
    QVERIFY(!f.network.isOpen());
    f.timeline.advance(2s);
    // A cancelled search reports nothing, not even the host that had already answered. So the
    // first "finished", which found() reads below, belongs to the second search.
    QCOMPARE(f.finished.size(), 0);
    // And a new search lists only its own.
    QVERIFY(f.finder.find(u"7777"_s));
    f.timeline.advance(1s);
    QCOMPARE(f.found(), QList<FoundHost> {});
}

void tst_Finding::nicknameOnOneLine()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    // A nickname comes from another machine and may hold line breaks. The pair "\r\n" becomes one
    // visible sign, so the rest of the name cannot pass for a line of its own in the list.
    QVERIFY(f.network.deliver(
        discovery::answer(f.token(), 7777, 2, "a\r\n[12:00:00]  x"_ba), Lan | 7, 7777));
    f.timeline.advance(1s);
    QCOMPARE(f.found().value(0).nickname, u"a↵[12:00:00]  x"_s);
}

void tst_Finding::onlySoManyListed()
{
    Finder f;
    QVERIFY(f.finder.find(u"7777"_s));
    // A hundred hosts with different addresses, so none is dropped as a repeat. All their answers
    // are still received; only the list stops at MaxFound.
    for (quint32 host = 1; host <= 100; ++host)
        QVERIFY(f.answer(Lan | host, u"Хост"_s, 1));
    f.timeline.advance(1s);
    QCOMPARE(f.found().size(), client::HostFinder::MaxFound);
}

void tst_Finding::addressDotted()
{
    // The highest byte comes first: 0xc0 is 192, 0xa8 is 168, 0x01 is 1 and 0x14 is 20.
    QCOMPARE((FoundHost { 0xc0a80114, 7777, 1, {} }).address(), u"192.168.1.20"_s);
    QCOMPARE((FoundHost { 0x0a000001, 7777, 1, {} }).address(), u"10.0.0.1"_s);
}

QTEST_GUILESS_MAIN(tst_Finding)
#include "tst_finding.moc"
