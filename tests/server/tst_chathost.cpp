// The host's rounds, relays and failures, over fake connections in virtual time: no
// socket, no wait.
//
// A scenario is a list of steps, "; " apart:
//   start [nick]        the host starts (nickname "Host" unless given)
//   join <c>            client c connects; "join <c> answering": c answers every
//                       nickname request with its name, in time for the next poll
//   <c>> <text>         client c sends one text; it waits for the host's next poll
//   tick                half a second passes: one poll; "ticks <n>": n
//   at <ms>             time passes until <ms> after the scenario began, polls and all
//   leave <c>           c closes in order;  reset <c>: c breaks off with a reset
//   <c> fails           c's next send fails (connection reset)
//   host> <text>        the host's user sends a line
//   stop                the host stops
// In texts "|" stands for the name separator (0x98).
#include "chat/Cp1251.h"
#include "chat/TimeOfDay.h"
#include "server/ChatHost.h"
#include "server/FairShares.h"
#include "server/PollCapacity.h"
#include "server/SharesByAddress.h"
#include "support/FakeClock.h"
#include "support/FakeListener.h"
#include "support/ManualTimeline.h"
#include "support/Platform.h"
#include "texts/Ticker.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace {

// The separator is replaced after the conversion, on the bytes, because 0x98 stands for no
// character in code page 1251. So "2list|" goes out as "2list" and the byte 0x98, and a script
// cannot send a real "|".
QByteArray wire(const QString &text)
{
    return chat::toWire(text).replace('|', '\x98');
}

// The reverse of wire(), for comparing with text in the tables. It works on a copy, since
// replace() changes the array it is called on and the caller's bytes are the record of what was
// sent.
QString readable(const QByteArray &bytes)
{
    return chat::fromWire(QByteArray(bytes).replace('\x98', '|'));
}

// One host over fake connections, and what it reported, in order.
class Scenario : public QObject
{
public:
    // Paced: the links pace the host's texts as the program's do, and each text is on the
    // wire (and in FakeLink::sent) when it leaves.
    explicit Scenario(bool paced = false)
        : clock(timeline)
        , listener(paced ? new FakeListener(timeline, server::ChatHost::pacing())
                         : new FakeListener(&timeline))
        , host(listener, timeline, clock)
        , m_startNs(timeline.nowNs())
    {
        // Counted when a poll starts, so tick() can tell that exactly one ran, and timing() can
        // check the total.
        connect(&host, &server::ChatHost::pollStarted, this, [this] { ++polls; });
        // Run at the end of a poll because by then the requests of its round have gone to the
        // links. The answers written here then wait for the next poll, as those of a quick client
        // would.
        connect(&host, &server::ChatHost::pollFinished, this, &Scenario::answerRequests);
        // The C locale fixes how the time in a line is written, so "[12:00:00]" is expected
        // whatever the machine's own settings are.
        host.setTimeOfDay(chat::TimeOfDay(QLocale::c()));
        connect(&host, &server::ChatHost::clientConnected, this, [this] { events << "+"; });
        connect(&host, &server::ChatHost::clientDisconnected, this, [this] { events << "-"; });
        connect(&host, &server::ChatHost::linesReceived, this, [this](const QStringList &lines) {
            for (const QString &line : lines)
                events << QStringLiteral("line: ") + line;
        });
        connect(&host, &server::ChatHost::lineSent, this,
            [this](const QString &line) { events << QStringLiteral("own: ") + line; });
        // A "*" marks an entry whose image is 1, which in these tables is the host's own. An empty
        // name still takes a place in the join, so two clients with empty names read "users:
        // Host*, , ".
        connect(&host, &server::ChatHost::usersListed, this,
            [this](const QList<chat::UserEntry> &users) {
                QStringList names;
                for (const chat::UserEntry &user : users)
                    names << user.name + (user.image == 1 ? QStringLiteral("*") : QString());
                events << QStringLiteral("users: ") + names.join(QStringLiteral(", "));
            });
        connect(&host, &server::ChatHost::failed, this,
            [this](const QString &message) { events << QStringLiteral("error: ") + message; });
    }

    // May be called again and again on one scenario: links, time and events carry over, and the
    // longer tests build on that. Steps are split at "; ", so no text in a script can contain that
    // pair.
    void run(const QString &script)
    {
        for (const QString &step : script.split(QStringLiteral("; "), Qt::SkipEmptyParts))
            perform(step);
    }

    // Every text each client received, as "c: text", by client then in order.
    QStringList received() const
    {
        // The map orders by name, not by time of joining: "a", "b", then "bad". A name that joined
        // twice shows only its latest link, with nothing of what the earlier one received.
        QStringList texts;
        for (const auto &[name, link] : clients)
            for (const QByteArray &text : link->sent)
                texts << name + QStringLiteral(": ") + readable(text);
        return texts;
    }

    // The list each still connected client holds, as "c: names", and the host's.
    QStringList lists() const
    {
        // The host's line comes first and is there even before any list was shown, then with an
        // empty text. Callers that look only at the clients skip the first element.
        QStringList held { QStringLiteral("host: ") + lastUsers() };
        for (const auto &[name, link] : clients) {
            if (!link->isOpen())
                continue;
            // Each later "2" text overwrites the earlier one, so this ends as the last list sent.
            // It stays empty for a client that has had none, which is how a test shows that no
            // list went out: "A: ".
            QString list;
            for (const QByteArray &text : link->sent)
                if (text.startsWith('2'))
                    list = readable(text.mid(1));
            held << name + QStringLiteral(": ") + list;
        }
        return held;
    }

    // Every text written, as "<ms> c: text", in order, the time from the scenario's start.
    QStringList timed() const
    {
        // Times are cut to whole milliseconds from the start. Name and text go into one arg() call
        // together, so a "%" followed by a digit in a text is not taken for a place to fill in.
        QStringList texts;
        for (const FakeListener::Write &write : listener->writes)
            texts << QStringLiteral("%1 %2: %3")
                         .arg((write.atNs - m_startNs) / 1'000'000)
                         .arg(nameOf(write.link), readable(write.text));
        return texts;
    }

    // The texts of each batch of held sends, as "c: text, c: text", in order; a send not
    // held is a batch of its own.
    QStringList batches() const
    {
        QStringList batches;
        // A batch number no write is expected to have, so the first write always begins an entry
        // and batches.last() is not called on an empty list. Batch 0 means not held: two such
        // writes in a row stay apart though their numbers are equal.
        int last = -1;
        for (const FakeListener::Write &write : listener->writes) {
            const QString text = nameOf(write.link) + QStringLiteral(": ") + readable(write.text);
            if (write.batch != 0 && write.batch == last)
                batches.last() += QStringLiteral(", ") + text;
            else
                batches << text;
            last = write.batch;
        }
        return batches;
    }

    // Compares links, not names, so a write to a link whose name has since joined again comes out
    // as "?". A client that left or was closed by a stop keeps its name, as nothing takes it out
    // of the map.
    QString nameOf(const FakeLink *link) const
    {
        for (const auto &[name, client] : clients)
            if (client == link)
                return name;
        return QStringLiteral("?");
    }

    // Searches from the newest event back. The 7 is the length of "users: ". With no list shown
    // yet the result is an empty string.
    QString lastUsers() const
    {
        for (qsizetype i = events.size() - 1; i >= 0; --i)
            if (events[i].startsWith(QLatin1String("users: ")))
                return events[i].mid(7);
        return {};
    }

    // Declared before the clock, the listener and the host because the constructor hands it to
    // each of them, and members are built in the order of declaration. They are destroyed in
    // reverse, so the host goes while its timeline still exists.
    ManualTimeline timeline;
    FakeClock clock;
    FakeListener *listener;
    server::ChatHost host;
    int polls = 0;
    std::map<QString, FakeLink *> clients;
    // Being in this map is what makes a client an answering one. The number is how many requests
    // its link had received when last looked at, so each new request is noticed once.
    std::map<QString, qsizetype> answered; // requests answered so far, by client
    QStringList events;
    // Read from the timeline when the scenario is built, so it must be declared after it. Both the
    // "at" step and timed() count from here, and not from the "start" step.
    const qint64 m_startNs;

private:
    // Splits off the first word and picks the branch by it. The order of the tests matters:
    // "host>" must come before the general "<c>>" case, and "join" with " answering" before plain
    // "join". The command words win over client names, so no client may be called "stop" or
    // "reset". A step for a client that never joined throws from at().
    void perform(const QString &step)
    {
        // Without a space indexOf() gives -1, and left(-1) returns the whole step, so "tick" and
        // "stop" come out as the word with an empty rest.
        const qsizetype space = step.indexOf(u' ');
        const QString word = step.left(space);
        const QString rest = space < 0 ? QString() : step.mid(space + 1);
        if (word == QLatin1String("start"))
            host.start(QStringLiteral("7777"), rest.isEmpty() ? QStringLiteral("Host") : rest);
        else if (word == QLatin1String("stop"))
            host.stop();
        else if (word == QLatin1String("tick"))
            tick();
        else if (word == QLatin1String("ticks"))
            for (int i = rest.toInt(); i > 0; --i)
                tick();
        else if (word == QLatin1String("at"))
            timeline.advanceTo(m_startNs + rest.toLongLong() * 1'000'000);
        else if (word == QLatin1String("join") && rest.endsWith(QLatin1String(" answering")))
            join(rest.chopped(10), true);
        else if (word == QLatin1String("join"))
            join(rest, false);
        else if (word == QLatin1String("leave") || word == QLatin1String("reset"))
            clients.at(rest)->leave(word == QLatin1String("reset"));
        else if (word == QLatin1String("host>"))
            host.say(QStringLiteral("Host"), rest);
        else if (rest == QLatin1String("fails"))
            clients.at(word)->failSends(platform::ConnectionReset);
        else if (word.endsWith(u'>'))
            clients.at(word.chopped(1))->write(wire(rest));
        else
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }

public:
    // Public so that tests can choose the address, which a script cannot. Joining again under a
    // name puts the new link in place of the old one. The count restarts at 0 with it, and a
    // client that now joins without answering loses the habit of its earlier connection.
    void join(const QString &name, bool answering, quint32 address = FakeLink::Loopback)
    {
        clients[name] = listener->connectClient(address);
        if (answering)
            answered[name] = 0;
        else
            answered.erase(name);
    }

private:
    // One interval must bring exactly one poll, or every count of ticks in the tables would mean
    // something else. It works from any moment: after "at 600" it ends at 1100 and the poll within
    // it is the one at 1000.
    void tick()
    {
        const int before = polls;
        timeline.advance(std::chrono::milliseconds(server::ChatHost::PollIntervalMs));
        QCOMPARE(polls, before + 1);
    }

    // Answering clients read the requests at once and answer in time for the next poll.
    void answerRequests()
    {
        for (auto &[name, count] : answered) {
            FakeLink *link = clients.at(name);
            // Only texts that are exactly "1" count as requests; relayed lines start with "0" and
            // lists with "2". If several requests came since the last look, one answer is written,
            // and the count catches up with all of them, also for a link that is closed.
            const qsizetype requests = link->sent.count("1");
            if (link->isOpen() && requests > count)
                link->write('1' + wire(name));
            count = requests;
        }
    }
};

// What the host reports when a send breaks with a reset. The system's wording for the error comes
// from the platform helper, so the scenarios do not depend on it being spelled out here.
const QString SendReset = QStringLiteral("error: Windows socket error: %1, on API 'send'")
                              .arg(platform::said(platform::ConnectionReset));

} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot of the same name ending
// in "_data". Tests of the host build a Scenario of their own per row, so no clients, time or
// events leak from one to the next. The tests of the sharing and capacity rules call those
// functions directly, without a host.
class tst_ChatHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenarios_data();
    void scenarios();
    void timing_data();
    void timing();
    void batches_data();
    void batches();
    void rounds_data();
    void rounds();
    void listsUnderChurn_data();
    void listsUnderChurn();
    void roundsEndUnderAnyChurn_data();
    void roundsEndUnderAnyChurn();
    void askedAgainWhenNothingElseGoesToIt();
    void startFailures_data();
    void startFailures();
    void moreClientsThanTheTable();
    void longNicknamesAreKeptTo1KiB();
    void fairShares_data();
    void fairShares();
    void sharesByAddress_data();
    void sharesByAddress();
    void sharesByAddressGoRound();
    void oneAddressSharesAsEachConnection();
    void pollCapacity_data();
    void pollCapacity();
    void overload_data();
    void overload();
    void capacityByTheOneRule_data();
    void capacityByTheOneRule();
    void floodFromOneAddress_data();
    void floodFromOneAddress();
    void stopForgetsTheHostOnly();
};

// Events are compared as one sequence, so a row fixes the order in which the host reports things
// as well as what it reports. The received texts are grouped by client, so they fix the order only
// within each one. A poll takes the waiting texts first, then rebuilds the table if someone came
// or went.
void tst_ChatHost::scenarios_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("received");

    // The second tick adds no event: the host's list is shown when it is rebuilt or an answer
    // comes in, not at every poll.
    QTest::newRow("alone: the host is listed, nothing is sent")
        << "start Хост; tick; tick" << QStringList { "users: Хост*" } << QStringList {};
    // The first poll lists the newcomer under the placeholder and sends it "1". The second reads
    // "1Anna", shows the name and sends "2Host|Anna|", each name followed by a separator. The
    // third finds nothing to do.
    QTest::newRow("a newcomer is asked, listed as unknown, then by name")
        << "start; join a; tick; a> 1Anna; tick; tick"
        << QStringList { "+", "users: Host*, Неизвестный", "users: Host*, Anna" }
        << QStringList { "a: 1", "a: 2Host|Anna|" };
    // The host's user sees A as soon as it is in, but no client is sent the half-finished list.
    // The "2" texts go out only in the poll that brings B, and so each client gets a single one.
    QTest::newRow("the list goes out once every name is in")
        << "start; join a; join b; tick; a> 1A; tick; b> 1B; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный",
               "users: Host*, A, Неизвестный", "users: Host*, A, B" }
        << QStringList { "a: 1", "a: 2Host|A|B|", "b: 1", "b: 2Host|A|B|" };
    QTest::newRow("answers of one poll are shown once")
        << "start; join a; join b; tick; a> 1A; b> 1B; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "users: Host*, A, B" }
        << QStringList { "a: 1", "a: 2Host|A|B|", "b: 1", "b: 2Host|A|B|" };
    // A join restarts the round for everyone: a goes back to the placeholder although its name was
    // known, and is asked a second time. No list goes out here, as neither has answered the new
    // request.
    QTest::newRow("a second client: both asked again")
        << "start; join a; tick; a> 1A; tick; join b; tick"
        << QStringList { "+", "users: Host*, Неизвестный", "users: Host*, A", "+",
               "users: Host*, Неизвестный, Неизвестный" }
        << QStringList { "a: 1", "a: 2Host|A|", "a: 1", "b: 1" };
    // An empty name must not be mistaken for one not yet given, or the round would go on waiting.
    // The list is "Host|" followed by two empty names, each with its separator, hence three in a
    // row.
    QTest::newRow("an empty nickname counts as known; names may repeat")
        << "start; join a; join b; tick; a> 1; b> 1; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "users: Host*, , " }
        << QStringList { "a: 1", "a: 2Host|||", "b: 1", "b: 2Host|||" };
    // The host's list is shown again, but the clients get no second "2" text, since it would be
    // the same as the one they hold.
    QTest::newRow("answers that change nothing send nothing")
        << "start; join a; join b; tick; a> 1A; b> 1B; tick; a> 1A; b> 1B; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "users: Host*, A, B",
               "users: Host*, A, B" }
        << QStringList { "a: 1", "a: 2Host|A|B|", "b: 1", "b: 2Host|A|B|" };
    // The last answer of the poll counts: X and Y are overwritten before the list is made, so
    // neither is ever shown or sent.
    QTest::newRow("many answers in one poll: one list")
        << "start; join a; join b; tick; a> 1A; b> 1B; tick; a> 1X; a> 1Y; a> 1Z; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "users: Host*, A, B",
               "users: Host*, Z, B" }
        << QStringList { "a: 1", "a: 2Host|A|B|", "a: 2Host|Z|B|", "b: 1", "b: 2Host|A|B|",
               "b: 2Host|Z|B|" };
    QTest::newRow("a line goes to every other client, never back")
        << "start; join a; join b; join c; tick; a> 0[10:00:00]  a:  привет; tick"
        << QStringList { "+", "+", "+", "users: Host*, Неизвестный, Неизвестный, Неизвестный",
               "line: [10:00:00]  a:  привет" }
        << QStringList { "a: 1", "b: 1", "b: 0[10:00:00]  a:  привет", "c: 1",
               "c: 0[10:00:00]  a:  привет" };
    QTest::newRow("two lines of one poll stay two, in order")
        << "start; join a; join b; tick; a> 0first; a> 0second; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "line: first",
               "line: second" }
        << QStringList { "a: 1", "b: 1", "b: 0first", "b: 0second" };
    // The name was sent first, yet the line is reported first: a line is relayed as it is read,
    // while the list is shown once, after all texts of the poll. B has not answered, so no client
    // gets a list.
    QTest::newRow("a nickname and a line in one poll are a name and a line")
        << "start; join a; join b; tick; a> 1Alice; a> 0hi; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "line: hi",
               "users: Host*, Alice, Неизвестный" }
        << QStringList { "a: 1", "b: 1", "b: 0hi" };
    // Only the first character of a text is its kind. The second "0" is an ordinary character of
    // the line, since what arrives in one piece is not split again.
    QTest::newRow("two lines that came in one burst are one line")
        << "start; join a; join b; tick; a> 0first0second; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "line: first0second" }
        << QStringList { "a: 1", "b: 1", "b: 0first0second" };
    QTest::newRow("texts that came in one burst are one text")
        << "start; join a; tick; a> 1Alice0hi; tick"
        << QStringList { "+", "users: Host*, Неизвестный", "users: Host*, Alice0hi" }
        << QStringList { "a: 1", "a: 2Host|Alice0hi|" };
    // Both the line shown and the relayed text end before the zero byte. The script spells that
    // byte as a backslash and a 0, which scenarios() turns into the real character.
    QTest::newRow("a text is cut at its first zero byte")
        << "start; join a; join b; tick; a> 0hi\\0junk; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "line: hi" }
        << QStringList { "a: 1", "b: 1", "b: 0hi" };
    // Both 5 and 2 are numbers, so they raise no error; they are just not acted on. In particular
    // a client cannot pass a list of its own on to the others.
    QTest::newRow("kinds other than 0 and 1 are ignored")
        << "start; join a; join b; tick; a> 5five; a> 2list|; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный" }
        << QStringList { "a: 1", "b: 1" };
    // The kind is read as a number, and "X" is none. The error costs the sender only that text: it
    // stays connected and still gets the next line, and the text of the client after it is read in
    // the same poll.
    QTest::newRow("a bad kind is reported; the poll goes on")
        << "start; join bad; join a; join b; tick; bad> Xjunk; a> 0still here; tick"
        << QStringList { "+", "+", "+", "users: Host*, Неизвестный, Неизвестный, Неизвестный",
               "error: 'X' is not a valid integer value", "line: still here" }
        << QStringList { "a: 1", "b: 1", "b: 0still here", "bad: 1", "bad: 0still here" };
    QTest::newRow("a leave starts a new round")
        << "start; join a; join b; tick; a> 1A; b> 1B; tick; leave a; tick; b> 1B; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "users: Host*, A, B",
               "-", "users: Host*, Неизвестный", "users: Host*, B" }
        << QStringList { "a: 1", "a: 2Host|A|B|", "b: 1", "b: 2Host|A|B|", "b: 1", "b: 2Host|B|" };
    QTest::newRow("a reset: the leave, then its error")
        << "start; join a; join b; tick; reset a; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "-",
               QStringLiteral("error: Asynchronous socket error %1").arg(platform::ConnectionReset),
               "users: Host*, Неизвестный" }
        << QStringList { "a: 1", "b: 1", "b: 1" };
    // The line is still waiting when its sender closes. It must be read and relayed before the
    // leave is handled, or the last words would be lost. The leave then marks the table changed,
    // so b has the line and the new request from one poll.
    QTest::newRow("last words are relayed, then the leave, then the new round, in one poll")
        << "start; join a; join b; tick; a> 0bye; leave a; tick"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "line: bye", "-",
               "users: Host*, Неизвестный" }
        << QStringList { "a: 1", "b: 1", "b: 0bye", "b: 1" };
    // The failed send drops b in the middle of the relay, and the loop must still reach c. The
    // table is rebuilt at the end of the same poll, so a and c are asked again at once. Nothing is
    // recorded for b, as its send did not succeed.
    QTest::newRow("a failed relay closes that one; the others get the line")
        << "start; join a; join b; join c; tick; b fails; a> 0hi; tick"
        << QStringList { "+", "+", "+", "users: Host*, Неизвестный, Неизвестный, Неизвестный",
               "line: hi", "-", SendReset, "users: Host*, Неизвестный, Неизвестный" }
        << QStringList { "a: 1", "a: 1", "b: 1", "c: 1", "c: 0hi", "c: 1" };
    // Here the send fails while the round's requests go out, after the table was built with both
    // clients in it. That poll therefore still lists two, and the next one lists one and asks b a
    // second time.
    QTest::newRow("a failed request: the rebuild waits for the next poll")
        << "start; join a; join b; a fails; tick; tick"
        << QStringList { "+", "+", "-", SendReset, "users: Host*, Неизвестный, Неизвестный",
               "users: Host*, Неизвестный" }
        << QStringList { "b: 1", "b: 1" };
    // The leave is reported at once, but its error is held back until the host's own line has been
    // shown, so the user sees the line first and the failure after it.
    QTest::newRow("the host's own line: to everyone, shown, then the failures")
        << "start; join a; join b; tick; a fails; host> всем"
        << QStringList { "+", "+", "users: Host*, Неизвестный, Неизвестный", "-",
               "own: [12:00:00]  Host:  всем", SendReset }
        << QStringList { "a: 1", "b: 1", "b: 0[12:00:00]  Host:  всем" };
    QTest::newRow("the host's line without clients is only shown")
        << "start; host> никого" << QStringList { "own: [12:00:00]  Host:  никого" }
        << QStringList {};
    // There is no "-" after the stop: clients closed by the host itself are not reported as having
    // left.
    QTest::newRow("stopping closes everyone without a handler")
        << "start; join a; tick; stop" << QStringList { "+", "users: Host*, Неизвестный" }
        << QStringList { "a: 1" };
}

void tst_ChatHost::scenarios()
{
    QFETCH(QString, script);
    QFETCH(QStringList, events);
    QFETCH(QStringList, received);
    Scenario scenario;
    // A zero byte in the table's literal would end the string there, as it is read as a C string.
    // So the script carries a backslash and a 0 and the character is put in here.
    scenario.run(QString(script).replace(QStringLiteral("\\0"), QChar(0)));
    QCOMPARE(scenario.events, events);
    QCOMPARE(scenario.received(), received);
}

// Times are in milliseconds from the start of the scenario, and polls fall at 500, 1000 and so on.
// An "at" step includes what is due at that very moment: "at 5000" has run ten polls, the last one
// at 5000.
void tst_ChatHost::timing_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("timed");
    QTest::addColumn<int>("polls");

    QTest::newRow("the first poll half a second after the start; a line waits for the next")
        << "start; join a; join b; at 600; a> 0hi; at 1400"
        << QStringList { "500 a: 1", "500 b: 1", "1000 b: 0hi" } << 2;
    QTest::newRow("the list at the end of the poll with the last answer, then nothing more")
        << "start; join a; at 600; a> 1A; at 5000" << QStringList { "500 a: 1", "1000 a: 2Host|A|" }
        << 10;
    // Client s is asked at 500 and then every second poll. Both joined at 0, so the list is due by
    // 3000 and goes out then with the placeholder for s. The requests go on after it, at 3500.
    QTest::newRow("the silent asked again every two polls; the list three seconds on")
        << "start; join a; join s; at 600; a> 1A; at 4000"
        << QStringList { "500 a: 1", "500 s: 1", "1500 s: 1", "2500 s: 1",
               "3000 a: 2Host|A|Неизвестный|", "3000 s: 2Host|A|Неизвестный|", "3500 s: 1" }
        << 8;
    // The join at 1300 is the change, so the list is due by 4300. The polls around that are at
    // 4000 and 4500, and it has to go out at 4000. Counting from the rebuild at 1500 would allow
    // 4500, which is too late.
    QTest::newRow("a list due by three seconds after the change, not after the rebuild")
        << "start; join a; at 600; a> 1A; at 1300; join s; at 1600; a> 1A; at 5000"
        << QStringList { "500 a: 1", "1000 a: 2Host|A|", "1500 a: 1", "1500 s: 1", "2500 s: 1",
               "3500 s: 1", "4000 a: 2Host|A|Неизвестный|", "4000 s: 2Host|A|Неизвестный|",
               "4500 s: 1" }
        << 10;
    QTest::newRow("a leave between polls: the new round at the next")
        << "start; join a; join b; at 600; a> 1A; b> 1B; at 1200; leave a; at 1600"
        << QStringList { "500 a: 1", "500 b: 1", "1000 a: 2Host|A|B|", "1000 b: 2Host|A|B|",
               "1500 b: 1" }
        << 3;
    // A line of the host's user does not wait for the poll at 2000. At 1700 ms the clock, which
    // begins at 12:00:00, reads 12:00:01.
    QTest::newRow("the host's own line at once, with the time of day it is said")
        << "start; join a; at 1700; host> привет"
        << QStringList { "500 a: 1", "1500 a: 1", "1700 a: 0[12:00:01]  Host:  привет" } << 3;
    // The new start at 2200 puts the next poll at 2700. Had the old beat gone on, one would have
    // come at 2500, and polls at 1000, 1500 and 2000 would have raised the count above 2.
    QTest::newRow("stopping ends the polls; a new start starts the beat anew")
        << "start; join a; at 700; stop; at 2200; start; join b; at 2700"
        << QStringList { "500 a: 1", "2700 b: 1" } << 2;
}

void tst_ChatHost::timing()
{
    QFETCH(QString, script);
    QFETCH(QStringList, timed);
    QFETCH(int, polls);
    Scenario scenario;
    scenario.run(script);
    QCOMPARE(scenario.timed(), timed);
    QCOMPARE(scenario.polls, polls);
}

void tst_ChatHost::batches_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("batches");

    // Client d gets the relayed line although the table does not hold it yet: relays go to every
    // connection, not to the entries of the table. The requests form a second batch because the
    // rebuild comes after all the texts have been read.
    QTest::newRow("a poll's relays go out together, then its round's requests together")
        << "start; join a; join b; join c; tick; a> 0hi; join d; tick"
        << QStringList { "a: 1, b: 1, c: 1", "b: 0hi, c: 0hi, d: 0hi", "a: 1, b: 1, c: 1, d: 1" };
    // The relay of b's line goes out on its own, before b's name is read. The list waits until the
    // end of the poll, when both names are in, and goes to both clients as one batch.
    QTest::newRow("the list goes out with the round's batch, at the poll's end")
        << "start; join a; join b; tick; a> 1A; b> 0x; b> 1B; tick"
        << QStringList { "a: 1, b: 1", "a: 0x", "a: 2Host|A|B|, b: 2Host|A|B|" };
    QTest::newRow("the host's own line to everyone at once")
        << "start; join a; join b; tick; host> hi"
        << QStringList { "a: 1, b: 1", "a: 0[12:00:00]  Host:  hi, b: 0[12:00:00]  Host:  hi" };
}

void tst_ChatHost::batches()
{
    QFETCH(QString, script);
    QFETCH(QStringList, batches);
    Scenario scenario;
    scenario.run(script);
    QCOMPARE(scenario.batches(), batches);
}

void tst_ChatHost::rounds_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lists");

    // The first poll asks A. B joins before the second, which reads A's answer and then rebuilds,
    // so both are asked again. The third has both names and sends the list; the fourth must change
    // nothing.
    QTest::newRow("a join during a round")
        << "start; join A answering; tick; join B answering; ticks 3"
        << QStringList { "host: Host*, A, B", "A: Host|A|B|", "B: Host|A|B|" };
    QTest::newRow("two joins one poll apart")
        << "start; join A answering; tick; join B answering; tick; join C answering; ticks 3"
        << QStringList { "host: Host*, A, B, C", "A: Host|A|B|C|", "B: Host|A|B|C|",
               "C: Host|A|B|C|" };
    QTest::newRow("a leave right after a line")
        << "start; join A answering; join B answering; ticks 2; A> 0bye; leave A; ticks 2"
        << QStringList { "host: Host*, B", "B: Host|B|" };
    // The second connection of A is a new client placed after B, so the order becomes B, A.
    // lists() looks at A's new link only, so the list shown for it is one it received after coming
    // back.
    QTest::newRow("a quick leave and rejoin")
        << "start; join A answering; join B answering; ticks 2; leave A; join A answering; "
           "ticks 3"
        << QStringList { "host: Host*, B, A", "A: Host|B|A|", "B: Host|B|A|" };
    // Six polls are the three seconds the others may be kept waiting for s, and the seventh shows
    // that the list stays as it is. The next row stops at 2.5 seconds, when both must still be
    // without any list.
    QTest::newRow("one that never answers: the others' list within three seconds")
        << "start; join A answering; join s; ticks 7"
        << QStringList { "host: Host*, A, Неизвестный", "A: Host|A|Неизвестный|",
               "s: Host|A|Неизвестный|" };
    QTest::newRow("before the time-out, no list goes out")
        << "start; join A answering; join s; ticks 5"
        << QStringList { "host: Host*, A, Неизвестный", "A: ", "s: " };
    // Running out of time does not close the matter: s is listed under the placeholder first, and
    // its answer four seconds in replaces that for everyone.
    QTest::newRow("a late answer after the time-out is published")
        << "start; join A answering; join s; ticks 8; s> 1Sam; tick"
        << QStringList { "host: Host*, A, Sam", "A: Host|A|Sam|", "s: Host|A|Sam|" };
}

void tst_ChatHost::rounds()
{
    QFETCH(QString, script);
    QFETCH(QStringList, lists);
    Scenario scenario;
    scenario.run(script);
    QCOMPARE(scenario.lists(), lists);
}

void tst_ChatHost::listsUnderChurn_data()
{
    QTest::addColumn<bool>("churnerAnswers");

    QTest::newRow("one silent, one churning that answers") << true;
    QTest::newRow("one silent, one churning that never answers") << false;
}

// Client s never answers and has already been waited for once when the changes start. With a gap
// of two polls the list must be right by the second one, so the host may not wait for s anew after
// each change.
void tst_ChatHost::listsUnderChurn()
{
    QFETCH(bool, churnerAnswers);
    Scenario scenario;
    scenario.run(QStringLiteral("start; join A answering; join s; ticks 7"));
    const QString unknown = QStringLiteral("Неизвестный");
    // Polls between one change and the next: 1 to 4 s.
    const QList<int> gaps { 2, 8, 4, 6, 3, 7, 2, 8, 5, 2 };
    bool churnerIn = false;
    for (const int gap : gaps) {
        churnerIn = !churnerIn;
        scenario.run(churnerIn ? QStringLiteral("join c") + (churnerAnswers ? " answering" : "")
                               : QStringLiteral("leave c"));
        // The order is that of joining: s came before c, so its placeholder stands before c's
        // entry. Only the host's own line marks the host with "*"; the lists sent to clients do
        // not carry it.
        QStringList names { "Host", "A", unknown };
        if (churnerIn)
            names << (churnerAnswers ? QStringLiteral("c") : unknown);
        QStringList expected { QStringLiteral("host: ") + names.join(QStringLiteral(", ")) };
        expected.first().replace(QStringLiteral("Host"), QStringLiteral("Host*"));
        // The same order as the map in lists(), where capital letters sort before small ones.
        // Otherwise equal lists would compare as different.
        for (const QString &client : QStringList { "A", "c", "s" })
            if (client != QLatin1String("c") || churnerIn)
                expected << client + QStringLiteral(": ") + names.join(u'|') + u'|';
        // Three seconds after the change at the latest (the change comes right before a
        // poll: the sixth from it), everyone holds the list as it now is, unless the next
        // change came first.
        const int bound = 3000 / server::ChatHost::PollIntervalMs;
        // Once set it stays set for this gap, as it is enough that the list was right at some poll
        // in time. With polls of 500 ms the bound is 6, so in a gap of 8 the last two polls can no
        // longer make it true.
        bool current = false;
        for (int tick = 1; tick <= gap; ++tick) {
            scenario.run(QStringLiteral("tick"));
            current = current || (tick <= bound && scenario.lists() == expected);
        }
        // A silent newcomer is listed once it has been waited for three seconds.
        if (churnerAnswers || !churnerIn || gap >= bound)
            QVERIFY2(current, qPrintable(scenario.lists().join(u'\n')));
    }
}

void tst_ChatHost::roundsEndUnderAnyChurn_data()
{
    // For 30 s one client c comes and goes every `period` polls, right before a poll, while
    // A answers every request at once (early in the next poll, before its rebuild).
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("silent"); // one more client that never answers
    QTest::addColumn<bool>("churnerAnswers");
    // Whether the lists must carry every answering client's name: with a change every
    // poll every rebuild forgets the names just in, so the lists go out as they are.
    QTest::addColumn<bool>("named");
    // With a change before every poll, A's answer to one round is read in the next poll, and the
    // rebuild at the end of that same poll drops it again. Names may then stay unknown, so the
    // last column is false. With a change every other poll there is one poll without a rebuild, in
    // which the names can be published.
    QTest::newRow("a change every poll, everyone answers") << 1 << false << true << false;
    QTest::newRow("a change every poll, one silent") << 1 << true << true << false;
    QTest::newRow("a change every other poll, everyone answers") << 2 << false << true << true;
    QTest::newRow("a change every other poll, one silent") << 2 << true << true << true;
    QTest::newRow("a flapping client that never answers, every poll")
        << 1 << false << false << false;
    QTest::newRow("a flapping client that never answers, every poll, one silent")
        << 1 << true << false << false;
    QTest::newRow("a flapping client that never answers, every other poll")
        << 2 << false << false << true;
}

void tst_ChatHost::roundsEndUnderAnyChurn()
{
    QFETCH(int, period);
    QFETCH(bool, silent);
    QFETCH(bool, churnerAnswers);
    QFETCH(bool, named);
    Scenario scenario;
    scenario.run(QStringLiteral("start; join A answering") + (silent ? "; join s" : "")
        + QStringLiteral("; ticks 7"));
    const QString unknown = QStringLiteral("Неизвестный");
    bool churnerIn = false;
    // Whether every client holds the list the host shows, and the host shows everyone now
    // connected, in order: a name where one must be known, the placeholder for the silent.
    const auto current = [&] {
        // In the order of joining, which is the order of the host's list: A and s come before the
        // churn begins, and c is always the latest.
        QStringList members { "A" };
        if (silent)
            members << "s";
        if (churnerIn)
            members << "c";
        const QStringList shown = scenario.lastUsers().split(QStringLiteral(", "));
        // The shown list has one entry more than the members, for the host itself. Checking the
        // size first also keeps the index in the loop below within the list.
        if (shown.size() != members.size() + 1 || shown.first() != QLatin1String("Host*"))
            return false;
        for (qsizetype i = 0; i < members.size(); ++i) {
            const bool answers = members[i] == u'A' || (members[i] == u'c' && churnerAnswers);
            const QString &name = shown[i + 1];
            // A client that answers must be shown by its name; where the row does not insist on
            // names the placeholder will do too. One that never answers must be shown by the
            // placeholder and nothing else.
            if (answers ? name != members[i] && (named || name != unknown) : name != unknown)
                return false;
        }
        // Turns the host's view into the form the clients hold: "Host*, A, c" becomes "Host|A|c|".
        // The comparison then starts at the second element of lists(), as the first is the host's
        // own line.
        const QString list = QString(shown.join(u'|') + u'|').remove(u'*');
        const QStringList held = scenario.lists();
        return std::all_of(held.cbegin() + 1, held.cend(),
            [&](const QString &line) { return line.section(QStringLiteral(": "), 1) == list; });
    };
    // Three seconds after a change at the latest everyone holds the list as it then is: the
    // change comes right before a poll, so the sixth poll from it is the last in time.
    const int bound = 3000 / server::ChatHost::PollIntervalMs;
    int oldestPending = -1; // the poll after the oldest change not yet listed
    for (int poll = 0; poll < 30'000 / server::ChatHost::PollIntervalMs; ++poll) {
        if (poll % period == 0) {
            churnerIn = !churnerIn;
            scenario.run(churnerIn ? QStringLiteral("join c") + (churnerAnswers ? " answering" : "")
                                   : QStringLiteral("leave c"));
            // Only the oldest change starts the count. If each new one restarted it, a change at
            // every poll would put the deadline off for ever and the test could not fail.
            if (oldestPending < 0)
                oldestPending = poll;
        }
        scenario.run(QStringLiteral("tick"));
        if (current())
            oldestPending = -1;
        // A change before poll 10 may still be pending after poll 14, where 5 is less than 6.
        // After poll 15, the sixth, it must have been cleared, as 6 is not.
        QVERIFY2(oldestPending < 0 || poll - oldestPending + 1 < bound,
            qPrintable(QStringLiteral("poll %1:\n").arg(poll) + scenario.lists().join(u'\n')));
    }
}

// A request is repeated only when nothing else went to the silent client lately. Lines reach s in
// the second and third polls, so the request that would be due in the third is put off to the
// fourth.
void tst_ChatHost::askedAgainWhenNothingElseGoesToIt()
{
    Scenario scenario;
    // s stays silent after the round's request; a answers and chats for two polls.
    scenario.run(
        QStringLiteral("start; join a; join s; tick; a> 1A; a> 0one; tick; a> 0two; tick"));
    const FakeLink &silent = *scenario.clients.at(QStringLiteral("s"));
    QCOMPARE(silent.sent, (QByteArrayList { "1", "0one", "0two" }));
    scenario.run(QStringLiteral("tick"));
    QCOMPARE(silent.sent, (QByteArrayList { "1", "0one", "0two", "1" }));
    // And again two polls later, while it stays silent; the one that answered, never.
    scenario.run(QStringLiteral("tick; tick"));
    // The requests came in the first, fourth and sixth polls. Only the "1" texts are counted, so a
    // list that goes out in the meantime makes no difference.
    QCOMPARE(silent.sent.count("1"), 3);
    QCOMPARE(scenario.clients.at(QStringLiteral("a"))->sent.count("1"), 1);
}

void tst_ChatHost::startFailures_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("error");
    QTest::newRow("not an integer") << "port" << false << "'port' is not a valid integer value";
    QTest::newRow("in use") << "7777" << true
                            << QStringLiteral("Windows socket error: %1, on API 'bind'")
                                   .arg(platform::said(platform::AddressInUse));
}

// A start that fails must leave nothing running: one error, no active host, no timer. The second
// start on the same host object shows that the failure left nothing behind that stands in its way.
void tst_ChatHost::startFailures()
{
    QFETCH(QString, portText);
    QFETCH(bool, taken);
    QFETCH(QString, error);
    Scenario scenario;
    if (taken)
        scenario.listener->refuseNextOpen();
    QVERIFY(!scenario.host.start(portText, QStringLiteral("Host")));
    QCOMPARE(scenario.events, QStringList { QStringLiteral("error: ") + error });
    QVERIFY(!scenario.host.isActive());
    QVERIFY(!scenario.host.ServerTimer->isActive());
    // A second try works.
    QVERIFY(scenario.host.start(QStringLiteral("7777"), QStringLiteral("Host")));
    QCOMPARE(scenario.host.port(), quint16(7777));
    QVERIFY(scenario.host.ServerTimer->isActive());
}

// The table has room for 255 clients besides the host, and one more connects. The digits are
// padded to three so that all names are equally long. The 256th client is still connected and gets
// what goes to everyone, but it has no entry, so it is neither asked nor listed.
void tst_ChatHost::moreClientsThanTheTable()
{
    Scenario scenario;
    scenario.run(QStringLiteral("start"));
    for (int i = 0; i < 256; ++i)
        scenario.run(QStringLiteral("join c%1").arg(i, 3, 10, QLatin1Char('0')));
    scenario.run(QStringLiteral("tick"));
    QByteArray list = "2Host\x98";
    for (int i = 0; i < 255; ++i) {
        const QString name = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        scenario.clients.at(name)->write('1' + name.toLatin1());
        list += name.toLatin1() + '\x98';
    }
    scenario.run(QStringLiteral("tick"));
    // The one past the table is never asked, yet gets the list.
    FakeLink *last = scenario.clients.at(QStringLiteral("c255"));
    QCOMPARE(last->sent, QByteArrayList { list });
    QCOMPARE(scenario.clients.at(QStringLiteral("c000"))->sent, (QByteArrayList { "1", list }));
    QCOMPARE(scenario.host.UserListText, list.mid(1));
    // 255 commas separate 256 names: the host and the 255 clients in the table.
    QCOMPARE(scenario.events.last().count(u','), 255);
}

void tst_ChatHost::longNicknamesAreKeptTo1KiB()
{
    Scenario scenario;
    scenario.run(QStringLiteral("start ") + QString(5000, u'h') + QStringLiteral("; join a; tick"));
    FakeLink &client = *scenario.clients.at(QStringLiteral("a"));
    // With the leading "1" this text is exactly 1 MiB long. The name is cut to 1024 bytes, as is
    // the host's own of 5000, so the list stays small however long the names sent are.
    client.write('1' + QByteArray(1024 * 1024 - 1, 'n'));
    scenario.run(QStringLiteral("tick"));
    const QByteArray list = '2' + QByteArray(1024, 'h') + '\x98' + QByteArray(1024, 'n') + '\x98';
    QCOMPARE(client.sent, (QByteArrayList { "1", list }));
}

void tst_ChatHost::fairShares_data()
{
    QTest::addColumn<QList<qsizetype>>("waiting");
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<qsizetype>("turn");
    QTest::addColumn<QList<qsizetype>>("shares");
    QTest::addColumn<qsizetype>("nextTurn");
    QTest::newRow("all fit: everyone all of theirs")
        << QList<qsizetype> { 2, 0, 5 } << qsizetype(10) << qsizetype(0)
        << QList<qsizetype> { 2, 0, 5 } << qsizetype(0);
    // The three small senders need 1 + 2 + 1 = 4 of the 10, and the flooder gets the other 6. No
    // odd text had to be given out in turn, so the turn stays where it was.
    QTest::newRow("a flooder gets what the others leave")
        << QList<qsizetype> { 1, 900, 2, 1 } << qsizetype(10) << qsizetype(0)
        << QList<qsizetype> { 1, 6, 2, 1 } << qsizetype(0);
    // After the single text of the middle one, 9 are left for two: 4 each and one over. The turn
    // points at index 2, which gets it, and then moves on past the end to 0.
    QTest::newRow("two floods share evenly, the odd one in turn")
        << QList<qsizetype> { 50, 1, 50 } << qsizetype(10) << qsizetype(2)
        << QList<qsizetype> { 4, 1, 5 } << qsizetype(0);
    // From index 1 on, the two places go to 1 and 3, as 2 has nothing waiting. The next turn is 4,
    // so the one that missed out is first next time.
    QTest::newRow("more senders than capacity: one each from the turn on")
        << QList<qsizetype> { 1, 1, 0, 1, 1 } << qsizetype(2) << qsizetype(1)
        << QList<qsizetype> { 0, 1, 0, 1, 0 } << qsizetype(4);
    QTest::newRow("the turn wraps round")
        << QList<qsizetype> { 1, 1, 0, 1, 1 } << qsizetype(2) << qsizetype(4)
        << QList<qsizetype> { 1, 0, 0, 0, 1 } << qsizetype(1);
}

void tst_ChatHost::fairShares()
{
    QFETCH(QList<qsizetype>, waiting);
    QFETCH(qsizetype, capacity);
    QFETCH(qsizetype, turn);
    QFETCH(QList<qsizetype>, shares);
    QFETCH(qsizetype, nextTurn);
    // This call also moves the turn, which is passed by reference, so it has to come before the
    // comparison below.
    QCOMPARE(server::fairShares(waiting, capacity, turn), shares);
    QCOMPARE(turn, nextTurn);
}

namespace {

// The address join() gives a client unless told otherwise, so clients made by a script all share
// it.
constexpr quint32 Lo = FakeLink::Loopback;
constexpr quint32 X = 0x0a000058; // 10.0.0.88
constexpr quint32 Y = 0x0a000059;
constexpr quint32 Z = 0x0a00005a;

} // namespace

void tst_ChatHost::sharesByAddress_data()
{
    QTest::addColumn<QList<quint32>>("addresses");
    QTest::addColumn<QList<qsizetype>>("waiting");
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<QList<qsizetype>>("shares");
    QTest::newRow("one address: each connection its fair share, as without addresses")
        << QList<quint32> { Lo, Lo, Lo, Lo } << QList<qsizetype> { 1, 900, 2, 1 } << qsizetype(10)
        << QList<qsizetype> { 1, 6, 2, 1 };
    // Y and Z get their one text each, which leaves 3 of the 5 for X. Those go one by one to the
    // first three of its six connections. Shared by connection alone, X could have crowded out Y
    // or Z.
    QTest::newRow("many connections from one address share one user's part")
        << QList<quint32> { X, X, X, X, X, X, Y, Z } << QList<qsizetype> { 5, 5, 5, 5, 5, 5, 1, 1 }
        << qsizetype(5) << QList<qsizetype> { 1, 1, 1, 0, 0, 0, 1, 1 };
    // X has only 2 waiting, so the remaining 10 go to Y, whose two connections get 5 each.
    QTest::newRow("what an address leaves goes to the others")
        << QList<quint32> { X, X, Y, Y } << QList<qsizetype> { 2, 0, 20, 20 } << qsizetype(12)
        << QList<qsizetype> { 2, 0, 5, 5 };
    QTest::newRow("more addresses waiting than capacity: one each, in turn") << QList<quint32> { X,
        Y, Z } << QList<qsizetype> { 1, 1, 1 } << qsizetype(2) << QList<qsizetype> { 1, 1, 0 };
    // Each address gets 3 of the 6. The odd text goes to the first connection of each, so X has 2
    // and 1 at places 0 and 2, and Y the same at places 1 and 3.
    QTest::newRow("an address's connections need not be next to each other")
        << QList<quint32> { X, Y, X, Y } << QList<qsizetype> { 9, 9, 9, 9 } << qsizetype(6)
        << QList<qsizetype> { 2, 2, 1, 1 };
}

void tst_ChatHost::sharesByAddress()
{
    QFETCH(QList<quint32>, addresses);
    QFETCH(QList<qsizetype>, waiting);
    QFETCH(qsizetype, capacity);
    QFETCH(QList<qsizetype>, shares);
    // A new object for each row, so the turns begin with the first address and its first
    // connection. The row with three addresses for two places depends on that.
    server::SharesByAddress byAddress;
    QCOMPARE(byAddress.shares(addresses, waiting, capacity), shares);
}

void tst_ChatHost::sharesByAddressGoRound()
{
    // Three connections from one address and one from another, all with more than they
    // can get, three texts a poll: what even shares leave goes round the addresses, and
    // an address's part round its connections.
    server::SharesByAddress byAddress;
    const QList<quint32> addresses { X, X, X, Y };
    QList<qsizetype> total(4, 0);
    for (int poll = 0; poll < 6; ++poll) {
        // Each address gets 1 of the 3, and the third text alternates between them. Over six polls
        // that makes 9 of the 18 each, and the 9 of X divide into 3 for each of its connections.
        const QList<qsizetype> shares = byAddress.shares(addresses, { 50, 50, 50, 50 }, 3);
        QCOMPARE(std::accumulate(shares.cbegin(), shares.cend(), qsizetype(0)), qsizetype(3));
        for (qsizetype q = 0; q < 4; ++q)
            total[q] += shares[q];
    }
    QCOMPARE(total, (QList<qsizetype> { 3, 3, 3, 9 }));
}

void tst_ChatHost::oneAddressSharesAsEachConnection()
{
    // Every client from one address (a loopback, as in the tests and the bench): poll
    // after poll, however many connections and whatever waits, the shares and the turn
    // are those of each connection on its own.
    server::SharesByAddress byAddress;
    qsizetype turn = 0;
    // A fixed seed gives the same 500 polls on every run, so a failure can be repeated. The number
    // of connections changes from poll to poll and may be 0, so the turn kept from the last poll
    // can lie beyond the end of the new list.
    std::minstd_rand random(7);
    for (int poll = 0; poll < 500; ++poll) {
        QList<qsizetype> waiting(qsizetype(random() % 12));
        for (qsizetype &texts : waiting)
            texts = random() % 3 == 0 ? 0 : qsizetype(random() % 20);
        const qsizetype capacity = qsizetype(random() % 40);
        const QList<qsizetype> alone = server::fairShares(waiting, capacity, turn);
        QCOMPARE(byAddress.shares(QList<quint32>(waiting.size(), Lo), waiting, capacity), alone);
    }
}

void tst_ChatHost::pollCapacity_data()
{
    // What each receiver has yet to send, as its count of texts, "!" after it when they
    // wait on its peer.
    // Texts 2 ms apart, 10 of a backlog not counted, at least 200.
    QTest::addColumn<QString>("backlogs");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<qsizetype>("least");
    QTest::addColumn<qsizetype>("capacity");
    // Texts 2 ms apart in 496 ms are 248 steps, and one more because the first text goes at the
    // very start: 249.
    const qsizetype beats = 496 / 2 + 1;
    QTest::newRow("nothing behind: the whole window at the beat, the first at once")
        << "0 0 0" << 496 << qsizetype(200) << beats;
    // The one with 40 waiting counts for 40 - 10 = 30, the one with 15 for 5. The larger decides,
    // so 249 - 30 = 219 texts fit.
    QTest::newRow("the receiver with the least room sets it")
        << "0 40 15" << 496 << qsizetype(200) << beats - 30;
    QTest::newRow("a few texts behind, the poll before late: not counted")
        << "10 3" << 496 << qsizetype(200) << beats;
    QTest::newRow("one whose peer takes no more is not waited for")
        << "0 5000!" << 496 << qsizetype(200) << beats;
    // 190 - 10 = 180 would leave only 69 texts, so the floor of 200 applies. One slow receiver can
    // therefore fall further behind, but it cannot hold up the rest.
    QTest::newRow("no one holds the others below the least")
        << "0 190" << 496 << qsizetype(200) << qsizetype(200);
    QTest::newRow("a poll whose own work took its window: the least")
        << "0" << -5 << qsizetype(200) << qsizetype(200);
    QTest::newRow("no receivers: the whole window") << "" << 496 << qsizetype(200) << beats;
}

void tst_ChatHost::pollCapacity()
{
    QFETCH(QString, backlogs);
    QFETCH(int, windowMs);
    QFETCH(qsizetype, least);
    QFETCH(qsizetype, capacity);
    QList<texts::SendBacklog> parsed;
    // "5000!" becomes a count of 5000 with the flag set, which says that the texts wait on the
    // peer. The mark has to go before the number is read, as toLongLong() gives 0 for anything
    // that is not a number.
    for (const QString &one : backlogs.split(u' ', Qt::SkipEmptyParts))
        parsed.append({ QString(one).remove(u'!').toLongLong(), one.endsWith(u'!') });
    QCOMPARE(server::pollCapacity(parsed, windowMs * 1'000'000LL, 2'000'000, 10, least), capacity);
}

void tst_ChatHost::overload_data()
{
    // Each of `speakers` says a line a poll for `rounds` polls, and one more client has
    // `flood` lines waiting at once; a silent client watches what it is sent.
    QTest::addColumn<int>("speakers");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("flood");
    // A speaker's line reaches the watcher within this many polls.
    QTest::addColumn<int>("withinPolls");
    const int capacity = int(server::ChatHost::MostTextsPerPoll);
    // 40 more lines than one poll may relay. The rest has to go out in the poll after it, hence
    // two polls.
    QTest::newRow("a crowd beyond one poll's capacity: every line, in order, later")
        << capacity + 40 << 1 << 0 << 2;
    // The flood alone would fill three polls. The 20 honest lines of each round must still all go
    // out in the poll that follows them, so they may not queue up behind it.
    QTest::newRow("one flooder among honest users: theirs within the poll, the flood later")
        << 20 << 5 << 3 * capacity << 1;
}

void tst_ChatHost::overload()
{
    QFETCH(int, speakers);
    QFETCH(int, rounds);
    QFETCH(int, flood);
    QFETCH(int, withinPolls);
    Scenario scenario;
    scenario.run(QStringLiteral("start; join watch"));
    const auto name = [](int i) { return QStringLiteral("s%1").arg(i); };
    for (int i = 0; i < speakers; ++i)
        scenario.run(QStringLiteral("join ") + name(i));
    scenario.run(QStringLiteral("join flooder; tick"));
    for (int n = 0; n < flood; ++n)
        scenario.clients.at(QStringLiteral("flooder"))->write(wire(QStringLiteral("0f:%1").arg(n)));
    const FakeLink *watch = scenario.clients.at(QStringLiteral("watch"));
    // Keeps only the relayed lines; the requests and lists the watcher also receives would spoil
    // the count per poll.
    const auto lines = [watch] {
        QStringList got;
        for (const QByteArray &text : watch->sent)
            if (text.startsWith('0'))
                got << readable(text.mid(1));
        return got;
    };
    QStringList expected; // every line said, by sender then in order
    std::map<int, QStringList> dueAtPoll;
    // The eight polls after the last round give the backlog time to drain, so that the comparison
    // at the end can ask for every line.
    for (int poll = 0; poll < rounds + 8; ++poll) {
        for (int i = 0; poll < rounds && i < speakers; ++i) {
            const QString line = name(i) + QStringLiteral(":%1").arg(poll);
            scenario.clients.at(name(i))->write(wire(QLatin1Char('0') + line));
            // The poll by which the line must be there: with 1 it is the coming one, with 2 the
            // one after it. The check looks at everything received so far, so arriving early is
            // fine.
            dueAtPoll[poll + withinPolls - 1] << line;
        }
        const qsizetype before = lines().size();
        scenario.run(QStringLiteral("tick"));
        const QStringList got = lines();
        // No more than a poll can space out one by one.
        QVERIFY(got.size() - before <= server::ChatHost::MostTextsPerPoll);
        for (const QString &line : std::as_const(dueAtPoll[poll]))
            QVERIFY2(got.contains(line), qPrintable(line));
    }
    // Nothing lost, nothing twice, each sender's in order.
    for (int i = 0; i < speakers; ++i)
        for (int poll = 0; poll < rounds; ++poll)
            expected << name(i) + QStringLiteral(":%1").arg(poll);
    for (int n = 0; n < flood; ++n)
        expected << QStringLiteral("f:%1").arg(n);
    QStringList got = lines();
    // Sorting by sender alone, and stably, leaves each sender's lines in the order they arrived.
    // One comparison then shows a lost line, a double one and a wrong order, without fixing how
    // the senders are interleaved.
    std::stable_sort(got.begin(), got.end(), [](const QString &a, const QString &b) {
        return a.section(u':', 0, 0) < b.section(u':', 0, 0);
    });
    std::stable_sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return a.section(u':', 0, 0) < b.section(u':', 0, 0);
    });
    QCOMPARE(got, expected);
}

void tst_ChatHost::capacityByTheOneRule_data()
{
    // `clients` each say a line a second, half of them before every poll, for four
    // seconds, over links that pace the host's texts as the program's do; `deaf` of them
    // read nothing, and in the third poll the host is held up `heldUpMs` while its texts
    // go out. Every line must reach every other client that reads, once, in its
    // sender's order, within `withinMs` of the poll that came after it, and no two texts
    // to one client closer than the least gap.
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("deaf");
    QTest::addColumn<int>("heldUpMs");
    QTest::addColumn<int>("withinMs");
    QTest::newRow("450 clients: every line out before the next poll") << 450 << 0 << 0 << 500;
    QTest::newRow("490 clients: every line out before the next poll") << 490 << 0 << 0 << 500;
    QTest::newRow("450 clients, one of them reading nothing: the others as before")
        << 450 << 1 << 0 << 500;
    // A line that was due just before the next poll may come up to the length of the hold-up
    // later. So the limit is 550 ms and not 500, still far from the whole poll more that a line
    // left waiting would take.
    QTest::newRow("480 clients, the host held up 60 ms once: later, but no line a poll later")
        << 480 << 0 << 60 << 550;
    QTest::newRow("540 clients, past what the spacing allows: lines wait, none lost")
        << 540 << 0 << 0 << 1500;
}

void tst_ChatHost::capacityByTheOneRule()
{
    QFETCH(int, clients);
    QFETCH(int, deaf);
    QFETCH(int, heldUpMs);
    QFETCH(int, withinMs);
    Scenario scenario(true);
    scenario.run(QStringLiteral("start"));
    QList<FakeLink *> links;
    for (int i = 0; i < clients; ++i) {
        scenario.join(QStringLiteral("c%1").arg(i), true);
        links.append(scenario.clients.at(QStringLiteral("c%1").arg(i)));
    }
    // Names are asked for and lists sent in these polls, so the measured ones carry mainly lines.
    scenario.run(QStringLiteral("ticks 4"));
    // The first links go deaf, and the checks below start at the index after them. They still
    // send, so their lines are expected at the others.
    for (int i = 0; i < deaf; ++i)
        links[i]->stopReading(true);
    QList<qint64> pollStarts;
    // Connected only after the warm-up, so pollStarts[0] is the first poll under load and the
    // number in a line is the index of the poll that reads it.
    connect(&scenario.host, &server::ChatHost::pollStarted, &scenario,
        [&] { pollStarts.append(scenario.timeline.nowNs()); });
    const int loadPolls = 8;
    const qsizetype before = scenario.listener->writes.size();
    for (int poll = 0; poll < loadPolls; ++poll) {
        // Clients with an even number speak before even polls, the others before odd ones: half of
        // them at a time, each once a second.
        for (int i = poll % 2; i < clients; i += 2)
            links[i]->write(wire(QStringLiteral("0c%1:%2").arg(i).arg(poll)));
        if (poll == 3 && heldUpMs > 0) {
            // Texts due meanwhile go out late, and the beat starts again from then.
            const int polls = scenario.polls;
            // 200 ms, the 60 ms hold-up and the remaining 240 ms make up one interval of 500, so
            // this branch must see exactly one poll, as tick() does. The stall comes after that
            // much of the interval so that texts are still going out when it begins.
            scenario.timeline.advance(std::chrono::milliseconds(200));
            scenario.timeline.stallTo(scenario.timeline.nowNs() + heldUpMs * 1'000'000LL);
            scenario.timeline.advance(std::chrono::milliseconds(300 - heldUpMs));
            QCOMPARE(scenario.polls, polls + 1);
        } else {
            scenario.run(QStringLiteral("tick"));
        }
    }
    scenario.run(QStringLiteral("ticks 4"));
    QVERIFY(scenario.listener->writes.size() > before);

    for (int r = deaf; r < clients; ++r) {
        const FakeLink *link = links[r];
        // Zero means nothing from this sender yet, and the first line due is then that of poll 0
        // or 1, by the sender's parity. After a line the value is at least 2, so it cannot be
        // taken for the start again.
        QList<int> next(clients, 0); // the next poll's line due from each sender
        qint64 last = 0;
        qsizetype lines = 0;
        for (qsizetype k = 0; k < link->sent.size(); ++k) {
            const qint64 at = link->sentAtNs[k];
            // Checked for every text, requests and lists included, as they leave through the same
            // link and are spaced by the same rule.
            QVERIFY(k == 0 || at - last >= server::ChatHost::LeastTextGapNs);
            last = at;
            const QByteArray &text = link->sent[k];
            if (!text.startsWith("0c"))
                continue;
            const qsizetype colon = text.indexOf(':');
            const int sender = text.mid(2, colon - 2).toInt();
            const int poll = text.mid(colon + 1).toInt();
            QVERIFY(sender != r);
            // In its sender's order, none missing, none twice.
            if (next[sender] == 0)
                next[sender] = sender % 2;
            QCOMPARE(poll, next[sender]);
            next[sender] += 2;
            QVERIFY2(at <= pollStarts[poll] + withinMs * 1'000'000LL,
                qPrintable(QStringLiteral("%1 at client %2, %3 ms after its poll")
                               .arg(QString::fromLatin1(text))
                               .arg(r)
                               .arg((at - pollStarts[poll]) / 1'000'000)));
            ++lines;
        }
        // Each of the others says 4 lines in the 8 polls, so with 450 clients a link must have
        // received 449 * 4 = 1796. This catches a sender whose last lines are missing, which the
        // check of the order alone would not notice.
        QCOMPARE(lines, qsizetype(clients - 1) * loadPolls / 2);
    }
}

void tst_ChatHost::floodFromOneAddress_data()
{
    // `flooders` connections from one address each have more lines waiting than their
    // share at every poll, for six seconds; two honest users of addresses of their own
    // (or one shared) say a line every 0.7 s, and a silent user watches. Each honest
    // line must reach the watcher within two poll intervals of being said.
    QTest::addColumn<int>("flooders");
    QTest::addColumn<bool>("floodersRead");
    QTest::addColumn<bool>("honestShareAnAddress");
    QTest::newRow("400 connections from one address flooding") << 400 << true << false;
    QTest::newRow("400 connections from one address flooding, reading nothing")
        << 400 << false << false;
    QTest::newRow("400 flooding, two honest users behind one address") << 400 << true << true;
}

void tst_ChatHost::floodFromOneAddress()
{
    QFETCH(int, flooders);
    QFETCH(bool, floodersRead);
    QFETCH(bool, honestShareAnAddress);
    Scenario scenario(true);
    scenario.run(QStringLiteral("start"));
    QList<FakeLink *> flooding;
    for (int i = 0; i < flooders; ++i) {
        scenario.join(QStringLiteral("f%1").arg(i), true, X);
        flooding.append(scenario.clients.at(QStringLiteral("f%1").arg(i)));
    }
    scenario.join(QStringLiteral("a"), true, Y);
    scenario.join(QStringLiteral("b"), true, honestShareAnAddress ? Y : Z);
    // An address of its own and no lines, so the watcher neither shares a part with the speakers
    // nor takes anything from the capacity.
    scenario.join(QStringLiteral("watch"), false, 0x0a00005b);
    scenario.run(QStringLiteral("ticks 4"));
    // Only now, after the polls above, do the flooders stop reading in the row that asks for it;
    // until then they behave like any client.
    for (FakeLink *link : std::as_const(flooding))
        link->stopReading(!floodersRead);
    int flooded = 0;
    // Fills each flooder up to three waiting lines, now and after every poll, so the host finds
    // the flood undiminished each time. Each line has its own number, so flooded is also the count
    // of all lines written.
    const auto topUp = [&] {
        for (FakeLink *link : std::as_const(flooding))
            while (link->textsWaiting() < 3)
                link->write(wire(QStringLiteral("0flood %1").arg(flooded++)));
    };
    topUp();
    connect(&scenario.host, &server::ChatHost::pollFinished, &scenario, topUp);

    std::map<QByteArray, qint64> said; // honest lines, when said
    const qint64 start = scenario.timeline.nowNs();
    for (int n = 0; n * 700 < 6000; ++n) {
        // Nine rounds, from 10 ms to 5610 ms. Steps of 700 ms against polls of 500 ms make the
        // lines fall at different moments between two polls, so waits of different lengths are
        // tried.
        scenario.timeline.advanceTo(start + n * 700'000'000LL + 10'000'000);
        for (const char *who : { "a", "b" }) {
            const QByteArray line = "0" + QByteArray(who) + ':' + QByteArray::number(n);
            scenario.clients.at(QString::fromLatin1(who))->write(line);
            said[line] = scenario.timeline.nowNs();
        }
    }
    scenario.timeline.advanceTo(start + 8'000'000'000LL);
    // The first filling wrote exactly three lines for each flooder. More than that means the host
    // did read from the flood, and the honest lines were not simply alone.
    QVERIFY(flooded > flooders * 3);

    const FakeLink *watch = scenario.clients.at(QStringLiteral("watch"));
    std::map<QByteArray, qint64> seen;
    // The watcher gets flood lines as well, and only those in `said` are looked at. emplace()
    // keeps the first arrival of a line if there were more.
    for (qsizetype k = 0; k < watch->sent.size(); ++k)
        if (said.count(watch->sent[k]))
            seen.emplace(watch->sent[k], watch->sentAtNs[k]);
    for (const auto &[line, at] : said) {
        QVERIFY2(seen.count(line), line.constData());
        // A line may just miss one poll and be relayed during the next, spread over its interval.
        // That is at most two intervals, one second.
        QVERIFY2(seen[line] - at <= 2 * server::ChatHost::PollIntervalNs,
            qPrintable(QStringLiteral("%1: %2 ms")
                           .arg(QString::fromLatin1(line))
                           .arg((seen[line] - at) / 1'000'000)));
    }
}

// Only entry 0, the host's own, is cleared by the stop. The flag left at 1 makes the first poll
// after the next start rebuild the table, and that is what frees the old client's entry. Before
// that poll the entry still holds "A", so code that reads the table after a stop must expect it.
void tst_ChatHost::stopForgetsTheHostOnly()
{
    Scenario scenario;
    scenario.run(QStringLiteral("start; join a; tick; a> 1A; tick; stop"));
    QCOMPARE(scenario.host.UserMas[0].Status, TUserList::Free);
    QCOMPARE(scenario.host.UserMas[0].Name, server::UnknownName);
    // The clients' entries wait for the first poll after the next start.
    QCOMPARE(scenario.host.UserMas[1].Name, QByteArray("A"));
    QCOMPARE(scenario.host.UsersChanged, quint8(1));
    scenario.run(QStringLiteral("start Новый; tick"));
    QCOMPARE(scenario.host.UserMas[1].Status, TUserList::Free);
    QCOMPARE(scenario.events.last(), QStringLiteral("users: Новый*"));
}

// The tests need an event loop at most and no windows, so they run without a display. The include
// after it brings in the meta-object code for the test class, which is needed here because the
// class is declared in a source file.
QTEST_GUILESS_MAIN(tst_ChatHost)
#include "tst_chathost.moc"
