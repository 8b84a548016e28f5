/*
 * Answers an assistive tool's questions about the chat by passing them to the ChatView it was
 * created for, and keeps no state of its own. Offsets count in the view's joined text, where '\n'
 * separates the lines. The queries for the text before, at and after an offset rest on boundsAt(),
 * whose {-1, -1} becomes an empty string. Changes of caret and selection both go through the
 * view's setSelection().
 */
#include "app/ChatViewAccessible.h"

#include "app/ChatView.h"

#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>

ChatViewAccessible::ChatViewAccessible(ChatView *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{ }

QAccessibleInterface *ChatViewAccessible::create(const QString &className, QObject *object)
{
    // Qt also asks with the names of base classes, so the object's type and the exact class name
    // must both match; nullptr leaves the object to other factories.
    auto *view = qobject_cast<ChatView *>(object);
    if (view && className == QLatin1String(ChatView::staticMetaObject.className()))
        return new ChatViewAccessible(view);
    return nullptr;
}

void *ChatViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The pointer travels as void*, so it must already point at the text base, which sits
    // elsewhere in the object than the widget base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ChatViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString ChatViewAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return view()->toPlainText();
    return QAccessibleWidget::text(kind);
}

void ChatViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    // The view has at most one selection, so only index 0 exists; another index, or no selection,
    // gives 0 and 0.
    const bool any = selectionIndex == 0 && view()->hasSelection();
    *startOffset = any ? view()->selectionStart() : 0;
    *endOffset = any ? view()->selectionEnd() : 0;
}

int ChatViewAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

void ChatViewAccessible::addSelection(int startOffset, int endOffset)
{
    view()->setSelection(startOffset, endOffset);
}

void ChatViewAccessible::removeSelection(int selectionIndex)
{
    // Collapsing on the caret drops the selection and leaves the caret where it was.
    if (selectionIndex == 0)
        view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
}

void ChatViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int ChatViewAccessible::cursorPosition() const
{
    return view()->cursorPosition();
}

void ChatViewAccessible::setCursorPosition(int position)
{
    // Anchor and caret at the same offset mean no selection, so moving the caret also drops one.
    view()->setSelection(position, position);
}

QString ChatViewAccessible::text(int startOffset, int endOffset) const
{
    return view()->text(startOffset, endOffset);
}

QString ChatViewAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const
{
    const auto [start, end] = boundsAt(offset, boundaryType);
    // The character just before this piece lies in the previous one: in "hi yo" offset 3 is in the
    // word [3, 5), and offset 2 gives the space [2, 3). A start of 0 or -1 has nothing before it.
    const auto [before, last] = start > 0 ? boundsAt(start - 1, boundaryType) : std::pair(-1, -1);
    *startOffset = before;
    *endOffset = last;
    return before < 0 ? QString() : text(before, last);
}

QString ChatViewAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const
{
    // In "ab\ncd" the row at offset 0 is [0, 2), and offset 2, the '\n', still belongs to it; the
    // step to 3 gives [3, 5). Without it the same row would be answered again. Words need no step,
    // their '\n' being a separate piece.
    auto [start, end] = boundsAt(offset, boundaryType);
    // A line's last row ends at its '\n', which is in that row: the next row is past it.
    if (end >= 0 && end < characterCount() && boundsAt(end, boundaryType).first == start)
        ++end;
    const auto [after, last]
        = end >= 0 && end < characterCount() ? boundsAt(end, boundaryType) : std::pair(-1, -1);
    *startOffset = after;
    *endOffset = last;
    return after < 0 ? QString() : text(after, last);
}

QString ChatViewAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const
{
    const auto [start, end] = boundsAt(offset, boundaryType);
    *startOffset = start;
    *endOffset = end;
    return start < 0 ? QString() : text(start, end);
}

std::pair<int, int> ChatViewAccessible::boundsAt(
    int offset, QAccessible::TextBoundaryType boundaryType) const
{
    const int count = characterCount();
    // As Qt's own text widgets take it: -2 is the caret.
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset > count)
        return { -1, -1 };
    switch (boundaryType) {
    case QAccessible::NoBoundary:
        return { 0, count };
    case QAccessible::LineBoundary:
        // A row of the screen, as the caret goes up and down.
        return view()->rowAt(offset);
    case QAccessible::ParagraphBoundary: {
        const int index = view()->lineAtOffset(offset);
        const int start = view()->lineOffset(index);
        return { start, start + int(view()->line(index).size()) };
    }
    case QAccessible::CharBoundary:
        return { offset, std::min(offset + 1, count) };
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const int index = view()->lineAtOffset(offset);
        const int start = view()->lineOffset(index);
        const QString line = view()->line(index);
        const int column = offset - start;
        // The '\n' between two lines is a piece of its own.
        if (column >= line.size())
            return { offset, std::min(offset + 1, count) };
        // The finder sees one line, so its positions are columns and start is added back. If "hi
        // yo" begins at offset 10, offset 14 is column 4: from is 3, to is 5, and the answer is
        // {13, 15}.
        QTextBoundaryFinder finder(boundaryType == QAccessible::WordBoundary
                ? QTextBoundaryFinder::Word
                : QTextBoundaryFinder::Sentence,
            line);
        finder.setPosition(column);
        const int from = finder.isAtBoundary() ? column : int(finder.toPreviousBoundary());
        finder.setPosition(column);
        const int to = int(finder.toNextBoundary());
        return { start + std::max(0, from), start + (to < 0 ? int(line.size()) : to) };
    }
    }
    return { -1, -1 };
}

int ChatViewAccessible::characterCount() const
{
    return view()->characterCount();
}

QRect ChatViewAccessible::characterRect(int offset) const
{
    const QRect rect = view()->characterRect(offset);
    // The view answers in viewport coordinates, while accessibility rectangles are in screen
    // coordinates; a null rect is passed on unshifted.
    return rect.isNull() ? rect : rect.translated(view()->viewport()->mapToGlobal(QPoint()));
}

int ChatViewAccessible::offsetAtPoint(const QPoint &point) const
{
    return view()->offsetAt(view()->viewport()->mapFromGlobal(point));
}

void ChatViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The start is asked for last, so it wins where the range does not fit in the view.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString ChatViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One plain text: the same attributes throughout.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

ChatView *ChatViewAccessible::view() const
{
    // The cast holds because the constructor takes nothing but a ChatView.
    return static_cast<ChatView *>(widget());
}
