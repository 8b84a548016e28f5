#pragma once

#include "app/ChatCaret.h"
#include "app/ChatLayout.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class ChatScrollBar;

namespace texts {
class Deadline;
class SteadyTimeline;
class Timeline;
} // namespace texts

// The chat area: read-only plain lines, newest at the bottom. A kept line costs little
// more than its own text (ChatLines); a line is laid out only once it is shown, or
// asked about (ChatLayout). It has a caret for the keyboard (ChatCaret), lines can be
// selected with the mouse or the keyboard and copied, and a screen reader reads them
// as one read-only text. The program's own lines are drawn apart from the chat's. The
// widget paints, scrolls, takes the keys and the mouse and tells a screen reader what
// changed.
// New lines are the text at once, and shown in frames: what came since the last
// frame, with the scroll bar and the caret, in one paint, and told to a screen reader
// in one go, at most once a frame interval. The user's own doings are shown at once.
class ChatView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using Source = ChatLayout::Source;

    explicit ChatView(QWidget *parent = nullptr);
    ~ChatView() override;

    // The frames wait on this timeline, which outlives the view (or until another is
    // set); without one, on the thread's own.
    void setTimeline(texts::Timeline &timeline);
    // Lines that come sooner than this after a frame wait for the next one; the first
    // after a quiet spell is shown in the next turn of the event loop.
    void setFrameInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds frameInterval() const { return m_frameInterval; }

    // The oldest lines go once there are more; 0 keeps every line.
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_text.maximumLineCount(); }

    // Each '\n' in text begins another line. A view that showed its last line goes on
    // showing it; a caret at the end of the text stays at the end, one elsewhere stays
    // where it is, and so does a selection.
    void appendPlainText(QStringView text, Source source = Source::Chat);
    // The same for lines that come together (a poll's).
    void appendLines(const QStringList &lines, Source source = Source::Chat);
    // What came is shown now, not at the next frame: for a line the user waits to see.
    void showPending();
    bool isPending() const { return m_pending.any; }
    void clear();
    // At once, or with the frame that shows the lines waiting for it.
    void scrollToBottom();

    int lineCount() const { return m_text.lineCount(); }
    QString line(int index) const;
    Source source(int index) const { return m_text.source(index); }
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

    // In the viewport's coordinates, as the next paint shows them: lines waiting for
    // their frame are shown first.
    QRect characterRect(int offset);
    int offsetAt(QPoint point);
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
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // What the lines that came since the last frame changed, for painting it and telling
    // a screen reader.
    struct Pending
    {
        bool any = false;
        bool followEnd = false; // the view showed its last line, or is to show it
        int scrollValue = 0; // where the view was
        qint64 lastSerial = 0; // the last line shown before
        int lastY = 0; // where that line was in the viewport
        QRect oldCaret; // where a shown caret was, if it moved with the end
        bool caretMoved = false;
        bool wasEmpty = false;
        int dropped = 0; // the height of the lines that went
        bool tellReader = false;
        int oldCount = 0; // the characters before
        QString added; // the text added, as a reader sees it grow
        QString droppedText; // and what it lost
    };

    int wrapWidth() const;
    int pageHeight() const;
    void relayOutAll();
    void updateScrollRange();
    void beginPending();
    void scheduleFrame();
    // The frame: the scroll bar and the lines in view laid out, then painted. With
    // movePicture, what was shown moves by the new lines' height and only what it does
    // not cover is painted (the new lines, the caret's old place); else all of it.
    void frame(bool movePicture = true);
    void showAppended(const Pending &pending);
    void tellAppended(const Pending &pending);
    // Lays out the lines in view; what that changes of the heights moves the lines
    // below the top one, or above the last when the view shows the end. Returns the
    // first line whose height changed, -1 if none.
    int layOutShown();
    bool isShown() const;
    // Points in the viewport: the content's shifted by the scroll and the margin.
    ChatPlace placeAt(QPoint point) const;
    QRect inViewport(QRect content) const;
    QRect rectOf(int offset) const;
    void moveCursor(ChatCaret::Move move, bool selecting);
    void select(ChatPlace anchor, ChatPlace cursor);
    // Shows and tells what a change of the caret or selection changed.
    void changed(ChatCaret::Changed changed);
    void offerSelection() const;
    void showCaret();
    QRect caretRect() const;

    ChatLayout m_text;
    ChatCaret m_caret { m_text };
    Pending m_pending;
    std::shared_ptr<texts::SteadyTimeline> m_threadTimeline;
    std::unique_ptr<texts::Deadline> m_frame;
    std::chrono::milliseconds m_frameInterval { 0 };
    qint64 m_lastFrameNs = 0;
    bool m_framed = false;
    bool m_dragging = false;
    bool m_caretShown = false;
    ChatScrollBar *m_bar;
    // While appendLines sets the scroll bar, which moves the picture itself.
    bool m_placing = false;
    // Inside a paint of the whole view, which a frame needs ask for no other.
    bool m_paintingWhole = false;
    QBasicTimer m_blink;
    // A press soon after a double click where it was selects the whole line.
    QBasicTimer m_tripleClick;
    QPoint m_doubleClickPoint;
};
