// Ten client windows chatting through a host window for about a minute, each about
// one line every two seconds, driven through their widgets. Each client window is a
// child process of its own (this program, started again), as users run them: every
// window shows every line whole, on a line of its own, and no error.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const char ClientFlag[] = "--chat-client";
constexpr int Clients = 10;
constexpr int Lines = 30;
constexpr int IntervalMs = 2000;
// Each line up to twice this late, by a fixed spread, so that the lines fall into the
// host's polls unevenly.
constexpr int JitterMs = 400;
// A child gives up by itself after this, whatever happens to the test.
constexpr int ClientLifetimeMs = 140000;

QString lineWords(int writer, int line)
{
    return QStringLiteral("<L:%1:%2> привет всем").arg(writer).arg(line);
}

// The marks "writer:line" of the lines a window shows; lines that are not one whole
// line, or that show twice, go to `odd`.
QSet<QString> shownMarks(const TForm1 &form, QStringList &odd)
{
    static const QRegularExpression shownLine(
        QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2}\\]  c(\\d+):  <L:\\1:(\\d+)> привет всем$"));
    QSet<QString> marks;
    for (const QString &shown : wire::memoLines(form)) {
        if (!shown.contains(QStringLiteral("<L:")))
            continue;
        const QRegularExpressionMatch match = shownLine.match(shown);
        const QString mark = match.captured(1) + ':' + match.captured(2);
        if (!match.hasMatch() || marks.contains(mark))
            odd.append(form.NikEdit->text() + QStringLiteral(" shows ") + shown.left(200));
        else
            marks.insert(mark);
    }
    return marks;
}

QStringList absent(const QString &who, const QSet<QString> &marks)
{
    QStringList missing;
    for (int w = 0; w < Clients; ++w)
        for (int line = 0; line < Lines; ++line)
            if (!marks.contains(QStringLiteral("%1:%2").arg(w).arg(line)))
                missing.append(who + QStringLiteral(" lacks %1:%2").arg(w).arg(line));
    return missing;
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- a child: one client window, as a user runs it. It joins, says "listed" once it
// lists everyone, chats its lines from the first line of its input on, and reports
// what its chat area shows once it shows every line or time is up ----

int runClient(int argc, char **argv)
{
    QApplication app(argc, argv);
    prepareApplication(app);
    const int me = QByteArray(argv[3]).toInt();
    RecordingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.show();
    form.NikEdit->setText(QStringLiteral("c%1").arg(me));
    form.PortEdit->setText(QString::fromLatin1(argv[2]));
    form.ClientBtn->click();

    QTimer listed;
    QObject::connect(&listed, &QTimer::timeout, &app, [&] {
        if (wire::userList(form).size() == Clients + 1
            && !wire::userList(form).contains(QStringLiteral("Неизвестный"))) {
            listed.stop();
            say("listed");
        }
    });
    listed.start(100);

    QTimer complete;
    const auto report = [&] {
        complete.stop();
        QStringList odd;
        QStringList wrong = absent(form.NikEdit->text(), shownMarks(form, odd)) + odd;
        for (const QString &error : std::as_const(errors.texts))
            wrong.append(QStringLiteral("error ") + error);
        for (const QString &line : std::as_const(wrong))
            say("wrong " + line.toUtf8());
        say("reported");
        app.quit();
    };
    QObject::connect(&complete, &QTimer::timeout, &app, [&] {
        if (form.ChatMemo->lineCount() >= 1 + Clients * Lines)
            report();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        input.setEnabled(false);
        for (int line = 0; line < Lines; ++line) {
            const int spread = (me * 7919 + line * 104729) % (2 * JitterMs + 1);
            QTimer::singleShot(line * IntervalMs + me * IntervalMs / Clients + spread,
                Qt::PreciseTimer, &form, [&form, me, line] {
                    form.TextEdit->setText(lineWords(me, line));
                    form.SendBtn->click();
                });
        }
        complete.start(200);
        QTimer::singleShot(Lines * IntervalMs + 2 * JitterMs + 15000, &app, report);
    });
    QTimer::singleShot(ClientLifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

// ---- the test: the host window, here ----

class tst_ChatWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tenWindowsChatForAMinute();
};

void tst_ChatWindows::tenWindowsChatForAMinute()
{
    RecordingReporter errors;
    TForm1 host;
    host.setErrorReporter(&errors);
    host.show();
    host.NikEdit->setText(QStringLiteral("Хозяин"));
    host.PortEdit->setText(QString::number(wire::freePort()));
    host.ServerBtn->click();
    QVERIFY(wire::tcpServer(host).isActive());

    std::vector<std::unique_ptr<QProcess>> clients;
    std::vector<QByteArray> outputs(Clients);
    const auto said = [&](int i, const QByteArray &word) {
        QList<QByteArray> found;
        for (const QByteArray &line : outputs[std::size_t(i)].split('\n'))
            if (line == word || line.startsWith(word + ' '))
                found.append(line.mid(word.size() + 1));
        return found;
    };
    for (int i = 0; i < Clients; ++i) {
        auto client = std::make_unique<QProcess>();
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess *p = client.get();
        connect(p, &QProcess::readyReadStandardOutput, this,
            [&outputs, p, i] { outputs[std::size_t(i)] += p->readAllStandardOutput(); });
        p->start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(ClientFlag), QString::number(wire::tcpServer(host).localPort()),
                QString::number(i) });
        QVERIFY(p->waitForStarted());
        clients.push_back(std::move(client));
    }
    // Waited for in a real event loop: a QTRY_ wait sleeps between its looks, and the
    // host would pace its texts by those sleeps instead of its own gaps.
    const auto waitUntil = [&](const std::function<bool()> &done, int timeoutMs) {
        QTimer finished;
        finished.setSingleShot(true);
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (done())
                finished.start(0);
        });
        look.start(100);
        return done() || QSignalSpy(&finished, &QTimer::timeout).wait(timeoutMs);
    };
    QVERIFY(waitUntil(
        [&] {
            for (int i = 0; i < Clients; ++i)
                if (said(i, "listed").isEmpty())
                    return false;
            return true;
        },
        40000));
    for (const auto &client : clients)
        client->write("go\n");
    QVERIFY(waitUntil(
        [&] {
            for (const auto &client : clients)
                if (client->state() != QProcess::NotRunning)
                    return false;
            return true;
        },
        Lines * IntervalMs + 2 * JitterMs + 30000));

    QStringList odd;
    QStringList wrong = absent(QStringLiteral("host"), shownMarks(host, odd)) + odd;
    for (int i = 0; i < Clients; ++i) {
        QVERIFY2(!said(i, "reported").isEmpty(), outputs[std::size_t(i)].right(500).constData());
        for (const QByteArray &line : said(i, "wrong"))
            wrong.append(QString::fromUtf8(line));
    }
    QVERIFY2(
        wrong.isEmpty(), qPrintable(wrong.first(qMin<qsizetype>(wrong.size(), 20)).join('\n')));
    QCOMPARE(errors.texts, QStringList {});
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], ClientFlag) == 0)
        return runClient(argc, argv);
    QApplication app(argc, argv);
    tst_ChatWindows test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatwindows.moc"
