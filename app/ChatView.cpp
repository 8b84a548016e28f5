#include "app/ChatView.h"

#include "app/ChatViewAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <map>
#include <memory>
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
{
    static const bool accessible = [] {
        QAccessible::installFactory(&ChatViewAccessible::create);
        return true;
    }();
    Q_UNUSED(accessible);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateScrollRange();
}

void ChatView::setMaximumLineCount(int count)
{
    m_maximumLines = std::max(0, count);
    if (dropOldest(nullptr) == 0)
        return;
    updateScrollRange();
    viewport()->update();
    Q_EMIT textChanged();
}

void ChatView::appendPlainText(QStringView text)
{
    QStringList lines;
    for (const QStringView piece : text.split(u'\n'))
        lines.append(piece.toString());
    appendLines(lines);
}

void ChatView::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    if (m_laidOutWidth != wrapWidth())
        relayOutAll();
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int oldValue = bar->value();
    const bool tellReader = QAccessible::isActive();
    const int offset = tellReader ? characterCount() + (m_lines.empty() ? 0 : 1) : 0;

    // The newest lines are about to be painted: their layouts are kept for that, as
    // many as fit in view. Lines that would go at once are not laid out at all.
    const size_t inView = size_t(viewport()->height() / fontMetrics().lineSpacing() + 2);
    const qsizetype skip = m_maximumLines > 0 ? lines.size() - m_maximumLines : 0;
    for (qsizetype i = std::max<qsizetype>(0, skip); i < lines.size(); ++i) {
        auto layout = std::make_unique<QTextLayout>();
        const int height = layOut(*layout, lines.at(i));
        m_shown.insert_or_assign(m_firstSerial + lineCount(), std::move(layout));
        if (m_shown.size() > inView)
            m_shown.erase(m_shown.begin());
        m_lines.append(lines.at(i), height);
        m_contentHeight += height;
    }

    QString droppedText;
    const int dropped = dropOldest(tellReader ? &droppedText : nullptr);
    updateScrollRange();
    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(oldValue - dropped);
    viewport()->update();
    Q_EMIT textChanged();

    if (tellReader) {
        if (!droppedText.isEmpty()) {
            QAccessibleTextRemoveEvent removed(this, 0, droppedText);
            QAccessible::updateAccessibility(&removed);
        }
        const int at = std::min(offset - int(droppedText.size()), characterCount());
        QAccessibleTextInsertEvent inserted(this, std::max(0, at), lines.join(u'\n'));
        QAccessible::updateAccessibility(&inserted);
    }
}

int ChatView::dropOldest(QString *droppedText)
{
    int dropped = 0;
    while (m_maximumLines > 0 && lineCount() > m_maximumLines) {
        if (droppedText)
            *droppedText += m_lines.text(0) + u'\n';
        dropped += m_lines.height(0);
        m_contentHeight -= m_lines.height(0);
        m_lines.dropFirst();
        ++m_firstSerial;
    }
    m_anchor = clamped(m_anchor);
    m_cursor = clamped(m_cursor);
    return dropped;
}

void ChatView::clear()
{
    m_firstSerial += lineCount();
    m_lines.clear();
    m_shown.clear();
    m_contentHeight = 0;
    m_anchor = m_cursor = Place { m_firstSerial, 0 };
    m_dragging = false;
    updateScrollRange();
    viewport()->update();
    Q_EMIT textChanged();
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
    QString all;
    all.reserve(characterCount());
    for (int index = 0; index < lineCount(); ++index) {
        if (index > 0)
            all += u'\n';
        all += m_lines.text(index);
    }
    return all;
}

int ChatView::characterCount() const
{
    int count = m_lines.empty() ? 0 : lineCount() - 1;
    for (int index = 0; index < lineCount(); ++index)
        count += m_lines.length(index);
    return count;
}

QString ChatView::text(int start, int end) const
{
    return toPlainText().mid(start, std::max(0, end - start));
}

QString ChatView::selectedText() const
{
    const auto [from, to] = std::minmax(m_anchor, m_cursor);
    QString text;
    for (qint64 serial = from.serial; serial <= to.serial && from != to; ++serial) {
        const QString line = m_lines.text(int(serial - m_firstSerial));
        const int start = serial == from.serial ? from.column : 0;
        const int end = serial == to.serial ? to.column : int(line.size());
        if (serial != from.serial)
            text += u'\n';
        text += QStringView(line).sliced(start, end - start);
    }
    return text;
}

int ChatView::selectionStart() const
{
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
    select(placeOf(anchor), placeOf(cursor));
}

void ChatView::selectAll()
{
    if (m_lines.empty())
        return;
    select(
        { m_firstSerial, 0 }, { m_firstSerial + lineCount() - 1, m_lines.length(lineCount() - 1) });
}

void ChatView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QRect ChatView::characterRect(int offset) const
{
    if (m_lines.empty())
        return {};
    const Place place = placeOf(offset);
    const int index = indexOf(place);
    QTextLayout layout;
    const QString text = m_lines.text(index);
    layOut(layout, text);
    const QTextLine row = layout.lineForTextPosition(place.column);
    if (!row.isValid())
        return {};
    const qreal x = row.cursorToX(place.column);
    const qreal next = place.column < text.size() ? row.cursorToX(place.column + 1) : x + 1;
    const int top = Margin + lineTop(index) - verticalScrollBar()->value() + qFloor(row.y());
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
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top() - Margin);
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1 + Margin);
}

void ChatView::paintEvent(QPaintEvent *event)
{
    std::map<qint64, std::unique_ptr<QTextLayout>> shown;
    if (m_lines.empty()) {
        m_shown.clear();
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QRect area = event->rect();
    const int scroll = verticalScrollBar()->value();
    const auto [from, to] = std::minmax(m_anchor, m_cursor);

    // Every line in view keeps its layout for the next paint, drawn or not this time.
    int top = 0;
    for (int index = lineAtY(std::max(0, scroll - Margin), &top);
         index < lineCount() && Margin + top - scroll < viewport()->height(); ++index) {
        const int y = Margin + top - scroll;
        const int height = m_lines.height(index);
        top += height;
        const qint64 serial = m_firstSerial + index;
        auto kept = m_shown.extract(serial);
        std::unique_ptr<QTextLayout> layout
            = kept ? std::move(kept.mapped()) : std::make_unique<QTextLayout>();
        if (!kept)
            layOut(*layout, m_lines.text(index));
        if (y <= area.bottom() && y + height > area.top()) {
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
        }
        shown.emplace(serial, std::move(layout));
    }
    m_shown = std::move(shown);
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (m_laidOutWidth != wrapWidth())
        relayOutAll();
    else
        updateScrollRange();
    if (atEnd)
        scrollToBottom();
}

void ChatView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayOutAll();
}

void ChatView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Place place = placeAt(event->position().toPoint());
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
    select(m_anchor, placeAt(point));
}

void ChatView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && std::exchange(m_dragging, false))
        offerSelection();
}

void ChatView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    selectWordAt(placeAt(event->position().toPoint()));
    m_dragging = false;
    offerSelection();
}

void ChatView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        verticalScrollBar()->setValue(0);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        scrollToBottom();
    else
        return QAbstractScrollArea::keyPressEvent(event);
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
    menu.exec(event->globalPos());
}

int ChatView::wrapWidth() const
{
    return std::max(1, viewport()->width() - 2 * Margin);
}

int ChatView::layOut(QTextLayout &layout, const QString &text) const
{
    layout.setText(text);
    layout.setFont(font());
    QTextOption option;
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

int ChatView::heightOf(const QString &text) const
{
    QTextLayout layout;
    return layOut(layout, text);
}

void ChatView::relayOutAll()
{
    m_shown.clear();
    m_laidOutWidth = wrapWidth();
    m_contentHeight = 0;
    for (int index = 0; index < lineCount(); ++index) {
        m_lines.setHeight(index, heightOf(m_lines.text(index)));
        m_contentHeight += m_lines.height(index);
    }
    updateScrollRange();
    viewport()->update();
}

void ChatView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setRange(0, std::max(0, m_contentHeight + 2 * Margin - page));
    bar->setPageStep(page);
    bar->setSingleStep(fontMetrics().lineSpacing());
}

int ChatView::lineAtY(int contentY, int *top) const
{
    int y = 0;
    for (int index = 0; index < lineCount(); ++index) {
        const int height = m_lines.height(index);
        if (contentY < y + height || index == lineCount() - 1) {
            *top = y;
            return index;
        }
        y += height;
    }
    *top = 0;
    return 0;
}

int ChatView::lineTop(int index) const
{
    int top = 0;
    for (int i = 0; i < index; ++i)
        top += m_lines.height(i);
    return top;
}

ChatView::Place ChatView::placeAt(QPoint point) const
{
    if (m_lines.empty())
        return { m_firstSerial, 0 };
    const int contentY = point.y() - Margin + verticalScrollBar()->value();
    if (contentY < 0)
        return { m_firstSerial, 0 };
    int top = 0;
    const int index = lineAtY(contentY, &top);
    const qint64 serial = m_firstSerial + index;
    if (contentY >= top + m_lines.height(index))
        return { serial, m_lines.length(index) };
    QTextLayout layout;
    layOut(layout, m_lines.text(index));
    for (int r = 0; r < layout.lineCount(); ++r) {
        const QTextLine row = layout.lineAt(r);
        if (contentY - top < row.y() + row.height() || r == layout.lineCount() - 1)
            return { serial, row.xToCursor(point.x() - Margin) };
    }
    return { serial, 0 };
}

ChatView::Place ChatView::placeOf(int offset) const
{
    for (int index = 0; index < lineCount(); ++index) {
        const int length = m_lines.length(index);
        if (offset <= length || index == lineCount() - 1)
            return { m_firstSerial + index, std::clamp(offset, 0, length) };
        offset -= length + 1;
    }
    return { m_firstSerial, 0 };
}

int ChatView::offsetOf(Place place) const
{
    const int index = std::min(indexOf(place), lineCount());
    int offset = 0;
    for (int i = 0; i < index; ++i)
        offset += m_lines.length(i) + 1;
    return index < lineCount() ? offset + place.column : std::max(0, offset - 1);
}

ChatView::Place ChatView::clamped(Place place) const
{
    return place.serial < m_firstSerial ? Place { m_firstSerial, 0 } : place;
}

void ChatView::select(Place anchor, Place cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
    Q_EMIT selectionChanged();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
        event.setCursorPosition(cursorPosition());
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
    if (start == end && end < text.size())
        ++end;
    select({ place.serial, start }, { place.serial, end });
}

void ChatView::offerSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}
