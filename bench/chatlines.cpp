// What a kept line of the chat area costs: heap per line once the area holds its 5,000
// lines and drops the oldest, and time per line appended and painted, for lines of a
// given length. `--widget plain` measures a QPlainTextEdit set up as a chat area (the
// usual Qt choice) beside the program's own view. One row of bench/CHATLINES.md.
//
//   bench_chatlines --widget view|plain --length CHARS

#include "app/ChatView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

constexpr int Kept = 5000;
constexpr int LinesPerPoll = 50;
constexpr QSize AreaSize(433, 241);

qint64 heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Chat-like text: a stamp, a name, Cyrillic words.
QString lineOf(int length, int serial)
{
    QString line = QStringLiteral("[12:%1:%2] Анна: ")
                       .arg(serial / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(serial % 60, 2, 10, QLatin1Char('0'));
    while (line.size() < length)
        line += QStringLiteral("слово ");
    line.truncate(length);
    return line;
}

class Area
{
public:
    explicit Area(bool plain)
    {
        if (plain) {
            auto *edit = new QPlainTextEdit;
            edit->setReadOnly(true);
            edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            edit->setUndoRedoEnabled(false);
            edit->setMaximumBlockCount(Kept);
            m_plain = edit;
            m_widget.reset(edit);
        } else {
            auto *view = new ChatView;
            view->setMaximumLineCount(Kept);
            m_view = view;
            m_widget.reset(view);
        }
        m_widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_widget->resize(AreaSize);
        m_widget->show();
        if (!QTest::qWaitForWindowExposed(m_widget.get()))
            std::fprintf(stderr, "the area was never shown\n");
    }

    // One poll's lines in one update, painted, as the window shows them.
    void appendPoll(const QString &lines)
    {
        if (m_plain) {
            m_plain->appendPlainText(lines);
            m_plain->verticalScrollBar()->setValue(m_plain->verticalScrollBar()->maximum());
        } else {
            m_view->appendPlainText(lines);
            m_view->scrollToBottom();
        }
        m_widget->viewport()->repaint();
    }

private:
    std::unique_ptr<QAbstractScrollArea> m_widget;
    QPlainTextEdit *m_plain = nullptr;
    ChatView *m_view = nullptr;
};

// Appends `count` lines from `serial` on, a poll at a time; returns the time taken.
qint64 fill(Area &area, int length, int serial, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int done = 0; done < count; done += LinesPerPoll) {
        QStringList poll;
        for (int i = 0; i < LinesPerPoll; ++i)
            poll << lineOf(length, serial + done + i);
        area.appendPoll(poll.join(u'\n'));
    }
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool plain
        = args.value(args.indexOf(QStringLiteral("--widget")) + 1) == QStringLiteral("plain");
    const int length = args.value(args.indexOf(QStringLiteral("--length")) + 1).toInt();
    if (length <= 0) {
        std::fprintf(stderr, "usage: bench_chatlines --widget view|plain --length CHARS\n");
        return 2;
    }

    {
        // Fonts, glyph caches and Qt's own first-use allocations are not the lines' cost.
        Area warm(plain);
        fill(warm, length, 0, 2 * LinesPerPoll);
    }
    Area area(plain);
    const qint64 before = heapInUse();
    fill(area, length, 0, Kept);
    // Full: from here on every line appended drops the oldest.
    const qint64 ns = fill(area, length, Kept, Kept);
    const qint64 after = heapInUse();

    const double perLine = double(after - before) / Kept;
    const double utf16 = 2.0 * length;
    std::printf("| %s | %d | %.0f | %.0f | %.2f | %.1f |\n", plain ? "QPlainTextEdit" : "ChatView",
        length, perLine, utf16, perLine / utf16, double(ns) / Kept / 1000.0);
    return 0;
}
