// Ten client windows chatting through a host window for about a minute, each about one
// line every two seconds, driven through their widgets: every window shows every line
// of the others whole, on a line of its own, and no error.
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "net/TcpServer.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

constexpr int Clients = 10;
constexpr int Lines = 30;
constexpr int IntervalMs = 2000;
// Each line up to twice this late, by a fixed spread, so that the lines of the others
// fall into a tick unevenly.
constexpr int JitterMs = 400;

QString lineWords(int writer, int line)
{
    return QStringLiteral("<L:%1:%2> привет всем").arg(writer).arg(line);
}

} // namespace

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
    host.PortEdit->setText(QStringLiteral("0"));
    host.ServerBtn->click();
    QVERIFY(wire::tcpServer(host).isActive());

    std::vector<std::unique_ptr<TForm1>> clients;
    QStringList everyone { QStringLiteral("Хозяин*") };
    for (int i = 0; i < Clients; ++i) {
        auto form = std::make_unique<TForm1>();
        form->setErrorReporter(&errors);
        form->show();
        form->NikEdit->setText(QStringLiteral("c%1").arg(i));
        form->PortEdit->setText(QString::number(wire::tcpServer(host).localPort()));
        form->ClientBtn->click();
        everyone.append(form->NikEdit->text());
        clients.push_back(std::move(form));
    }
    const auto sorted = [](QStringList users) {
        std::sort(users.begin() + qMin<qsizetype>(1, users.size()), users.end());
        return users;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sorted(wire::userList(host)), everyone, 20000);
    for (const auto &form : clients)
        QTRY_COMPARE_WITH_TIMEOUT(sorted(wire::userList(*form)), everyone, 20000);

    for (int w = 0; w < Clients; ++w) {
        for (int line = 0; line < Lines; ++line) {
            const int spread = (w * 7919 + line * 104729) % (2 * JitterMs + 1);
            TForm1 *form = clients[std::size_t(w)].get();
            QTimer::singleShot(line * IntervalMs + w * IntervalMs / Clients + spread,
                Qt::PreciseTimer, form, [form, w, line] {
                    form->TextEdit->setText(lineWords(w, line));
                    form->SendBtn->click();
                });
        }
    }
    // Every window's own lines and the others' lines, after its first log line (the host:
    // the server's and the clients' arrivals).
    const auto complete = [&] {
        if (host.ChatMemo->blockCount() < 1 + Clients + Clients * Lines)
            return false;
        for (const auto &form : clients)
            if (form->ChatMemo->blockCount() < 1 + Clients * Lines)
                return false;
        return true;
    };
    // Checked last: what is missing or odd says more.
    const bool arrived = QTest::qWaitFor(complete, Lines * IntervalMs + 2 * JitterMs + 15000);

    static const QRegularExpression shownLine(
        QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2}\\]  c(\\d+):  <L:\\1:(\\d+)> привет всем$"));
    // The lines that never showed; the odd ones are collected.
    const auto missing = [](const TForm1 &form, QStringList &odd) {
        QSet<QString> marks;
        for (const QString &shown : wire::memoLines(form)) {
            if (!shown.contains(QStringLiteral("<L:")))
                continue;
            const QRegularExpressionMatch match = shownLine.match(shown);
            if (!match.hasMatch() || marks.contains(match.captured(1) + ':' + match.captured(2)))
                odd.append(shown);
            else
                marks.insert(match.captured(1) + ':' + match.captured(2));
        }
        QStringList absent;
        for (int w = 0; w < Clients; ++w)
            for (int line = 0; line < Lines; ++line)
                if (!marks.contains(QStringLiteral("%1:%2").arg(w).arg(line)))
                    absent.append(form.NikEdit->text() + QStringLiteral(" lacks %1:%2").arg(w).arg(line));
        return absent;
    };
    QStringList odd;
    QCOMPARE(missing(host, odd), QStringList {});
    for (const auto &form : clients)
        QCOMPARE(missing(*form, odd), QStringList {});
    QCOMPARE(odd, QStringList {});
    QCOMPARE(errors.texts, QStringList {});
    QVERIFY(arrived);
}

QTEST_MAIN(tst_ChatWindows)
#include "tst_chatwindows.moc"
