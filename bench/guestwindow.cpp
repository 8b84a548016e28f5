// A guest of the bench: the program's own window on the offscreen platform, joined as a
// user to a chat that the load generator loads (`bench_loadgen run --guest NAME`), and
// counting what its chat area shows. Every line of the load generator's carries a token
// `#seq:<sender>:<id>#`, so a shown line tells how many texts it holds: one is a text
// read whole, two or more are texts that the window took as one (glued), none is the
// program's own line or a text cut apart.
//
//   bench_guestwindow --join PORT [--nick NAME] [--seconds S]
//
// Prints {"pid": PID, "joined": true} once its user list names it; then counts every
// line the chat area takes, as it takes it (the area keeps only its last 5,000 lines).
// On SIGTERM, or after S seconds (default 600), it waits until no line has come for a
// second (at most 10 s more), prints its figures as one JSON object a line and quits.
// Every connection is on 127.0.0.1.

#include "app/ChatView.h"
#include "app/ErrorReporter.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Message boxes would need a user; errors go to stderr, counted.
class StderrReporter : public ErrorReporter
{
public:
    int count = 0;

protected:
    void show(const QString &text) override
    {
        ++count;
        std::fprintf(stderr, "bench_guestwindow: error: %s\n", text.toUtf8().constData());
    }
};

int stopPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
}

double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms
        = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What the chat area showed since the window joined, line by line.
class ShownLines
{
public:
    explicit ShownLines(const ChatView &view)
        : m_view(view)
    { }

    // Lines shown before this are not counted.
    void start()
    {
        m_started = true;
        m_last = m_view.lineCount() > 0 ? m_view.line(m_view.lineCount() - 1) : QString();
        m_hasLast = m_view.lineCount() > 0;
    }

    // The area took lines: those after the last one counted are new. The oldest lines go
    // once the area is full, so the new ones are found from the end back.
    void update()
    {
        if (!m_started)
            return;
        const int count = m_view.lineCount();
        int first = 0;
        if (m_hasLast) {
            for (int i = count - 1; i >= 0; --i) {
                if (m_view.line(i) == m_last) {
                    first = i + 1;
                    break;
                }
            }
        }
        const std::uint64_t texts = m_ids.size();
        for (int i = first; i < count; ++i)
            take(m_view.line(i));
        if (m_ids.size() > texts) {
            // The window's time on CPU from the first line of the load to the last.
            m_lastTextCpuMs = cpuMs();
            if (texts == 0) {
                m_firstTextCpuMs = m_lastTextCpuMs;
                m_firstBatchTexts = m_ids.size();
            }
        }
        if (count > 0 && first < count) {
            m_last = m_view.line(count - 1);
            m_hasLast = true;
            m_lastLineAt.start();
        }
    }

    void print(double seconds, double cpu, int errors) const
    {
        std::printf("{\"lines\": %llu, \"texts\": %llu, \"duplicates\": %llu, "
                    "\"glued_lines\": %llu, \"glued_texts\": %llu, \"most_in_a_line\": %d, "
                    "\"cut_lines\": %llu, \"other_lines\": %llu, \"kept_lines\": %d, "
                    "\"s\": %.3f, \"cpu_ms\": %.1f, \"load_cpu_ms\": %.1f, "
                    "\"load_cpu_texts\": %llu, \"errors\": %d}\n",
            static_cast<unsigned long long>(m_lines), static_cast<unsigned long long>(m_ids.size()),
            static_cast<unsigned long long>(m_duplicates),
            static_cast<unsigned long long>(m_gluedLines),
            static_cast<unsigned long long>(m_gluedTexts), m_mostInALine,
            static_cast<unsigned long long>(m_cutLines),
            static_cast<unsigned long long>(m_otherLines), m_view.lineCount(), seconds, cpu,
            m_lastTextCpuMs - m_firstTextCpuMs,
            static_cast<unsigned long long>(m_ids.size() - m_firstBatchTexts), errors);
    }

    // Milliseconds since the last new line; -1 when none came.
    qint64 quietMs() const { return m_lastLineAt.isValid() ? m_lastLineAt.elapsed() : -1; }

private:
    void take(const QString &line)
    {
        // A load generator's line as the window shows it: "[time]  u<index>:  ...#seq:...#".
        static const QRegularExpression token(QStringLiteral("#seq:(\\d+):(\\d+)#"));
        static const QRegularExpression lineStart(QStringLiteral("^\\[[^\\]]*\\]  u\\d+:  "));
        ++m_lines;
        int texts = 0;
        for (auto it = token.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++texts;
            const std::uint64_t id = m.captured(2).toULongLong();
            if (!m_ids.insert(id).second)
                ++m_duplicates;
        }
        const bool begins = lineStart.match(line).hasMatch();
        if (texts > 1) {
            ++m_gluedLines;
            m_gluedTexts += std::uint64_t(texts);
            if (m_gluedLines <= 5)
                std::fprintf(
                    stderr, "bench_guestwindow: glued: %s\n", line.left(400).toUtf8().constData());
        }
        m_mostInALine = std::max(m_mostInALine, texts);
        // A text cut apart shows as a line that begins as one of the load generator's
        // and holds no token, and one that holds the token but not the beginning.
        if (texts == 0 && begins)
            ++m_cutLines;
        else if (texts > 0 && !begins)
            ++m_cutLines;
        else if (texts == 0)
            ++m_otherLines;
    }

    const ChatView &m_view;
    bool m_started = false;
    QString m_last;
    bool m_hasLast = false;
    QElapsedTimer m_lastLineAt;
    std::uint64_t m_lines = 0, m_duplicates = 0, m_gluedLines = 0, m_gluedTexts = 0;
    std::uint64_t m_cutLines = 0, m_otherLines = 0;
    int m_mostInALine = 0;
    std::unordered_set<std::uint64_t> m_ids;
    // The first batch's own cost came before it was seen: its texts are left out.
    double m_firstTextCpuMs = 0, m_lastTextCpuMs = 0;
    std::uint64_t m_firstBatchTexts = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int port = 0;
    int seconds = 600;
    QString nick = QStringLiteral("window");
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--join") == 0 && hasValue)
            port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--nick") == 0 && hasValue)
            nick = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::atoi(argv[++i]);
    }
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: bench_guestwindow --join PORT [--nick NAME] [--seconds S]\n");
        return 2;
    }
    // A hard stop whatever happens: the run, the wait for the last lines, and a margin.
    alarm(unsigned(seconds) + 30);

    QApplication app(argc, argv);
    prepareApplication(app);
    StderrReporter reporter;
    TForm1 form;
    form.setErrorReporter(&reporter);
    form.show();
    const QDeadlineTimer shown(5000);
    while (!(form.windowHandle() && form.windowHandle()->isExposed())) {
        if (shown.hasExpired()) {
            std::fprintf(stderr, "bench_guestwindow: the window was not shown\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Joined the way a user joins: the nickname and the port typed in, the button clicked.
    form.NikEdit->setText(nick);
    form.PortEdit->setText(QString::number(port));
    form.ClientBtn->click();
    // Joined once the user list the host sent names this window (the host and itself).
    const QDeadlineTimer joining(30000);
    const auto listed = [&] {
        const QTreeWidget &users = *form.UserListView;
        for (int i = 0; i < users.topLevelItemCount(); ++i) {
            if (users.topLevelItem(i)->text(0) == nick)
                return true;
        }
        return false;
    };
    while (!listed()) {
        if (joining.hasExpired() || reporter.count > 0) {
            std::fprintf(stderr, "bench_guestwindow: not joined to port %d\n", port);
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ShownLines lines(*form.ChatMemo);
    lines.start();
    QObject::connect(form.ChatMemo, &ChatView::textChanged, &app, [&] { lines.update(); });
    std::printf("{\"pid\": %d, \"joined\": true}\n", int(getpid()));
    std::fflush(stdout);
    QElapsedTimer since;
    since.start();
    const double cpu0 = cpuMs();

    if (pipe(stopPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Told to stop, it still takes what the host has on its way: until a second passes
    // without a line, at most 10 s.
    QTimer quiet;
    QElapsedTimer stopping;
    QObject::connect(&quiet, &QTimer::timeout, &app, [&] {
        const qint64 waited = stopping.elapsed();
        const qint64 sinceLine = lines.quietMs() < 0 ? waited : lines.quietMs();
        if (sinceLine >= 1000 || waited >= 10'000)
            app.quit();
    });
    const auto stop = [&] {
        if (stopping.isValid())
            return;
        stopping.start();
        quiet.start(50);
    };
    QSocketNotifier stopNotice(stopPipe[0], QSocketNotifier::Read);
    // Once is enough: the byte stays in the pipe, and the notifier would fire again at once.
    QObject::connect(&stopNotice, &QSocketNotifier::activated, &app, [&] {
        stopNotice.setEnabled(false);
        stop();
    });
    QTimer::singleShot(std::chrono::seconds(seconds), &app, stop);

    app.exec();
    lines.print(double(since.elapsed()) / 1000.0, cpuMs() - cpu0, reporter.count);
    std::fflush(stdout);
    return 0;
}
