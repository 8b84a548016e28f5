/*
 * Turns the program's arguments into one action (help, version, an error or a normal run) and
 * carries it out. answerWithoutWindow() has to run before an application object exists: it either
 * prints the answer and returns an exit code, or returns nullopt so that the start can go on. For
 * a normal run a CommandLine holds the port, host and nick that were given, and fillFields() puts
 * them into the form.
 */
#include "app/CommandLine.h"

#include "app/MainUnit.h"
#include "app/Startup.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <cstdio>

namespace {

// Shared by the option table and the lookups: Qt's isSet() returns false, with a warning, for a
// name that was not declared.
const QString HelpName = QStringLiteral("help");
const QString VersionName = QStringLiteral("version");
const QString PortName = QStringLiteral("port");
const QString HostName = QStringLiteral("host");
const QString NickName = QStringLiteral("nick");

// Whether QApplication would find a window system: without one it stops the program
// before its own arguments are read.
bool windowSystemNamed(const QStringList &arguments)
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    for (const QString &argument : arguments) {
        if (!argument.startsWith(u'-'))
            continue;
        const QString name = argument.mid(argument.startsWith(u"--") ? 2 : 1).section(u'=', 0, 0);
        if (name == u"platform" || name == u"display")
            return true;
    }
    return false;
}

// The arguments without the options QApplication takes for itself (those its
// documentation lists), as it would leave them.
QStringList withoutQtOptions(const QStringList &arguments)
{
    static const QStringList withValue { QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("display"),
        QStringLiteral("geometry"), QStringLiteral("style"), QStringLiteral("stylesheet") };
    static const QStringList flags { QStringLiteral("reverse"), QStringLiteral("widgetcount"),
        QStringLiteral("qmljsdebugger") };
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == 0 || !argument.startsWith(u'-') || argument.startsWith(u"--")) {
            kept.append(argument);
            continue;
        }
        const QString name = argument.mid(1).section(u'=', 0, 0);
        if (withValue.contains(name)) {
            // A value in the next argument goes too: "-platform xcb -nick Вася" leaves only "-nick
            // Вася", while "-platform=xcb" is a single argument.
            if (!argument.contains(u'='))
                ++i;
            continue;
        }
        if (!flags.contains(name))
            kept.append(argument);
    }
    return kept;
}

std::optional<QString> valueIfSet(const QCommandLineParser &parser, const QString &name)
{
    // nullopt means the option was not given; --nick "" is given, and its empty value empties the
    // field.
    return parser.isSet(name) ? std::optional(parser.value(name)) : std::nullopt;
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
{
    m_parser.setApplicationDescription(
        QStringLiteral("Многопользовательский чат: текстовый чат в локальной сети.\n"
                       "Программа ничего не сохраняет; параметры лишь заполняют поля окна "
                       "при запуске."));
    // Single-dash words stay whole, so "-nick Вася" is --nick and not -n -i -c -k.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The defaults are only mentioned in the help and not given to the parser, so an absent option
    // leaves the form's own text alone.
    m_parser.addOptions({
        { { QStringLiteral("h"), HelpName }, QStringLiteral("Показать эту справку.") },
        { { QStringLiteral("v"), VersionName }, QStringLiteral("Показать версию программы.") },
        { PortName, QStringLiteral("Порт в поле «Порт» (по умолчанию 7777)."),
            QStringLiteral("порт") },
        { HostName, QStringLiteral("Адрес сервера в поле «Адрес» (по умолчанию 127.0.0.1)."),
            QStringLiteral("адрес") },
        { NickName, QStringLiteral("Ник в поле «Ник» (по умолчанию Ананим)."),
            QStringLiteral("ник") },
    });

    // parse() reports a mistake by its result, where process() would end the program. Help and
    // version are looked at before that result, so "--help --bogus" still prints the help.
    const bool parsed = m_parser.parse(arguments);
    if (m_parser.isSet(HelpName))
        m_action = Action::Help;
    else if (m_parser.isSet(VersionName))
        m_action = Action::Version;
    else if (!parsed || !m_parser.positionalArguments().isEmpty())
        m_action = Action::Error;
    if (m_action != Action::Run)
        return;
    m_port = valueIfSet(m_parser, PortName);
    m_host = valueIfSet(m_parser, HostName);
    m_nick = valueIfSet(m_parser, NickName);
}

QString CommandLine::version()
{
    // The literals are joined at compile time, so MULTICHAT_VERSION must be a quoted string.
    return QStringLiteral("multichat " MULTICHAT_VERSION);
}

QString CommandLine::message() const
{
    switch (m_action) {
    case Action::Help:
        return m_parser.helpText();
    case Action::Version:
        return version() + u'\n';
    case Action::Error: {
        // Surplus words are no mistake to the parser, so its error text is empty then, and
        // "multichat foo" names foo here.
        const QString problem = m_parser.errorText().isEmpty()
            ? QStringLiteral("Лишний аргумент: %1").arg(m_parser.positionalArguments().value(0))
            : m_parser.errorText();
        return QStringLiteral("multichat: %1\nСправка: multichat --help\n").arg(problem);
    }
    case Action::Run:
        break;
    }
    return {};
}

int CommandLine::report() const
{
    const QByteArray text = message().toLocal8Bit();
    // fputs() adds no line end, so the messages bring their own.
    std::fputs(text.constData(), m_action == Action::Error ? stderr : stdout);
    return m_action == Action::Error ? EXIT_FAILURE : EXIT_SUCCESS;
}

void CommandLine::fillFields(TForm1 &form) const
{
    if (m_port)
        form.PortEdit->setText(*m_port);
    if (m_host)
        form.HostEdit->setText(*m_host);
    if (m_nick)
        form.NikEdit->setText(*m_nick);
}

std::optional<int> CommandLine::answerWithoutWindow(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt's own options (-platform and the like) are unknown here; only whether help
    // or version is asked counts, or, where no window system could start, a mistake.
    const Action asked = CommandLine(arguments).action();
    // On the full arguments an Error may be no more than "-platform xcb", so mistakes are judged
    // with Qt's options taken out.
    const bool answerNow = asked == Action::Help || asked == Action::Version
        || (!windowSystemNamed(arguments)
            && CommandLine(withoutQtOptions(arguments)).action() == Action::Error);
    if (!answerNow)
        return std::nullopt;
    // Created only once there is something to print: a program can have one application object at
    // a time, and after nullopt the caller still needs to make its own. The arguments are parsed
    // again after installQtTranslations(), so that Qt's own words in the text can be translated.
    QCoreApplication app(argc, argv);
    installQtTranslations(app);
    return CommandLine(withoutQtOptions(QCoreApplication::arguments())).report();
}
