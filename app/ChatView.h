#pragma once

#include "app/ChatCaret.h"
#include "app/ChatLayout.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <utility>

class ChatScrollBar;

// The chat area: read-only plain lines, newest at the bottom. A kept line costs little
// more than its own text (ChatLines); only the lines in view are laid out to be
// painted (ChatLayout). It has a caret for the keyboard (ChatCaret), lines can be
// selected with the mouse or the keyboard and copied, and a screen reader reads them
// as one read-only text. The widget paints, scrolls, takes the keys and the mouse and
// tells a screen reader what changed.
class ChatView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatView(QWidget *parent = nullptr);

    // The oldest lines go once there are more; 0 keeps every line.
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_text.maximumLineCount(); }

    // Each '\n' in text begins another line. A view that showed its last line goes on
    // showing it; a caret at the end of the text stays at the end, one elsewhere stays
    // where it is, and so does a selection.
    void appendPlainText(QStringView text);
    // The same for lines that come together (a poll's): laid out and shown in one go.
    void appendLines(const QStringList &lines);
    void clear();
    void scrollToBottom();

    int lineCount() const { return m_text.lineCount(); }
    QString line(int index) const;
    // The lines joined by '\n'; the offsets below count in this text. Each of these
    // costs what it returns, not what the view holds.
    QString toPlainText() const;
    int characterCount() const { return m_text.characterCount(); }
    QString text(int start, int end) const;
    // The line an offset is in (an offset at a '\n' is in the line it ends), where a
    // line begins, and the part of it on one row of the screen: [first, second).
    int lineAtOffset(int offset) const;
    int lineOffset(int index) const;
    std::pair<int, int> rowAt(int offset) const;

    bool hasSelection() const { return m_caret.hasSelection(); }
    QString selectedText() const;
    int selectionStart() const;
    int selectionEnd() const;
    // The caret; a selection runs from its anchor to the caret.
    int cursorPosition() const;
    void setSelection(int anchor, int cursor);
    void selectAll();
    void copy() const;

    // In the viewport's coordinates.
    QRect characterRect(int offset) const;
    int offsetAt(QPoint point) const;
    void ensureVisible(int offset);

Q_SIGNALS:
    void textChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // What appending changed, for painting it and telling a screen reader.
    struct Appended
    {
        qint64 lastSerial = 0; // the last line shown before
        int lastY = 0; // where that line was in the viewport
        QRect oldCaret; // where a shown caret was, if it moved with the end
        bool caretMoved = false;
        bool wasEmpty = false;
        int dropped = 0; // the height of the lines that went
        int oldCount = 0; // the characters before
        QString added; // the text added, as a reader sees it grow
        QString droppedText; // and what it lost, if a reader is told
    };

    int wrapWidth() const;
    int pageHeight() const;
    void relayOutAll();
    void updateScrollRange();
    // After lines came: what was shown moves by the lines' height, and only what it does
    // not cover is painted (the new lines, the caret's old place).
    void showAppended(const Appended &appended);
    void tellAppended(const Appended &appended);
    // Points in the viewport: the content's shifted by the scroll and the margin.
    ChatPlace placeAt(QPoint point) const;
    QRect inViewport(QRect content) const;
    void moveCursor(ChatCaret::Move move, bool selecting);
    void select(ChatPlace anchor, ChatPlace cursor);
    // Shows and tells what a change of the caret or selection changed.
    void changed(ChatCaret::Changed changed);
    void offerSelection() const;
    void showCaret();
    QRect caretRect() const;

    ChatLayout m_text;
    ChatCaret m_caret { m_text };
    bool m_dragging = false;
    bool m_caretShown = false;
    ChatScrollBar *m_bar;
    // While appendLines sets the scroll bar, which moves the picture itself.
    bool m_placing = false;
    QBasicTimer m_blink;
    // A press soon after a double click where it was selects the whole line.
    QBasicTimer m_tripleClick;
    QPoint m_doubleClickPoint;
};
