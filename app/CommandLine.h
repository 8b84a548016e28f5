#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

class TForm1;

// The program's command line: --help and --version, and the port, address and
// nickname to put in the window's fields at start, so that a launcher can open a
// given chat while the program itself stores nothing.
class CommandLine
{
public:
    enum class Action { Run, Help, Version, Error };

    explicit CommandLine(const QStringList &arguments);
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    Action action() const { return m_action; }
    // What --help and --version print, or what is wrong with the arguments. Help
    // needs the application object: Qt takes the program's name from it.
    QString message() const;
    // Prints the message, help and version to standard output and an error to
    // standard error; returns the exit status.
    int report() const;

    std::optional<QString> port() const { return m_port; }
    std::optional<QString> host() const { return m_host; }
    std::optional<QString> nick() const { return m_nick; }
    // Only the fields named on the command line change.
    void fillFields(TForm1 &form) const;

    static QString version();

    // Help and version, answered before any window system is needed, so that they
    // work on a text console too. Returns the exit status, or nothing when the
    // program is to start.
    static std::optional<int> answerWithoutWindow(int argc, char *argv[]);

private:
    QCommandLineParser m_parser;
    Action m_action = Action::Run;
    std::optional<QString> m_port;
    std::optional<QString> m_host;
    std::optional<QString> m_nick;
};
