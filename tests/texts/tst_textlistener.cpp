/*
 * Runs a listener against raw loopback clients and checks how links are accepted, limited and
 * dropped. A server opens on port 0, so the system picks a free port, and the clients read that
 * port back from it. Signals go into an event log in the order they come, which lets a test
 * compare a whole sequence, such as a drop followed by its error. Plain comparisons stand where
 * the effect must come within the call, and the retrying QTRY ones where the event loop has to run
 * first. Links belong to the server and may be deleted once that loop runs, so tests follow them
 * through guarded pointers.
 */
#include "server/ChatHost.h"
#include "support/DescriptorShortage.h"
#include "support/EventLog.h"
#include "support/Platform.h"
#include "support/RawSockets.h"
#include "texts/SteadyTimeline.h"
#include "texts/TextLink.h"
#include "texts/TextListener.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <vector>

using texts::TextLink;
using texts::TextListener;

// A listener as the host makes it.
// Its timeline is made before it and goes after it.
struct OwnTimeline
{
    texts::SteadyTimeline timeline;
};

// Bases are constructed in the order they are listed and destroyed in reverse, so OwnTimeline must
// stay first. A timeline held as a member here would be made only after TextListener had been
// given a reference to it.
class HostListener : private OwnTimeline, public TextListener
{
public:
    HostListener()
        : TextListener(timeline, server::ChatHost::framing(), server::ChatHost::pacing())
    { }
};

// The class has no fields: each test makes its own server and clients, so none depends on what
// another left behind.
class tst_TextListener : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portInUse();
    void acceptsInOrder();
    void tellsEachLinksPeerAddress();
    void peerEndingAfterLastWords_data();
    void peerEndingAfterLastWords();
    void sendQueueLimitClosesConnection();
    void totalBudgetClosesTheOneOverItsShare();
    void theKernelsQueuesCountInTheBudget();
    void heldSendsGoOutTogetherAndFailThere();
    void closeDropsEverythingSilently();
    void descriptorShortageReportedOncePerShortage();
};

namespace {

void watch(EventLog &log, TextListener &server)
{
    log.record(&server, &TextListener::accepted, QStringLiteral("accepted"));
    log.record(&server, &TextListener::dropped, QStringLiteral("dropped"));
    log.recordErrors(&server, &TextListener::failed);
}

// Appends what has arrived on `fd` to `got`, without waiting.
const QByteArray &readInto(const raw::Fd &fd, QByteArray &got)
{
    // Adds to what came before, because TCP may deliver one send in several pieces and a retried
    // check calls this again.
    got += QByteArray::fromStdString(peer::drain(fd.get()));
    return got;
}

QStringList repeated(const QString &event, int times)
{
    QStringList events;
    for (int i = 0; i < times; ++i)
        events.append(event);
    return events;
}

} // namespace

void tst_TextListener::portInUse()
{
    HostListener first;
    QVERIFY(first.open(0));
    // Counted once the first listener is open, so that the same count at the end shows the failed
    // open left no socket behind.
    const int sockets = raw::socketCount();

    HostListener second;
    EventLog log;
    watch(log, second);
    QVERIFY(!second.open(first.localPort()));
    QCOMPARE(log.events,
        QStringList { QStringLiteral("error: Windows socket error: %1, on API 'bind'")
                          .arg(platform::said(platform::AddressInUse)) });
    QVERIFY(!second.isActive());
    // A listener that failed to open gives port 0, just as a closed one does.
    QCOMPARE(second.localPort(), 0);
    QCOMPARE(raw::socketCount(), sockets);
}

void tst_TextListener::acceptsInOrder()
{
    HostListener server;
    QVERIFY(server.open(0));
    QList<TextLink *> announced;
    // The signal carries the base type texts::Link, hence the cast before comparing with links().
    connect(&server, &TextListener::accepted, this,
        [&](texts::Link *link) { announced.append(static_cast<TextLink *>(link)); });

    std::vector<raw::Fd> clients;
    // Clients connect one after another and each sends its own digit, so a text tells which client
    // a link belongs to.
    for (char tag = '0'; tag < '4'; ++tag) {
        clients.push_back(raw::connected(server.localPort()));
        QVERIFY(raw::sendAll(clients.back(), QByteArray(1, tag)));
    }

    QTRY_COMPARE(server.linkCount(), 4);
    const QList<TextLink *> connections = server.links();
    QCOMPARE(connections, announced);
    for (char tag = '0'; tag < '4'; ++tag) {
        // The digit doubles as the index: '2' - '0' is 2, the third client and so the third link.
        TextLink *connection = connections.at(tag - '0');
        QByteArrayList texts;
        // The macro evaluates its expression again on every try, so the texts are gathered in a
        // variable outside it. Takes that find nothing yet add nothing.
        QTRY_VERIFY(!(texts += connection->takeTexts()).isEmpty());
        QCOMPARE(texts, QByteArrayList { QByteArray(1, tag) });
    }
}

void tst_TextListener::tellsEachLinksPeerAddress()
{
    // The whole of 127.0.0.0/8 is the loopback's: clients of other addresses without a
    // network of their own.
    HostListener server;
    QVERIFY(server.open(0));
    const QList<quint32> addresses { 0x7f000001, 0x7f000002, 0x7f0000fe, 0x7f000002 };
    std::vector<raw::Fd> clients;
    for (const quint32 address : addresses) {
        clients.push_back(raw::unconnected());
        QVERIFY(raw::bindTo(clients.back(), address));
        QVERIFY(raw::connectTo(clients.back(), server.localPort()));
        // Waiting for each client to be accepted before the next connects makes link(q) the one
        // bound to addresses[q].
        QTRY_COMPARE(server.linkCount(), qsizetype(clients.size()));
    }
    for (qsizetype q = 0; q < addresses.size(); ++q)
        QCOMPARE(server.link(q)->peerAddress(), addresses[q]);
}

void tst_TextListener::peerEndingAfterLastWords_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("events");

    // Both clients are accepted, then one is dropped. A reset adds its error after the drop, never
    // before it.
    const QStringList dropped = repeated(QStringLiteral("accepted"), 2)
        << QStringLiteral("dropped");
    QTest::newRow("orderly close") << false << dropped;
    QTest::newRow("reset") << true
                           << (QStringList(dropped)
                                  << QStringLiteral("error: Asynchronous socket error %1")
                                         .arg(platform::ConnectionReset));
}

void tst_TextListener::peerEndingAfterLastWords()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, events);

    HostListener server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    raw::Fd leaving = raw::connected(server.localPort());
    QTRY_COMPARE(server.linkCount(), 1);
    // Connected only after the first one is listed, so that index 0 is surely the client that
    // leaves.
    raw::Fd staying = raw::connected(server.localPort());
    QTRY_COMPARE(server.linkCount(), 2);
    TextLink *const gone = server.links().at(0);
    TextLink *const kept = server.links().at(1);
    const QPointer<TextLink> goneObject(gone);
    // Starts as true, so the check below fails both when the signal never comes and when it comes
    // while the link is still listed.
    bool listedWhenDropped = true;
    connect(&server, &TextListener::dropped, this,
        [&] { listedWhenDropped = server.links().contains(gone); });

    QVERIFY(raw::sendAll(leaving, "last words"));
    if (reset)
        raw::resetAndClose(leaving);
    else
        leaving.reset();

    // The text waits for the poll, and the end waits behind it.
    QVERIFY(!QSignalSpy(&log, &EventLog::added).wait(200));
    QCOMPARE(gone->takeTexts(), QByteArrayList { "last words" });
    // Taking the text comes first, as the end is noticed only behind it. Once the event loop runs
    // again the link may be deleted, so from here on only goneObject tells about it.
    QVERIFY(gone->noticePeerClose());

    QTRY_COMPARE(log.events, events);
    QVERIFY(!listedWhenDropped);
    QCOMPARE(server.links(), QList<TextLink *> { kept });
    QTRY_VERIFY(goneObject.isNull());
}

void tst_TextListener::sendQueueLimitClosesConnection()
{
    // Room for four chunks of 16 KiB, beyond what the kernel itself takes.
    constexpr qsizetype limit = 64 * 1024;
    HostListener server;
    server.setSendQueueLimit(limit);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    // Never reads.
    const raw::Fd client = raw::connected(server.localPort(), 4096);
    QTRY_COMPARE(server.linkCount(), 1);
    TextLink *const connection = server.links().at(0);
    const QPointer<TextLink> object(connection);

    const QByteArray chunk(16 * 1024, 'z');
    qsizetype mostQueued = 0;
    // The refused send ends the loop, and its bytes never reach mostQueued, which is updated only
    // after a send that succeeded. The count of 100000 merely keeps a listener without a working
    // limit from looping for ever.
    for (int i = 0; i < 100000 && connection->send(chunk); ++i)
        mostQueued = qMax(mostQueued, connection->waitingBytes());

    // Compared without waiting: the drop and its error are both reported inside the send that went
    // over the limit.
    QCOMPARE(log.events,
        QStringList({ QStringLiteral("accepted"), QStringLiteral("dropped"),
            QStringLiteral("error: Windows socket error: %1, on API 'send'")
                .arg(platform::said(platform::NoBufferSpace)) }));
    // Shows that the kernel's buffers did fill and bytes waited in the link, without which the
    // limit would not have been tried.
    QVERIFY(mostQueued > 0);
    QVERIFY(mostQueued <= limit);
    // Off the list at once, but still there to be asked until the event loop runs.
    QVERIFY(server.links().isEmpty());
    QVERIFY(!connection->isOpen());
    QCOMPARE(connection->waitingBytes(), 0);
    // The deletion is left to the event loop, which is why the link could still be asked above.
    QTRY_VERIFY(object.isNull());
}

void tst_TextListener::totalBudgetClosesTheOneOverItsShare()
{
    HostListener server;
    // The total is 256 KiB, so with two links an equal part is 128 KiB. The big one is offered up
    // to 64 x 16 KiB = 1 MiB, while the small one sends 32 KiB over the whole test.
    server.setSendBudget(256 * 1024, 32 * 1024);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    // Neither reads; small buffers, so that what is sent waits in the host.
    const raw::Fd hog = raw::connected(server.localPort(), 4096);
    const raw::Fd modest = raw::connected(server.localPort(), 4096);
    QTRY_COMPARE(server.linkCount(), 2);
    TextLink *const big = server.links().at(0);
    TextLink *const small = server.links().at(1);
    for (TextLink *c : { big, small })
        c->setSendBufferBytes(4096);
    QVERIFY(small->send(QByteArray(16 * 1024, 's')));
    const QByteArray chunk(16 * 1024, 'b');
    for (int i = 0; i < 64 && big->isOpen(); ++i)
        big->send(chunk);

    QCOMPARE(log.events,
        QStringList(
            { QStringLiteral("accepted"), QStringLiteral("accepted"), QStringLiteral("dropped"),
                QStringLiteral("error: Windows socket error: %1, on API 'send'")
                    .arg(platform::said(platform::NoBufferSpace)) }));
    QVERIFY(!big->isOpen());
    // The one within its share goes on.
    QVERIFY(small->isOpen());
    // Sending works again after the drop, because the bytes of the closed link no longer weigh on
    // the budget.
    QVERIFY(small->send(QByteArray(16 * 1024, 's')));
    QCOMPARE(server.links(), QList<TextLink *> { small });
}

void tst_TextListener::theKernelsQueuesCountInTheBudget()
{
    constexpr qsizetype total = 256 * 1024;
    PLATFORM_NEEDS(KernelQueues);
    HostListener server;
    server.setSendBudget(total, 16 * 1024);
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    // Neither reads. The first one's kernel takes all it is sent, the second one's little.
    const raw::Fd stalled = raw::connected(server.localPort(), 4096);
    const raw::Fd slow = raw::connected(server.localPort(), 4096);
    QTRY_COMPARE(server.linkCount(), 2);
    TextLink *const inKernel = server.links().at(0);
    TextLink *const waiting = server.links().at(1);
    // The 16 chunks sent below make 256 KiB, the whole budget, and fit into this 1 MiB buffer. The
    // other link's 4 KiB buffer makes its bytes wait in the link instead.
    inKernel->setSendBufferBytes(1024 * 1024);
    waiting->setSendBufferBytes(4096);
    const QByteArray chunk(16 * 1024, 'k');
    for (int i = 0; i < 16; ++i)
        QVERIFY(inKernel->send(chunk));
    // Each in its turn, all to the kernel, which holds all but what the reader's small
    // buffer took.
    QTRY_COMPARE(inKernel->waitingBytes(), 0);
    // At least 240 KiB of the 256 KiB sent, which leaves one chunk for what the reader's side has
    // already taken in.
    QVERIFY(inKernel->kernelQueuedBytes() >= 15 * chunk.size());

    // The kernel's bytes spent the budget: the second one goes once it holds more than its
    // share, long before its own queue alone would spend it.
    qsizetype mostWaiting = 0;
    for (int i = 0; i < 64 && waiting->isOpen(); ++i) {
        waiting->send(chunk);
        // A closed link has no waiting bytes, so the maximum keeps the last value from before the
        // drop. It may reach 128 + 16 = 144 KiB, well short of the 256 KiB total.
        mostWaiting = qMax(mostWaiting, waiting->waitingBytes());
    }
    QVERIFY(!waiting->isOpen());
    // Its share is half the total; the text just sent does not count.
    QVERIFY(mostWaiting <= total / 2 + chunk.size());
    QCOMPARE(log.events,
        QStringList(
            { QStringLiteral("accepted"), QStringLiteral("accepted"), QStringLiteral("dropped"),
                QStringLiteral("error: Windows socket error: %1, on API 'send'")
                    .arg(platform::said(platform::NoBufferSpace)) }));
    // The first one holds nothing back itself, and goes on.
    QVERIFY(inKernel->isOpen());
    QCOMPARE(server.links(), QList<TextLink *> { inKernel });
}

void tst_TextListener::heldSendsGoOutTogetherAndFailThere()
{
    HostListener server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    raw::Fd readers[] = { raw::connected(server.localPort()), raw::connected(server.localPort()),
        raw::connected(server.localPort()) };
    QTRY_COMPARE(server.linkCount(), 3);
    const QList<TextLink *> connections = server.links();
    // The event loop does not run between this reset and writeHeld(), so the server still lists
    // the link and its held send is accepted like the others.
    raw::resetAndClose(readers[1]);
    // Looks at the count of waiting bytes without reading them, so "held" is still there for the
    // last check.
    const auto readable = [](const raw::Fd &fd) { return peer::waitingBytes(fd.get()) > 0; };

    server.holdSends();
    for (TextLink *connection : connections)
        QVERIFY(connection->send("held"));
    QVERIFY(!readable(readers[0]) && !readable(readers[2]));
    // Just the three accepted events: holding a send to a reset peer reports nothing yet.
    QCOMPARE(log.events.size(), 3);

    // Written, and the failed write reported, within the call.
    server.writeHeld();
    QVERIFY(readable(readers[0]) && readable(readers[2]));
    // Entries 0 to 2 are the accepted events, so entry 3 is the first one that writeHeld() added.
    QCOMPARE(log.events.mid(3, 2).first(), QStringLiteral("dropped"));
    // The cause is left open and only the start of the message is compared.
    QVERIFY(log.events.last().startsWith(QStringLiteral("error: Windows socket error: ")));
    QCOMPARE(server.links(), (QList<TextLink *> { connections[0], connections[2] }));
    // And sends are held no more.
    QVERIFY(connections[0]->send("free"));
    QByteArray got;
    QTRY_COMPARE(readInto(readers[0], got), QByteArray("heldfree"));
}

void tst_TextListener::closeDropsEverythingSilently()
{
    HostListener server;
    QVERIFY(server.open(0));
    // Kept now, because localPort() gives 0 after close() and the port is needed for opening
    // again.
    const quint16 port = server.localPort();
    EventLog log;
    watch(log, server);
    const raw::Fd first = raw::connected(port);
    const raw::Fd second = raw::connected(port);
    QTRY_COMPARE(server.linkCount(), 2);

    server.close();

    QVERIFY(!server.isActive());
    QVERIFY(server.links().isEmpty());
    QCOMPARE(server.localPort(), 0);
    QTRY_VERIFY(raw::sawEndOfStream(first));
    QTRY_VERIFY(raw::sawEndOfStream(second));
    // Checked after the waits above have run the event loop, so a drop or error reported late
    // would show up too.
    QCOMPARE(log.events, repeated(QStringLiteral("accepted"), 2));

    // Hosting again on the same port works at once.
    QVERIFY(server.open(port));
    QCOMPARE(server.localPort(), port);
}

void tst_TextListener::descriptorShortageReportedOncePerShortage()
{
    PLATFORM_NEEDS(DescriptorLimit);
    HostListener server;
    QVERIFY(server.open(0));
    EventLog log;
    watch(log, server);
    const QString tooMany = QStringLiteral("error: Asynchronous socket error 24");
    // Made beforehand: connecting them needs no new descriptor here.
    const raw::Fd first = raw::unconnected();
    const raw::Fd second = raw::unconnected();

    support::DescriptorShortage shortage;
    QVERIFY(shortage.exhausted());
    // The kernel completes the connection for a listening socket by itself, so this succeeds
    // although the server has no descriptor left to accept it with.
    QVERIFY(raw::connectTo(first, server.localPort()));
    QTRY_COMPARE(log.events, QStringList { tooMany });
    // Retries go on meanwhile, without another report.
    QVERIFY(!QSignalSpy(&log, &EventLog::added).wait(700));

    shortage.giveBack();
    // The client connected during the shortage is still waiting and is accepted by a retry, with
    // no new connection attempt.
    QTRY_COMPARE(log.events, QStringList({ tooMany, QStringLiteral("accepted") }));

    // A new shortage after a success is reported again.
    shortage.take();
    QVERIFY(raw::connectTo(second, server.localPort()));
    QTRY_COMPARE(log.events.size(), 3);
    shortage.giveBack();
    QTRY_COMPARE(log.events,
        QStringList({ tooMany, QStringLiteral("accepted"), tooMany, QStringLiteral("accepted") }));
    // Both clients got their link in the end: a shortage delays them but loses none.
    QCOMPARE(server.linkCount(), 2);
}

QTEST_GUILESS_MAIN(tst_TextListener)
#include "tst_textlistener.moc"
