// The chat area on its own: which lines it keeps, where it shows them, what it copies,
// how its caret goes, and what a screen reader is told.
#include "app/ChatView.h"
#include "app/ChatViewAccessible.h"
#include "support/ManualTimeline.h"
#include "support/ReaderEvents.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// Several tables and tests below hold offsets into this text, with each break counted as one
// character. Changing a word here means working those numbers out again.
const QString ThreeLines = QStringLiteral("first line\nsecond line\nthird");

// What a widget was asked to paint, and how often.
class PaintCounter : public QObject
{
public:
    // The counting starts with this call and ends when the counter is destroyed, as Qt then drops
    // the filter. Create it after the setup has been painted, or the setup's paints are counted
    // too.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;
    // The union of the regions of all paints so far, so that its bounding rectangle covers
    // whatever was touched in between.
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        // Returning false passes the event on to the widget, which still paints as usual.
        return false;
    }
};

// What the window shows there now, as it was painted.
QImage onScreen(QWidget *widget)
{
    // grabWindow wants a position within the window, while the widget may be a child such as the
    // viewport or the scroll bar. Reading the window's pixels paints nothing, unlike
    // QWidget::grab(), which has the widget paint itself anew; the tests compare the two to find
    // stale pixels.
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    const QPixmap shown = widget->screen()->grabWindow(
        widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height());
    return shown.toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Each test function, and each row of a table, gets a view and a timeline of its own from init().
// Time stands still unless a test moves the timeline, so appended lines wait for nextTurn() to be
// shown, while the text itself can be read straight away.
class tst_ChatView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keepsLines_data();
    void keepsLines();
    void wraps_data();
    void wraps();
    void followsTheEndOnlyFromTheEnd();
    void selectsAndCopies();
    void keysMoveTheCaret_data();
    void keysMoveTheCaret();
    void upAndDownGoByScreenRow();
    void pageKeysTurnThePage();
    void caretIsDrawnWhileFocused();
    void tripleClickSelectsALine();
    void appendingKeepsThePlace_data();
    void appendingKeepsThePlace();
    void appendingPaintsOnlyTheNewLines_data();
    void appendingPaintsOnlyTheNewLines();
    void scrollBarIsPaintedWhenItChanges_data();
    void scrollBarIsPaintedWhenItChanges();
    void readerGetsPieces_data();
    void readerGetsPieces();
    void readerFindsWhereCharactersAre();
    void readerIsToldOfMoves_data();
    void readerIsToldOfMoves();
    void readerIsToldOfNewAndDroppedText();
    void framesOverTime_data();
    void framesOverTime();
    void readerHearsTheScrollBarOnceAFrame();
    void linesAreLaidOutAsTheyAreShown();
    void linesNeverShownAreLaidOutWhenScrolledTo();
    void programLinesAreDrawnApart();

private:
    // The line whose text is at a point of the viewport.
    QString lineAt(QPoint point) const;
    // In the viewport's coordinates, as the mouse events sent to the viewport need them.
    QPoint middleOf(int offset) const;
    // The next turn of the event loop, as far as the view's frames go: the lines that
    // came are shown.
    void nextTurn() { timeline->runDue(); }

    // The view's frames wait on it.
    std::unique_ptr<ManualTimeline> timeline;
    // Declared after the timeline so that it is destroyed first: setTimeline() takes the timeline
    // by reference, and the view must not outlive it.
    std::unique_ptr<ChatView> view;
};

void tst_ChatView::initTestCase()
{
    // Has to come before the first query for a view's interface. Qt keeps the interface it made
    // for an object, and without this factory it would make a general one for the widget.
    QAccessible::installFactory(&ChatViewAccessible::create);
}

void tst_ChatView::init()
{
    timeline = std::make_unique<ManualTimeline>();
    view = std::make_unique<ChatView>();
    view->setTimeline(*timeline);
    // The tests count on a small view: three short lines fit into it and twenty do not, and a line
    // of a few dozen words wraps.
    view->resize(300, 120);
    view->show();
    // A window that is not yet exposed is not painted, and the tests that read pixels from the
    // screen would find nothing there.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void tst_ChatView::cleanup()
{
    // The view goes before the timeline its frames wait on. This runs after a failed test too, so
    // the next one starts afresh.
    view.reset();
    timeline.reset();
}

QString tst_ChatView::lineAt(QPoint point) const
{
    const int offset = view->offsetAt(point);
    return view->line(int(view->toPlainText().left(offset).count(u'\n')));
}

QPoint tst_ChatView::middleOf(int offset) const
{
    return view->characterRect(offset).center();
}

void tst_ChatView::keepsLines_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("kept");

    // A bound of 0 sets no limit, as the rows with it keep all their lines.
    QTest::newRow("a text is a line")
        << 0 << QStringList { "a b", "c" } << QStringList { "a b", "c" };
    QTest::newRow("a break begins a line")
        << 0 << QStringList { "a\nb" } << QStringList { "a", "b" };
    // A break at the end of a text opens one more line, so "x\n" gives "x" and an empty line after
    // it.
    QTest::newRow("empty lines are kept")
        << 0 << QStringList { "", "x\n" } << QStringList { "", "x", "" };
    QTest::newRow("past the bound the oldest go")
        << 3 << QStringList { "1", "2\n3\n4", "5" } << QStringList { "3", "4", "5" };
    // Five lines come in all and two may stay, so the batch loses lines of its own: "1" and "2" go
    // along with the older "0".
    QTest::newRow("a batch past the bound keeps its end")
        << 2 << QStringList { "0", "1\n2\n3\n4" } << QStringList { "3", "4" };
}

void tst_ChatView::keepsLines()
{
    QFETCH(int, bound);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, kept);

    view->setMaximumLineCount(bound);
    for (const QString &text : appended)
        view->appendPlainText(text);
    // No frame has run yet: counts and text are right as soon as the lines are appended, whether
    // or not they have been shown.
    QCOMPARE(view->lineCount(), kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(view->line(i), kept.at(i));
    QCOMPARE(view->toPlainText(), kept.join(u'\n'));
    QCOMPARE(view->characterCount(), view->toPlainText().size());

    view->clear();
    // The text alone would not tell an empty view from one with a single empty line, since both
    // read as an empty string; the line count does.
    QCOMPARE(view->lineCount(), 0);
    QCOMPARE(view->toPlainText(), QString());
}

void tst_ChatView::wraps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tallerThanTheView");

    QTest::newRow("short") << QStringLiteral("[12:00:01]  Сервер создан.") << false;
    QTest::newRow("words") << QStringLiteral("слово ").repeated(300) << true;
    // With no space to break at, the line has to be broken inside the word to stay within the
    // width.
    QTest::newRow("no spaces") << QString(2000, u'ж') << true;
}

void tst_ChatView::wraps()
{
    QFETCH(QString, text);
    QFETCH(bool, tallerThanTheView);

    view->appendPlainText(text);
    nextTurn();
    // The scroll bar has a range just when the text is taller than the viewport, and that range is
    // brought up to date by the frame above.
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, tallerThanTheView);
    // Every character within the width, the last below the first.
    const int width = view->viewport()->width();
    for (int offset : { 0, int(text.size() / 2), int(text.size() - 1) }) {
        const QRect rect = view->characterRect(offset);
        QVERIFY2(rect.left() >= 0 && rect.right() < width, qPrintable(QString::number(offset)));
    }
    QCOMPARE(view->characterRect(int(text.size() - 1)).top() > view->characterRect(0).top(),
        tallerThanTheView);
}

void tst_ChatView::followsTheEndOnlyFromTheEnd()
{
    view->setMaximumLineCount(60);
    QScrollBar *bar = view->verticalScrollBar();
    for (int i = 0; i < 50; ++i)
        view->appendPlainText(QStringLiteral("line %1").arg(i));
    nextTurn();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(lineAt({ 10, view->viewport()->height() - 8 }), QStringLiteral("line 49"));

    // Scrolled back, the view stays on its lines, also when older ones go.
    bar->setValue(bar->maximum() / 2);
    const QString shown = lineAt({ 10, 10 });
    view->appendPlainText(QStringLiteral("more\n").repeated(19) + QStringLiteral("more"));
    nextTurn();
    QCOMPARE(view->line(0), QStringLiteral("line 10"));
    QCOMPARE(lineAt({ 10, 10 }), shown);
    // Guards against the view having jumped to the end with the new lines, which the text at the
    // top alone might not show.
    QVERIFY(bar->value() < bar->maximum());

    // Being at the end again is enough to follow it again; no other setting is involved.
    view->scrollToBottom();
    view->appendPlainText(QStringLiteral("newest"));
    nextTurn();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(lineAt({ 10, view->viewport()->height() - 8 }), QStringLiteral("newest"));
}

void tst_ChatView::selectsAndCopies()
{
    view->appendPlainText(QStringLiteral("first line\nsecond line\nthird"));
    const int second = int(QStringLiteral("first line\n").size());
    QClipboard *clipboard = QApplication::clipboard();

    // A drag from the start of one line to past the end of the next.
    QWidget *area = view->viewport();
    // Eight pixels left of the first letter's middle, so that the press falls before the letter
    // and the selection starts at 11. At the very middle it could fall to either side.
    QTest::mousePress(area, Qt::LeftButton, {}, middleOf(second) - QPoint(8, 0));
    QTest::mouseMove(area, middleOf(view->characterCount() - 1) + QPoint(50, 0));
    QTest::mouseRelease(
        area, Qt::LeftButton, {}, middleOf(view->characterCount() - 1) + QPoint(50, 0));
    QCOMPARE(view->selectedText(), QStringLiteral("second line\nthird"));
    QCOMPARE(view->selectionStart(), second);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("second line\nthird"));
    // Shown highlighted.
    const QImage shown = area->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Highlight);
    // One pixel of the highlight colour in the row through the letters is enough: the glyphs cover
    // part of the background, so a full run of it cannot be expected.
    bool highlighted = false;
    for (int x = 0; x < shown.width() && !highlighted; ++x)
        highlighted = shown.pixelColor(x, middleOf(second + 3).y()) == highlight;
    QVERIFY(highlighted);

    // A word, then everything.
    QTest::mouseDClick(area, Qt::LeftButton, {}, middleOf(second + 2));
    QCOMPARE(view->selectedText(), QStringLiteral("second"));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), view->toPlainText());

    // A selection in lines that go shrinks with them, and never points past the text.
    view->setMaximumLineCount(1);
    // Everything was selected; once the first two lines are gone, what is left of the selection is
    // the one line that stayed.
    QCOMPARE(view->selectedText(), QStringLiteral("third"));
    view->clear();
    QVERIFY(!view->hasSelection());
}

void tst_ChatView::keysMoveTheCaret_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("cursor");

    // In "first line\nsecond line\nthird": the lines begin at 0, 11 and 23, end at 28.
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // Keys are cast to int because the column was declared as int, and QTest insists on the same
    // type.
    QTest::newRow("Right") << 0 << int(Qt::Key_Right) << none << 1 << 1;
    // Two neighbouring lines have one break between them: 10 is the end of the first line, before
    // the break, and 11 the start of the second, after it.
    QTest::newRow("Left over a line's start") << 11 << int(Qt::Key_Left) << none << 10 << 10;
    QTest::newRow("Shift+Right") << 0 << int(Qt::Key_Right) << shift << 0 << 1;
    QTest::newRow("Down") << 0 << int(Qt::Key_Down) << none << 11 << 11;
    QTest::newRow("Down on the last line") << 25 << int(Qt::Key_Down) << none << 25 << 25;
    QTest::newRow("Up") << 23 << int(Qt::Key_Up) << none << 11 << 11;
    QTest::newRow("Up on the first line") << 3 << int(Qt::Key_Up) << none << 3 << 3;
    QTest::newRow("Shift+Down") << 11 << int(Qt::Key_Down) << shift << 11 << 23;
    QTest::newRow("Shift+Up") << 23 << int(Qt::Key_Up) << shift << 23 << 11;
    QTest::newRow("Home") << 15 << int(Qt::Key_Home) << none << 11 << 11;
    QTest::newRow("End") << 12 << int(Qt::Key_End) << none << 22 << 22;
    QTest::newRow("Shift+End") << 11 << int(Qt::Key_End) << shift << 11 << 22;
    QTest::newRow("Shift+Home") << 15 << int(Qt::Key_Home) << shift << 15 << 11;
    QTest::newRow("Ctrl+Home") << 15 << int(Qt::Key_Home) << ctrl << 0 << 0;
    QTest::newRow("Ctrl+End") << 3 << int(Qt::Key_End) << ctrl << 28 << 28;
    QTest::newRow("Ctrl+Shift+Home") << 15 << int(Qt::Key_Home) << (ctrl | shift) << 15 << 0;
    QTest::newRow("Ctrl+Shift+End") << 15 << int(Qt::Key_End) << (ctrl | shift) << 15 << 28;
    QTest::newRow("Ctrl+Right") << 0 << int(Qt::Key_Right) << ctrl << 6 << 6;
    QTest::newRow("Ctrl+Right over a line's end") << 10 << int(Qt::Key_Right) << ctrl << 11 << 11;
    QTest::newRow("Ctrl+Left") << 9 << int(Qt::Key_Left) << ctrl << 6 << 6;
    QTest::newRow("Ctrl+Left over a line's start") << 11 << int(Qt::Key_Left) << ctrl << 10 << 10;
    QTest::newRow("Ctrl+Shift+Left") << 10 << int(Qt::Key_Left) << (ctrl | shift) << 10 << 6;
}

void tst_ChatView::keysMoveTheCaret()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, anchor);
    QFETCH(int, cursor);

    view->appendPlainText(ThreeLines);
    // Equal ends put the caret there with nothing selected, and replace whatever place appending
    // had left it at.
    view->setSelection(from, from);
    QTest::keyClick(view.get(), Qt::Key(key), modifiers);
    QCOMPARE(view->cursorPosition(), cursor);
    // The view reports its selection in text order whichever way it was made, hence the min and
    // max. Shift+Up from 23 leaves the caret at 11 and the selection at 11 to 23, which is "second
    // line" and its break, 12 characters.
    QCOMPARE(std::pair(view->selectionStart(), view->selectionEnd()),
        std::pair(std::min(anchor, cursor), std::max(anchor, cursor)));
    QCOMPARE(
        view->selectedText(), ThreeLines.mid(std::min(anchor, cursor), std::abs(cursor - anchor)));
}

void tst_ChatView::upAndDownGoByScreenRow()
{
    // One line of many rows, with a short one after it.
    const QString words = QStringLiteral("слово ").repeated(60).trimmed();
    view->appendPlainText(words + QStringLiteral("\nкороткая"));
    // rowAt() gives where a row starts and where the next one does, so firstEnd is also the second
    // row's first offset. Its being short of the whole line proves that the line wraps, without
    // which the steps below would test nothing.
    const auto [start, firstEnd] = view->rowAt(0);
    QCOMPARE(start, 0);
    QVERIFY(firstEnd < words.size());
    view->setSelection(0, 0);

    QTest::keyClick(view.get(), Qt::Key_Down);
    QCOMPARE(view->cursorPosition(), firstEnd);
    QCOMPARE(view->rowAt(view->cursorPosition()).first, firstEnd);
    QTest::keyClick(view.get(), Qt::Key_Up);
    QCOMPARE(view->cursorPosition(), 0);
    // End stops before the space where the row breaks, still on the row.
    QTest::keyClick(view.get(), Qt::Key_End);
    QCOMPARE(view->cursorPosition(), firstEnd - 1);
    QCOMPARE(view->characterRect(firstEnd - 1).top(), view->characterRect(0).top());
    QTest::keyClick(view.get(), Qt::Key_Home);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    // The selection takes in the space the row breaks at, which End stopped short of.
    QCOMPARE(view->selectedText(), words.left(firstEnd));

    // Down goes through every row of the line, then on to the next line.
    int rows = 0;
    // Each step goes to the start of the following row, so the count is the number of rows
    // whatever font is in use.
    for (int offset = 0; offset < words.size(); offset = view->rowAt(offset).second)
        ++rows;
    QVERIFY(rows > 2);
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    for (int row = 1; row < rows; ++row) {
        QTest::keyClick(view.get(), Qt::Key_Down);
        QCOMPARE(view->lineAtOffset(view->cursorPosition()), 0);
    }
    QTest::keyClick(view.get(), Qt::Key_Down);
    QCOMPARE(view->lineAtOffset(view->cursorPosition()), 1);
}

void tst_ChatView::pageKeysTurnThePage()
{
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    view->appendLines(lines);
    QScrollBar *bar = view->verticalScrollBar();
    // The caret follows the end while lines are appended, so it has to be brought to the top
    // before pages can be counted from there.
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);

    QTest::keyClick(view.get(), Qt::Key_PageDown);
    const int down = view->lineAtOffset(view->cursorPosition());
    QVERIFY(down > 3);
    QVERIFY(bar->value() > 0);
    // Moving the caret is not enough: the view has to scroll along so that the caret's place is in
    // sight.
    QVERIFY(view->viewport()->rect().contains(view->characterRect(view->cursorPosition())));
    QTest::keyClick(view.get(), Qt::Key_PageDown, Qt::ShiftModifier);
    QVERIFY(view->lineAtOffset(view->cursorPosition()) > down);
    // The caret stayed in column 0 through the first page, so the selection made by the second
    // begins exactly at the start of line "down".
    QCOMPARE(view->selectionStart(), view->lineOffset(down));
    // Two pages up undo the two down. The first comes without Shift, so it also drops the
    // selection, and it starts from the caret rather than from the anchor.
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    QCOMPARE(view->cursorPosition(), 0);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view->cursorPosition(), view->characterCount());
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_ChatView::caretIsDrawnWhileFocused()
{
    view->appendPlainText(QStringLiteral("строка     "));
    view->setSelection(8, 8);
    // Among spaces: nothing there but the caret.
    const QRect at = view->characterRect(8);
    const QColor text = view->palette().color(QPalette::Text);
    // Looks at three pixel columns around the left edge of character 8, at half its height, since
    // the caret may be drawn a pixel to either side of the edge.
    const auto caretShown = [&] {
        const QImage shown = view->viewport()->grab().toImage();
        for (int x = at.left() - 1; x <= at.left() + 1; ++x)
            if (shown.pixelColor(x, at.center().y()) == text)
                return true;
        return false;
    };
    view->clearFocus();
    QVERIFY(!caretShown());
    // A widget gets the focus only in an active window, and activation comes through the event
    // loop, hence the wait.
    view->activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // It blinks: shown now or within a blink.
    QTRY_VERIFY(caretShown());
    view->clearFocus();
    QVERIFY(!caretShown());
}

void tst_ChatView::tripleClickSelectsALine()
{
    view->appendPlainText(ThreeLines);
    QWidget *area = view->viewport();
    const QPoint inSecond = middleOf(13);
    QTest::mouseClick(area, Qt::LeftButton, {}, inSecond);
    QTest::mouseDClick(area, Qt::LeftButton, {}, inSecond);
    QCOMPARE(view->selectedText(), QStringLiteral("second"));
    // A click soon after a double click at the same point counts as the third. It selects the line
    // without its break.
    QTest::mouseClick(area, Qt::LeftButton, {}, inSecond);
    QCOMPARE(view->selectedText(), QStringLiteral("second line"));
    // A click after that is a click again.
    QTest::mouseClick(area, Qt::LeftButton, {}, inSecond);
    // The fourth click starts the count anew, so it just places the caret and drops the selection.
    QVERIFY(!view->hasSelection());
}

void tst_ChatView::appendingKeepsThePlace_data()
{
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<bool>("followsTheEnd");

    // In lines "line 0" … "line 9": line 5 begins at 35.
    QTest::newRow("caret moved up") << 37 << 37 << false;
    QTest::newRow("selection") << 35 << 41 << false;
    // The caret is at the very end here too, but with a selection the view must not carry it
    // along, or the selected text would change.
    QTest::newRow("selection up to the end") << 35 << 69 << false;
    QTest::newRow("caret at the end") << 69 << 69 << true;
}

void tst_ChatView::appendingKeepsThePlace()
{
    QFETCH(int, anchor);
    QFETCH(int, cursor);
    QFETCH(bool, followsTheEnd);

    view->setMaximumLineCount(10);
    for (int i = 0; i < 10; ++i)
        view->appendPlainText(QStringLiteral("line %1").arg(i));
    view->setSelection(anchor, cursor);
    const QString selected = view->selectedText();
    const QString caretLine = view->line(view->lineAtOffset(cursor));
    const int column = cursor - view->lineOffset(view->lineAtOffset(cursor));

    // Three more: the three oldest go.
    view->appendLines(
        { QStringLiteral("new 1"), QStringLiteral("new 2"), QStringLiteral("new 3") });
    if (followsTheEnd) {
        QCOMPARE(view->cursorPosition(), view->characterCount());
        QVERIFY(!view->hasSelection());
        // A caret that follows the end is on a new line by now, so the comparisons with the old
        // one do not apply.
        return;
    }
    QCOMPARE(view->selectedText(), selected);
    const int line = view->lineAtOffset(view->cursorPosition());
    QCOMPARE(view->line(line), caretLine);
    QCOMPARE(view->cursorPosition() - view->lineOffset(line), column);
}

void tst_ChatView::appendingPaintsOnlyTheNewLines_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("scrolledUp");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("words"); // in each new line; 0: a short line
    QTest::addColumn<int>("rowsPainted"); // at most; the caret's old row besides

    QTest::newRow("one line at the end") << 0 << 20 << false << 1 << 0 << 1;
    QTest::newRow("a poll's lines at the end") << 0 << 20 << false << 4 << 0 << 4;
    // 20 and 4 lines make 24 with room for 22, so two go at the top while four come at the end.
    // What stays in sight has to be moved, not painted again.
    QTest::newRow("the oldest going") << 22 << 20 << false << 4 << 0 << 4;
    QTest::newRow("below a view scrolled up") << 0 << 20 << true << 4 << 0 << 0;
    QTest::newRow("below the last of a few") << 0 << 2 << false << 2 << 0 << 2;
    // Thirty rows do not fit the view; the test cuts the number down to what the viewport can
    // show.
    QTest::newRow("more than a view") << 0 << 20 << false << 30 << 0 << 30;
    // Thirty words joined by spaces are 179 characters. One line appended is then several rows, of
    // which up to five may be painted.
    QTest::newRow("a line of many rows") << 0 << 20 << false << 1 << 30 << 5;
}

void tst_ChatView::appendingPaintsOnlyTheNewLines()
{
    QFETCH(int, bound);
    QFETCH(int, before);
    QFETCH(bool, scrolledUp);
    QFETCH(int, added);
    QFETCH(int, words);
    QFETCH(int, rowsPainted);

    // A caret that does not blink, at the end, so that it moves with the lines.
    QStyleHints *hints = QGuiApplication::styleHints();
    // A blink would paint the caret's row at a moment of its own and be counted. The setting
    // belongs to the whole application, so the guard puts it back even when a check below returns
    // early.
    const int flashTime = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flashTime); });
    view->setMaximumLineCount(bound);
    QStringList lines;
    for (int i = 0; i < before; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    view->appendLines(lines);
    nextTurn();
    view->activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    if (scrolledUp)
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    // Paints still due from the setup are carried out now, before the counter is there to see
    // them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QWidget *area = view->viewport();
    PaintCounter counter(area);
    lines.clear();
    for (int i = 0; i < added; ++i)
        lines.append(words > 0 ? QStringLiteral("слово ").repeated(words).trimmed()
                               : QStringLiteral("new %1").arg(i));
    view->appendLines(lines);
    nextTurn();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // These numbers are read before the grab at the end, which sends the viewport a paint event of
    // its own. No paint at all is allowed as well, as when the new lines are out of sight.
    QVERIFY(counter.paints <= 1);
    const int rowHeight = view->characterRect(0).height();
    // The extra row stands for one partly in view. With rows of 15 px in a viewport 118 px high,
    // 30 rows are cut to 118 / 15 + 1 = 8.
    const int rows = std::min(rowsPainted, area->height() / rowHeight + 1);
    // The caret's old row above them, and the margin below.
    QVERIFY2(counter.painted.boundingRect().height() <= (rows + 1) * rowHeight + 8,
        qPrintable(QStringLiteral("painted %1 px high, rows %2 px")
                       .arg(counter.painted.boundingRect().height())
                       .arg(rowHeight)));
    // What was moved rather than painted again is what painting it all would show.
    QCOMPARE(onScreen(area), area->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void tst_ChatView::scrollBarIsPaintedWhenItChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("scrolledUp");
    QTest::addColumn<bool>("painted");
    QTest::addColumn<bool>("whole");

    QTest::newRow("its handle shrinks") << 10 << false << true << false;
    // With 300 lines the handle has shrunk as far as it goes. Two more lines leave it as long as
    // before and still at the end, so there is nothing new to paint.
    QTest::newRow("its handle at its least, at the end") << 300 << false << false << false;
    QTest::newRow("its handle at its least, moving up") << 300 << true << true << true;
}

void tst_ChatView::scrollBarIsPaintedWhenItChanges()
{
    QFETCH(int, before);
    QFETCH(bool, scrolledUp);
    QFETCH(bool, painted);
    QFETCH(bool, whole);

    QStringList lines;
    for (int i = 0; i < before; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    view->appendLines(lines);
    nextTurn();
    QScrollBar *bar = view->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    PaintCounter counter(bar);
    // Setting the value moves the handle away from the end without any new line; in the other rows
    // the lines alone change the bar.
    if (scrolledUp)
        bar->setValue(bar->maximum() - 50);
    else
        view->appendLines({ QStringLiteral("new 1"), QStringLiteral("new 2") });
    nextTurn();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QCOMPARE(counter.paints > 0, painted);
    // Leaving an end repaints it all; moving along, only where the handle was and is.
    QCOMPARE(counter.painted.boundingRect() == bar->rect(), whole);
    // Holds with no paint too: leaving one out is right only if a full paint would have given the
    // same picture.
    QCOMPARE(onScreen(bar), bar->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void tst_ChatView::readerGetsPieces_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    // "first line\nsecond line\nthird"
    QTest::newRow("line") << 14 << QAccessible::LineBoundary << u"second line"_qs << 11
                          << u"first line"_qs << u"third"_qs;
    // 22 is the offset of the break after "second line", and it still belongs to the line it ends.
    QTest::newRow("line, at its end") << 22 << QAccessible::LineBoundary << u"second line"_qs << 11
                                      << u"first line"_qs << u"third"_qs;
    QTest::newRow("first line") << 0 << QAccessible::LineBoundary << u"first line"_qs << 0
                                << QString() << u"second line"_qs;
    // 28 is the end of the text, past its last character, where the caret often is; the last line
    // is still the answer.
    QTest::newRow("last line, at the end")
        << 28 << QAccessible::LineBoundary << u"third"_qs << 23 << u"second line"_qs << QString();
    // Pieces between words count as pieces: the break at 10 comes before "second" and the space at
    // 17 after it.
    QTest::newRow("word") << 13 << QAccessible::WordBoundary << u"second"_qs << 11 << u"\n"_qs
                          << u" "_qs;
    QTest::newRow("character") << 12 << QAccessible::CharBoundary << u"e"_qs << 12 << u"s"_qs
                               << u"c"_qs;
    QTest::newRow("paragraph") << 25 << QAccessible::ParagraphBoundary << u"third"_qs << 23
                               << u"second line"_qs << QString();
}

void tst_ChatView::readerGetsPieces()
{
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(QString, at);
    QFETCH(int, start);
    QFETCH(QString, before);
    QFETCH(QString, after);

    view->appendPlainText(ThreeLines);
    QAccessibleTextInterface *text
        = QAccessible::queryAccessibleInterface(view.get())->textInterface();
    QVERIFY(text);
    int from = -1;
    int to = -1;
    QCOMPARE(text->textAtOffset(offset, boundary, &from, &to), at);
    // The end is exclusive: "second line" is reported as 11 to 22, the offset of its break.
    QCOMPARE(std::pair(from, to), std::pair(start, start + int(at.size())));
    QCOMPARE(text->textBeforeOffset(offset, boundary, &from, &to), before);
    // Where no piece comes before, the answer is an empty text, and the offsets given with it are
    // not looked at.
    if (!before.isEmpty())
        QCOMPARE(text->text(from, to), before);
    QCOMPARE(text->textAfterOffset(offset, boundary, &from, &to), after);
    if (!after.isEmpty())
        QCOMPARE(text->text(from, to), after);
    // The caret's piece, as -2 asks.
    view->setSelection(offset, offset);
    QCOMPARE(text->textAtOffset(-2, boundary, &from, &to), at);
}

void tst_ChatView::readerFindsWhereCharactersAre()
{
    // The fourth line starts at 29 and has 240 characters, the last of them a space.
    view->appendPlainText(ThreeLines + u'\n' + QStringLiteral("слово ").repeated(40));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view.get());
    QAccessibleTextInterface *text = iface->textInterface();
    QCOMPARE(text->characterCount(), view->toPlainText().size());
    // The interface takes a start and an end, mid() a start and a length: 12 to 25 is 13
    // characters.
    QCOMPARE(text->text(12, 25), view->toPlainText().mid(12, 13));
    // Taken from the first three lines and from the wrapped one. The last is count - 2, the letter
    // before the closing space.
    for (int offset : { 0, 12, 27, 40, text->characterCount() - 2 }) {
        const QRect rect = text->characterRect(offset);
        QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(offset)));
        // The interface gives and takes points on the screen, not in the viewport, so the way
        // there and back has to arrive at the same character.
        QCOMPARE(text->offsetAtPoint(rect.center()), offset);
    }
    // A wrapped line is read row by row, the rows making up the line.
    const int last = view->lineOffset(3);
    int from = -1;
    int to = -1;
    QString rows;
    // Each row has to begin where the one before it ended. The check that it is not empty also
    // keeps the loop from standing still.
    for (int offset = last; offset < text->characterCount(); offset = to) {
        rows += text->textAtOffset(offset, QAccessible::LineBoundary, &from, &to);
        QCOMPARE(from, offset);
        QVERIFY(to > from);
    }
    QCOMPARE(rows, view->line(3));
    // The first row alone is shorter than the line, so the line did wrap and the rows were not the
    // whole line at once.
    QVERIFY(text->textAtOffset(last, QAccessible::LineBoundary, &from, &to).size() < rows.size());
}

void tst_ChatView::readerIsToldOfMoves_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("cursor");
    // Where the selection is said to be after the move, or none if not said.
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionEnd");

    QTest::newRow("Down: only the caret")
        << 0 << int(Qt::Key_Down) << Qt::KeyboardModifiers() << 11 << -1 << -1;
    QTest::newRow("Shift+Down: the selection, then the caret")
        << 11 << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 23 << 11 << 23;
    QTest::newRow("Ctrl+End") << 0 << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier)
                              << 28 << -1 << -1;
}

void tst_ChatView::readerIsToldOfMoves()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, cursor);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionEnd);

    view->appendPlainText(ThreeLines);
    view->setSelection(from, from);
    // Made after the text and the caret are in place, so that it records only what the key brings
    // about.
    ReaderEvents told(view.get());
    QTest::keyClick(view.get(), Qt::Key(key), modifiers);

    std::vector<ReaderEvents::Event> expected;
    // The change of selection is expected before the caret's move. A row with -1 expects the
    // caret's move and nothing else.
    if (selectionStart >= 0)
        expected.push_back({ QAccessible::TextSelectionChanged, cursor, selectionStart,
            selectionEnd, -1, QString() });
    expected.push_back({ QAccessible::TextCaretMoved, cursor, -1, -1, -1, QString() });
    // The sizes are compared first because the loop uses one index for both lists.
    QCOMPARE(told.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(told.events[i].type, expected[i].type);
        QCOMPARE(told.events[i].cursor, expected[i].cursor);
        QCOMPARE(told.events[i].selectionStart, expected[i].selectionStart);
        QCOMPARE(told.events[i].selectionEnd, expected[i].selectionEnd);
    }
    // What the reader then asks: the row at the caret.
    QAccessibleTextInterface *text
        = QAccessible::queryAccessibleInterface(view.get())->textInterface();
    QCOMPARE(text->cursorPosition(), cursor);
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(cursor, QAccessible::LineBoundary, &start, &end),
        view->line(view->lineAtOffset(cursor)));
    // Nothing moved, nothing said.
    told.events.clear();
    // Sets the selection that is already there: the anchor is whichever end the caret is not at.
    // After Shift+Down these are 11 and 23; with nothing selected both ends are the caret's
    // offset.
    view->setSelection(
        view->selectionStart() == cursor ? view->selectionEnd() : view->selectionStart(), cursor);
    QCOMPARE(told.events.size(), size_t(0));
}

void tst_ChatView::readerIsToldOfNewAndDroppedText()
{
    view->setMaximumLineCount(3);
    view->appendPlainText(QStringLiteral("a\nbb"));
    // The first two lines get their frame before the recorder exists, so the events below are
    // about the later lines alone.
    nextTurn();
    ReaderEvents told(view.get());
    // The text grows by the new lines, then loses the oldest: "a\nbb" to "bb\nccc\nd".
    view->appendLines({ QStringLiteral("ccc"), QStringLiteral("d") });
    nextTurn();
    QCOMPARE(told.events.size(), size_t(2));
    QCOMPARE(told.events[0].type, QAccessible::TextInserted);
    // The offset refers to the text as it was, 4 characters long. The inserted text begins with
    // the break that ends "bb".
    QCOMPARE(told.events[0].changeAt, 4);
    QCOMPARE(told.events[0].text, QStringLiteral("\nccc\nd"));
    QCOMPARE(told.events[1].type, QAccessible::TextRemoved);
    // The second event describes the text as the first left it, "a\nbb\nccc\nd": four lines, one
    // over the bound, so "a" goes with its break.
    QCOMPARE(told.events[1].changeAt, 0);
    QCOMPARE(told.events[1].text, QStringLiteral("a\n"));
    QCOMPARE(view->toPlainText(), QStringLiteral("bb\nccc\nd"));
}

// Lines that come at a time (ms) in a batch of so many, and whether the user waits for
// them (shown at once); the frames that showed them: when, and how many lines each.
struct Arrival
{
    // Counted from the start of the test, not from the timeline's own zero.
    int at = 0;
    int lines = 1;
    bool atOnce = false;
};
using Arrivals = QList<Arrival>;
using Frames = QList<std::pair<int, int>>;

void tst_ChatView::framesOverTime_data()
{
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<Frames>("frames");
    Arrivals flood;
    // Lines arrive at 0, 2, 4 and so on up to 1998 ms.
    for (int i = 0; i < 1000; ++i)
        flood.append({ 2 * i, 1, false });
    QTest::newRow("a line after a quiet spell: in the next turn")
        << Arrivals { { 0, 1, false } } << Frames { { 0, 1 } };
    QTest::newRow("batches of one turn: one frame")
        << Arrivals { { 0, 1, false }, { 0, 3, false }, { 0, 2, false } } << Frames { { 0, 6 } };
    // The frame due at 500 collects what came since the one at 0: one line at 100 and two at 300,
    // three in all.
    QTest::newRow("a line soon after a frame: an interval after it") << Arrivals { { 0, 1, false },
        { 100, 1, false }, { 300, 2, false } } << Frames { { 0, 1 }, { 500, 3 } };
    QTest::newRow("a host's polls: a frame each") << Arrivals { { 0, 5, false }, { 500, 5, false },
        { 1000, 5, false } } << Frames { { 0, 5 }, { 500, 5 }, { 1000, 5 } };
    // The first line is shown alone. The frame at 500 has those from 2 to 500 ms, which are 250,
    // and so on; the last has 1502 to 1998, which are 249. Together they make up the 1000.
    QTest::newRow("a flood 2 ms apart for 2 s: a frame an interval")
        << flood << Frames { { 0, 1 }, { 500, 250 }, { 1000, 250 }, { 1500, 250 }, { 2000, 249 } };
    // A frame shown at once starts the interval anew: after the one at 100, the line that came at
    // 200 waits until 100 + 500 = 600, not until 500.
    QTest::newRow("the user's own line at once, the next an interval after it")
        << Arrivals { { 0, 1, false }, { 100, 1, true }, { 200, 1, false } }
        << Frames { { 0, 1 }, { 100, 1 }, { 600, 1 } };
}

void tst_ChatView::framesOverTime()
{
    QFETCH(Arrivals, arrivals);
    QFETCH(Frames, frames);
    // The frames in the table are worked out for this interval, so the two have to change
    // together.
    view->setFrameInterval(std::chrono::milliseconds(500));
    ReaderEvents told(view.get());
    const qint64 startNs = timeline->nowNs();
    // Each frame tells the reader the text it added: when, and how many lines.
    Frames shown;
    const auto take = [&] {
        for (const ReaderEvents::Event &event : told.of(QAccessible::TextInserted)) {
            // Lines added to existing text bring the break before them, so the breaks number the
            // lines: "\nline 1\nline 2" is two. The very first text has no such break, and one is
            // added for it.
            const int lines = int(event.text.count(u'\n')) + (event.text.startsWith(u'\n') ? 0 : 1);
            shown.append({ int((timeline->nowNs() - startNs) / 1'000'000), lines });
        }
        // Without this the next call would count the same events again, at a later time.
        told.events.clear();
    };
    // The event loop's turns before a time: each frame at its own. What comes at the
    // same time comes in the same turn.
    const auto runUntil = [&](int ms) {
        const qint64 ns = startNs + qint64(ms) * 1'000'000;
        // Strictly before: a frame due at the very time of an arrival is left until the lines have
        // been appended, so that it shows them too. The polls at 500 and 1000 depend on this.
        while (timeline->hasDeadlines() && timeline->nextDeadlineNs() < ns) {
            timeline->advanceToNext();
            take();
        }
        timeline->stallTo(ns);
    };
    int count = 0;
    for (const Arrival &arrival : arrivals) {
        runUntil(arrival.at);
        QStringList lines;
        for (int i = 0; i < arrival.lines; ++i)
            lines.append(QStringLiteral("line %1").arg(count++));
        view->appendLines(lines);
        if (arrival.atOnce) {
            view->showPending();
            // Taken right after the lines are shown, while the clock still stands at their
            // arrival.
            take();
        }
    }
    // A minute is far past the last arrival, at 1998 ms, so whatever frame is still due comes
    // within it.
    runUntil(60'000);
    QCOMPARE(shown, frames);
    // The last frame shows the last line.
    QScrollBar *bar = view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(
        lineAt({ 10, view->viewport()->height() - 8 }), QStringLiteral("line %1").arg(count - 1));
}

void tst_ChatView::readerHearsTheScrollBarOnceAFrame()
{
    QScrollBar *bar = view->verticalScrollBar();
    ReaderEvents told(bar);
    // A poll's lines coming one by one, each in a turn of its own, then their frame.
    for (int i = 0; i < 40; ++i)
        view->appendPlainText(QStringLiteral("line %1").arg(i));
    // The bar's range and value are left alone until the frame; otherwise a screen reader would
    // hear a new value for each line.
    QCOMPARE(told.events.size(), size_t(0));
    nextTurn();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(told.of(QAccessible::ValueChanged).size(), size_t(1));
}

void tst_ChatView::linesAreLaidOutAsTheyAreShown()
{
    // Widget-free: the lines, and what is laid out as a view shows them.
    QFont font = view->font();
    ChatLayout layout;
    // Sets the font and the width while there are no lines yet; the lines appended later start out
    // with guessed heights.
    layout.layOutAll(font, 200);
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    // A line of many rows among them, whose height is only guessed at first.
    lines[100] = QStringLiteral("слово ").repeated(100);
    layout.append(lines);
    for (int i = 0; i < layout.lineCount(); ++i)
        QVERIFY(!layout.isLaidOut(i));
    // The height of a one-row line serves as the unit below. It is still a guess here, and the
    // checks after it expect the guess for such a short line to be exact.
    const int row = layout.height(0);

    // Following the end: the last lines that fill the height, no others.
    QCOMPARE(layout.layOutEnd(5 * row), -1);
    // Five rows of height are filled by the five last lines, 195 to 199. The -1 above says that no
    // height changed when they were laid out.
    for (int i = 0; i < layout.lineCount(); ++i)
        QCOMPARE(layout.isLaidOut(i), i >= layout.lineCount() - 5);

    // Further up: from the line at a height down; the wrapped line's real height moves
    // the lines below it, not those above.
    const int above = layout.top(99);
    const int bottom = layout.totalHeight();
    // The guess and the total have to be read before the next step, which replaces the guess with
    // the real height.
    const int guess = layout.height(100);
    const int moved = layout.layOutDown(above, above + 3 * row);
    for (int i = 90; i < 110; ++i)
        QCOMPARE(layout.isLaidOut(i), i >= 99 && layout.top(i) < above + 3 * row);
    QCOMPARE(layout.top(99), above);
    QTextLayout scratch;
    const QTextLayout &wrapped = layout.laidOut(100, scratch);
    QVERIFY(wrapped.lineCount() > 3);
    // A line is as high as the bottom of its last row, rounded up to whole pixels so that no part
    // of the row is cut off.
    QCOMPARE(layout.height(100),
        int(std::ceil(wrapped.lineAt(wrapped.lineCount() - 1).y()
            + wrapped.lineAt(wrapped.lineCount() - 1).height())));
    // The result names the line whose height changed; should the guess happen to be right, nothing
    // moved and it is -1.
    QCOMPARE(moved, layout.height(100) != guess ? 100 : -1);
    // The total differs by the error of this one guess, which shows that no other line's height
    // was touched.
    QCOMPARE(layout.totalHeight(), bottom + layout.height(100) - guess);
}

void tst_ChatView::linesNeverShownAreLaidOutWhenScrolledTo()
{
    // Lines of one, two and many rows, all in one frame: only the last are shown, the
    // rest have guessed heights until scrolled to.
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        const QString words = QStringLiteral("слово%1 ").arg(i);
        // Every third line has 2 to 41 words, the others one. Guesses can thus be off at many
        // places, each of which would shift the lines around it.
        lines.append(i % 3 == 0 ? words.repeated(2 + i) : words);
    }
    view->appendLines(lines);
    nextTurn();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QScrollBar *bar = view->verticalScrollBar();
    QWidget *area = view->viewport();
    // Up a step at a time to the top, then down a page at a time to the end: whatever
    // comes into view is where painting it all would show it, each line below the one
    // before it.
    const auto check = [&](const QString &where) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY2(onScreen(area) == area->grab().toImage().convertToFormat(QImage::Format_RGB32),
            qPrintable(where));
        const int first = view->lineAtOffset(view->offsetAt({ 10, 2 }));
        for (int i = std::max(1, first); i < std::min(first + 8, view->lineCount()); ++i) {
            // The offset before a line's start is the break, so the last character of the line
            // above is two back.
            const QRect end = view->characterRect(view->lineOffset(i) - 2);
            const QRect start = view->characterRect(view->lineOffset(i));
            QVERIFY2(
                end.bottom() < start.top(), qPrintable(where + QStringLiteral(": line %1").arg(i)));
        }
    };
    // The loops go by the bar's value rather than by a number of steps, since real heights
    // replacing guesses may change its value and its range on the way.
    while (bar->value() > 0) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        check(QStringLiteral("up, at %1").arg(bar->value()));
        if (QTest::currentTestFailed())
            return;
    }
    // At value 0 the very first line has to be at the top: corrections on the way up must not have
    // left the view short of the start.
    QCOMPARE(view->line(view->lineAtOffset(view->offsetAt({ 10, 6 }))), lines.first());
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        check(QStringLiteral("down, at %1").arg(bar->value()));
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(lineAt({ 10, area->height() - 8 }), lines.last());
}

void tst_ChatView::programLinesAreDrawnApart()
{
    // The same text from the chat and from the program.
    const QString text = QStringLiteral("[12:00:01]  Сервер закрыт.");
    view->appendLines({ text });
    view->appendLines({ text }, ChatView::Source::Program);
    nextTurn();
    // Lines appended without a source count as the chat's.
    QCOMPARE(view->source(0), ChatView::Source::Chat);
    QCOMPARE(view->source(1), ChatView::Source::Program);
    // Drawn apart: the program's in its own colour, which the chat's line has nowhere.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage shown = onScreen(view->viewport());
    const QColor program = view->palette().color(QPalette::Link);
    // Takes the height of the line from its first and last characters and counts, over the full
    // width of the viewport, the pixels of exactly the program's colour. The edges of smoothed
    // letters are blends and do not count, so the test asks for some such pixels and not for a
    // number.
    const auto inColour = [&](int line) {
        const QRect row
            = view->characterRect(view->lineOffset(line))
                  .united(view->characterRect(view->lineOffset(line) + int(text.size()) - 1));
        int pixels = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                pixels += shown.pixelColor(x, y) == program ? 1 : 0;
        return pixels;
    };
    QCOMPARE(inColour(0), 0);
    QVERIFY(inColour(1) > 0);
    // And read alike: the same text, copied and read as the chat's.
    QCOMPARE(view->toPlainText(), text + u'\n' + text);
    view->selectAll();
    QCOMPARE(view->selectedText(), text + u'\n' + text);
    QAccessibleTextInterface *reader
        = QAccessible::queryAccessibleInterface(view.get())->textInterface();
    int start = -1;
    int end = -1;
    // The offset lies inside the second line, the program's, whose text comes back with nothing
    // added to mark it.
    QCOMPARE(reader->textAtOffset(view->lineOffset(1) + 3, QAccessible::LineBoundary, &start, &end),
        text);
}

QTEST_MAIN(tst_ChatView)
#include "tst_chatview.moc"
