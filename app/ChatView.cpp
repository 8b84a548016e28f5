/*
 * Shows wrapped, selectable lines that ChatLines stores, and paints as little as it can when lines
 * arrive. Positions are kept as a Place, a line's serial and a column; a serial is m_firstSerial
 * plus the index, so it stays valid while older lines are dropped. Mouse and keys are turned into
 * Places that go through select(), which repaints and tells listeners. Changes to the text update
 * the store first, then the scroll range, the picture, and last the signal and the screen reader.
 * Stored heights hold for one font and one wrap width, and m_shown keeps layouts of lines near the
 * view.
 */
#include "app/ChatView.h"

#include "app/ChatScrollBar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimerEvent>
#include <QtMath>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace {

// Space between the frame and the text, as in Qt's own text areas.
constexpr int Margin = 4;

// The row of the screen a column is shown on; past the text, the last row.
QTextLine rowOf(const QTextLayout &layout, int column)
{
    const QTextLine row = layout.lineForTextPosition(column);
    return row.isValid() ? row : layout.lineAt(layout.lineCount() - 1);
}

// The column nearest x on a row. The end of a wrapped row is where the next row
// begins; a caret sent to the row itself stays on it.
int columnAt(const QTextLayout &layout, int rowNumber, qreal x, bool onTheRow)
{
    const QTextLine row = layout.lineAt(rowNumber);
    const int column = row.xToCursor(x);
    const int end = row.textStart() + row.textLength();
    // If a row covers columns 0 to 9, x beyond its right edge gives column 10, which belongs to
    // the next row. Stepping back one cursor position gives 9, or less when the last character
    // takes several code units.
    if (onTheRow && rowNumber + 1 < layout.lineCount() && column >= end)
        return layout.previousCursorPosition(end);
    return column;
}

// The tab makes the menu show the key in its shortcut column; it is only text and binds nothing.
QString menuText(const char *text, QKeySequence::StandardKey key)
{
    // Qt's own texts for the same commands, so they come translated with Qt's.
    return QCoreApplication::translate("QWidgetTextControl", text) + u'\t'
        + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

ChatView::ChatView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_bar(new ChatScrollBar(Qt::Vertical, this))
{
    viewport()->setCursor(Qt::IBeamCursor);
    // From here verticalScrollBar() returns m_bar, so hold() and release() on m_bar also cover
    // changes made through the base class's pointer.
    setVerticalScrollBar(m_bar);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateScrollRange();
}

void ChatView::setMaximumLineCount(int count)
{
    // Zero means no limit, and a negative count is taken as zero.
    m_maximumLines = std::max(0, count);
    QString droppedText;
    if (dropOldest(QAccessible::isActive() ? &droppedText : nullptr) == 0)
        return;
    updateScrollRange();
    viewport()->update();
    Q_EMIT textChanged();
    if (!droppedText.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, droppedText);
        removed.setCursorPosition(cursorPosition());
        QAccessible::updateAccessibility(&removed);
    }
}

void ChatView::appendPlainText(QStringView text)
{
    // "a\nb" gives two lines, and an empty text still gives one empty line. A '\n' at the end adds
    // an empty line after it.
    QStringList lines;
    for (const QStringView piece : text.split(u'\n'))
        lines.append(piece.toString());
    appendLines(lines);
}

void ChatView::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // New lines are laid out at the current width, so the old heights must match it first. This
    // also changes the scroll range, which is why it comes before the readings below.
    if (m_laidOutWidth != wrapWidth())
        relayOutAll();
    QScrollBar *bar = verticalScrollBar();
    // The state before the change has to be read here: the steps below move the range, the first
    // serial and the caret.
    const bool atEnd = bar->value() >= bar->maximum();
    const int oldValue = bar->value();
    // A caret resting at the end follows the new text; a selection, or a caret elsewhere, stays
    // where it is.
    const bool caretAtEnd = !hasSelection() && m_cursor == endPlace();
    const bool tellReader = QAccessible::isActive();
    const int oldCount = characterCount();
    const bool wasEmpty = m_lines.empty();
    const qint64 lastSerial = m_firstSerial + lineCount() - 1;
    const int lastY = wasEmpty ? 0 : m_lines.top(lineCount() - 1) - oldValue;
    // Laying out the caret's row costs a shaping of the line: only for a caret shown.
    const bool caretShown = m_caretShown && hasFocus();
    const QRect oldCaret = caretShown ? caretRect() : QRect();

    // The newest lines are about to be painted: their layouts are kept for that, as
    // many as fit in view. Lines that would go at once are not laid out at all.
    const size_t inView = size_t(viewport()->height() / fontMetrics().lineSpacing() + 2);
    // With a limit of 100 and 130 new lines, skip is 30: the first 30 are never stored, and
    // dropOldest() then removes all the old ones.
    const qsizetype skip = m_maximumLines > 0 ? lines.size() - m_maximumLines : 0;
    for (qsizetype i = std::max<qsizetype>(0, skip); i < lines.size(); ++i) {
        auto layout = std::make_unique<QTextLayout>();
        const int height = layOut(*layout, lines.at(i));
        // The serial is taken before the append, while lineCount() is still the new line's index.
        // The map is ordered by serial, so the entry erased when it grows too large is the oldest
        // line's.
        m_shown.insert_or_assign(m_firstSerial + lineCount(), std::move(layout));
        if (m_shown.size() > inView)
            m_shown.erase(m_shown.begin());
        m_lines.append(lines.at(i), height);
    }
    if (caretAtEnd)
        m_anchor = m_cursor = endPlace();

    QString droppedText;
    const int dropped = dropOldest(tellReader ? &droppedText : nullptr);
    // While this is set, scrollContentsBy() leaves the pixels alone. Range and value may change in
    // several steps, and repaintAppended() then moves the picture once by the net distance.
    m_placing = true;
    m_bar->hold();
    updateScrollRange();
    // If 40 pixels of lines went from above a view at 500, the value becomes 460 and the same text
    // stays in place. setValue() stops at 0 if the lines in view have gone too.
    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(oldValue - dropped);
    m_bar->release();
    m_placing = false;
    if (wasEmpty)
        viewport()->update();
    else
        repaintAppended(lastSerial, lastY, oldCaret, caretShown && caretAtEnd, dropped > 0);
    Q_EMIT textChanged();

    if (tellReader) {
        // As the text grew, then lost its oldest lines.
        QString added = wasEmpty ? QString() : QStringLiteral("\n");
        // Skipped lines were never part of the text, so the reader is not told of them.
        added += lines.sliced(std::max<qsizetype>(0, skip)).join(u'\n');
        QAccessibleTextInsertEvent inserted(this, oldCount, added);
        // This event describes the text before the oldest lines went. A caret now at 970 after 50
        // characters were dropped is reported at 1020 here, and at 970 with the removal.
        inserted.setCursorPosition(cursorPosition() + int(droppedText.size()));
        QAccessible::updateAccessibility(&inserted);
        if (!droppedText.isEmpty()) {
            QAccessibleTextRemoveEvent removed(this, 0, droppedText);
            removed.setCursorPosition(cursorPosition());
            QAccessible::updateAccessibility(&removed);
        }
    }
}

// Reuses the pixels already on screen. lastSerial names the last line from before the append and
// lastY its old distance from the top of the view, without the margin; how far that line has moved
// is how far everything kept has moved.
void ChatView::repaintAppended(
    qint64 lastSerial, int lastY, QRect oldCaret, bool caretMoved, bool droppedAny)
{
    const int last = indexOf({ lastSerial, 0 });
    if (last < 0) {
        // Every line that was shown has gone.
        viewport()->update();
        return;
    }
    const int scroll = verticalScrollBar()->value();
    // A line at height 300 seen from scroll 200 had lastY 100. When 40 pixels of lines are added
    // and the view follows to 240, dy is 300 - 240 - 100 = -40: the picture moves up and only the
    // strip below is painted.
    const int dy = m_lines.top(last) - scroll - lastY;
    if (dy != 0)
        viewport()->scroll(0, dy);
    const int width = viewport()->width();
    const int keptTop = Margin + m_lines.top(0) - scroll;
    const int keptBottom = Margin + m_lines.top(last) + m_lines.height(last) - scroll;
    // Above the lines kept, either the margin, blank, or lines that went.
    if (droppedAny && keptTop > 0)
        viewport()->update(0, 0, width, keptTop);
    // Below the lines it was blank and stays blank.
    const int end = std::min(viewport()->height(), 2 * Margin + m_lines.totalHeight() - scroll);
    if (keptBottom < end)
        viewport()->update(0, keptBottom, width, end - keptBottom);
    // The scroll carried the old caret's pixels along, so they are wiped where they landed.
    if (caretMoved)
        viewport()->update(oldCaret.translated(0, dy));
}

// Returns the height removed in pixels, for the caller to correct the scroll position. The text,
// if wanted, includes the '\n' after each dropped line, so its size is also the shift in offsets.
int ChatView::dropOldest(QString *droppedText)
{
    int dropped = 0;
    while (m_maximumLines > 0 && lineCount() > m_maximumLines) {
        if (droppedText)
            *droppedText += m_lines.text(0) + u'\n';
        dropped += m_lines.height(0);
        m_lines.dropFirst();
        // Has to go with each dropFirst(): the two together keep every remaining line's serial
        // unchanged. Layouts of dropped lines may stay in m_shown until the next paint, but their
        // serials are too low to be looked up.
        ++m_firstSerial;
    }
    // An end of the selection that was in a dropped line moves to the start of the first line
    // kept.
    m_anchor = clamped(m_anchor);
    m_cursor = clamped(m_cursor);
    return dropped;
}

void ChatView::clear()
{
    QString removedText;
    if (QAccessible::isActive())
        removedText = toPlainText();
    // Numbering goes on past the removed lines, so a new line never gets the serial of an old one.
    // It needs the count from before the store is emptied.
    m_firstSerial += lineCount();
    m_lines.clear();
    m_shown.clear();
    m_anchor = m_cursor = Place { m_firstSerial, 0 };
    // A drag still in progress would otherwise go on selecting from an anchor whose line has gone.
    m_dragging = false;
    updateScrollRange();
    viewport()->update();
    Q_EMIT textChanged();
    if (!removedText.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, removedText);
        removed.setCursorPosition(0);
        QAccessible::updateAccessibility(&removed);
    }
}

void ChatView::scrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString ChatView::line(int index) const
{
    return index >= 0 && index < lineCount() ? m_lines.text(index) : QString();
}

QString ChatView::toPlainText() const
{
    return text(0, characterCount());
}

QString ChatView::text(int start, int end) const
{
    start = std::max(0, start);
    // Offsets outside the text are cut to it, and because end is at most characterCount(), no '\n'
    // is added after the last line. In "ab\ncd", 1 to 4 takes "b" and the '\n' from the first line
    // and "c" from the second.
    end = std::min(end, characterCount());
    QString text;
    if (start >= end)
        return text;
    text.reserve(end - start);
    for (int index = m_lines.lineAtOffset(start); index < lineCount(); ++index) {
        const int offset = m_lines.offsetOf(index);
        if (offset >= end)
            break;
        const int length = m_lines.length(index);
        const int from = std::max(0, start - offset);
        const int to = std::min(length, end - offset);
        if (from < to)
            m_lines.appendText(index, from, to, text);
        // The '\n' that ends this line, if asked for.
        if (offset + length >= start && offset + length < end)
            text += u'\n';
    }
    return text;
}

int ChatView::lineAtOffset(int offset) const
{
    // -1 tells the caller that there is no line at all; otherwise an offset out of range gives the
    // first or last line.
    return m_lines.empty() ? -1 : m_lines.lineAtOffset(std::clamp(offset, 0, characterCount()));
}

int ChatView::lineOffset(int index) const
{
    return index >= 0 && index < lineCount() ? m_lines.offsetOf(index) : characterCount();
}

std::pair<int, int> ChatView::rowAt(int offset) const
{
    if (m_lines.empty())
        return { 0, 0 };
    const Place place = placeOf(offset);
    const int index = indexOf(place);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = rowOf(layout, place.column);
    const int start = m_lines.offsetOf(index);
    // A line at offset 100 that wraps at column 60 gives 100 and 160 for its first row, and its
    // next row starts at 160. The '\n' is in no row.
    return { start + row.textStart(), start + row.textStart() + row.textLength() };
}

QString ChatView::selectedText() const
{
    return text(selectionStart(), selectionEnd());
}

int ChatView::selectionStart() const
{
    // The anchor may lie before or after the caret, so the ends are put in order first.
    return offsetOf(std::min(m_anchor, m_cursor));
}

int ChatView::selectionEnd() const
{
    return offsetOf(std::max(m_anchor, m_cursor));
}

int ChatView::cursorPosition() const
{
    return offsetOf(m_cursor);
}

void ChatView::setSelection(int anchor, int cursor)
{
    // select() returns early when nothing changes, so the column Up and Down were aiming for is
    // forgotten here as well.
    m_goalX = -1;
    select(placeOf(anchor), placeOf(cursor));
}

void ChatView::selectAll()
{
    if (m_lines.empty())
        return;
    m_goalX = -1;
    select({ m_firstSerial, 0 }, endPlace());
}

void ChatView::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// The rectangle is in viewport coordinates and may lie outside the view, which ensureVisible()
// relies on. It is empty when there are no lines.
QRect ChatView::characterRect(int offset) const
{
    if (m_lines.empty())
        return {};
    const Place place = placeOf(offset);
    const int index = indexOf(place);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = layout.lineForTextPosition(place.column);
    if (!row.isValid())
        return {};
    // At the end of the line there is no next character, so the width becomes one pixel. In
    // right-to-left text the next position is to the left, hence the lesser x as the edge and the
    // absolute difference as the width.
    const qreal x = row.cursorToX(place.column);
    const qreal next
        = place.column < layout.text().size() ? row.cursorToX(place.column + 1) : x + 1;
    const int top = Margin + m_lines.top(index) - verticalScrollBar()->value() + qFloor(row.y());
    return QRect(Margin + qFloor(std::min(x, next)), top, std::max(1, qCeil(std::abs(next - x))),
        qCeil(row.height()));
}

int ChatView::offsetAt(QPoint point) const
{
    return offsetOf(placeAt(point));
}

void ChatView::ensureVisible(int offset)
{
    const QRect rect = characterRect(offset);
    QScrollBar *bar = verticalScrollBar();
    // A top of -30 at scroll 200 leads to 166, the row plus its margin. At the other edge, a
    // bottom of 410 in a view 400 high scrolls on by 15.
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top() - Margin);
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1 + Margin);
}

void ChatView::paintEvent(QPaintEvent *event)
{
    // Collects the layouts in view and replaces m_shown at the end, which frees those of lines
    // that have scrolled away.
    std::map<qint64, std::unique_ptr<QTextLayout>> shown;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const bool caret = m_caretShown && hasFocus();
    if (m_lines.empty()) {
        m_shown.clear();
        if (caret)
            painter.fillRect(caretRect(), painter.pen().brush());
        return;
    }
    const QRegion &area = event->region();
    const int width = viewport()->width();
    const int scroll = verticalScrollBar()->value();
    const auto [from, to] = std::minmax(m_anchor, m_cursor);

    // Every line in view keeps its layout for the next paint, drawn or not this time.
    for (int index = m_lines.lineAtY(std::max(0, scroll - Margin));
         index < lineCount() && Margin + m_lines.top(index) - scroll < viewport()->height();
         ++index) {
        const int y = Margin + m_lines.top(index) - scroll;
        const int height = m_lines.height(index);
        const qint64 serial = m_firstSerial + index;
        auto kept = m_shown.extract(serial);
        std::unique_ptr<QTextLayout> layout
            = kept ? std::move(kept.mapped()) : std::make_unique<QTextLayout>();
        if (!kept)
            layOut(*layout, m_lines.text(index));
        // A line outside the area to paint is not drawn, but its layout was still made or kept
        // above.
        if (area.intersects(QRect(0, y, width, height))) {
            QList<QTextLayout::FormatRange> selection;
            if (from != to && from.serial <= serial && serial <= to.serial) {
                QTextLayout::FormatRange range;
                range.start = serial == from.serial ? from.column : 0;
                range.length
                    = (serial == to.serial ? to.column : int(layout->text().size())) - range.start;
                range.format.setBackground(palette().brush(QPalette::Highlight));
                range.format.setForeground(palette().brush(QPalette::HighlightedText));
                if (range.length > 0)
                    selection.append(range);
            }
            layout->draw(&painter, QPointF(Margin, y), selection);
            if (caret && serial == m_cursor.serial)
                layout->drawCursor(&painter, QPointF(Margin, y), m_cursor.column, 1);
        }
        shown.emplace(serial, std::move(layout));
    }
    m_shown = std::move(shown);
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Read before the new range is set, since a larger maximum would make a view at the end look
    // scrolled up. With the width unchanged the wrapping holds and only the page height matters.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (m_laidOutWidth != wrapWidth())
        relayOutAll();
    else
        updateScrollRange();
    if (atEnd)
        scrollToBottom();
}

void ChatView::scrollContentsBy(int, int dy)
{
    // The lines shown move as they are; only what comes into view is painted.
    if (!m_placing)
        viewport()->scroll(0, dy);
}

void ChatView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // Row heights can change here while the width stays the same, which the checks against
    // m_laidOutWidth would not notice.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayOutAll();
}

void ChatView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    showCaret();
}

void ChatView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_caretShown = false;
    viewport()->update(caretRect());
}

void ChatView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blink.timerId()) {
        m_caretShown = !m_caretShown;
        viewport()->update(caretRect());
    } else if (event->timerId() == m_tripleClick.timerId()) {
        // This kind of timer repeats until stopped. Once it has, the next press is an ordinary
        // click again.
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void ChatView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    m_goalX = -1;
    // The third press, soon after a double click and close to it, takes the whole line. m_dragging
    // stays false, so a small movement does not replace that selection.
    if (m_tripleClick.isActive()
        && (point - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        m_tripleClick.stop();
        selectLineAt(placeAt(point));
        offerSelection();
        return;
    }
    const Place place = placeAt(point);
    // Shift keeps the old anchor and extends the selection; a plain click puts both ends at the
    // same place.
    select(event->modifiers() & Qt::ShiftModifier ? m_anchor : place, place);
    m_dragging = true;
}

void ChatView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls that way, so a selection can grow beyond the view.
    QScrollBar *bar = verticalScrollBar();
    if (point.y() < 0)
        bar->setValue(bar->value() - bar->singleStep());
    else if (point.y() >= viewport()->height())
        bar->setValue(bar->value() + bar->singleStep());
    // placeAt() reads the scroll position, so it must come after the bar has moved to reach the
    // text just brought into view.
    select(m_anchor, placeAt(point));
}

void ChatView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a drag is offered here; double and triple clicks have offered theirs already and left
    // m_dragging false.
    if (event->button() == Qt::LeftButton && std::exchange(m_dragging, false))
        offerSelection();
}

void ChatView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_doubleClickPoint = event->position().toPoint();
    m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
    selectWordAt(placeAt(m_doubleClickPoint));
    m_dragging = false;
    offerSelection();
}

void ChatView::keyPressEvent(QKeyEvent *event)
{
    struct KeyMove
    {
        QKeySequence::StandardKey key;
        Move move;
        bool selecting;
    };
    static constexpr KeyMove KeyMoves[] = {
        { QKeySequence::MoveToPreviousChar, Move::PreviousCharacter, false },
        { QKeySequence::SelectPreviousChar, Move::PreviousCharacter, true },
        { QKeySequence::MoveToNextChar, Move::NextCharacter, false },
        { QKeySequence::SelectNextChar, Move::NextCharacter, true },
        { QKeySequence::MoveToPreviousWord, Move::PreviousWord, false },
        { QKeySequence::SelectPreviousWord, Move::PreviousWord, true },
        { QKeySequence::MoveToNextWord, Move::NextWord, false },
        { QKeySequence::SelectNextWord, Move::NextWord, true },
        { QKeySequence::MoveToPreviousLine, Move::PreviousRow, false },
        { QKeySequence::SelectPreviousLine, Move::PreviousRow, true },
        { QKeySequence::MoveToNextLine, Move::NextRow, false },
        { QKeySequence::SelectNextLine, Move::NextRow, true },
        { QKeySequence::MoveToPreviousPage, Move::PreviousPage, false },
        { QKeySequence::SelectPreviousPage, Move::PreviousPage, true },
        { QKeySequence::MoveToNextPage, Move::NextPage, false },
        { QKeySequence::SelectNextPage, Move::NextPage, true },
        { QKeySequence::MoveToStartOfLine, Move::RowStart, false },
        { QKeySequence::SelectStartOfLine, Move::RowStart, true },
        { QKeySequence::MoveToEndOfLine, Move::RowEnd, false },
        { QKeySequence::SelectEndOfLine, Move::RowEnd, true },
        { QKeySequence::MoveToStartOfDocument, Move::Start, false },
        { QKeySequence::SelectStartOfDocument, Move::Start, true },
        { QKeySequence::MoveToEndOfDocument, Move::End, false },
        { QKeySequence::SelectEndOfDocument, Move::End, true },
    };
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else {
        const auto *found = std::find_if(std::begin(KeyMoves), std::end(KeyMoves),
            [event](const KeyMove &entry) { return event->matches(entry.key); });
        // The base class gets a key that is not in the table, and returning here skips accept(),
        // so it decides whether the event goes on to the parent.
        if (found == std::end(KeyMoves))
            return QAbstractScrollArea::keyPressEvent(event);
        moveCursor(found->move, found->selecting);
    }
    event->accept();
}

void ChatView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copying
        = menu.addAction(menuText("&Copy", QKeySequence::Copy), this, [this] { copy(); });
    copying->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *all = menu.addAction(
        menuText("Select All", QKeySequence::SelectAll), this, [this] { selectAll(); });
    all->setEnabled(!m_lines.empty());
    // exec() runs an event loop of its own, so the text can change while the menu is open. The
    // enabled states date from its opening, but copy() and selectAll() check again when chosen.
    menu.exec(event->globalPos());
}

int ChatView::wrapWidth() const
{
    return std::max(1, viewport()->width() - 2 * Margin);
}

// Fills the layout at the current font and width and returns its height in whole pixels. Three
// rows of 15.4 make 46.2 and so 47; the least is 1, so each line takes up some height and a height
// always finds one line.
int ChatView::layOut(QTextLayout &layout, const QString &text) const
{
    layout.setText(text);
    layout.setFont(font());
    QTextOption option;
    // A word longer than the row is broken inside, so text does not run past the right edge, where
    // no scroll bar could reach it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal width = wrapWidth();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout.endLayout();
    return std::max(1, qCeil(y));
}

// The result refers either to an entry of m_shown or to scratch, so the caller must keep scratch
// alive and leave m_shown unchanged while using it.
const QTextLayout &ChatView::laidOut(int index, QTextLayout &scratch) const
{
    const auto kept = m_shown.find(m_firstSerial + index);
    if (kept != m_shown.end())
        return *kept->second;
    layOut(scratch, m_lines.text(index));
    return scratch;
}

void ChatView::relayOutAll()
{
    m_shown.clear();
    // Recorded before the range is set: a scroll bar that appears or goes can change the
    // viewport's width, and resizeEvent() then compares against this value to see whether to wrap
    // again.
    m_laidOutWidth = wrapWidth();
    m_lines.setHeights([this](int index) {
        QTextLayout layout;
        return layOut(layout, m_lines.text(index));
    });
    updateScrollRange();
    viewport()->update();
}

void ChatView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    // 500 pixels of lines with both margins in a view of 300 give a maximum of 208; text that fits
    // gives 0.
    bar->setRange(0, std::max(0, m_lines.totalHeight() + 2 * Margin - page));
    bar->setPageStep(page);
    bar->setSingleStep(fontMetrics().lineSpacing());
}

ChatView::Place ChatView::placeAt(QPoint point) const
{
    const int contentY = point.y() - Margin + verticalScrollBar()->value();
    if (contentY < 0)
        return { m_firstSerial, 0 };
    return placeAtContent(point.x() - Margin, contentY, false);
}

// x counts from the left edge of the text and contentY from the top of the first line, both
// without the margin and the scroll position.
ChatView::Place ChatView::placeAtContent(qreal x, int contentY, bool onTheRow) const
{
    if (m_lines.empty())
        return { m_firstSerial, 0 };
    const int index = m_lines.lineAtY(contentY);
    const qint64 serial = m_firstSerial + index;
    const int top = m_lines.top(index);
    // Only below the last line can this be true, since lineAtY() answers with that line for
    // anything lower.
    if (contentY >= top + m_lines.height(index))
        return { serial, m_lines.length(index) };
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    for (int r = 0; r < layout.lineCount(); ++r) {
        const QTextLine row = layout.lineAt(r);
        if (contentY - top < row.y() + row.height() || r == layout.lineCount() - 1)
            return { serial, columnAt(layout, r, x, onTheRow) };
    }
    return { serial, 0 };
}

ChatView::Place ChatView::placeOf(int offset) const
{
    if (m_lines.empty())
        return { m_firstSerial, 0 };
    // With lines of 2 and 3 characters, offset 2 is the end of the first, 3 the start of the
    // second, and 99 is cut to the end of the second. A negative offset gives the very start.
    const int index = m_lines.lineAtOffset(std::max(0, offset));
    return { m_firstSerial + index,
        std::clamp(offset - m_lines.offsetOf(index), 0, m_lines.length(index)) };
}

int ChatView::offsetOf(Place place) const
{
    const int index = indexOf(place);
    // Without lines the caret's index 0 equals the count, and the offset is 0.
    if (index >= lineCount())
        return characterCount();
    return m_lines.offsetOf(index) + place.column;
}

ChatView::Place ChatView::endPlace() const
{
    if (m_lines.empty())
        return { m_firstSerial, 0 };
    return { m_firstSerial + lineCount() - 1, m_lines.length(lineCount() - 1) };
}

ChatView::Place ChatView::clamped(Place place) const
{
    return place.serial < m_firstSerial ? Place { m_firstSerial, 0 } : place;
}

// The row is measured from the first line's top, without margin or scrolling, and x receives the
// caret's distance from the text's left edge. There must be at least one line.
QRect ChatView::caretRow(qreal *x) const
{
    const int index = indexOf(m_cursor);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = rowOf(layout, m_cursor.column);
    *x = row.cursorToX(m_cursor.column);
    return QRect(0, m_lines.top(index) + qFloor(row.y()), wrapWidth(), qCeil(row.height()));
}

// Works out where a move would lead and changes nothing itself. It looks up the caret's line at
// once, so moveCursor() returns beforehand when there are none.
ChatView::Place ChatView::moved(Move move) const
{
    const int index = indexOf(m_cursor);
    const int length = m_lines.length(index);
    const bool first = index == 0;
    const bool last = index + 1 == lineCount();
    // Within a line the layout finds the next stop; at the limit the move crosses to the
    // neighbour. From column 0 Left goes to the end of the line before.
    const auto within = [&](auto step, int limit, Place across) {
        if (m_cursor.column == limit)
            return across;
        QTextLayout scratch;
        return Place { m_cursor.serial, step(laidOut(index, scratch)) };
    };
    // For the first line this names a line that does not exist, as nextStart does for the last;
    // the cases below use m_cursor there instead.
    const Place previousEnd { m_cursor.serial - 1, first ? 0 : m_lines.length(index - 1) };
    const Place nextStart { m_cursor.serial + 1, 0 };
    const int column = m_cursor.column;

    switch (move) {
    case Move::PreviousCharacter:
    case Move::PreviousWord: {
        const auto mode
            = move == Move::PreviousWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        return within(
            [&](const QTextLayout &layout) { return layout.previousCursorPosition(column, mode); },
            0, first ? m_cursor : previousEnd);
    }
    case Move::NextCharacter:
    case Move::NextWord: {
        const auto mode
            = move == Move::NextWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        return within(
            [&](const QTextLayout &layout) { return layout.nextCursorPosition(column, mode); },
            length, last ? m_cursor : nextStart);
    }
    case Move::PreviousRow:
    case Move::NextRow: {
        // Row by row through the layouts, whatever the rows' heights.
        QTextLayout scratch;
        const QTextLayout &layout = laidOut(index, scratch);
        const QTextLine row = rowOf(layout, column);
        const qreal x = m_goalX >= 0 ? m_goalX : row.cursorToX(column);
        const int step = move == Move::NextRow ? 1 : -1;
        const int target = row.lineNumber() + step;
        if (target >= 0 && target < layout.lineCount())
            return { m_cursor.serial, columnAt(layout, target, x, true) };
        if (move == Move::NextRow ? last : first)
            return m_cursor;
        QTextLayout otherScratch;
        const QTextLayout &other = laidOut(index + step, otherScratch);
        // Going down enters the next line at its first row, going up enters the previous one at
        // its last, so a wrapped line is crossed row by row.
        return { m_cursor.serial + step,
            columnAt(other, step > 0 ? 0 : other.lineCount() - 1, x, true) };
    }
    case Move::PreviousPage:
    case Move::NextPage: {
        qreal x = 0;
        const QRect row = caretRow(&x);
        if (m_goalX >= 0)
            x = m_goalX;
        // In a view 308 high a page is 300, so from a row at 500 Page Up aims at 200. In a very
        // low view it is at least one row, and the target is held inside the text's height.
        const int page = std::max(row.height(), viewport()->height() - 2 * Margin);
        const int y = move == Move::PreviousPage
            ? std::max(0, row.top() - page)
            : std::min(m_lines.totalHeight() - 1, row.top() + page);
        return placeAtContent(x, y, true);
    }
    case Move::RowStart:
    case Move::RowEnd: {
        QTextLayout scratch;
        const QTextLayout &layout = laidOut(index, scratch);
        const QTextLine row = rowOf(layout, column);
        if (move == Move::RowStart)
            return { m_cursor.serial, row.textStart() };
        // In a wrapped row over columns 0 to 7 that ends with a space, End goes to 7, because 8
        // would be shown at the start of the next row.
        int end = row.textStart() + row.textLength();
        // A wrapped row's end is the next row's start; before its space, it is this one's.
        if (row.lineNumber() + 1 < layout.lineCount() && end > row.textStart()
            && layout.text().at(end - 1).isSpace())
            --end;
        return { m_cursor.serial, end };
    }
    case Move::Start:
        return { m_firstSerial, 0 };
    case Move::End:
        return endPlace();
    }
    return m_cursor;
}

void ChatView::moveCursor(Move move, bool selecting)
{
    if (m_lines.empty())
        return;
    const bool vertical = move == Move::PreviousRow || move == Move::NextRow
        || move == Move::PreviousPage || move == Move::NextPage;
    qreal goal = -1;
    if (vertical) {
        // Up and Down in a row keep aiming where the first of them began.
        if (m_goalX < 0)
            caretRow(&m_goalX);
        // Saved because select() resets m_goalX; it is put back afterwards. For other moves goal
        // stays -1, which ends the aiming.
        goal = m_goalX;
    }
    Place to;
    // Without Shift, Left and Right leave a selection at its edge.
    if (!selecting && hasSelection() && move == Move::PreviousCharacter)
        to = std::min(m_anchor, m_cursor);
    else if (!selecting && hasSelection() && move == Move::NextCharacter)
        to = std::max(m_anchor, m_cursor);
    else
        to = moved(move);

    // A page key turns the page as well as moving the caret.
    QScrollBar *bar = verticalScrollBar();
    if (move == Move::PreviousPage)
        bar->setValue(bar->value() - bar->pageStep());
    else if (move == Move::NextPage)
        bar->setValue(bar->value() + bar->pageStep());
    select(selecting ? m_anchor : to, to);
    m_goalX = goal;
    ensureVisible(cursorPosition());
    // ensureVisible() does nothing if the last row is already in view, even a little short of the
    // maximum, and appendLines() follows new lines only from the maximum.
    if (move == Move::End)
        scrollToBottom();
    // Restarts the blinking with the caret visible, so it does not vanish just as it moves.
    showCaret();
    if (selecting)
        offerSelection();
}

void ChatView::select(Place anchor, Place cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    // An empty selection is the same value wherever the caret is, so moving the caret alone is not
    // reported as a change of selection. Swapping anchor and caret over the same text is not one
    // either.
    const auto selected = [](Place a, Place b) -> std::pair<Place, Place> {
        if (a == b)
            return {};
        return std::minmax(a, b);
    };
    // Both comparisons need the old ends, so they come before the assignments.
    const bool selectionMoved = selected(anchor, cursor) != selected(m_anchor, m_cursor);
    const bool caretMoved = cursor != m_cursor;
    m_anchor = anchor;
    m_cursor = cursor;
    m_goalX = -1;
    viewport()->update();
    Q_EMIT selectionChanged();
    if (!QAccessible::isActive())
        return;
    // As Qt's own text widgets tell it: the selection, then the caret.
    if (selectionMoved) {
        QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
        event.setCursorPosition(cursorPosition());
        QAccessible::updateAccessibility(&event);
    }
    if (caretMoved) {
        QAccessibleTextCursorEvent event(this, cursorPosition());
        QAccessible::updateAccessibility(&event);
    }
}

void ChatView::selectWordAt(Place place)
{
    if (m_lines.empty())
        return;
    const QString text = m_lines.text(indexOf(place));
    const auto inWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    int start = place.column;
    int end = place.column;
    while (start > 0 && inWord(text[start - 1]))
        --start;
    while (end < text.size() && inWord(text[end]))
        ++end;
    // Between words one character is taken: in "hi, all", column 1 selects "hi" and column 3 the
    // space. At the end of a line with no word before it, only the caret is placed.
    if (start == end && end < text.size())
        ++end;
    select({ place.serial, start }, { place.serial, end });
}

void ChatView::selectLineAt(Place place)
{
    if (m_lines.empty())
        return;
    // The whole line is selected, over all its wrapped rows, without its '\n'.
    select({ place.serial, 0 }, { place.serial, m_lines.length(indexOf(place)) });
}

// Fills the clipboard that a middle click pastes from, on platforms that have one, such as X11. It
// is called when a gesture or key move ends, so a drag does not copy the text at every step.
void ChatView::offerSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ChatView::showCaret()
{
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one full cycle, on and off, so 1000 ms switches the caret every 500.
    // At zero, or without focus, the timer stops.
    if (flash > 0 && hasFocus())
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    viewport()->update(caretRect());
}

QRect ChatView::caretRect() const
{
    if (m_lines.empty())
        return QRect(Margin, Margin, 1, fontMetrics().height());
    const QRect rect = characterRect(cursorPosition());
    // One pixel more on each side covers a caret that is drawn at a fractional x, so that
    // repainting this area wipes it completely.
    return QRect(rect.left() - 1, rect.top(), 3, rect.height());
}
