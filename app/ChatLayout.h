#pragma once

#include "app/ChatLines.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <map>
#include <memory>
#include <utility>

// A place in the chat's text that stays put when older lines go: the line's serial
// number since the lines were first kept, and a column in it.
struct ChatPlace
{
    qint64 serial = 0;
    int column = 0;
    auto operator<=>(const ChatPlace &) const = default;
};

// The chat area's lines as they are laid out, without a widget: which are kept (the
// oldest go past a bound), their text by offset, and where each character is in the
// content: the lines one below the other from the top, wrapped in rows at the width.
// A line is laid out only once it is to be shown (layOutDown, layOutEnd) or is asked
// about; until then its height is a guess from its length, right for a line of one row.
// The layouts of the lines last shown are kept, so that painting them lays out nothing
// again.
class ChatLayout
{
public:
    // Whose words a line is: the chat's (from the network, or the user's own chat line),
    // or the program's (its log lines), which are drawn apart from the chat's.
    enum class Source : quint8 { Chat, Program };

    // Takes the font and the width: every line's height is guessed again, and a line is
    // laid out anew as it is shown.
    void layOutAll(const QFont &font, int width);
    bool isLaidOutAt(int width) const { return m_width == width; }
    const QFont &font() const { return m_font; }
    int width() const { return m_width; }

    // The oldest lines go once there are more; 0 keeps every line.
    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_maximumLines; }
    // Adds the lines at the end (they may pass the bound until dropOldest), laid out as
    // they are shown. Lines past the bound within this batch are not kept at all.
    void append(const QStringList &lines, Source source = Source::Chat);
    // Lets the oldest lines go down to the bound; returns the height they took, and adds
    // their text, each with its '\n', to droppedText if given.
    int dropOldest(QString *droppedText);
    void clear();

    int lineCount() const { return m_lines.size(); }
    bool empty() const { return m_lines.empty(); }
    QString line(int index) const { return m_lines.text(index); }
    int length(int index) const { return m_lines.length(index); }
    Source source(int index) const;
    // Whether the line's height is its own at this font and width, not a guess.
    bool isLaidOut(int index) const;
    // Offsets count in the lines joined by '\n'; an offset at a '\n' is in the line it
    // ends.
    int characterCount() const { return m_lines.characterCount(); }
    QString text(int start, int end) const;
    int lineAtOffset(int offset) const { return m_lines.lineAtOffset(offset); }
    int lineOffset(int index) const { return m_lines.offsetOf(index); }
    // Heights count in pixels from the first line's top.
    int top(int index) const { return m_lines.top(index); }
    int height(int index) const { return m_lines.height(index); }
    int totalHeight() const { return m_lines.totalHeight(); }
    int lineAtY(int y) const { return m_lines.lineAtY(y); }

    // Lays out the lines that are to be shown, and keeps their layouts for painting
    // them: from the line at fromY down to toY, which moves the lines below them as
    // their heights come right; or the last lines, up to `height` above the end, which
    // moves nothing above them. Returns the first line whose height changed, -1 if none.
    int layOutDown(int fromY, int toY);
    int layOutEnd(int height);

    ChatPlace startPlace() const { return { m_firstSerial, 0 }; }
    ChatPlace endPlace() const;
    ChatPlace placeOf(int offset) const;
    int offsetOf(ChatPlace place) const;
    int indexOf(ChatPlace place) const { return int(place.serial - m_firstSerial); }
    qint64 serialOf(int index) const { return m_firstSerial + index; }
    // A place in a line that has gone is the start of the first kept.
    ChatPlace kept(ChatPlace place) const;

    // The line as laid out: the layout kept from the last paint, or one made in scratch.
    const QTextLayout &laidOut(int index, QTextLayout &scratch) const;
    // Painting: the layout of a line to paint, kept for the next paint; finished() lets
    // those not painted since go.
    const QTextLayout &toPaint(int index);
    void finished();

    // In the content. The place nearest x on the row at y; past the last line, the end.
    // onTheRow keeps a caret sent to a wrapped row on it rather than at the next one.
    ChatPlace placeAt(qreal x, int y, bool onTheRow) const;
    // The screen row a place is on: top, height and the width, and the caret's x there.
    QRect rowOf(ChatPlace place, qreal *x) const;
    // Where the character at offset is drawn; empty past the text.
    QRect characterRect(int offset) const;
    // The part of a line on the offset's row: [first, second).
    std::pair<int, int> rowAt(int offset) const;

    // The row of the screen a column is shown on; past the text, the last row.
    static QTextLine rowOf(const QTextLayout &layout, int column);
    // The column nearest x on a row. The end of a wrapped row is where the next row
    // begins; a caret sent to the row itself (onTheRow) stays on it.
    static int columnAt(const QTextLayout &layout, int rowNumber, qreal x, bool onTheRow);

private:
    // What ChatLines keeps of each line besides its text and place.
    enum Flag : quint8 { LaidOut = 1, ProgramLine = 2 };
    using Layouts = std::map<qint64, std::unique_ptr<QTextLayout>>;

    int layOut(QTextLayout &layout, int index) const;
    static int heightOf(const QTextLayout &layout);
    int guessHeight(qsizetype length) const;
    // The height of line `index` laid out, the layout kept in `shown`.
    int layOutToShow(int index, Layouts &shown);

    ChatLines m_lines;
    qint64 m_firstSerial = 0;
    int m_maximumLines = 0;
    QFont m_font;
    QFont m_programFont;
    int m_width = -1;
    // For the guesses: a row's height, and the width of an average character.
    int m_rowHeight = 1;
    qreal m_charWidth = 1;
    // The layouts of the lines last shown, and of those painted since.
    Layouts m_shown;
    Layouts m_painting;
};
