/*
 * Presents a QLineEdit to assistive tools as editable text, answering from the field itself and
 * keeping no state of its own. What is read, counted and measured goes through shownText(), so a
 * field that hides its input gives out only what it displays. Changes go to the field's real text
 * instead, and a read-only field refuses them. Offsets count characters from 0, with the end of a
 * range exclusive.
 */
#include "app/LineEditAccessible.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

LineEditAccessible::LineEditAccessible(QLineEdit *edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{ }

QAccessibleInterface *LineEditAccessible::create(const QString &className, QObject *object)
{
    // The cast also takes classes derived from QLineEdit, but the interface is made only when the
    // name asked about is QLineEdit's own.
    auto *edit = qobject_cast<QLineEdit *>(object);
    if (edit && className == QLatin1String(QLineEdit::staticMetaObject.className()))
        return new LineEditAccessible(edit);
    return nullptr;
}

QLineEdit *LineEditAccessible::edit() const
{
    // The constructor takes nothing but a QLineEdit, so the cast needs no check.
    return static_cast<QLineEdit *>(widget());
}

QString LineEditAccessible::shownText() const
{
    return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
}

void *LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The caller gets a bare pointer and uses it as the interface it asked for, so each base has
    // to be cast to explicitly: with several bases their addresses differ.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (edit()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    if (edit()->echoMode() != QLineEdit::Normal)
        state.passwordEdit = true;
    state.selectableText = true;
    return state;
}

QString LineEditAccessible::text(QAccessible::Text kind) const
{
    QString text;
    if (kind == QAccessible::Value)
        text = shownText();
    // The placeholder is the last resort for a description, used only when the widget has none of
    // its own.
    if (text.isEmpty())
        text = QAccessibleWidget::text(kind);
    if (text.isEmpty() && kind == QAccessible::Description)
        text = edit()->placeholderText();
    return text;
}

void LineEditAccessible::setText(QAccessible::Text kind, const QString &text)
{
    if (kind != QAccessible::Value) {
        QAccessibleWidget::setText(kind, text);
        return;
    }
    if (!edit()->isReadOnly())
        edit()->setText(text);
}

void LineEditAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // The offsets are already 0 here, so a caller gets an empty range when there is no such
    // selection.
    if (selectionIndex != 0 || !edit()->hasSelectedText())
        return;
    *startOffset = edit()->selectionStart();
    *endOffset = edit()->selectionEnd();
}

int LineEditAccessible::selectionCount() const
{
    return edit()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessible::addSelection(int startOffset, int endOffset)
{
    // A line edit has one selection, so adding one replaces what was selected.
    setSelection(0, startOffset, endOffset);
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        edit()->deselect();
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The field wants a start and a length: 2 to 5 becomes start 2, length 3. A range given
    // backwards, 5 to 2, becomes length -3, which QLineEdit accepts, leaving the caret at 2.
    if (selectionIndex == 0)
        edit()->setSelection(startOffset, endOffset - startOffset);
}

int LineEditAccessible::cursorPosition() const
{
    return edit()->cursorPosition();
}

void LineEditAccessible::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

QString LineEditAccessible::text(int startOffset, int endOffset) const
{
    // Without this, a range such as 5 to 4 would ask mid() for length -1, which means everything
    // up to the end.
    if (startOffset > endOffset)
        return {};
    return shownText().mid(startOffset, endOffset - startOffset);
}

int LineEditAccessible::characterCount() const
{
    return int(shownText().size());
}

QRect LineEditAccessible::characterRect(int offset) const
{
    const QString text = shownText();
    if (offset < 0 || offset >= text.size())
        return {};
    // Measured from the caret, whose place the field reports with its scrolling.
    const QFontMetrics metrics = edit()->fontMetrics();
    const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // Where the text would begin, left of the field's edge once it has scrolled. With characters 8
    // wide, the caret at offset 3 and x 50, the origin is 50 - 24 = 26, and the character at
    // offset 1 begins at 34. The centre is used because the caret rectangle is wider than the
    // caret's line.
    const int origin
        = caret.center().x() - metrics.horizontalAdvance(text.left(edit()->cursorPosition()));
    const int left = origin + metrics.horizontalAdvance(text.left(offset));
    const int width = std::max(1, metrics.horizontalAdvance(text.mid(offset, 1)));
    const QRect local(left, caret.top(), width, caret.height());
    return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
}

int LineEditAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = edit()->mapFromGlobal(point);
    if (!edit()->rect().contains(local))
        return -1;
    // The caret place nearest to the point is before or after the character under it.
    const int count = characterCount();
    // There is one more caret place than characters, hence the limit; an empty field gives -1. In
    // "abc", a point on the right half of "b" is nearest to place 2, but lies left of where "c"
    // begins, so the answer goes back to 1. Both sides of that comparison are in screen
    // coordinates.
    int offset = std::min(edit()->cursorPositionAt(local), count - 1);
    if (offset > 0 && point.x() < characterRect(offset).left())
        --offset;
    return offset;
}

void LineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The field scrolls to follow its caret, so the caret itself is moved. The start goes last,
    // since that is where the caret stays; a selection is lost on the way.
    edit()->setCursorPosition(endIndex);
    edit()->setCursorPosition(startIndex);
}

QString LineEditAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One plain run over the whole text, so that a reader's run covers every character.
    const int count = characterCount();
    *startOffset = 0;
    *endOffset = count;
    // An offset equal to the count is the caret's place after the last character and still gets
    // the whole run.
    if (offset < 0 || offset > count)
        *endOffset = 0;
    return {};
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void LineEditAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // Deleting and inserting come through here as well, so this one check covers all three.
    if (edit()->isReadOnly())
        return;
    // Built from the real text, not the shown one, or a password's mask characters would be
    // written into the field. Replacing 1 to 3 of "hello" with "a" gives "halo"; equal offsets
    // insert. setText() puts the caret at the end and clears the undo history.
    edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
}
