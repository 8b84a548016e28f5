#pragma once

#include "app/ChatLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextLayout>
#include <map>
#include <memory>
#include <utility>

class ChatScrollBar;

// The chat area: read-only plain lines, newest at the bottom. A kept line costs little
// more than its own text (ChatLines); only the lines in view are laid out to be
// painted. It has a caret for the keyboard, lines can be selected with the mouse or
// the keyboard and copied, and a screen reader reads them as one read-only text.
class ChatView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatView(QWidget *parent = nullptr);

    // The oldest lines go once there are more; 0 keeps every line.
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_maximumLines; }

    // Each '\n' in text begins another line. A view that showed its last line goes on
    // showing it; a caret at the end of the text stays at the end, one elsewhere stays
    // where it is, and so does a selection.
    void appendPlainText(QStringView text);
    // The same for lines that come together (a poll's): laid out and shown in one go.
    void appendLines(const QStringList &lines);
    void clear();
    void scrollToBottom();

    int lineCount() const { return m_lines.size(); }
    QString line(int index) const;
    // The lines joined by '\n'; the offsets below count in this text. Each of these
    // costs what it returns, not what the view holds.
    QString toPlainText() const;
    int characterCount() const { return m_lines.characterCount(); }
    QString text(int start, int end) const;
    // The line an offset is in (an offset at a '\n' is in the line it ends), where a
    // line begins, and the part of it on one row of the screen: [first, second).
    int lineAtOffset(int offset) const;
    int lineOffset(int index) const;
    std::pair<int, int> rowAt(int offset) const;

    bool hasSelection() const { return m_anchor != m_cursor; }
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
    // A place in the text that stays put when older lines go: the line's serial number
    // since the view was created, and a column in it.
    struct Place
    {
        qint64 serial = 0;
        int column = 0;
        auto operator<=>(const Place &) const = default;
    };
    enum class Move {
        PreviousCharacter,
        NextCharacter,
        PreviousWord,
        NextWord,
        PreviousRow,
        NextRow,
        PreviousPage,
        NextPage,
        RowStart,
        RowEnd,
        Start,
        End,
    };

    int wrapWidth() const;
    int layOut(QTextLayout &layout, const QString &text) const;
    // The line as shown: the layout kept from the last paint, or one made in scratch.
    const QTextLayout &laidOut(int index, QTextLayout &scratch) const;
    void relayOutAll();
    // Lets the oldest lines go down to the bound; returns the height they took.
    int dropOldest(QString *droppedText);
    void updateScrollRange();
    // After lines came: what was shown moves by the lines' height, and only what it does
    // not cover is painted (the new lines, the caret's old place).
    void repaintAppended(
        qint64 lastSerial, int lastY, QRect oldCaret, bool caretMoved, bool droppedAny);
    // Points in the content: the viewport's shifted by the scroll and the margin.
    Place placeAt(QPoint point) const;
    Place placeAtContent(qreal x, int contentY, bool onTheRow) const;
    Place placeOf(int offset) const;
    int offsetOf(Place place) const;
    int indexOf(Place place) const { return int(place.serial - m_firstSerial); }
    Place endPlace() const;
    Place clamped(Place place) const;
    // Where the caret's screen row is in the content: top, height, and x of the caret.
    QRect caretRow(qreal *x) const;
    Place moved(Move move) const;
    void moveCursor(Move move, bool selecting);
    void select(Place anchor, Place cursor);
    void selectWordAt(Place place);
    void selectLineAt(Place place);
    void offerSelection() const;
    void showCaret();
    QRect caretRect() const;

    ChatLines m_lines;
    qint64 m_firstSerial = 0;
    int m_laidOutWidth = -1;
    int m_maximumLines = 0;
    Place m_anchor;
    Place m_cursor;
    // Where Up and Down aim, kept while they go on; negative after any other move.
    qreal m_goalX = -1;
    bool m_dragging = false;
    bool m_caretShown = false;
    ChatScrollBar *m_bar;
    // While appendLines sets the scroll bar, which moves the picture itself.
    bool m_placing = false;
    QBasicTimer m_blink;
    // A press soon after a double click where it was selects the whole line.
    QBasicTimer m_tripleClick;
    QPoint m_doubleClickPoint;
    // The layouts of the lines in view at the last paint: a poll adds a line or a few,
    // and only those are laid out to paint them.
    std::map<qint64, std::unique_ptr<QTextLayout>> m_shown;
};
