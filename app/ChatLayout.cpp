/*
 * Lays out chat lines lazily and translates between pixels, character offsets and places. Lines
 * start with a guessed height; layOutDown and layOutEnd measure those about to show and put real
 * heights in place of the guesses. Finished layouts are kept by line serial, which stays the same
 * while older lines are dropped, and questions about other lines build a temporary layout.
 * Painting takes layouts through toPaint, and finished then makes the painted ones the kept set.
 * The font, width and measures all this rests on are set by layOutAll.
 */
#include "app/ChatLayout.h"

#include <QFontMetricsF>
#include <QTextOption>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

// For a new font or width: kept layouts no longer fit, so they go, and all heights become guesses
// again.
void ChatLayout::layOutAll(const QFont &font, int width)
{
    m_font = font;
    m_programFont = font;
    m_programFont.setItalic(true);
    m_width = width;
    m_shown.clear();
    // A row of the font's own characters, as every short line is.
    QTextLayout row;
    row.setText(QStringLiteral("0"));
    row.setFont(m_font);
    row.beginLayout();
    QTextLine line = row.createLine();
    line.setLineWidth(m_width);
    row.endLayout();
    m_rowHeight = std::max(1, qCeil(line.height()));
    m_charWidth = std::max<qreal>(1, QFontMetricsF(m_font).averageCharWidth());
    // With the flag left on, layOutToShow would take the guess below for a measured height.
    for (int index = 0; index < lineCount(); ++index)
        m_lines.setFlags(index, m_lines.flags(index) & ~LaidOut);
    m_lines.setHeights([this](int index) { return guessHeight(m_lines.length(index)); });
}

// 0 or less means no limit. Lines over a new limit stay until dropOldest is called.
void ChatLayout::setMaximumLineCount(int count)
{
    m_maximumLines = std::max(0, count);
}

// Lines of a batch that would be dropped at once are not added: of 5 lines with a limit of 3, the
// first 2 are skipped and use up no serial. Older lines may still exceed the limit until
// dropOldest.
void ChatLayout::append(const QStringList &lines, Source source)
{
    const qsizetype skip = m_maximumLines > 0 ? lines.size() - m_maximumLines : 0;
    const quint8 flags = source == Source::Program ? ProgramLine : 0;
    for (qsizetype i = std::max<qsizetype>(0, skip); i < lines.size(); ++i)
        m_lines.append(lines.at(i), guessHeight(lines.at(i).size()), flags);
}

// For example, 120 characters of width 8 in a width of 400 fill 2.4 rows, so 3 are guessed. An
// empty line, or no width yet, counts as one row.
int ChatLayout::guessHeight(qsizetype length) const
{
    // As many rows as its characters fill at an average width; wrapping at words makes
    // a long line a row or so more.
    const qreal rows = m_width > 0 ? std::ceil(qreal(length) * m_charWidth / m_width) : 1;
    return m_rowHeight * std::max(1, int(rows));
}

ChatLayout::Source ChatLayout::source(int index) const
{
    return m_lines.flags(index) & ProgramLine ? Source::Program : Source::Chat;
}

bool ChatLayout::isLaidOut(int index) const
{
    return m_lines.flags(index) & LaidOut;
}

// Returns the line's real height and carries a kept layout over to `shown`. A line measured before
// whose layout is gone is not laid out again here, since its stored height is already right. The
// flag is set at once, so the caller must store the returned height.
int ChatLayout::layOutToShow(int index, Layouts &shown)
{
    const qint64 serial = serialOf(index);
    const bool laidOut = isLaidOut(index);
    m_lines.setFlags(index, m_lines.flags(index) | LaidOut);
    if (auto kept = m_shown.extract(serial)) {
        // A layout made by toPaint can be kept for a line whose height is still a guess, so it is
        // measured here.
        const int height = laidOut ? m_lines.height(index) : heightOf(*kept.mapped());
        shown.insert(std::move(kept));
        return height;
    }
    if (laidOut)
        return m_lines.height(index);
    auto layout = std::make_unique<QTextLayout>();
    const int height = layOut(*layout, index);
    shown.insert_or_assign(serial, std::move(layout));
    return height;
}

// Returns the first line whose height changed, or -1. The walk adds up measured heights, so lines
// shorter than guessed bring more lines into the range.
int ChatLayout::layOutDown(int fromY, int toY)
{
    if (empty())
        return -1;
    Layouts shown;
    std::vector<int> heights;
    int changed = -1;
    const int first = m_lines.lineAtY(std::max(0, fromY));
    int y = m_lines.top(first);
    for (int index = first; index < lineCount() && y < toY; ++index) {
        const int height = layOutToShow(index, shown);
        if (changed < 0 && height != m_lines.height(index))
            changed = index;
        heights.push_back(height);
        y += height;
    }
    if (changed >= 0)
        m_lines.setHeights(first, heights);
    // Layouts not carried over are freed here.
    m_shown = std::move(shown);
    return changed;
}

int ChatLayout::layOutEnd(int height)
{
    Layouts shown;
    std::vector<int> heights;
    int changed = -1;
    int covered = 0;
    int index = lineCount() - 1;
    for (; index >= 0 && covered < height; --index) {
        const int laidOut = layOutToShow(index, shown);
        // Going upwards, the last one noted is the topmost line that changed.
        if (laidOut != m_lines.height(index))
            changed = index;
        heights.push_back(laidOut);
        covered += laidOut;
    }
    if (changed >= 0) {
        std::reverse(heights.begin(), heights.end());
        m_lines.setHeights(index + 1, heights);
    }
    m_shown = std::move(shown);
    return changed;
}

// Returns the height removed, in pixels; the texts are appended to droppedText if it is given.
int ChatLayout::dropOldest(QString *droppedText)
{
    int dropped = 0;
    while (m_maximumLines > 0 && lineCount() > m_maximumLines) {
        if (droppedText)
            *droppedText += m_lines.text(0) + u'\n';
        dropped += m_lines.height(0);
        m_lines.dropFirst();
        // Keeps the serials of the remaining lines: with a first serial of 100, index 5 is 105,
        // and after one drop it is index 4 from 101.
        ++m_firstSerial;
    }
    return dropped;
}

// Serials go on rather than restart, so a place from before never names a new line. The count has
// to be read before the lines go.
void ChatLayout::clear()
{
    m_firstSerial += lineCount();
    m_lines.clear();
    m_shown.clear();
}

// Offsets count one '\n' between lines. With "ab" and "cd", 1 to 4 gives "b", the break and "c"; a
// start of 2 is the break itself.
QString ChatLayout::text(int start, int end) const
{
    start = std::max(0, start);
    end = std::min(end, characterCount());
    QString text;
    if (start >= end)
        return text;
    text.reserve(end - start);
    for (int index = m_lines.lineAtOffset(start); index < lineCount(); ++index) {
        const int offset = m_lines.offsetOf(index);
        if (offset >= end)
            break;
        const int length = m_lines.length(index);
        const int from = std::max(0, start - offset);
        const int to = std::min(length, end - offset);
        if (from < to)
            m_lines.appendText(index, from, to, text);
        // The '\n' that ends this line, if asked for.
        if (offset + length >= start && offset + length < end)
            text += u'\n';
    }
    return text;
}

ChatPlace ChatLayout::endPlace() const
{
    if (empty())
        return startPlace();
    return { serialOf(lineCount() - 1), m_lines.length(lineCount() - 1) };
}

// An offset on a line's '\n' gives the end of that line; negative ones give the start.
ChatPlace ChatLayout::placeOf(int offset) const
{
    if (empty())
        return startPlace();
    const int index = m_lines.lineAtOffset(std::max(0, offset));
    return { serialOf(index), std::clamp(offset - m_lines.offsetOf(index), 0, length(index)) };
}

// A place whose line may have been dropped has to go through kept first.
int ChatLayout::offsetOf(ChatPlace place) const
{
    const int index = indexOf(place);
    if (index >= lineCount())
        return characterCount();
    return m_lines.offsetOf(index) + place.column;
}

ChatPlace ChatLayout::kept(ChatPlace place) const
{
    return place.serial < m_firstSerial ? startPlace() : place;
}

int ChatLayout::layOut(QTextLayout &layout, int index) const
{
    layout.setText(m_lines.text(index));
    layout.setFont(source(index) == Source::Program ? m_programFont : m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal width = m_width;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout.endLayout();
    return heightOf(layout);
}

// Rounds once, at the bottom of the last row: two rows of 15.3 make 31, not 32.
int ChatLayout::heightOf(const QTextLayout &layout)
{
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return std::max(1, last.isValid() ? qCeil(last.y() + last.height()) : 0);
}

// The result may be `scratch` itself, so scratch must live as long as the result is used.
const QTextLayout &ChatLayout::laidOut(int index, QTextLayout &scratch) const
{
    const auto kept = m_shown.find(serialOf(index));
    if (kept != m_shown.end())
        return *kept->second;
    layOut(scratch, index);
    return scratch;
}

// Moves the layout out of the kept set, or builds one. The reference lasts until the same line is
// asked for again or a later finished replaces the set.
const QTextLayout &ChatLayout::toPaint(int index)
{
    const qint64 serial = serialOf(index);
    auto kept = m_shown.extract(serial);
    std::unique_ptr<QTextLayout> layout
        = kept ? std::move(kept.mapped()) : std::make_unique<QTextLayout>();
    if (!kept)
        layOut(*layout, index);
    return *m_painting.insert_or_assign(serial, std::move(layout)).first->second;
}

void ChatLayout::finished()
{
    m_shown = std::move(m_painting);
    // A moved-from map has no promised content, so it is emptied for the next painting.
    m_painting.clear();
}

ChatPlace ChatLayout::placeAt(qreal x, int y, bool onTheRow) const
{
    if (empty())
        return startPlace();
    const int index = m_lines.lineAtY(y);
    const qint64 serial = serialOf(index);
    const int lineTop = m_lines.top(index);
    if (y >= lineTop + m_lines.height(index))
        return { serial, m_lines.length(index) };
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    for (int r = 0; r < layout.lineCount(); ++r) {
        const QTextLine row = layout.lineAt(r);
        // A guessed height can exceed the rows' real one; the last row takes what is left below
        // it.
        if (y - lineTop < row.y() + row.height() || r == layout.lineCount() - 1)
            return { serial, columnAt(layout, r, x, onTheRow) };
    }
    return { serial, 0 };
}

// Writes the caret's x through `x`, which must not be null; the rectangle spans the full width.
QRect ChatLayout::rowOf(ChatPlace place, qreal *x) const
{
    const int index = indexOf(place);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = rowOf(layout, place.column);
    *x = row.cursorToX(place.column);
    return QRect(0, m_lines.top(index) + qFloor(row.y()), m_width, qCeil(row.height()));
}

QRect ChatLayout::characterRect(int offset) const
{
    if (empty())
        return {};
    const ChatPlace place = placeOf(offset);
    const int index = indexOf(place);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = layout.lineForTextPosition(place.column);
    if (!row.isValid())
        return {};
    const qreal x = row.cursorToX(place.column);
    // In right-to-left text the next position lies to the left, hence the min and abs below. The
    // end of a line gets a width of one pixel.
    const qreal next
        = place.column < layout.text().size() ? row.cursorToX(place.column + 1) : x + 1;
    return QRect(qFloor(std::min(x, next)), m_lines.top(index) + qFloor(row.y()),
        std::max(1, qCeil(std::abs(next - x))), qCeil(row.height()));
}

// Start and end offsets of the screen row; a wrapped row's trailing space is included, the line's
// '\n' is not.
std::pair<int, int> ChatLayout::rowAt(int offset) const
{
    if (empty())
        return { 0, 0 };
    const ChatPlace place = placeOf(offset);
    const int index = indexOf(place);
    QTextLayout scratch;
    const QTextLayout &layout = laidOut(index, scratch);
    const QTextLine row = rowOf(layout, place.column);
    const int start = m_lines.offsetOf(index);
    return { start + row.textStart(), start + row.textStart() + row.textLength() };
}

QTextLine ChatLayout::rowOf(const QTextLayout &layout, int column)
{
    const QTextLine row = layout.lineForTextPosition(column);
    return row.isValid() ? row : layout.lineAt(layout.lineCount() - 1);
}

// Right of a wrapped row's text, xToCursor gives the row's end, which belongs to the next row.
// With onTheRow the column steps back by a whole cursor position, so a character made of several
// code units is not split.
int ChatLayout::columnAt(const QTextLayout &layout, int rowNumber, qreal x, bool onTheRow)
{
    const QTextLine row = layout.lineAt(rowNumber);
    const int column = row.xToCursor(x);
    const int end = row.textStart() + row.textLength();
    if (onTheRow && rowNumber + 1 < layout.lineCount() && column >= end)
        return layout.previousCursorPosition(end);
    return column;
}
