#pragma once

#include <QAccessibleWidget>
#include <utility>

class ChatView;

// What a screen reader is told of the chat area: one read-only text of many lines,
// with a caret, whose selection it can read and set. Every question costs what it
// asks about (a line, a word, a range), never the whole chat. Installed as a factory
// once the application exists; the view sends the events itself.
class ChatViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ChatViewAccessible(ChatView *view);

    // For QAccessible::installFactory.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
        int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    ChatView *view() const;
    // Where the piece of the given kind that holds offset begins and ends; {-1, -1}
    // past the text.
    std::pair<int, int> boundsAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
};
