// What a screen reader hears as things happen, and how it reads the fields: the
// announcements, the user's own entry, the fields' text interface.
#include "app/Accessibility.h"
#include "app/Announcer.h"
#include "app/MainUnit.h"
#include "app/Spoken.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "client/ChatClient.h"
#include "support/ManualTimeline.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

// Drives a real main window and checks what its announcer presents to a screen reader, along with
// the wording helpers, the user list's own-entry mark and the text interface of the input fields.
// The tests have a fresh window from init(), and those that depend on waiting swap it through
// onVirtualTime() for one whose delays run on a hand-turned timeline. Utterances are collected in
// announced through a signal connection made in showForm(), so a test clears that list once its
// setup has settled. Sockets still run on real time, which is why network steps are awaited with
// QTRY macros first and settle() is called afterwards. Slots ending in _data supply the rows for
// the slot of the same name, and cleanup() fails a test if the window reported an error.
class tst_Announcing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first init(), so the accessibility interfaces are installed before a
    // window is built or queried.
    void initTestCase();
    void init();
    void cleanup();

    void burstIsOneUtterance_data();
    void burstIsOneUtterance();
    void burstsOverTime_data();
    void burstsOverTime();
    void moreLinesCounts_data();
    void moreLinesCounts();
    void userChangesInWords_data();
    void userChangesInWords();
    void howManyAreThere_data();
    void howManyAreThere();
    void listsOverTime_data();
    void listsOverTime();
    void listAndLinesInOrder_data();
    void listAndLinesInOrder();
    void hostHearsComingsAndGoings();
    void clientHearsComingsAndGoings();
    void linesAreSaidWithoutTheirTime_data();
    void linesAreSaidWithoutTheirTime();
    void receivedLinesSayWhereFrom_data();
    void receivedLinesSayWhereFrom();
    void peersCannotSpeakForTheProgram_data();
    void peersCannotSpeakForTheProgram();
    void announcerLeavesNothingOnScreen();
    void typingHoldsLines_data();
    void typingHoldsLines();
    void pauseEndsTheWait();
    void pressAndArrivalAreHeard();
    void pressesAreHeard_data();
    void pressesAreHeard();
    void ownLineIsConfirmed_data();
    void ownLineIsConfirmed();
    void ownEntryIsMarked_data();
    void ownEntryIsMarked();
    void fieldIsReadWhole_data();
    void fieldIsReadWhole();

private:
    // The window again, with the announcer's waits on a timeline the test turns by hand.
    void onVirtualTime();
    // Shared by init() and onVirtualTime(): a new window has a new announcer, so the reporter, the
    // exposure wait and the listening connection must be set up again for it.
    void showForm();
    // Long enough for anything held to have come.
    void settle() { timeline->advance(std::chrono::minutes(1)); }

    // Declared before form because the window is constructed with a reference to it and has to be
    // destroyed first. It stays null in tests that never call onVirtualTime(), so settle() must
    // not be called there.
    std::unique_ptr<ManualTimeline> timeline;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<QTcpServer> host;
    // Either a socket the test opened itself or one taken from host->nextPendingConnection(). In
    // the second case Qt also makes it a child of the server, so it must be deleted before host,
    // or it would be deleted twice.
    std::unique_ptr<QTcpSocket> peer;
    RecordingReporter errors;
    // What the announcer said, in order.
    QStringList announced;
};

void tst_Announcing::initTestCase()
{
    accessibility::installInterfaces();
}

// Builds the window on its default timeline. Tests that stay with it run in real time and must
// wait for announcements with QTRY macros.
void tst_Announcing::init()
{
    // The reporter outlives the windows, so texts left by an earlier test would otherwise fail
    // this one's cleanup().
    errors.texts.clear();
    form = std::make_unique<TForm1>();
    showForm();
}

void tst_Announcing::onVirtualTime()
{
    // The window goes before its timeline is replaced: on a second call the assignment below would
    // destroy a timeline the old window still refers to.
    form.reset();
    timeline = std::make_unique<ManualTimeline>();
    form = std::make_unique<TForm1>(*timeline);
    showForm();
}

// Clears what was heard and attaches the test to the window's announcer. The connection ends with
// that announcer, so a replaced window cannot add to the list any more.
void tst_Announcing::showForm()
{
    announced.clear();
    form->setErrorReporter(&errors);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // What the announcer shows a screen reader, as the reader reads it: a notification
    // named with the text.
    connect(form->announcer(), &Announcer::presented, this, [this](const QString &text) {
        // The interface is queried at the moment of the signal, so the role and name are checked
        // as they stand when the reader is told. A mismatch leaves the lambda before the append,
        // and the utterance is then missing from announced as well.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(form->announcer());
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), text);
        announced.append(text);
    });
}

// Tears down in dependency order: the window before the timeline it runs on, and the accepted
// socket before the server that is its Qt parent. The error check comes last, so errors reported
// while the window closes count too.
void tst_Announcing::cleanup()
{
    form.reset();
    timeline.reset();
    peer.reset();
    host.reset();
    QCOMPARE(errors.texts, QStringList());
}

// The rule behind the rows: of the lines gathered, the last is read in full and the others are
// only counted. The batch a, b, line gives the third line plus "ещё 2 строки", and a hundred lines
// give number 100 plus 99.
void tst_Announcing::burstIsOneUtterance_data()
{
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<QString>("said");
    const QString line = u"[12:00:00]  Борис:  привет"_s;
    const QString heard = u"Борис:  привет"_s;
    QStringList hundred;
    for (int i = 1; i <= 100; ++i)
        hundred << u"[12:00:00]  Борис:  %1"_s.arg(i);
    QTest::newRow("one line") << QStringList() << QList<QStringList> { { line } } << heard;
    QTest::newRow("a poll's burst")
        << QStringList() << QList<QStringList> { { u"a"_s, u"b"_s, line } }
        << heard + u" ещё 2 строки"_s;
    QTest::newRow("a hundred lines")
        << QStringList() << QList<QStringList> { hundred } << u"Борис:  100 ещё 99 строк"_s;
    // Four separate calls with no time passing between them must give the same result as one batch
    // of four: the last line and a count of three.
    QTest::newRow("lines one by one, in one turn")
        << QStringList() << QList<QStringList> { { u"a"_s }, { u"b"_s }, { u"c"_s }, { line } }
        << heard + u" ещё 3 строки"_s;
    QTest::newRow("the program's words first")
        << QStringList { u"Закрыть сервер. Сервер создан."_s } << QList<QStringList> { { line } }
        << u"Закрыть сервер. Сервер создан. "_s + heard;
    QTest::newRow("words alone") << QStringList { u"Отключиться"_s } << QList<QStringList>()
                                 << u"Отключиться"_s;
}

// Makes all the calls at one instant of virtual time, phrases before batches, so a row expects
// exactly one utterance however the input was divided.
void tst_Announcing::burstIsOneUtterance()
{
    QFETCH(QStringList, phrases);
    QFETCH(QList<QStringList>, batches);
    QFETCH(QString, said);
    onVirtualTime();
    for (const QString &phrase : phrases)
        form->announcer()->announce(phrase);
    for (const QStringList &batch : batches)
        form->announcer()->announceLines(batch);
    settle();
    QCOMPARE(announced, QStringList { said });
    // Nothing more comes of it.
    settle();
    // The second minute shows that the lines were consumed when spoken: a timer left running or a
    // queue not emptied would repeat the utterance here.
    QCOMPARE(announced, QStringList { said });
}

// What comes when, in milliseconds of virtual time: lines (a batch at a time) and the
// program's own words, and what is said at which time.
using Arrivals = QList<std::pair<int, QStringList>>;
using Words = QList<std::pair<int, QString>>;
using Heard = QList<std::pair<int, QString>>;
// A user list that comes at a time, and whether it is complete.
struct ListAt
{
    // Milliseconds from the start of the test. Rows must list them in rising order, since
    // listsOverTime() plays them as they stand without sorting.
    int at = 0;
    QStringList names;
    // Index of the user's own entry in names, or -1 when the user is not in the list.
    qsizetype own = -1;
    // False while some entry still has a placeholder instead of a name. The announcer then holds
    // the list back, so that a newcomer is read by name if the name arrives soon.
    bool complete = true;
};
using Lists = QList<ListAt>;

// The times follow from two delays. Lines are spoken after 300 ms without another line, and lines
// also leave 2000 ms after the previous utterance so that it can be heard. The program's own
// phrases wait for neither.
void tst_Announcing::burstsOverTime_data()
{
    QTest::addColumn<Arrivals>("lines");
    QTest::addColumn<Words>("words");
    QTest::addColumn<Heard>("heard");
    // A chat line of Борис's, and how it is heard.
    const auto line = [](const QString &text) { return u"[12:00:00]  Борис:  "_s + text; };
    const auto heard = [](const QString &text) { return u"Борис:  "_s + text; };
    // Builds a steady stream of one-line batches: numbered(1500, 2) gives "строка 1" at 0 ms,
    // "строка 2" at 2 ms and so on up to "строка 1500" at 2998 ms.
    const auto numbered = [&](int count, int every, int first = 1) {
        Arrivals lines;
        for (int i = 0; i < count; ++i)
            lines.append({ i * every, { line(u"строка %1"_s.arg(first + i)) } });
        return lines;
    };
    QTest::newRow("a line: once no other follows")
        << Arrivals { { 0, { line(u"a"_s) } } } << Words() << Heard { { 300, heard(u"a"_s) } };
    // Each line restarts the quiet period, so the last one at 40 ms sets the moment: 40 + 300 =
    // 340.
    QTest::newRow("a poll's lines 20 ms apart, each in a turn of its own")
        << Arrivals { { 0, { line(u"a"_s) } }, { 20, { line(u"b"_s) } }, { 40, { line(u"c"_s) } } }
        << Words() << Heard { { 340, heard(u"c ещё 2 строки"_s) } };
    QTest::newRow("a flood 2 ms apart: as it stands, once each hearing time")
        << numbered(1500, 2) << Words()
        << Heard { { 2000, heard(u"строка 1000 ещё 999 строк"_s) },
               { 4000, heard(u"строка 1500 ещё 499 строк"_s) } };
    Arrivals polls;
    for (int poll = 0; poll < 4; ++poll)
        polls.append({ poll * 500,
            { line(u"%1a"_s.arg(poll)), line(u"%1b"_s.arg(poll)), line(u"%1c"_s.arg(poll)) } });
    // The first poll is spoken at 300. The polls at 500, 1000 and 1500 bring nine lines that are
    // quiet by 1800, yet they are held until 300 + 2000 = 2300 and come out as one line and eight
    // more.
    QTest::newRow("a host's polls half a second apart")
        << polls << Words()
        << Heard { { 300, heard(u"0c ещё 2 строки"_s) }, { 2300, heard(u"3c ещё 8 строк"_s) } };
    // The second line would be quiet at 1300, but the utterance at 300 is given its 2000 ms, so
    // the later of the two moments, 2300, applies.
    QTest::newRow("an answer a second later: once the first line was heard")
        << Arrivals { { 0, { line(u"a"_s) } }, { 1000, { line(u"b"_s) } } } << Words()
        << Heard { { 300, heard(u"a"_s) }, { 2300, heard(u"b"_s) } };
    QTest::newRow("a line long after: as soon as the first")
        << Arrivals { { 0, { line(u"a"_s) } }, { 5000, { line(u"b"_s) } } } << Words()
        << Heard { { 300, heard(u"a"_s) }, { 5300, heard(u"b"_s) } };
    // A phrase does not wait for the line's quiet period to end. It is spoken at 100 and carries
    // the held line with it, the phrase first although the line came earlier.
    QTest::newRow("the program's words take the lines held along")
        << Arrivals { { 0, { line(u"a"_s) } } } << Words { { 100, u"Сессия закрыта."_s } }
        << Heard { { 100, u"Сессия закрыта. "_s + heard(u"a"_s) } };
    // Only 200 ms after a spoken line, the phrase still goes out at once: the hearing time delays
    // lines, not the answer to something the user did.
    QTest::newRow("the program's words at once, right after lines")
        << Arrivals { { 0, { line(u"a"_s) } } } << Words { { 500, u"Отправлено."_s } }
        << Heard { { 300, heard(u"a"_s) }, { 500, u"Отправлено."_s } };
    // The line is quiet at 400, but a phrase gets its hearing time like any utterance, so the line
    // follows at 2000.
    QTest::newRow("lines after the program's words: once those were heard")
        << Arrivals { { 100, { line(u"a"_s) } } } << Words { { 0, u"Отправлено."_s } }
        << Heard { { 0, u"Отправлено."_s }, { 2000, heard(u"a"_s) } };
}

// Plays lines and words as one script on virtual time and records each utterance with its moment,
// so a row fails on a wrong time as well as on wrong words.
void tst_Announcing::burstsOverTime()
{
    QFETCH(Arrivals, lines);
    QFETCH(Words, words);
    QFETCH(Heard, heard);
    onVirtualTime();
    // Times are taken relative to this reading, so the rows do not depend on where the timeline's
    // clock starts.
    const qint64 startNs = timeline->nowNs();
    Heard said;
    connect(form->announcer(), &Announcer::presented, this, [&](const QString &text) {
        said.append({ int((timeline->nowNs() - startNs) / 1'000'000), text });
    });
    // In the order of their times; of lines and words at the same time, the lines first.
    std::vector<std::pair<int, std::function<void()>>> script;
    for (const auto &arrival : lines) {
        script.emplace_back(arrival.first,
            [this, batch = arrival.second] { form->announcer()->announceLines(batch); });
    }
    for (const auto &word : words) {
        script.emplace_back(
            word.first, [this, phrase = word.second] { form->announcer()->announce(phrase); });
    }
    // The sort has to be stable: lines were put into the script before words, and a plain sort
    // could swap two entries that share a time.
    std::stable_sort(script.begin(), script.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[at, act] : script) {
        // Time moves up to the entry before the entry acts, so whatever falls due at that moment
        // goes first. In the flood row the line arriving at 2000 ms is therefore not part of the
        // utterance spoken at 2000 ms.
        timeline->advanceTo(startNs + qint64(at) * 1'000'000);
        act();
    }
    settle();
    QCOMPARE(said, heard);
}

// Russian picks the noun's form by the last digit, except that 11 to 14 are judged by the last
// two. So 21 takes "строка" as 1 does and 122 takes "строки" as 3 does, while 11, 14 and 112 take
// "строк".
void tst_Announcing::moreLinesCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("words");
    QTest::newRow("1") << 1 << u"ещё 1 строка"_s;
    QTest::newRow("3") << 3 << u"ещё 3 строки"_s;
    QTest::newRow("5") << 5 << u"ещё 5 строк"_s;
    QTest::newRow("11") << 11 << u"ещё 11 строк"_s;
    QTest::newRow("14") << 14 << u"ещё 14 строк"_s;
    QTest::newRow("21") << 21 << u"ещё 21 строка"_s;
    QTest::newRow("112") << 112 << u"ещё 112 строк"_s;
    QTest::newRow("122") << 122 << u"ещё 122 строки"_s;
}

void tst_Announcing::moreLinesCounts()
{
    QFETCH(int, count);
    QFETCH(QString, words);
    QCOMPARE(spoken::moreLines(count), words);
}

// Each row gives two lists with the index of the user's own entry in each, and the sentence for
// the difference. Arrivals are named first, then departures, then the number now present, which
// includes the user. An empty result means there is nothing to say.
void tst_Announcing::userChangesInWords_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("ownBefore");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("ownAfter");
    QTest::addColumn<QString>("said");
    const QString first = u"Хозяин"_s;
    const QString unknown = u"Неизвестный"_s;
    QStringList crowd { first };
    for (int i = 1; i <= 30; ++i)
        crowd << u"Гость %1"_s.arg(i);
    QTest::newRow("one came") << QStringList { first } << 0 << QStringList { first, u"Борис"_s }
                              << 0 << u"Борис в чате. Вас двое."_s;
    QTest::newRow("one left") << QStringList { first, u"Борис"_s, u"Вера"_s } << 0
                              << QStringList { first, u"Вера"_s } << 0
                              << u"Борис больше не в чате. Вас двое."_s;
    QTest::newRow("one came, another left")
        << QStringList { first, u"Борис"_s } << 0 << QStringList { first, u"Вера"_s } << 0
        << u"Вера в чате. Борис больше не в чате. Вас двое."_s;
    QTest::newRow("the last other left")
        << QStringList { first, u"Борис"_s } << 0 << QStringList { first } << 0
        << u"Борис больше не в чате. В чате только вы."_s;
    QTest::newRow("two came") << QStringList { first } << 0
                              << QStringList { first, u"Борис"_s, u"Вера"_s } << 0
                              << u"Борис и Вера в чате. Вас трое."_s;
    QTest::newRow("three came") << QStringList { first } << 0
                                << QStringList { first, u"Борис"_s, u"Вера"_s, u"Глеб"_s } << 0
                                << u"Борис, Вера и Глеб в чате. Вас четверо."_s;
    // Four arrivals are still all named. Shortening starts at five, where the remainder is two
    // people, so the text never says "and 1 more" in place of a name.
    QTest::newRow("four came") << QStringList { first } << 0
                               << QStringList { first, u"Борис"_s, u"Вера"_s, u"Глеб"_s, u"Дина"_s }
                               << 0 << u"Борис, Вера, Глеб и Дина в чате. Вас пятеро."_s;
    // Five came, so three are named and 5 - 3 = 2 are counted. The closing total is six because it
    // includes the user.
    QTest::newRow("five came: three by name")
        << QStringList { first } << 0
        << QStringList { first, u"Борис"_s, u"Вера"_s, u"Глеб"_s, u"Дина"_s, u"Ева"_s } << 0
        << u"Борис, Вера, Глеб и ещё 2 человека в чате. Вас шестеро."_s;
    // Thirty guests came: three named and 27 counted, with a total of 31 together with the first
    // entry.
    QTest::newRow("a crowd came") << QStringList { first } << 0 << crowd << 0
                                  << u"Гость 1, Гость 2, Гость 3 и ещё 27 человек в чате. "
                                     u"Вас 31 человек."_s;
    // With nothing before, everyone counts as arrived except the entry at the own index, 2. Анна
    // is left out of the names but still counted in the total of three.
    QTest::newRow("a client's first list: all but the user")
        << QStringList() << -1 << QStringList { first, u"Борис"_s, u"Анна"_s } << 2
        << u"Хозяин и Борис в чате. Вас трое."_s;
    QTest::newRow("only the order changed")
        << QStringList { first, u"Борис"_s, u"Вера"_s } << 0
        << QStringList { first, u"Вера"_s, u"Борис"_s } << 0 << QString();
    // The own index goes from -1 to 2, so the one new entry is the user, and no one needs telling
    // that they have joined.
    QTest::newRow("the user's own entry came, nobody else")
        << QStringList { first, u"Борис"_s } << -1 << QStringList { first, u"Борис"_s, u"Анна"_s }
        << 2 << QString();
    QTest::newRow("the user's own place moved")
        << QStringList { first, u"Анна"_s, u"Борис"_s } << 1
        << QStringList { first, u"Борис"_s, u"Анна"_s } << 2 << QString();
    // A placeholder replaced by a name is read as that person's arrival alone. A plain comparison
    // of the lists would also report that the unknown one had left.
    QTest::newRow("an unknown entry has its name now")
        << QStringList { first, unknown } << 0 << QStringList { first, u"Борис"_s } << 0
        << u"Борис в чате. Вас двое."_s;
    QTest::newRow("an unknown came")
        << QStringList { first, u"Борис"_s } << 0 << QStringList { first, u"Борис"_s, unknown } << 0
        << u"Неизвестный в чате. Вас трое."_s;
    QTest::newRow("an unknown left") << QStringList { first, unknown } << 0 << QStringList { first }
                                     << 0 << u"Неизвестный больше не в чате. В чате только вы."_s;
    // Two placeholders become one, and that one missing is matched with Вера's arrival, so no
    // departure is reported. The other is unchanged and goes unmentioned.
    QTest::newRow("two unknown, one named now")
        << QStringList { first, unknown, unknown } << 0 << QStringList { first, u"Вера"_s, unknown }
        << 0 << u"Вера в чате. Вас трое."_s;
    // Names are compared by how often they occur, not just by whether they occur: a second Анна is
    // an arrival although the name was there before.
    QTest::newRow("a second of the same name")
        << QStringList { first, u"Анна"_s } << 0 << QStringList { first, u"Анна"_s, u"Анна"_s } << 0
        << u"Анна в чате. Вас трое."_s;
    // The user is Анна at index 1 both times. Leaving out one's own entry goes by its index, so
    // the other Анна at index 2 is still announced.
    QTest::newRow("another of the user's name")
        << QStringList { first, u"Анна"_s } << 1 << QStringList { first, u"Анна"_s, u"Анна"_s } << 1
        << u"Анна в чате. Вас трое."_s;
    QTest::newRow("nothing before, nothing now")
        << QStringList() << -1 << QStringList() << -1 << QString();
}

void tst_Announcing::userChangesInWords()
{
    QFETCH(QStringList, before);
    QFETCH(int, ownBefore);
    QFETCH(QStringList, after);
    QFETCH(int, ownAfter);
    QFETCH(QString, said);
    QCOMPARE(spoken::userChanges(before, ownBefore, after, ownAfter), said);
}

// One person present is the user alone. From 2 to 10 Russian collective numerals are used, and
// from 11 on digits with a noun, which is "человека" for 22, 24 and 122 but "человек" for 12, 21
// and 112.
void tst_Announcing::howManyAreThere_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("words");
    QTest::newRow("0") << 0 << u"В чате никого."_s;
    QTest::newRow("1") << 1 << u"В чате только вы."_s;
    QTest::newRow("2") << 2 << u"Вас двое."_s;
    QTest::newRow("3") << 3 << u"Вас трое."_s;
    QTest::newRow("4") << 4 << u"Вас четверо."_s;
    QTest::newRow("5") << 5 << u"Вас пятеро."_s;
    QTest::newRow("6") << 6 << u"Вас шестеро."_s;
    QTest::newRow("7") << 7 << u"Вас семеро."_s;
    QTest::newRow("8") << 8 << u"Вас восьмеро."_s;
    QTest::newRow("9") << 9 << u"Вас девятеро."_s;
    QTest::newRow("10") << 10 << u"Вас десятеро."_s;
    QTest::newRow("11") << 11 << u"Вас 11 человек."_s;
    QTest::newRow("12") << 12 << u"Вас 12 человек."_s;
    QTest::newRow("14") << 14 << u"Вас 14 человек."_s;
    QTest::newRow("21") << 21 << u"Вас 21 человек."_s;
    QTest::newRow("22") << 22 << u"Вас 22 человека."_s;
    QTest::newRow("24") << 24 << u"Вас 24 человека."_s;
    QTest::newRow("25") << 25 << u"Вас 25 человек."_s;
    QTest::newRow("101") << 101 << u"Вас 101 человек."_s;
    QTest::newRow("111") << 111 << u"Вас 111 человек."_s;
    QTest::newRow("112") << 112 << u"Вас 112 человек."_s;
    QTest::newRow("122") << 122 << u"Вас 122 человека."_s;
    QTest::newRow("256") << 256 << u"Вас 256 человек."_s;
}

void tst_Announcing::howManyAreThere()
{
    QFETCH(int, count);
    QFETCH(QString, words);
    QCOMPARE(spoken::howMany(count), words);
}

// The moments combine the 300 ms quiet period with the wait for names. What is said is the
// difference from the list last spoken, not from the list last received.
void tst_Announcing::listsOverTime_data()
{
    QTest::addColumn<Lists>("lists");
    QTest::addColumn<Heard>("heard");
    const QString first = u"Хозяин"_s;
    const QString unknown = u"Неизвестный"_s;
    const QString boris = u"Борис"_s;
    const QString vera = u"Вера"_s;
    // The incomplete list at 0 says nothing. The complete one at 500 starts the quiet period, and
    // 500 + 300 = 800.
    QTest::newRow("a first's list once every name is in")
        << Lists { { 0, { first, unknown }, 0, false }, { 500, { first, boris }, 0, true } }
        << Heard { { 800, u"Борис в чате. Вас двое."_s } };
    // The wait for names has an end: with a placeholder still there, the list is read as it stands
    // at 3300, so a nameless guest does not stay unmentioned.
    QTest::newRow("a list still not complete: as it stands, when the first sends it")
        << Lists { { 0, { first, unknown }, 0, false }, { 1000, { first, unknown }, 0, false } }
        << Heard { { 3300, u"Неизвестный в чате. Вас двое."_s } };
    // The list at 3000 has lost the name Борис and gained placeholders, and is not spoken. Once
    // the names are back at 4000, it is compared with the list spoken at 300, so only Вера is new
    // and Борис is not announced twice.
    QTest::newRow("a rebuild whose names all come: only the newcomer") << Lists {
        { 0, { first, boris }, 0, true }, { 3000, { first, unknown, unknown }, 0, false },
        { 3500, { first, unknown, vera }, 0, false }, { 4000, { first, boris, vera }, 0, true }
    } << Heard { { 300, u"Борис в чате. Вас двое."_s }, { 4300, u"Вера в чате. Вас трое."_s } };
    // The arrival is undone at 100, before the quiet period ends at 300, and the pending list
    // equals the one spoken before it.
    QTest::newRow("one who came and went before it was said: nothing")
        << Lists { { 0, { first, boris }, 0, true }, { 100, { first }, 0, true } } << Heard();
    // The second list restarts the quiet period, so both arrivals share one sentence at 200 + 300
    // = 500.
    QTest::newRow("lists close together: said together")
        << Lists { { 0, { first, boris }, 0, true }, { 200, { first, boris, vera }, 0, true } }
        << Heard { { 500, u"Борис и Вера в чате. Вас трое."_s } };
    QTest::newRow("a list the same again: nothing more")
        << Lists { { 0, { first, boris }, 0, true }, { 3000, { first, boris }, 0, true } }
        << Heard { { 300, u"Борис в чате. Вас двое."_s } };
    // The empty list ends the chat, and with it the memory of who was announced. Without that, the
    // same two names at 5000 would count as unchanged and nothing would be said.
    QTest::newRow("after the chat, the next list whole")
        << Lists { { 0, { first, boris }, 0, true }, { 1000, {}, -1, true },
               { 5000, { first, boris }, 0, true } }
        << Heard { { 300, u"Борис в чате. Вас двое."_s }, { 5300, u"Борис в чате. Вас двое."_s } };
    QTest::newRow("after the chat, a list still waiting is not said")
        << Lists { { 0, { first, unknown }, 0, false }, { 1000, {}, -1, true } } << Heard();
}

// Feeds the lists to the announcer at their times and records each utterance with its moment, as
// burstsOverTime() does for lines.
void tst_Announcing::listsOverTime()
{
    QFETCH(Lists, lists);
    QFETCH(Heard, heard);
    onVirtualTime();
    const qint64 startNs = timeline->nowNs();
    Heard said;
    connect(form->announcer(), &Announcer::presented, this, [&](const QString &text) {
        said.append({ int((timeline->nowNs() - startNs) / 1'000'000), text });
    });
    for (const ListAt &list : lists) {
        timeline->advanceTo(startNs + qint64(list.at) * 1'000'000);
        // An empty list: the chat has ended.
        if (list.names.isEmpty())
            form->announcer()->forgetUsers();
        else
            form->announcer()->announceUsers(list.names, list.own, list.complete);
    }
    settle();
    QCOMPARE(said, heard);
}

// List changes and chat lines keep the order in which they arrived, unlike the program's own
// phrases, which go ahead of held lines. A line followed by more text gets a full stop if it has
// no closing mark: "смотри" becomes "смотри." while "смотри!" stays.
void tst_Announcing::listAndLinesInOrder_data()
{
    QTest::addColumn<bool>("linesFirst");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    QTest::newRow("a join, then a line")
        << false << u"[12:00:00]  Вера:  привет"_s << u"Вера в чате. Вас трое. Вера:  привет"_s;
    QTest::newRow("a line, then the join: the line ends its sentence")
        << true << u"[12:00:00]  Борис:  смотри"_s << u"Борис:  смотри. Вера в чате. Вас трое."_s;
    QTest::newRow("a line that ends one already")
        << true << u"[12:00:00]  Борис:  смотри!"_s << u"Борис:  смотри! Вера в чате. Вас трое."_s;
}

void tst_Announcing::listAndLinesInOrder()
{
    QFETCH(bool, linesFirst);
    QFETCH(QString, line);
    QFETCH(QString, said);
    onVirtualTime();
    Announcer *announcer = form->announcer();
    // The announcer must already have spoken a list of two, so that the list below differs from it
    // by Вера alone.
    announcer->announceUsers({ u"Хозяин"_s, u"Борис"_s }, 0);
    settle();
    announced.clear();
    if (linesFirst)
        announcer->announceLines({ line });
    announcer->announceUsers({ u"Хозяин"_s, u"Борис"_s, u"Вера"_s }, 0);
    if (!linesFirst)
        announcer->announceLines({ line });
    settle();
    QCOMPARE(announced, QStringList { said });
}

void tst_Announcing::hostHearsComingsAndGoings()
{
    onVirtualTime();
    form->NikEdit->setText(u"Хозяин"_s);
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    // A press is answered without delay, but still through the timeline. Running what is due
    // speaks it as an utterance of its own, before the guest connects.
    timeline->runDue();
    peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, form->PortEdit->text().toUShort());
    QVERIFY(peer->waitForConnected());
    // Asked for its nickname, it answers.
    QVERIFY(wire::readUntil(*peer, "1").startsWith("1"));
    peer->write(wire::cp1251(u"1Борис"_s));
    // The star is not part of the item text, which ownEntryIsMarked() finds to be the bare name;
    // it shows which entry is the user's own.
    QTRY_COMPARE(wire::userList(*form), (QStringList { u"Хозяин*"_s, u"Борис"_s }));
    settle();
    // Virtual time stood still while the guest connected and gave its name, so the log line and
    // the arrival were still held together and come as one utterance.
    QCOMPARE(announced,
        (QStringList { u"Закрыть сервер. Сервер создан."_s,
            u"Подключился клиент. Борис в чате. Вас двое."_s }));

    peer->disconnectFromHost();
    QTRY_COMPARE(wire::userList(*form), QStringList { u"Хозяин*"_s });
    settle();
    QCOMPARE(announced.size(), 3);
    QCOMPARE(announced.last(), u"Клиент отключился. Борис больше не в чате. В чате только вы."_s);
    // The chat area shows what it always has: the log lines, with no names.
    const QStringList shown = wire::memoLines(*form);
    // Three log lines for three events: who came and how many are present is spoken but never
    // written to the chat area.
    QCOMPARE(shown.size(), 3);
    QVERIFY(wire::isLogLine(shown.at(0), chat::event::ServerCreated));
    QVERIFY(wire::isLogLine(shown.at(1), chat::event::ClientConnected));
    QVERIFY(wire::isLogLine(shown.at(2), chat::event::ClientDisconnected));
}

void tst_Announcing::clientHearsComingsAndGoings()
{
    onVirtualTime();
    form->NikEdit->setText(u"Анна"_s);
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->ClientBtn->click();
    QTRY_VERIFY(host->hasPendingConnections());
    peer.reset(host->nextPendingConnection());
    QTRY_VERIFY(form->Client->isConnected());
    // Sends a user list as a host does: the kind "2", then each name in Windows-1251 ended by the
    // byte 0x98. That code page assigns no character to 0x98, so a name cannot contain the
    // terminator.
    const auto sendList = [this](const QStringList &names) {
        QByteArray list = "2";
        for (const QString &name : names)
            list += wire::cp1251(name) + '\x98';
        peer->write(list);
        QTRY_COMPARE_WITH_TIMEOUT(form->UserListView->topLevelItemCount(), int(names.size()), 5000);
        // The count alone does not prove that the new list is in: a reordered list has as many
        // rows as the old one. The last name does, provided that it differs from the last name of
        // the list before.
        QTRY_COMPARE(
            form->UserListView->topLevelItem(int(names.size()) - 1)->text(0), names.last());
        settle();
    };
    settle();
    announced.clear();
    sendList({ u"Хозяин"_s, u"Борис"_s, u"Анна"_s });
    // The user is recognised by the nickname Анна and left out of the names, but counted among the
    // three.
    QCOMPARE(announced, QStringList { u"Хозяин и Борис в чате. Вас трое."_s });
    // Another order alone says nothing.
    sendList({ u"Хозяин"_s, u"Анна"_s, u"Борис"_s });
    QCOMPARE(announced.size(), 1);
    sendList({ u"Хозяин"_s, u"Анна"_s });
    QCOMPARE(announced.last(), u"Борис больше не в чате. Вас двое."_s);
    // Leaving ends the list without a word of it.
    form->ClientBtn->click();
    settle();
    QVERIFY2(announced.last().startsWith(u"Подключиться. Сессия закрыта."_s),
        qPrintable(announced.last()));
    // The chat's end must clear the remembered list quietly; comparing it with an empty list would
    // report that everyone had left.
    QVERIFY2(!announced.last().contains(u"в чате"_s), qPrintable(announced.last()));
}

// A stamp is a short bracket at the very start that looks like a time and is followed by two
// blanks. Whatever misses one of these conditions is read out in full, so a sender's own brackets
// are not lost.
void tst_Announcing::linesAreSaidWithoutTheirTime_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("said");
    QTest::newRow("a chat line") << u"[12:00:00]  Борис:  привет"_s << u"Борис:  привет"_s;
    QTest::newRow("a log line") << u"[19:47:24]  Подключился клиент."_s << u"Подключился клиент."_s;
    QTest::newRow("an hour without its zero") << u"[7:05:09]  Анна:  да"_s << u"Анна:  да"_s;
    QTest::newRow("a 12-hour time") << u"[7:47:24 PM]  Анна:  да"_s << u"Анна:  да"_s;
    QTest::newRow("the mark before the time") << u"[PM 7:47:24]  Анна:  да"_s << u"Анна:  да"_s;
    QTest::newRow("another separator") << u"[19.47.24]  Анна:  да"_s << u"Анна:  да"_s;
    // Only the leading stamp is removed; a second time inside the message is the sender's text.
    QTest::newRow("a time in the text stays")
        << u"[12:00:00]  Борис:  [12:00:01]  эхо"_s << u"Борис:  [12:00:01]  эхо"_s;
    QTest::newRow("words in brackets stay") << u"[Важно]  всем"_s << u"[Важно]  всем"_s;
    // The two blanks are what separates a stamp from ordinary text in brackets; with one blank the
    // line is left as it is.
    QTest::newRow("one blank after the bracket: not a stamp")
        << u"[12:00:00] Борис: привет"_s << u"[12:00:00] Борис: привет"_s;
    QTest::newRow("a bracket too long for a time")
        << u"[%1]  x"_s.arg(QString(40, u'1')) << u"[%1]  x"_s.arg(QString(40, u'1'));
    // The first closing bracket is the one that counts. Here a single blank follows it, so the two
    // blanks after the second bracket do not make a stamp.
    QTest::newRow("brackets within") << u"[1] [2]  x"_s << u"[1] [2]  x"_s;
    QTest::newRow("no stamp") << u"Борис:  привет"_s << u"Борис:  привет"_s;
    QTest::newRow("the stamp alone") << u"[12:00:00]  "_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_Announcing::linesAreSaidWithoutTheirTime()
{
    QFETCH(QString, shown);
    QFETCH(QString, said);
    QCOMPARE(spoken::line(shown), said);
}

// A received line passes as it is only if it has a stamp and then a colon with two blanks, the
// look of a chat line. Other text gets the lead-in "Из сети: ", so it cannot be mistaken for the
// program's own words.
void tst_Announcing::receivedLinesSayWhereFrom_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("said");
    QTest::newRow("a chat line") << u"[12:00:00]  Борис:  привет"_s << u"Борис:  привет"_s;
    QTest::newRow("a chat line without words") << u"[12:00:00]  Борис:  "_s << u"Борис:  "_s;
    QTest::newRow("a nameless chat line") << u"[12:00:00]  :  привет"_s << u":  привет"_s;
    QTest::newRow("a log line's look")
        << u"[12:00:00]  Сервер закрыт."_s << u"Из сети: Сервер закрыт."_s;
    QTest::newRow("the program's words")
        << u"[12:00:00]  Борис в чате. Вас двое."_s << u"Из сети: Борис в чате. Вас двое."_s;
    QTest::newRow("no time stamp") << u"Борис в чате."_s << u"Из сети: Борис в чате."_s;
    // Both parts are required: a name with its colon and two blanks is not enough without the
    // stamp in front.
    QTest::newRow("no time stamp, a name") << u"Борис:  привет"_s << u"Из сети: Борис:  привет"_s;
    QTest::newRow("one blank after the name")
        << u"[12:00:00]  Борис: привет"_s << u"Из сети: Борис: привет"_s;
    // A sender may choose the lead-in as a nickname. It then counts as a chat line and keeps the
    // two blanks after its colon, where the program's own lead-in has one.
    QTest::newRow("the lead-in sent as a name is a chat line")
        << u"[12:00:00]  Из сети:  Сервер закрыт."_s << u"Из сети:  Сервер закрыт."_s;
    // Nothing is left once the stamp is off, so the result is empty and no lead-in is put before
    // it.
    QTest::newRow("the stamp alone") << u"[12:00:00]  "_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_Announcing::receivedLinesSayWhereFrom()
{
    QFETCH(QString, shown);
    QFETCH(QString, said);
    QCOMPARE(spoken::received(shown), said);
}

void tst_Announcing::peersCannotSpeakForTheProgram_data()
{
    // What the host sends (after the kind "0"), and how the client says it.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("said");
    QTest::newRow("a log line's look")
        << u"[12:00:00]  Сервер закрыт."_s << u"Из сети: Сервер закрыт."_s;
    QTest::newRow("a join's words")
        << u"[12:00:00]  Борис в чате."_s << u"Из сети: Борис в чате."_s;
    QTest::newRow("a chat line") << u"[12:00:00]  Борис:  привет"_s << u"Борис:  привет"_s;
}

// Sends one message from a host over a real socket and compares the spoken form with the shown
// one: the lead-in is added to the speech, while the chat area keeps the text exactly as sent.
void tst_Announcing::peersCannotSpeakForTheProgram()
{
    QFETCH(QString, sent);
    QFETCH(QString, said);
    onVirtualTime();
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost));
    form->PortEdit->setText(QString::number(host->serverPort()));
    form->ClientBtn->click();
    QTRY_VERIFY(host->hasPendingConnections());
    peer.reset(host->nextPendingConnection());
    QTRY_VERIFY(form->Client->isConnected());
    // Lets the announcements about the connection finish, so that the list cleared below
    // afterwards holds only what the host's message causes.
    settle();
    announced.clear();

    peer->write(wire::cp1251(u"0"_s + sent));
    ChatView *chat = form->ChatMemo;
    QTRY_COMPARE(chat->line(chat->lineCount() - 1), sent);
    settle();
    QCOMPARE(announced, QStringList { said });
    // Shown as the host sent it, in the chat's style; the client's own log line before
    // it in the program's.
    QCOMPARE(chat->source(chat->lineCount() - 1), ChatView::Source::Chat);
    QVERIFY(wire::isLogLine(chat->line(chat->lineCount() - 2), chat::event::ConnectedToServer));
    QCOMPARE(chat->source(chat->lineCount() - 2), ChatView::Source::Program);
}

// The announcer is a direct child widget of the window, so it must be hidden, take no focus and
// have no size even after it has spoken.
void tst_Announcing::announcerLeavesNothingOnScreen()
{
    onVirtualTime();
    Announcer *announcer = form->announcer();
    announcer->announceLines({ u"[12:00:00]  Борис:  привет"_s });
    settle();
    QCOMPARE(announced.size(), 1);
    QVERIFY(!announcer->isVisible());
    QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
    QVERIFY(announcer->size().isEmpty());
    // The window's children a sighted user sees are its controls only.
    for (QWidget *child : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(child == announcer || child->width() > 0, qPrintable(child->objectName()));
}

// Rows give the widget typed in, the keys, the batches that arrive afterwards and whether the
// server button is pressed meanwhile. Keys in the chat area hold lines just as typing does,
// because there too speech would cut into what the reader is reading.
void tst_Announcing::typingHoldsLines_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<bool>("press");
    QTest::addColumn<QStringList>("said");
    const QString line = u"[12:00:00]  Борис:  привет"_s;
    const QString heard = u"Борис:  привет"_s;
    const QString pressed = u"Закрыть сервер. Сервер создан."_s;
    const QList<int> word { Qt::Key_A, Qt::Key_B, Qt::Key_C };
    QTest::newRow("a line while typing a message")
        << u"TextEdit"_s << word << QList<QStringList> { { line } } << false
        << QStringList { heard };
    QTest::newRow("lines over several turns: one utterance")
        << u"TextEdit"_s << word << QList<QStringList> { { u"a"_s }, { u"b"_s, u"c"_s }, { line } }
        << false << QStringList { heard + u" ещё 3 строки"_s };
    QTest::newRow("typing a nickname") << u"NikEdit"_s << word << QList<QStringList> { { line } }
                                       << false << QStringList { heard };
    QTest::newRow("reading the chat area with the keys")
        << u"ChatMemo"_s << QList<int> { Qt::Key_Up, Qt::Key_Down }
        << QList<QStringList> { { line } } << false << QStringList { heard };
    // While the user types, the press is answered alone and the two lines stay held. This differs
    // from burstsOverTime(), where a phrase takes waiting lines along.
    QTest::newRow("a press while typing: heard at once, the lines after")
        << u"TextEdit"_s << word << QList<QStringList> { { u"a"_s }, { line } } << true
        << QStringList { pressed, heard + u" ещё 1 строка"_s };
}

// Keys come at 100 ms steps and the batches follow at the same pace. The test then stops 1 ms
// short of the typing pause, where nothing but the answer to a press may have been said, and
// finally lets the pause run out.
void tst_Announcing::typingHoldsLines()
{
    QFETCH(QString, widget);
    QFETCH(QList<int>, keys);
    QFETCH(QList<QStringList>, batches);
    QFETCH(bool, press);
    QFETCH(QStringList, said);
    onVirtualTime();
    const std::map<QString, QWidget *> widgets { { u"TextEdit"_s, form->TextEdit },
        { u"NikEdit"_s, form->NikEdit }, { u"ChatMemo"_s, form->ChatMemo } };
    Announcer *announcer = form->announcer();
    QWidget *typedIn = widgets.at(widget);
    typedIn->setFocus();
    const auto step = std::chrono::milliseconds(100);
    qint64 lastKeyNs = 0;
    for (int key : keys) {
        timeline->advance(step);
        QTest::keyClick(typedIn, Qt::Key(key));
        // The pause runs from the last key, while the batches move time further on. The moment is
        // kept so that the check below is measured from the key and not from the last batch.
        lastKeyNs = timeline->nowNs();
    }
    for (const QStringList &batch : batches) {
        timeline->advance(step);
        announcer->announceLines(batch);
    }
    // What may be heard before the pause is over: the answer to the press, which such a row lists
    // first, or nothing.
    const QStringList atOnce = press ? QStringList { said.first() } : QStringList();
    if (press) {
        form->PortEdit->setText(QString::number(wire::freePort()));
        form->ServerBtn->click();
    }
    // The user goes on typing for as long as a pause is not over, from the last key.
    timeline->advanceTo(lastKeyNs
        + std::chrono::nanoseconds(Announcer::DefaultTypingPause - std::chrono::milliseconds(1))
              .count());
    QCOMPARE(announced, atOnce);

    // The user stops: what waited comes as one utterance.
    settle();
    QCOMPARE(announced, said);
    settle();
    QCOMPARE(announced, said);
}

// Pins the exact end of the typing pause: silent 1 ms before it, spoken when it is reached.
void tst_Announcing::pauseEndsTheWait()
{
    onVirtualTime();
    Announcer *announcer = form->announcer();
    form->TextEdit->setFocus();
    QTest::keyClick(form->TextEdit, Qt::Key_A);
    announcer->announceLines({ u"[12:00:00]  Борис:  a"_s, u"[12:00:00]  Борис:  b"_s });
    timeline->advance(Announcer::DefaultTypingPause - std::chrono::milliseconds(1));
    QCOMPARE(announced, QStringList());
    timeline->advance(std::chrono::milliseconds(1));
    QCOMPARE(announced, QStringList { u"Борис:  b ещё 1 строка"_s });

    // Paused, a line waits no longer than any line does: once the utterance before has
    // been heard.
    announcer->announceLines({ u"[12:00:00]  Борис:  c"_s });
    // The line arrives at the moment of the last utterance, so its 300 ms quiet period ends well
    // within the hearing time, and the hearing time alone decides when it is spoken.
    timeline->advance(Announcer::HearingTime);
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.last(), u"Борис:  c"_s);
}

// The one run through hosting, a guest, a message and closing with the announcer on its default
// timeline. Each step waits for its utterance before the next begins, because events close
// together would be spoken as one.
void tst_Announcing::pressAndArrivalAreHeard()
{
    form->PortEdit->setText(QString::number(wire::freePort()));
    form->ServerBtn->click();
    QTRY_COMPARE(announced, QStringList { u"Закрыть сервер. Сервер создан."_s });

    // Another copy joins and says something: heard wherever the focus is.
    form->NikEdit->setFocus();
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, form->PortEdit->text().toUShort());
    QVERIFY(other.waitForConnected());
    QTRY_VERIFY(announced.size() >= 2);
    // Said without its time, as every line.
    QCOMPARE(announced.at(1), u"Подключился клиент."_s);
    // Asked for its nickname, it answers, and the user hears who came.
    QVERIFY(wire::readUntil(other, "1").startsWith("1"));
    other.write(wire::cp1251(u"1Борис"_s));
    QTRY_COMPARE(announced.size(), 3);
    QCOMPARE(announced.at(2), u"Борис в чате. Вас двое."_s);
    other.write(wire::cp1251(u"0[12:00:00]  Борис:  слово"_s));
    QTRY_COMPARE(announced.size(), 4);
    QCOMPARE(announced.at(3), u"Борис:  слово"_s);

    // A guest is still connected when the server closes, yet the answer is only the new caption
    // and the event, with no word of anybody leaving.
    form->ServerBtn->click();
    QTRY_COMPARE(announced.size(), 5);
    QCOMPARE(announced.at(4), u"Создать сервер. Сервер закрыт."_s);
}

// A press is answered with the button's new caption and then the event it caused. The caption
// names what the next press would do: after the server is created it reads "Закрыть сервер".
void tst_Announcing::pressesAreHeard_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("said"); // by the last press, at once
    QTest::newRow("hosting: the caption and the event")
        << u"ServerBtn"_s << 1 << u"Закрыть сервер. Сервер создан."_s;
    QTest::newRow("closing the server")
        << u"ServerBtn"_s << 2 << u"Создать сервер. Сервер закрыт."_s;
    QTest::newRow("connecting: the caption, as a button's")
        << u"ClientBtn"_s << 1 << u"Отключиться, кнопка. Идёт подключение к серверу."_s;
    QTest::newRow("disconnecting") << u"ClientBtn"_s << 2 << u"Подключиться. Сессия закрыта."_s;
}

void tst_Announcing::pressesAreHeard()
{
    QFETCH(QString, button);
    QFETCH(int, presses);
    QFETCH(QString, said);
    onVirtualTime();
    // Somewhere that takes the connection and says nothing, or a free port to host on.
    host = std::make_unique<QTcpServer>();
    QVERIFY(host->listen(QHostAddress::LocalHost));
    // The server above listens in every row, but only a client row connects to it; a host row
    // needs a port that is not taken.
    const quint16 port = button == u"ClientBtn"_s ? host->serverPort() : wire::freePort();
    form->PortEdit->setText(QString::number(port));
    // The cast gives both branches of the conditional the same pointer type.
    QPushButton *pressed
        = button == u"ClientBtn"_s ? static_cast<QPushButton *>(form->ClientBtn) : form->ServerBtn;
    for (int press = 0; press < presses; ++press) {
        // Lets the previous press be spoken and then forgets it, so that only the answer to the
        // last press is compared.
        settle();
        announced.clear();
        pressed->click();
        // Runs what is due without moving the clock, so an answer that needed a delay would be
        // missing below.
        timeline->runDue();
    }
    QCOMPARE(announced.size(), 1);
    QVERIFY2(announced.first().startsWith(said), qPrintable(announced.first()));
    // The caption the reader reads on the button is the one said.
    QVERIFY(said.startsWith(pressed->text()));
}

// The answer depends on whether somebody could receive the line: a client and a host with a guest
// hear that it was sent, an empty line is named as such, and a host alone or a user in no chat
// hears why it was not sent.
void tst_Announcing::ownLineIsConfirmed_data()
{
    QTest::addColumn<QString>("role"); // client, host, host alone, none
    QTest::addColumn<bool>("ctrlEnter"); // or «Отправить»
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::newRow("«Отправить» at a client")
        << u"client"_s << false << u"привет"_s << u"Отправлено."_s;
    QTest::newRow("Ctrl+Enter at a client")
        << u"client"_s << true << u"привет"_s << u"Отправлено."_s;
    QTest::newRow("an empty line")
        << u"client"_s << false << QString() << u"Отправлена пустая строка."_s;
    QTest::newRow("an empty line by Ctrl+Enter")
        << u"client"_s << true << QString() << u"Отправлена пустая строка."_s;
    QTest::newRow("hosting, a client joined")
        << u"host"_s << false << u"привет"_s << u"Отправлено."_s;
    QTest::newRow("hosting, nobody joined")
        << u"host alone"_s << true << u"привет"_s << u"Не отправлено: к вам никто не подключён."_s;
    QTest::newRow("in no chat") << u"none"_s << true << u"привет"_s
                                << u"Не отправлено: вы не в чате."_s;
}

void tst_Announcing::ownLineIsConfirmed()
{
    QFETCH(QString, role);
    QFETCH(bool, ctrlEnter);
    QFETCH(QString, text);
    QFETCH(QString, said);
    onVirtualTime();
    if (role == u"client") {
        host = std::make_unique<QTcpServer>();
        QVERIFY(host->listen(QHostAddress::LocalHost));
        form->PortEdit->setText(QString::number(host->serverPort()));
        form->ClientBtn->click();
        QTRY_VERIFY(host->hasPendingConnections());
        peer.reset(host->nextPendingConnection());
        QTRY_VERIFY(form->Client->isConnected());
    } else if (role.startsWith(u"host")) {
        form->PortEdit->setText(QString::number(wire::freePort()));
        form->ServerBtn->click();
        if (role == u"host") {
            peer = std::make_unique<QTcpSocket>();
            peer->connectToHost(QHostAddress::LocalHost, form->PortEdit->text().toUShort());
            QVERIFY(peer->waitForConnected());
            // The guest must be counted and its log line shown before the lists are reset, or its
            // arrival would be taken for an effect of sending.
            QTRY_COMPARE(wire::tcpServer(*form).linkCount(), 1);
            QTRY_VERIFY(
                wire::isLogLine(wire::memoLines(*form).last(), chat::event::ClientConnected));
        }
    }
    settle();
    announced.clear();
    // A copy of the chat area before sending, so the end of the test can show that one line was
    // added and the earlier ones were left alone.
    const QStringList shown = wire::memoLines(*form);

    form->TextEdit->setFocus();
    form->TextEdit->setText(text);
    if (ctrlEnter)
        QTest::keyClick(form->TextEdit, Qt::Key_Return, Qt::ControlModifier);
    else
        QTest::mouseClick(form->SendBtn, Qt::LeftButton);
    timeline->runDue();
    // At once, and once; on screen the line alone.
    QVERIFY(!announced.isEmpty());
    QVERIFY2(announced.first().startsWith(said), qPrintable(announced.first()));
    settle();
    // After a further minute the confirmation is still found in exactly one utterance, so it was
    // not repeated together with lines spoken later.
    QCOMPARE(announced.filter(said).size(), 1);
    const QStringList now = wire::memoLines(*form);
    // Exactly one more line on screen: the confirmation is spoken only and does not appear in the
    // chat area.
    QCOMPARE(now.size(), shown.size() + 1);
    QCOMPARE(now.first(shown.size()), shown);
}

// The first entry belongs to the host. A client therefore looks for its nickname from row 1 on and
// takes the first match: with Хозяин twice it is row 1, with Анна at 1 and 2 it is also row 1. The
// value -1 means that no row is marked.
void tst_Announcing::ownEntryIsMarked_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("own");
    QTest::newRow("the host: its first entry")
        << true << u"Хозяин"_s << QStringList { u"Хозяин"_s } << 0;
    QTest::newRow("a client: its nickname")
        << false << u"Анна"_s << QStringList { u"Хозяин"_s, u"Борис"_s, u"Анна"_s } << 2;
    QTest::newRow("a client: the first entry of its name")
        << false << u"Анна"_s << QStringList { u"Хозяин"_s, u"Анна"_s, u"Анна"_s } << 1;
    QTest::newRow("a client named as the host: not the host's entry")
        << false << u"Хозяин"_s << QStringList { u"Хозяин"_s, u"Хозяин"_s } << 1;
    QTest::newRow("a client not listed yet")
        << false << u"Вера"_s << QStringList { u"Хозяин"_s, u"Анна"_s } << -1;
}

void tst_Announcing::ownEntryIsMarked()
{
    QFETCH(bool, hosting);
    QFETCH(QString, nick);
    QFETCH(QStringList, names);
    QFETCH(int, own);
    form->NikEdit->setText(nick);
    if (hosting) {
        form->PortEdit->setText(QString::number(wire::freePort()));
        form->ServerBtn->click();
    } else {
        host = std::make_unique<QTcpServer>();
        QVERIFY(host->listen(QHostAddress::LocalHost));
        form->PortEdit->setText(QString::number(host->serverPort()));
        form->ClientBtn->click();
        QTRY_VERIFY(host->hasPendingConnections());
        peer.reset(host->nextPendingConnection());
        // The same list format as in clientHearsComingsAndGoings(): the kind "2", then each name
        // followed by the byte 0x98.
        QByteArray list = "2";
        for (const QString &name : names)
            list += wire::cp1251(name) + '\x98';
        peer->write(list);
    }
    QTRY_COMPARE(form->UserListView->topLevelItemCount(), names.size());

    for (int row = 0; row < names.size(); ++row) {
        QTreeWidgetItem *item = form->UserListView->topLevelItem(row);
        // The list's texts stay the names.
        QCOMPARE(item->text(0), names.at(row));
        // With own at -1 the comparison is false for every row, so the same loop also checks that
        // nothing is marked.
        QCOMPARE(item->font(0).bold(), row == own);
        const QString description = item->data(0, Qt::AccessibleDescriptionRole).toString();
        // Bold type says nothing to a screen reader, so the description carries the same fact in
        // words: row 2 of the second case reads "клиент, это вы", its row 0 just "сервер".
        QCOMPARE(description,
            (row == 0 ? u"сервер"_s : u"клиент"_s) + (row == own ? u", это вы"_s : QString()));
    }
}

void tst_Announcing::fieldIsReadWhole_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("port") << u"PortEdit"_s << u"17757"_s;
    QTest::newRow("address") << u"HostEdit"_s << u"127.0.0.1"_s;
    QTest::newRow("nickname") << u"NikEdit"_s << u"Анна"_s;
    QTest::newRow("message") << u"TextEdit"_s << u"привет, как дела?"_s;
    // The phrase has 25 characters, so eight of them make 200, enough for the field to scroll.
    QTest::newRow("message longer than the field")
        << u"TextEdit"_s << u"очень длинное сообщение, "_s.repeated(8);
}

// Checks a field as a reader uses it: the whole text and its length, one run of attributes, and
// the place of each character on the screen with the caret at either end.
void tst_Announcing::fieldIsReadWhole()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    const std::map<QString, QLineEdit *> fields { { u"PortEdit"_s, form->PortEdit },
        { u"HostEdit"_s, form->HostEdit }, { u"NikEdit"_s, form->NikEdit },
        { u"TextEdit"_s, form->TextEdit } };
    QLineEdit *edit = fields.at(field);
    edit->setFocus();
    edit->setText(text);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
    QAccessibleTextInterface *reader = iface->textInterface();
    QVERIFY(reader);
    QVERIFY(iface->editableTextInterface());
    QCOMPARE(reader->characterCount(), text.size());
    QCOMPARE(reader->text(0, reader->characterCount()), text);
    QCOMPARE(iface->text(QAccessible::Value), text);

    // One run of attributes over the whole text, from wherever it is asked.
    for (int offset : { 0, int(text.size()) / 2, int(text.size()) - 1 }) {
        int start = -1;
        int end = -1;
        reader->attributes(offset, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, int(text.size())));
    }

    // Each character where it is drawn: after the one before it, and found at its place.
    for (int caret : { 0, int(text.size()) }) {
        // With the caret at 0 the start of a long text is in view, with the caret at the end its
        // tail is, so the positions are checked in both scroll states.
        edit->setCursorPosition(caret);
        // The field scrolls to its caret as it is drawn.
        edit->repaint();
        QRect previous;
        for (int offset = 0; offset < text.size(); ++offset) {
            const QRect shown = reader->characterRect(offset);
            QVERIFY2(!shown.isEmpty(), qPrintable(QString::number(offset)));
            // The first character has none before it, and a default QRect is null. QRect::right()
            // is the last pixel inside, so this comparison lets neighbours share one pixel column
            // but no more.
            if (!previous.isNull())
                QVERIFY(shown.left() >= previous.right());
            previous = shown;
            const QPoint local = edit->mapFromGlobal(shown.center());
            // Characters scrolled out still have a rectangle, but it lies outside the field, so
            // finding a character by its point is tried only for those inside.
            if (edit->rect().contains(local))
                QCOMPARE(reader->offsetAtPoint(shown.center()), offset);
        }
        // The character beside the caret is in view, however far the field has scrolled.
        const QRect inView(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        // At the end the caret stands behind the last character: for 200 characters the caret is
        // at 200, and the minimum picks offset 199, the last one that exists.
        const QRect beside = reader->characterRect(std::min(caret, int(text.size()) - 1));
        QVERIFY2(inView.contains(beside.center()), qPrintable(QString::number(caret)));
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_Announcing)
#include "tst_announcing.moc"
