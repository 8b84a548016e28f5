// A hosting copy answers those looking for chats: over fake datagrams and connections,
// in virtual time. What it answers, to whom, how often at most, and what it drops.
#include "chat/Cp1251.h"
#include "chat/Discovery.h"
#include "server/ChatHost.h"
#include "server/RateLimit.h"
#include "support/FakeClock.h"
#include "support/FakeListener.h"
#include "support/FakeNetwork.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace discovery = chat::discovery;

namespace {

constexpr quint32 Asker = 0xc6120005; // 198.18.0.5
constexpr quint16 AskerPort = 40001;

// A host over fake connections, answering over fake datagrams.
struct Host
{
    Host()
        : clock(timeline)
        , listener(new FakeListener(&timeline))
        , host(listener, timeline, clock)
    {
        host.Answerer->setSocketMaker(network.maker());
    }

    bool ask(quint32 token, quint32 from = Asker, quint16 port = AskerPort)
    {
        return network.deliver(discovery::query(token), from, port);
    }
    // The answers sent so far, read back with their token.
    QList<discovery::Answer> answers(quint32 token) const
    {
        QList<discovery::Answer> read;
        for (const FakeNetwork::Sent &sent : network.sent)
            if (const auto answer = discovery::parseAnswer(sent.bytes, token))
                read.append(*answer);
        return read;
    }

    ManualTimeline timeline;
    FakeClock clock;
    FakeNetwork network;
    FakeListener *listener;
    server::ChatHost host;
};

} // namespace

class tst_Answering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rateLimit();
    void answersTheSenderAlone();
    void countsTheUserTable();
    void nicknameCutToFit();
    void dropsWithoutAWord_data();
    void dropsWithoutAWord();
    void atMostAFewASecond();
    void floodIsLeftToTheKernel();
    void portTakenOnUdp();
    void listensOnlyWhileHosting();
};

void tst_Answering::rateLimit()
{
    server::RateLimit limit(3, 1000);
    QVERIFY(limit.take(0));
    QVERIFY(limit.take(10));
    QVERIFY(limit.take(500));
    QVERIFY(!limit.take(999));
    QCOMPARE(limit.nextFreeNs(999), 1000);
    // One frees as each of the three becomes a window old.
    QVERIFY(limit.take(1000));
    QVERIFY(!limit.take(1009));
    QVERIFY(limit.take(1010));
    QCOMPARE(limit.nextFreeNs(1010), 1500);
    limit.reset();
    QCOMPARE(limit.nextFreeNs(1010), 1010);
}

void tst_Answering::answersTheSenderAlone()
{
    Host h;
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    QCOMPARE(h.network.openPort(), 7777);
    // Its socket cannot send to a whole network, whatever a query claims as its sender.
    QVERIFY(!h.network.openForBroadcast());
    QCOMPARE(h.network.receiveBufferBytes, server::QueryAnswerer::ReceiveBufferBytes);

    QVERIFY(h.ask(0xabcd));
    QCOMPARE(h.network.sent.size(), 1);
    const FakeNetwork::Sent sent = h.network.sent.first();
    QCOMPARE(sent.ipv4, Asker);
    QCOMPARE(sent.port, AskerPort);
    QCOMPARE(sent.fromPort, 7777);
    QCOMPARE(sent.bytes, discovery::answer(0xabcd, 7777, 1, chat::toWire(u"Анна"_s)));
    QVERIFY(sent.bytes.size() <= discovery::QueryBytes);
}

void tst_Answering::countsTheUserTable()
{
    Host h;
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    h.listener->connectClient();
    h.listener->connectClient();
    // Joined, but not in the table until the next poll rebuilds it.
    QVERIFY(h.ask(1));
    h.timeline.advance(std::chrono::milliseconds(server::ChatHost::PollIntervalMs));
    QVERIFY(h.ask(2));
    QCOMPARE(h.answers(1).value(0).users, 1);
    QCOMPARE(h.answers(2).value(0).users, 3);
}

void tst_Answering::nicknameCutToFit()
{
    Host h;
    const QString nickname = QString(100, u'Ж');
    QVERIFY(h.host.start(u"7777"_s, nickname));
    QVERIFY(h.ask(5));
    QCOMPARE(h.network.sent.size(), 1);
    QCOMPARE(h.network.sent.first().bytes.size(), discovery::QueryBytes);
    QCOMPARE(h.answers(5).value(0).nickname,
        chat::toWire(QString(discovery::MaxNicknameBytes - 1, u'Ж') + u'…'));
}

void tst_Answering::dropsWithoutAWord_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint16>("port");
    const QByteArray query = discovery::query(9);
    QTest::newRow("a byte short") << query.chopped(1) << Asker << AskerPort;
    QTest::newRow("far too long") << QByteArray(9000, 'x') << Asker << AskerPort;
    QTest::newRow("a query and more") << query + query << Asker << AskerPort;
    QTest::newRow("an answer") << discovery::answer(9, 7777, 1, "Anna"_ba) << Asker << AskerPort;
    QTest::newRow("a chat text") << "0[12:00:00]  Анна:  привет"_ba << Asker << AskerPort;
    QTest::newRow("from nowhere") << query << quint32(0) << AskerPort;
    QTest::newRow("from port 0") << query << Asker << quint16(0);
    QTest::newRow("from every network") << query << quint32(0xffffffff) << AskerPort;
    QTest::newRow("from a multicast group") << query << quint32(0xe0000001) << AskerPort;
}

void tst_Answering::dropsWithoutAWord()
{
    QFETCH(QByteArray, datagram);
    QFETCH(quint32, from);
    QFETCH(quint16, port);
    Host h;
    QSignalSpy failed(&h.host, &server::ChatHost::failed);
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    QVERIFY(h.network.deliver(datagram, from, port));
    QCOMPARE(h.network.sent.size(), 0);
    QCOMPARE(failed.size(), 0);
    // And the next well-formed query is answered as ever.
    QVERIFY(h.ask(10));
    QCOMPARE(h.answers(10).size(), 1);
}

void tst_Answering::atMostAFewASecond()
{
    Host h;
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    // Three seconds of a query every 20 ms, every one well-formed, from many askers.
    QList<qint64> answeredAt;
    const qint64 startNs = h.timeline.nowNs();
    for (int i = 0; i < 150; ++i) {
        h.timeline.advanceTo(startNs + i * 20'000'000LL);
        const qsizetype before = h.network.sent.size();
        h.ask(quint32(i), Asker + quint32(i % 7), quint16(40000 + i));
        for (qsizetype n = before; n < h.network.sent.size(); ++n)
            answeredAt.append(h.timeline.nowNs());
    }
    QCOMPARE(answeredAt.size(), 3 * server::QueryAnswerer::MaxAnswersPerSecond);
    for (qsizetype i = server::QueryAnswerer::MaxAnswersPerSecond; i < answeredAt.size(); ++i)
        QVERIFY(answeredAt[i] - answeredAt[i - server::QueryAnswerer::MaxAnswersPerSecond]
            >= server::QueryAnswerer::SecondNs);
    // Every answer went to the one who asked.
    for (const FakeNetwork::Sent &sent : std::as_const(h.network.sent)) {
        const quint32 token = sent.port - 40000;
        QCOMPARE(sent.ipv4, Asker + token % 7);
        QCOMPARE(h.answers(token).size(), 1);
    }
}

void tst_Answering::floodIsLeftToTheKernel()
{
    Host h;
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    // A burst of junk: the host reads its share of a second and then stops reading.
    for (int i = 0; i < 1000; ++i)
        h.network.deliver(QByteArray(64, 'j'), Asker, AskerPort);
    QVERIFY(!h.network.reading());
    QCOMPARE(h.network.waiting(), 1000 - server::QueryAnswerer::MaxReadsPerSecond);
    // A second later it reads again, its share and no more.
    h.timeline.advance(999ms);
    QVERIFY(!h.network.reading());
    h.timeline.advance(1ms);
    QCOMPARE(h.network.waiting(), 1000 - 2 * server::QueryAnswerer::MaxReadsPerSecond);
    QCOMPARE(h.network.sent.size(), 0);
    // Once the flood is over and its rest read, a query is answered again.
    h.timeline.advance(20s);
    QCOMPARE(h.network.waiting(), 0);
    QVERIFY(h.network.reading());
    QVERIFY(h.ask(77));
    QCOMPARE(h.answers(77).size(), 1);
}

void tst_Answering::portTakenOnUdp()
{
    Host h;
    QSignalSpy notAnswering(&h.host, &server::ChatHost::notAnswering);
    QSignalSpy failed(&h.host, &server::ChatHost::failed);
    h.network.refuseOpen = net::SocketError::call(platform::AddressInUse, "bind");
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    QVERIFY(h.host.isActive());
    QVERIFY(!h.host.Answerer->isListening());
    QCOMPARE(notAnswering.size(), 1);
    QCOMPARE(notAnswering.first().first().toString(),
        u"Этот чат не отвечает на поиск в сети (UDP, порт 7777): Windows socket error: "
        "%1, on API 'bind'"_s.arg(platform::said(platform::AddressInUse)));
    QCOMPARE(failed.size(), 0);
    // The chat itself goes on: a client joins and is polled.
    h.listener->connectClient();
    h.timeline.advance(std::chrono::milliseconds(server::ChatHost::PollIntervalMs));
    QCOMPARE(h.host.UserMas[1].Status, TUserList::Client);
    QCOMPARE(notAnswering.size(), 1);
    QCOMPARE(failed.size(), 0);
}

void tst_Answering::listensOnlyWhileHosting()
{
    Host h;
    QVERIFY(!h.network.isOpen());
    QVERIFY(h.host.start(u"7777"_s, u"Анна"_s));
    QVERIFY(h.network.isOpen());
    h.host.stop();
    QVERIFY(!h.network.isOpen());
    QVERIFY(!h.ask(1));
    QCOMPARE(h.network.sent.size(), 0);
    // A port refused on TCP opens nothing on UDP.
    h.listener->refuseNextOpen();
    QVERIFY(!h.host.start(u"7777"_s, u"Анна"_s));
    QVERIFY(!h.network.isOpen());
    QVERIFY(h.host.start(u"7778"_s, u"Анна"_s));
    QCOMPARE(h.network.openPort(), 7778);
    QCOMPARE(h.network.opened, 2);
}

QTEST_GUILESS_MAIN(tst_Answering)
#include "tst_answering.moc"
