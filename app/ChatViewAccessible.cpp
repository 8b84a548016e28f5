#include "app/ChatViewAccessible.h"

#include "app/ChatView.h"

#include <QWidget>

ChatViewAccessible::ChatViewAccessible(ChatView *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{ }

QAccessibleInterface *ChatViewAccessible::create(const QString &className, QObject *object)
{
    auto *view = qobject_cast<ChatView *>(object);
    if (view && className == QLatin1String(ChatView::staticMetaObject.className()))
        return new ChatViewAccessible(view);
    return nullptr;
}

void *ChatViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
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
    view()->setSelection(position, position);
}

QString ChatViewAccessible::text(int startOffset, int endOffset) const
{
    return view()->text(startOffset, endOffset);
}

int ChatViewAccessible::characterCount() const
{
    return view()->characterCount();
}

QRect ChatViewAccessible::characterRect(int offset) const
{
    const QRect rect = view()->characterRect(offset);
    return rect.isNull() ? rect : rect.translated(view()->viewport()->mapToGlobal(QPoint()));
}

int ChatViewAccessible::offsetAtPoint(const QPoint &point) const
{
    return view()->offsetAt(view()->viewport()->mapFromGlobal(point));
}

void ChatViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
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
    return static_cast<ChatView *>(widget());
}
