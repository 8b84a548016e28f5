// The command line: what it asks for, the fields it fills, help and version on a console.
#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "support/Platform.h"

#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

using Action = CommandLine::Action;
using Field = std::optional<QString>;
// The tables hold optional strings, so that an option not given (nullopt) stays distinct from one
// given with an empty value. This makes the type known to Qt's meta types, through which QTest
// stores and fetches a table's cells.
Q_DECLARE_METATYPE(Field)

class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs a slot once for each row its _data partner fills. helpNamesEveryOption has no
    // partner and runs once.
    void parse_data();
    void parse();
    void errorNamesTheProblem_data();
    void errorNamesTheProblem();
    void helpNamesEveryOption();
    void fillsTheNamedFieldsOnly_data();
    void fillsTheNamedFieldsOnly();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
};

// The first string of each list is the program's own name, as in argv. Values are streamed in the
// order the columns are added, and a column's name must match the QFETCH variable in parse().
void tst_CommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Field>("port");
    QTest::addColumn<Field>("host");
    QTest::addColumn<Field>("nick");

    // An empty optional: the option was not on the command line.
    const Field none;
    QTest::newRow("nothing") << QStringList { u"multichat"_s } << Action::Run << none << none
                             << none;
    QTest::newRow("all three") << QStringList { u"multichat"_s, u"--port"_s, u"8000"_s, u"--host"_s,
        u"192.168.1.20"_s, u"--nick"_s, u"Вася"_s }
                               << Action::Run << Field(u"8000"_s) << Field(u"192.168.1.20"_s)
                               << Field(u"Вася"_s);
    // The value keeps its space, because it arrives as part of one argument and is not split
    // again.
    QTest::newRow("equals sign") << QStringList { u"multichat"_s, u"--nick=Константин Петрович"_s }
                                 << Action::Run << none << none << Field(u"Константин Петрович"_s);
    // One dash before a word still means the long option. Read as a cluster of short ones, "-host"
    // would begin with -h and give Action::Help.
    QTest::newRow("single dash word") << QStringList { u"multichat"_s, u"-host"_s, u"chat.lan"_s }
                                      << Action::Run << none << Field(u"chat.lan"_s) << none;
    // An empty value counts as given: the nick is Field(""), which does not compare equal to none.
    QTest::newRow("empty nick") << QStringList { u"multichat"_s, u"--nick"_s, u""_s } << Action::Run
                                << none << none << Field(u""_s);
    // Checked by the window when the port is used, as a typed one is.
    QTest::newRow("port as typed") << QStringList { u"multichat"_s, u"--port"_s, u"$1E61"_s }
                                   << Action::Run << Field(u"$1E61"_s) << none << none;
    QTest::newRow("help") << QStringList { u"multichat"_s, u"--help"_s } << Action::Help << none
                          << none << none;
    QTest::newRow("-h") << QStringList { u"multichat"_s, u"-h"_s } << Action::Help << none << none
                        << none;
    QTest::newRow("version") << QStringList { u"multichat"_s, u"--version"_s } << Action::Version
                             << none << none << none;
    QTest::newRow("-v") << QStringList { u"multichat"_s, u"-v"_s } << Action::Version << none
                        << none << none;
    // Help wins over a valid option given before it, and the port is then not reported: "--port 1
    // --help" gives Help with port none, not 1.
    QTest::newRow("help before fields")
        << QStringList { u"multichat"_s, u"--port"_s, u"1"_s, u"--help"_s } << Action::Help << none
        << none << none;
    // In the error rows the three fields stay none, so nothing from a rejected line can reach the
    // window.
    QTest::newRow("unknown option")
        << QStringList { u"multichat"_s, u"--server"_s } << Action::Error << none << none << none;
    QTest::newRow("missing value")
        << QStringList { u"multichat"_s, u"--port"_s } << Action::Error << none << none << none;
    // A bare number is not guessed to be the port; without --port in front it is an error.
    QTest::newRow("stray argument")
        << QStringList { u"multichat"_s, u"7777"_s } << Action::Error << none << none << none;
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(Field, port);
    QFETCH(Field, host);
    QFETCH(Field, nick);
    const CommandLine line(arguments);
    QCOMPARE(line.action(), action);
    QCOMPARE(line.port(), port);
    QCOMPARE(line.host(), host);
    QCOMPARE(line.nick(), nick);
}

// The same three errors as in parse_data(), here for what the user reads. The expected piece is
// the bare name without dashes, so the rest of the wording may change freely.
void tst_CommandLine::errorNamesTheProblem_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown option") << QStringList { u"multichat"_s, u"--server"_s } << u"server"_s;
    QTest::newRow("missing value") << QStringList { u"multichat"_s, u"--nick"_s } << u"nick"_s;
    QTest::newRow("stray argument") << QStringList { u"multichat"_s, u"7777"_s } << u"7777"_s;
}

void tst_CommandLine::errorNamesTheProblem()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    // The message is copied into a local, since the CommandLine it comes from is gone at the end
    // of this statement.
    const QString message = CommandLine(arguments).message();
    QVERIFY2(message.contains(named), qPrintable(message));
    // Whatever the mistake, the message must also point to --help.
    QVERIFY2(message.contains(u"--help"_s), qPrintable(message));
}

void tst_CommandLine::helpNamesEveryOption()
{
    const QString help = CommandLine({ u"multichat"_s, u"--help"_s }).message();
    // Each string includes the name of the value, so renaming a placeholder fails here as well as
    // dropping an option.
    for (const QString &option :
        { u"--help"_s, u"--version"_s, u"--port <порт>"_s, u"--host <адрес>"_s, u"--nick <ник>"_s })
        QVERIFY2(help.contains(option), qPrintable(option));
    QVERIFY(help.contains(u"ничего не сохраняет"_s));
}

// The columns are plain strings here, not Field: they hold what the edits show afterwards, so an
// option not given appears as the window's default instead of none.
void tst_CommandLine::fillsTheNamedFieldsOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("nick");
    QTest::newRow("none: the defaults")
        << QStringList { u"multichat"_s } << u"7777"_s << u"127.0.0.1"_s << u"Ананим"_s;
    QTest::newRow("all three") << QStringList { u"multichat"_s, u"--port"_s, u"8000"_s, u"--host"_s,
        u"10.0.0.5"_s, u"--nick"_s, u"Вася"_s }
                               << u"8000"_s << u"10.0.0.5"_s << u"Вася"_s;
    QTest::newRow("host only") << QStringList { u"multichat"_s, u"--host"_s, u"10.0.0.5"_s }
                               << u"7777"_s << u"10.0.0.5"_s << u"Ананим"_s;
    // Shown as typed: a nick is plain text in the field.
    QTest::newRow("markup nick") << QStringList { u"multichat"_s, u"--nick"_s, u"<b>Я</b>"_s }
                                 << u"7777"_s << u"127.0.0.1"_s << u"<b>Я</b>"_s;
}

void tst_CommandLine::fillsTheNamedFieldsOnly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(QString, nick);
    // A new window for each row, so that a default expected here was not overwritten by the row
    // before.
    TForm1 form;
    CommandLine(arguments).fillFields(form);
    QCOMPARE(form.PortEdit->text(), port);
    QCOMPARE(form.HostEdit->text(), host);
    QCOMPARE(form.NikEdit->text(), nick);
    // The message line has no option and must stay empty whatever the arguments.
    QVERIFY(form.TextEdit->text().isEmpty());
}

// These lists leave out the program's name, since QProcess takes it separately. The status is the
// expected exit code and also selects the stream whose text is matched.
void tst_CommandLine::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("status"); // 0: said on standard output; 1: on standard error
    // Three numbers with dots are required, with nothing before the name: "multichat 1.2.3" and a
    // newline passes, "multichat 1.2" does not.
    QTest::newRow("version") << QStringList { u"--version"_s }
                             << u"^multichat \\d+\\.\\d+\\.\\d+\\n$"_s << 0;
    QTest::newRow("help") << QStringList { u"--help"_s } << u"^Использование: .*multichat"_s << 0;
    // Qt's own options are left to Qt, not taken for errors.
    QTest::newRow("help after a Qt option")
        << QStringList { u"-style"_s, u"fusion"_s, u"-h"_s } << u"--nick <ник>"_s << 0;
    QTest::newRow("unknown option")
        << QStringList { u"--bogus"_s } << u"^multichat: Неизвестный параметр «bogus»\\."_s << 1;
    QTest::newRow("unknown option after a Qt option")
        << QStringList { u"-style"_s, u"fusion"_s, u"--bogus"_s }
        << u"^multichat: Неизвестный параметр «bogus»\\."_s << 1;
    // "Вася" is consumed as the value of --nick, so "Петя" is the one left over and named.
    QTest::newRow("stray argument") << QStringList { u"--nick"_s, u"Вася"_s, u"Петя"_s }
                                    << u"^multichat: Лишний аргумент: Петя\\n"_s << 1;
}

void tst_CommandLine::answersWithoutDisplay()
{
    PLATFORM_NEEDS(TextConsole);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);
    QFETCH(int, status);
    // The installed program's way: no display, no platform asked for.
    QProcess program;
    // Starts from the test's own environment and takes out three names only, so the program keeps
    // whatever else it needs to start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : { u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s })
        environment.remove(name);
    // Must come before start(): a process already running does not see a changed environment.
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MULTICHAT_PROGRAM), arguments);
    // Waits 30 seconds at most, Qt's default. A program that failed to start, or that opened a
    // window instead of answering and ending, fails here.
    QVERIFY(program.waitForFinished());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString output = QString::fromUtf8(
        status == 0 ? program.readAllStandardOutput() : program.readAllStandardError());
    // The match may begin anywhere in the text, so only the patterns with ^ fix how the output
    // starts.
    QVERIFY2(QRegularExpression(pattern).match(output).hasMatch(), qPrintable(output));
}

// fillsTheNamedFieldsOnly() builds a real window in this process, so the test itself needs an
// application object with widgets.
QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
