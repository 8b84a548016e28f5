// The nickname round and the publishing of the list on their own: no connection, no
// clock, only what the host tells the round and what the round answers.
//
// A script is a list of steps, "; " apart:
//   @<ms>               the time is now <ms>
//   poll                a poll begins
//   rebuild <c> ...     the table is rebuilt with these clients, in list order, each asked
//   <c> says <name>     the nickname answer of c (at its place in the last rebuild)
//   leave <c>           c leaves
//   ask                 which of the last rebuild's clients are asked again now
//   assemble            the list is assembled, and nothing more yet (as early in a poll)
//   list                the list is assembled: "... waits", or who gets it
//   upkeep              the list is assembled only if it may go out with no answer to
//                       wait for, as the poll's upkeep does
//   reset               the host stops
// In lists "|" stands for the name separator and "?" for the placeholder of the unknown.
#include "server/NicknameRound.h"

#include <QTest>
#include <map>

namespace {

class Script
{
public:
    Script()
        : round(table)
    {
        table[0] = TUserList { TUserList::Host, 1, "Host", TUserList::HostImage };
    }

    QStringList run(const QString &script)
    {
        for (const QString &step : script.split(QStringLiteral("; "), Qt::SkipEmptyParts))
            perform(step);
        return said;
    }

private:
    server::NicknameRound::Peer peer(const QString &name) { return &m_ids[name]; }

    void perform(const QString &step)
    {
        const QStringList words = step.split(u' ');
        if (step.startsWith(u'@')) {
            nowNs = step.mid(1).toLongLong() * 1'000'000;
        } else if (step == QLatin1String("change")) {
            round.changed(nowNs);
        } else if (step == QLatin1String("poll")) {
            round.pollStarted();
        } else if (words[0] == QLatin1String("rebuild")) {
            m_rebuilt = words.mid(1);
            for (const QString &name : std::as_const(m_rebuilt))
                m_left.removeAll(name);
            QList<server::NicknameRound::Peer> asked;
            for (const QString &name : std::as_const(m_rebuilt))
                asked << peer(name);
            round.rebuild(asked, nowNs);
        } else if (words.size() == 3 && words[1] == QLatin1String("says")) {
            round.answer(peer(words[0]), m_rebuilt.indexOf(words[0]), words[2].toLatin1());
        } else if (words[0] == QLatin1String("leave")) {
            m_left << words[1];
            round.leave(peer(words[1]));
        } else if (step == QLatin1String("ask")) {
            QStringList asked;
            for (qsizetype q = 0; q < m_rebuilt.size(); ++q)
                if (round.askAgain(q))
                    asked << m_rebuilt[q];
            said << QStringLiteral("ask: ") + asked.join(QStringLiteral(", "));
        } else if (step == QLatin1String("assemble")) {
            said << QStringLiteral("assembled: ") + readable(round.assemble(nowNs).text);
        } else if (step == QLatin1String("list")) {
            list();
        } else if (step == QLatin1String("upkeep")) {
            if (round.mayGoOutNow(nowNs))
                list();
            else
                said << QStringLiteral("upkeep: nothing");
        } else if (step == QLatin1String("reset")) {
            round.reset();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }

    static QString readable(const QByteArray &text)
    {
        return QString::fromLatin1(
            QByteArray(text).replace(server::UnknownName, "?").replace('\x98', '|'));
    }

    void list()
    {
        const server::UserList assembled = round.assemble(nowNs);
        const QString text = readable(assembled.text);
        if (!round.takePublishDue()) {
            said << text + QStringLiteral(" waits");
            return;
        }
        round.published();
        QStringList takers;
        for (const QString &name : std::as_const(m_rebuilt))
            if (!m_left.contains(name) && round.takesList(peer(name), assembled.text))
                takers << name;
        said << text + QStringLiteral(" to: ") + takers.join(QStringLiteral(", "));
    }

    server::UserTable table {};
    server::NicknameRound round;
    qint64 nowNs = 0;
    QStringList said;
    QStringList m_rebuilt;
    QStringList m_left;
    std::map<QString, int> m_ids; // a peer is the address of its entry
};

} // namespace

class tst_NicknameRound : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rules_data();
    void rules();
};

void tst_NicknameRound::rules_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("alone: the host's list, to nobody")
        << "rebuild; list" << QStringList { "Host| to: " };
    QTest::newRow("a newcomer is unknown until it answers; then everyone gets the list")
        << "rebuild a b; list; a says A; list; b says B; list"
        << QStringList { "Host|?|?| waits", "Host|A|?| waits", "Host|A|B| to: a, b" };
    QTest::newRow("an empty nickname counts as known")
        << "rebuild a; a says ; list" << QStringList { "Host|| to: a" };
    QTest::newRow("answers that change nothing go to nobody; a change to everyone")
        << "rebuild a b; a says A; b says B; list; a says A; list; a says Z; list"
        << QStringList { "Host|A|B| to: a, b", "Host|A|B| to: ", "Host|Z|B| to: a, b" };
    QTest::newRow("a rebuild forgets every name and waits for all again")
        << "rebuild a; a says A; list; @500; rebuild a b; list; a says A; list"
        << QStringList { "Host|A| to: a", "Host|?|?| waits", "Host|A|?| waits" };
    QTest::newRow("one that never answers holds the list for three seconds, not longer")
        << "rebuild a s; a says A; list; @2999; upkeep; @3000; upkeep"
        << QStringList { "Host|A|?| waits", "upkeep: nothing", "Host|A|?| to: a, s" };
    QTest::newRow("an answer in time: no upkeep needed")
        << "rebuild a s; a says A; s says S; list; @3000; upkeep"
        << QStringList { "Host|A|S| to: a, s", "upkeep: nothing" };
    QTest::newRow("churn does not put the list off: three seconds from the first rebuild")
        << "rebuild a s; a says A; @1500; rebuild a s c; a says A; c says C; list; @2999; "
           "upkeep; @3000; upkeep"
        << QStringList { "Host|A|?|C| waits", "upkeep: nothing", "Host|A|?|C| to: a, s, c" };
    QTest::newRow("three seconds from the change, not from the rebuild that follows it")
        << "change; @400; rebuild a s; a says A; list; @2999; upkeep; @3000; upkeep"
        << QStringList { "Host|A|?| waits", "upkeep: nothing", "Host|A|?| to: a, s" };
    QTest::newRow("a list found due early in a poll and kept home by its rebuild stays due")
        << "rebuild a s; a says A; @3000; a says A; assemble; rebuild a s c; list"
        << QStringList { "assembled: Host|A|?|", "Host|?|?|?| to: a, s, c" };
    QTest::newRow("a client silent since long before the rebuild holds nothing back")
        << "rebuild a s; a says A; @3000; upkeep; @3500; rebuild a s; a says A; list"
        << QStringList { "Host|A|?| to: a, s", "Host|A|?| to: " };
    QTest::newRow("one that answered waits anew when asked anew")
        << "rebuild a s; a says A; s says S; list; @3500; rebuild a s; a says A; @6499; "
           "upkeep; @6500; upkeep"
        << QStringList { "Host|A|S| to: a, s", "upkeep: nothing", "Host|A|?| to: a, s" };
    QTest::newRow("one that left and came back waits anew and gets the list again")
        << "rebuild a s; a says A; list; @3000; upkeep; leave s; @3500; rebuild a s; "
           "a says A; list; @6500; upkeep"
        << QStringList { "Host|A|?| waits", "Host|A|?| to: a, s", "Host|A|?| waits",
               "Host|A|?| to: s" };
    QTest::newRow("asked again two polls after its request while silent, never once named")
        << "poll; rebuild a s; ask; poll; ask; a says A; poll; ask; poll; ask; poll; ask; poll; "
           "ask"
        << QStringList { "ask: ", "ask: ", "ask: s", "ask: ", "ask: s", "ask: " };
    QTest::newRow("stopping forgets the lists sent and the waits")
        << "rebuild a s; a says A; @3000; upkeep; reset; @3500; rebuild a s; a says A; list; "
           "@6500; upkeep"
        << QStringList { "Host|A|?| to: a, s", "Host|A|?| waits", "Host|A|?| to: a, s" };
}

void tst_NicknameRound::rules()
{
    QFETCH(QString, script);
    QFETCH(QStringList, said);
    Script run;
    QCOMPARE(run.run(script), said);
}

QTEST_GUILESS_MAIN(tst_NicknameRound)
#include "tst_nicknameround.moc"
