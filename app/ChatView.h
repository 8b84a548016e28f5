#pragma once

#include "app/ChatLines.h"

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextLayout>
#include <map>
#include <memory>

// The chat area: read-only plain lines, newest at the bottom. A kept line costs little
// more than its own text (ChatLines); only the lines in view are laid out to be
// painted. Lines can be selected with the
// mouse and copied, and a screen reader reads them as one read-only text.
class ChatView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatView(QWidget *parent = nullptr);

    // The oldest lines go once there are more; 0 keeps every line.
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_maximumLines; }

    // Each '\n' in text begins another line. A view that showed its last line goes on
    // showing it.
    void appendPlainText(QStringView text);
    // The same for lines that come together (a poll's): laid out and shown in one go.
    void appendLines(const QStringList &lines);
    void clear();
    void scrollToBottom();

    int lineCount() const { return m_lines.size(); }
    QString line(int index) const;
    // The lines joined by '\n'; the offsets below count in this text.
    QString toPlainText() const;
    int characterCount() const;
    QString text(int start, int end) const;

    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    int selectionStart() const;
    int selectionEnd() const;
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
    void changeEvent(QEvent *event) override;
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

    int wrapWidth() const;
    int layOut(QTextLayout &layout, const QString &text) const;
    int heightOf(const QString &text) const;
    void relayOutAll();
    // Lets the oldest lines go down to the bound; returns the height they took.
    int dropOldest(QString *droppedText);
    void updateScrollRange();
    // The line at a height in the content, and where that line begins.
    int lineAtY(int contentY, int *lineTop) const;
    int lineTop(int index) const;
    Place placeAt(QPoint point) const;
    Place placeOf(int offset) const;
    int offsetOf(Place place) const;
    int indexOf(Place place) const { return int(place.serial - m_firstSerial); }
    Place clamped(Place place) const;
    void select(Place anchor, Place cursor);
    void selectWordAt(Place place);
    void offerSelection() const;

    ChatLines m_lines;
    qint64 m_firstSerial = 0;
    int m_contentHeight = 0;
    int m_laidOutWidth = -1;
    int m_maximumLines = 0;
    Place m_anchor;
    Place m_cursor;
    bool m_dragging = false;
    // The layouts of the lines in view at the last paint: a poll adds a line or a few,
    // and only those are laid out to paint them.
    std::map<qint64, std::unique_ptr<QTextLayout>> m_shown;
};
