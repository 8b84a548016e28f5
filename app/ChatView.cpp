/*
 * Shows the chat's lines in a scroll area, lets the user select and copy them, and gathers lines
 * that come in quick succession into one repaint. appendLines changes the text at once but only
 * notes in m_pending how the view stood; frame() later sets the scroll range, lays out what is in
 * view and moves the picture already painted. Until then the scroll bar and the screen are those
 * of the old text, so handlers that turn points into places or move the view call showPending
 * first. m_placing marks scroll bar changes made by the view itself, which scrollContentsBy
 * ignores.
 */
#include "app/ChatView.h"

#include "app/ChatScrollBar.h"
#include "texts/Deadline.h"
#include "texts/SteadyTimeline.h"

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
#include <QWheelEvent>
#include <algorithm>
#include <utility>

namespace {

// Space between the frame and the text, as in Qt's own text areas.
constexpr int Margin = 4;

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
    setVerticalScrollBar(m_bar);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateScrollRange();
}

ChatView::~ChatView() = default;

void ChatView::setTimeline(texts::Timeline &timeline)
{
    const bool waiting = m_frame && m_frame->isPending();
    // The old deadline must go before the timeline it may still refer to, so m_frame is replaced
    // first and m_threadTimeline reset after. m_framed is cleared because m_lastFrameNs was read
    // from the other clock and cannot be compared with this one's; a frame that was waiting is
    // then due at once.
    m_frame = std::make_unique<texts::Deadline>(timeline, [this] { frame(); });
    m_threadTimeline.reset();
    m_framed = false;
    if (waiting)
        scheduleFrame();
}

void ChatView::setFrameInterval(std::chrono::milliseconds interval)
{
    m_frameInterval = std::max(std::chrono::milliseconds(0), interval);
}

void ChatView::setMaximumLineCount(int count)
{
    showPending();
    m_text.setMaximumLineCount(count);
    QString droppedText;
    const int dropped = m_text.dropOldest(QAccessible::isActive() ? &droppedText : nullptr);
    m_caret.keepInLines();
    if (dropped == 0)
        return;
    updateScrollRange();
    layOutShown();
    viewport()->update();
    Q_EMIT textChanged();
    if (!droppedText.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, droppedText);
        removed.setCursorPosition(cursorPosition());
        QAccessible::updateAccessibility(&removed);
    }
}

void ChatView::appendPlainText(QStringView text, Source source)
{
    // A '\n' at the end gives one more, empty line: "a\n" becomes "a" and "". Empty text becomes
    // one empty line.
    QStringList lines;
    for (const QStringView piece : text.split(u'\n'))
        lines.append(piece.toString());
    appendLines(lines, source);
}

void ChatView::appendLines(const QStringList &lines, Source source)
{
    if (lines.isEmpty())
        return;
    // New lines get guessed heights at the font and width that m_text holds, so those must be
    // current before the append.
    if (!m_text.isLaidOutAt(wrapWidth()))
        relayOutAll();
    if (!m_pending.any)
        beginPending();
    const bool caretAtEnd = !hasSelection() && m_caret.cursor() == m_text.endPlace();
    const bool hadLines = !m_text.empty();
    // Laid out once shown: lines that go by before a frame shows them never are.
    m_text.append(lines, source);
    if (caretAtEnd)
        m_caret.placeAt(m_text.endPlace());
    m_pending.dropped += m_text.dropOldest(m_pending.tellReader ? &m_pending.droppedText : nullptr);
    m_caret.keepInLines();
    if (m_pending.tellReader) {
        // As the text grew, then lost its oldest lines.
        const qsizetype skip = maximumLineCount() > 0 ? lines.size() - maximumLineCount() : 0;
        if (hadLines)
            m_pending.added += u'\n';
        // Lines of this batch past the bound were not kept at all, so they are left out here: with
        // a bound of 100 and 130 lines, skip is 30 and the last 100 are joined. A batch below the
        // bound makes skip negative, which counts as 0.
        m_pending.added += lines.sliced(std::max<qsizetype>(0, skip)).join(u'\n');
    }
    Q_EMIT textChanged();
    scheduleFrame();
}

void ChatView::beginPending()
{
    QScrollBar *bar = verticalScrollBar();
    Pending &pending = m_pending;
    pending.any = true;
    pending.followEnd = bar->value() >= bar->maximum();
    pending.scrollValue = bar->value();
    pending.wasEmpty = m_text.empty();
    // Without lines this is serialOf(-1), one before the first serial, so indexOf gives a negative
    // index later: frame() then counts a relaid line as a new one, and showAppended repaints the
    // whole view.
    pending.lastSerial = m_text.serialOf(lineCount() - 1);
    pending.lastY = pending.wasEmpty ? 0 : m_text.top(lineCount() - 1) - pending.scrollValue;
    // Laying out the caret's row costs a shaping of the line: only for a caret shown.
    const bool caretShown = m_caretShown && hasFocus();
    pending.oldCaret = caretShown ? caretRect() : QRect();
    pending.caretMoved = caretShown && !hasSelection() && m_caret.cursor() == m_text.endPlace();
    pending.tellReader = QAccessible::isActive();
    pending.oldCount = characterCount();
}

void ChatView::scheduleFrame()
{
    if (!m_frame) {
        m_threadTimeline = texts::SteadyTimeline::forThisThread();
        m_frame = std::make_unique<texts::Deadline>(*m_threadTimeline, [this] { frame(); });
    }
    // Lines that come while a frame waits join it and do not put it off, so a steady stream still
    // gets its frames. With an interval of 100 ms and the last frame at 1000 ms, lines at 1030 are
    // due at 1100, and lines at 1500 at once.
    if (m_frame->isPending())
        return;
    const qint64 now = m_frame->timeline().nowNs();
    const qint64 interval = std::chrono::nanoseconds(m_frameInterval).count();
    // A deadline already due comes from the event loop: the lines of this turn together.
    m_frame->at(m_framed ? std::max(now, m_lastFrameNs + interval) : now);
}

void ChatView::showPending()
{
    frame();
}

// Brings the screen up to the text. movePicture is false where the painted picture cannot just be
// shifted: within a paint, or once the user has scrolled and lastY no longer tells where the last
// line was painted.
void ChatView::frame(bool movePicture)
{
    if (!m_pending.any)
        return;
    if (m_frame) {
        m_frame->cancel();
        m_lastFrameNs = m_frame->timeline().nowNs();
        m_framed = true;
    }
    // Emptied before anything below runs, so that a showPending reached from a scroll bar signal
    // finds nothing to do.
    const Pending pending = std::exchange(m_pending, {});
    QScrollBar *bar = verticalScrollBar();
    m_placing = true;
    m_bar->hold();
    updateScrollRange();
    // Taking the dropped height off the old value keeps the same lines in place: at 500 with 40
    // pixels gone, 460. If the lines in view have gone too, the bar stops at its minimum. The
    // range must be set before this, or the value would be held to the old maximum.
    bar->setValue(pending.followEnd ? bar->maximum() : pending.scrollValue - pending.dropped);
    const int relaid = layOutShown();
    m_bar->release();
    m_placing = false;
    // Lines shown before keep their heights; those that came may not (a guess of theirs
    // came out wrong), which moves nothing shown.
    const int last = m_text.indexOf({ pending.lastSerial, 0 });
    if (movePicture && (relaid < 0 || relaid > last))
        showAppended(pending);
    else if (!m_paintingWhole)
        viewport()->update();
    // The caret stays shown while lines come, painted with them rather than blinking
    // in frames of its own.
    if (hasFocus())
        showCaret();
    if (pending.tellReader)
        tellAppended(pending);
}

void ChatView::showAppended(const Pending &pending)
{
    const int last = m_text.indexOf({ pending.lastSerial, 0 });
    if (pending.wasEmpty || last < 0 || last >= lineCount()) {
        // Nothing was shown, or every line that was has gone.
        viewport()->update();
        return;
    }
    const int scroll = verticalScrollBar()->value();
    // How far the last line of before has moved on screen. With its top at 480 and the scroll at
    // 300, lastY is 180; following a new line of 20 pixels makes the scroll 320, so dy is 160 -
    // 180 = -20 and the picture goes up by 20.
    const int dy = m_text.top(last) - scroll - pending.lastY;
    if (dy != 0)
        viewport()->scroll(0, dy);
    const int width = viewport()->width();
    const int keptTop = Margin + m_text.top(0) - scroll;
    const int keptBottom = Margin + m_text.top(last) + m_text.height(last) - scroll;
    // Above the lines kept, either the margin, blank, or lines that went.
    if (pending.dropped > 0 && keptTop > 0)
        viewport()->update(0, 0, width, keptTop);
    // Below the lines it was blank and stays blank.
    const int end = std::min(viewport()->height(), 2 * Margin + m_text.totalHeight() - scroll);
    if (keptBottom < end)
        viewport()->update(0, keptBottom, width, end - keptBottom);
    // The picture was moved with the old caret in it. The caret has gone on to the new end, so its
    // old place, shifted like the rest, is painted again without it.
    if (pending.caretMoved)
        viewport()->update(pending.oldCaret.translated(0, dy));
}

void ChatView::tellAppended(const Pending &pending)
{
    QAccessibleTextInsertEvent inserted(this, pending.oldCount, pending.added);
    // The change is told in two steps, insertion and then removal, and each position must fit its
    // step. With 30 characters dropped and the caret now at 70, the insertion reports 100, as the
    // dropped text still stood before it, and the removal reports 70.
    inserted.setCursorPosition(cursorPosition() + int(pending.droppedText.size()));
    QAccessible::updateAccessibility(&inserted);
    if (!pending.droppedText.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, pending.droppedText);
        removed.setCursorPosition(cursorPosition());
        QAccessible::updateAccessibility(&removed);
    }
}

bool ChatView::isShown() const
{
    return isVisible() && !window()->isMinimized();
}

// Returns the first line whose height changed, or -1, by which the callers judge whether the
// picture already painted still holds. While the view is hidden or minimized nothing is laid out
// and the heights stay guesses; a later paint comes here again.
int ChatView::layOutShown()
{
    if (!isShown())
        return -1;
    QScrollBar *bar = verticalScrollBar();
    int changed = -1;
    // Each pass lays out what the one before brought into view; the heights found right
    // the first time, as nearly every line's are, leave it at one.
    for (int pass = 0; pass < 3; ++pass) {
        const bool atEnd = bar->value() >= bar->maximum();
        const int top = bar->value() - Margin;
        // At the end, the view is filled from the last line upwards and the bar then goes to the
        // new maximum; elsewhere it is filled from the top downwards. At the end a view of 600
        // pixels has room for 596 of text, the rest being the lower margin.
        const int moved = atEnd ? m_text.layOutEnd(viewport()->height() - Margin)
                                : m_text.layOutDown(top, top + viewport()->height());
        if (moved < 0)
            break;
        changed = changed < 0 ? moved : std::min(changed, moved);
        // Put back afterwards rather than cleared, as frame() and resizeEvent call this with
        // m_placing already set.
        const bool placing = std::exchange(m_placing, true);
        updateScrollRange();
        if (atEnd)
            bar->setValue(bar->maximum());
        m_placing = placing;
    }
    return changed;
}

void ChatView::clear()
{
    showPending();
    QString removedText;
    if (QAccessible::isActive())
        removedText = toPlainText();
    m_text.clear();
    m_caret.placeAt(m_text.startPlace());
    // A drag under way had its anchor in text that is gone now, so later mouse moves must not
    // extend it.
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
    // While lines wait, the bar still has the old text's range, whose maximum is not the end; the
    // frame goes to the new maximum instead.
    if (m_pending.any)
        m_pending.followEnd = true;
    else
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString ChatView::line(int index) const
{
    return index >= 0 && index < lineCount() ? m_text.line(index) : QString();
}

QString ChatView::toPlainText() const
{
    return text(0, characterCount());
}

QString ChatView::text(int start, int end) const
{
    return m_text.text(start, end);
}

int ChatView::lineAtOffset(int offset) const
{
    return m_text.empty() ? -1 : m_text.lineAtOffset(std::clamp(offset, 0, characterCount()));
}

int ChatView::lineOffset(int index) const
{
    return index >= 0 && index < lineCount() ? m_text.lineOffset(index) : characterCount();
}

std::pair<int, int> ChatView::rowAt(int offset) const
{
    return m_text.rowAt(offset);
}

QString ChatView::selectedText() const
{
    return text(selectionStart(), selectionEnd());
}

int ChatView::selectionStart() const
{
    return m_text.offsetOf(m_caret.selectionStart());
}

int ChatView::selectionEnd() const
{
    return m_text.offsetOf(m_caret.selectionEnd());
}

int ChatView::cursorPosition() const
{
    return m_text.offsetOf(m_caret.cursor());
}

void ChatView::setSelection(int anchor, int cursor)
{
    showPending();
    m_caret.forgetAim();
    select(m_text.placeOf(anchor), m_text.placeOf(cursor));
}

void ChatView::selectAll()
{
    showPending();
    if (m_text.empty())
        return;
    m_caret.forgetAim();
    select(m_text.startPlace(), m_text.endPlace());
}

void ChatView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QRect ChatView::characterRect(int offset)
{
    showPending();
    return rectOf(offset);
}

// Unlike characterRect this runs no frame, so beginPending and paintEvent can use it through
// caretRect while m_pending is set or a paint is under way.
QRect ChatView::rectOf(int offset) const
{
    const QRect rect = m_text.characterRect(offset);
    return rect.isNull() ? rect : inViewport(rect);
}

int ChatView::offsetAt(QPoint point)
{
    showPending();
    return m_text.offsetOf(placeAt(point));
}

void ChatView::ensureVisible(int offset)
{
    showPending();
    QScrollBar *bar = verticalScrollBar();
    // Lines that come into view are laid out as they do, which may move the one sought
    // a little: it is looked for again then.
    for (int pass = 0; pass < 3; ++pass) {
        const QRect rect = rectOf(offset);
        if (rect.top() < 0)
            bar->setValue(bar->value() + rect.top() - Margin);
        else if (rect.bottom() >= viewport()->height())
            bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1 + Margin);
        else
            return;
    }
}

void ChatView::paintEvent(QPaintEvent *event)
{
    // Painted before the frame (the window shown again, say, or a frame's own paint that
    // the event loop brings after more lines came): the frame now, and all of it painted,
    // by this paint where it is of the whole view; so too when lines in view had not been
    // laid out.
    if (m_pending.any) {
        // Read by frame() to leave out its own update: when this paint covers the whole view
        // another would only repeat it, but when it covers a part, the rest still needs one.
        m_paintingWhole = QRegion(viewport()->rect()).subtracted(event->region()).isEmpty();
        frame(false);
        m_paintingWhole = false;
    } else if (layOutShown() >= 0)
        viewport()->update();
    QPainter painter(viewport());
    const QColor text = palette().color(QPalette::Text);
    // The program's own lines in a colour of their own (and slanted, by their font),
    // which no line from the chat is drawn in.
    const QColor program = palette().color(QPalette::Link);
    painter.setPen(text);
    const bool caret = m_caretShown && hasFocus();
    if (m_text.empty()) {
        m_text.finished();
        if (caret)
            painter.fillRect(caretRect(), painter.pen().brush());
        return;
    }
    const QRegion &area = event->region();
    const int width = viewport()->width();
    const int scroll = verticalScrollBar()->value();
    const ChatPlace from = m_caret.selectionStart();
    const ChatPlace to = m_caret.selectionEnd();
    const ChatPlace cursor = m_caret.cursor();

    // Every line in view keeps its layout for the next paint, drawn or not this time.
    for (int index = m_text.lineAtY(std::max(0, scroll - Margin));
         index < lineCount() && Margin + m_text.top(index) - scroll < viewport()->height();
         ++index) {
        const int y = Margin + m_text.top(index) - scroll;
        const int height = m_text.height(index);
        const qint64 serial = m_text.serialOf(index);
        const QTextLayout &layout = m_text.toPaint(index);
        if (!area.intersects(QRect(0, y, width, height)))
            continue;
        QList<QTextLayout::FormatRange> selection;
        if (from != to && from.serial <= serial && serial <= to.serial) {
            QTextLayout::FormatRange range;
            range.start = serial == from.serial ? from.column : 0;
            range.length
                = (serial == to.serial ? to.column : int(layout.text().size())) - range.start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            if (range.length > 0)
                selection.append(range);
        }
        painter.setPen(m_text.source(index) == Source::Program ? program : text);
        layout.draw(&painter, QPointF(Margin, y), selection);
        if (caret && serial == cursor.serial)
            layout.drawCursor(&painter, QPointF(Margin, y), cursor.column, 1);
    }
    m_text.finished();
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    showPending();
    QAbstractScrollArea::resizeEvent(event);
    // Read before the range changes below, which can clamp the value or leave it short of the new
    // maximum. m_placing stays set until the value is final, so that scrollContentsBy does not lay
    // out and repaint in between.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    const bool placing = std::exchange(m_placing, true);
    if (!m_text.isLaidOutAt(wrapWidth()))
        relayOutAll();
    else
        updateScrollRange();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_placing = placing;
    layOutShown();
    viewport()->update();
}

void ChatView::scrollContentsBy(int, int dy)
{
    if (m_placing)
        return;
    if (m_pending.any) {
        // Scrolled (by the scroll bar) before the frame: the frame now, where the view
        // was taken, painted whole.
        QScrollBar *bar = verticalScrollBar();
        m_pending.scrollValue = bar->value();
        m_pending.followEnd = bar->value() >= bar->maximum();
        // scrollValue was taken anew but lastY was not, so the picture cannot be shifted by it.
        // The bar still counts the dropped lines, whose height frame() takes off.
        frame(false);
        return;
    }
    // The lines shown move as they are; only what comes into view is painted, once laid
    // out. A line never shown before may come out taller or shorter than its guess: one
    // above those shown moves them, and all is painted.
    QScrollBar *bar = verticalScrollBar();
    const int value = bar->value();
    // dy is the old value less the new, so value + dy is where the view was: going from 100 to 160
    // gives -60, and 160 - 60 = 100. lastShown is thus the last line on screen before the scroll,
    // and a height changed at or above it means the painted picture no longer fits.
    const int lastShown = m_text.lineAtY(std::max(0, value + dy - Margin + viewport()->height()));
    m_bar->hold();
    const int relaid = layOutShown();
    m_bar->release();
    if ((relaid >= 0 && relaid <= lastShown) || bar->value() != value)
        viewport()->update();
    else
        viewport()->scroll(0, dy);
}

void ChatView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        showPending();
        relayOutAll();
        layOutShown();
    }
}

void ChatView::focusInEvent(QFocusEvent *event)
{
    showPending();
    QAbstractScrollArea::focusInEvent(event);
    showCaret();
}

void ChatView::focusOutEvent(QFocusEvent *event)
{
    showPending();
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_caretShown = false;
    viewport()->update(caretRect());
}

void ChatView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blink.timerId()) {
        // A blink when lines wait is their frame.
        if (m_pending.any) {
            frame();
            return;
        }
        m_caretShown = !m_caretShown;
        viewport()->update(caretRect());
    } else if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void ChatView::wheelEvent(QWheelEvent *event)
{
    showPending();
    QAbstractScrollArea::wheelEvent(event);
}

void ChatView::mousePressEvent(QMouseEvent *event)
{
    showPending();
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    m_caret.forgetAim();
    // A third press near the double click and within its interval takes the whole line. m_dragging
    // was cleared by the double click and is not set here, so moving the mouse afterwards leaves
    // that selection alone.
    if (m_tripleClick.isActive()
        && (point - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        m_tripleClick.stop();
        changed(m_caret.selectLineAt(placeAt(point)));
        offerSelection();
        return;
    }
    const ChatPlace place = placeAt(point);
    select(event->modifiers() & Qt::ShiftModifier ? m_caret.anchor() : place, place);
    m_dragging = true;
}

void ChatView::mouseMoveEvent(QMouseEvent *event)
{
    showPending();
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls that way, so a selection can grow beyond the view.
    QScrollBar *bar = verticalScrollBar();
    if (point.y() < 0)
        bar->setValue(bar->value() - bar->singleStep());
    else if (point.y() >= viewport()->height())
        bar->setValue(bar->value() + bar->singleStep());
    // Worked out after the scroll, as placeAt reads the bar's new value; so the selection reaches
    // into what has just come into view.
    select(m_caret.anchor(), placeAt(point));
}

void ChatView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && std::exchange(m_dragging, false))
        offerSelection();
}

void ChatView::mouseDoubleClickEvent(QMouseEvent *event)
{
    showPending();
    if (event->button() != Qt::LeftButton)
        return;
    m_doubleClickPoint = event->position().toPoint();
    m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
    changed(m_caret.selectWordAt(placeAt(m_doubleClickPoint)));
    m_dragging = false;
    offerSelection();
}

void ChatView::keyPressEvent(QKeyEvent *event)
{
    showPending();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (const auto keyMove = ChatCaret::forKey(*event)) {
        moveCursor(keyMove->move, keyMove->selecting);
    } else {
        return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

void ChatView::contextMenuEvent(QContextMenuEvent *event)
{
    showPending();
    QMenu menu(this);
    QAction *copying
        = menu.addAction(menuText("&Copy", QKeySequence::Copy), this, [this] { copy(); });
    copying->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *all = menu.addAction(
        menuText("Select All", QKeySequence::SelectAll), this, [this] { selectAll(); });
    all->setEnabled(!m_text.empty());
    menu.exec(event->globalPos());
}

int ChatView::wrapWidth() const
{
    return std::max(1, viewport()->width() - 2 * Margin);
}

int ChatView::pageHeight() const
{
    return viewport()->height() - 2 * Margin;
}

void ChatView::relayOutAll()
{
    m_text.layOutAll(font(), wrapWidth());
    updateScrollRange();
    viewport()->update();
}

void ChatView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    // 1000 pixels of text in a view of 400 give a maximum of 608; scrolled there, the text ends at
    // 4 + 1000 - 608 = 396, with the margin of 4 below it. Text that fits gives 0. A smaller range
    // can clamp the value and so scroll the view, hence m_placing in callers that set the value
    // next.
    bar->setRange(0, std::max(0, m_text.totalHeight() + 2 * Margin - page));
    bar->setPageStep(page);
    bar->setSingleStep(fontMetrics().lineSpacing());
}

ChatPlace ChatView::placeAt(QPoint point) const
{
    const int contentY = point.y() - Margin + verticalScrollBar()->value();
    if (contentY < 0)
        return m_text.startPlace();
    return m_text.placeAt(point.x() - Margin, contentY, false);
}

QRect ChatView::inViewport(QRect content) const
{
    return content.translated(Margin, Margin - verticalScrollBar()->value());
}

void ChatView::moveCursor(ChatCaret::Move move, bool selecting)
{
    if (m_text.empty())
        return;
    const ChatCaret::Changed moved = m_caret.move(move, selecting, pageHeight());
    // A page key turns the page as well as moving the caret.
    QScrollBar *bar = verticalScrollBar();
    if (move == ChatCaret::Move::PreviousPage)
        bar->setValue(bar->value() - bar->pageStep());
    else if (move == ChatCaret::Move::NextPage)
        bar->setValue(bar->value() + bar->pageStep());
    changed(moved);
    ensureVisible(cursorPosition());
    // Being visible is not enough here: beginPending has the view follow new lines only from the
    // bar's maximum, which this reaches.
    if (move == ChatCaret::Move::End)
        scrollToBottom();
    showCaret();
    if (selecting)
        offerSelection();
}

void ChatView::select(ChatPlace anchor, ChatPlace cursor)
{
    changed(m_caret.select(anchor, cursor));
}

void ChatView::changed(ChatCaret::Changed changed)
{
    if (!changed.any)
        return;
    viewport()->update();
    Q_EMIT selectionChanged();
    if (!QAccessible::isActive())
        return;
    // As Qt's own text widgets tell it: the selection, then the caret.
    if (changed.selection) {
        QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
        event.setCursorPosition(cursorPosition());
        QAccessible::updateAccessibility(&event);
    }
    if (changed.caret) {
        QAccessibleTextCursorEvent event(this, cursorPosition());
        QAccessible::updateAccessibility(&event);
    }
}

// For platforms with a selection clipboard besides the usual one, as on X11; elsewhere it does
// nothing. It is called at the end of a drag, not at each move, so the text is not copied over and
// over while the selection grows.
void ChatView::offerSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ChatView::showCaret()
{
    m_caretShown = true;
    // The flash time is a whole cycle, shown and hidden, so the timer runs at half of it: 1000 ms
    // toggles the caret every 500. At 0 or less there is no blinking and the caret stays shown.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && hasFocus())
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    viewport()->update(caretRect());
}

QRect ChatView::caretRect() const
{
    if (m_text.empty())
        return QRect(Margin, Margin, 1, fontMetrics().height());
    const QRect rect = rectOf(cursorPosition());
    // The caret is drawn one pixel wide; the pixel added on each side takes in a position rounded
    // either way. For a caret at 50, columns 49 to 51 are repainted.
    return QRect(rect.left() - 1, rect.top(), 3, rect.height());
}
