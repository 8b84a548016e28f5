/*
 * Moves a caret and a selection over the lines that a ChatLayout lays out. A key event is looked
 * up as a movement, move works out the target from the current layout, and select stores both ends
 * and reports what differed. Select also clears the horizontal aim of vertical movement, so move
 * writes it back afterwards. Both ends name their line by serial, so once old lines are dropped
 * they must pass through keepInLines before a line is looked up by them again.
 */
#include "app/ChatCaret.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>
#include <iterator>
#include <utility>

// The first binding that matches wins, so the table's order decides if a platform gives two of
// these actions the same keys.
std::optional<ChatCaret::KeyMove> ChatCaret::forKey(const QKeyEvent &event)
{
    struct KeyBinding
    {
        QKeySequence::StandardKey key;
        KeyMove move;
    };
    static constexpr KeyBinding Bindings[] = {
        { QKeySequence::MoveToPreviousChar, { Move::PreviousCharacter, false } },
        { QKeySequence::SelectPreviousChar, { Move::PreviousCharacter, true } },
        { QKeySequence::MoveToNextChar, { Move::NextCharacter, false } },
        { QKeySequence::SelectNextChar, { Move::NextCharacter, true } },
        { QKeySequence::MoveToPreviousWord, { Move::PreviousWord, false } },
        { QKeySequence::SelectPreviousWord, { Move::PreviousWord, true } },
        { QKeySequence::MoveToNextWord, { Move::NextWord, false } },
        { QKeySequence::SelectNextWord, { Move::NextWord, true } },
        { QKeySequence::MoveToPreviousLine, { Move::PreviousRow, false } },
        { QKeySequence::SelectPreviousLine, { Move::PreviousRow, true } },
        { QKeySequence::MoveToNextLine, { Move::NextRow, false } },
        { QKeySequence::SelectNextLine, { Move::NextRow, true } },
        { QKeySequence::MoveToPreviousPage, { Move::PreviousPage, false } },
        { QKeySequence::SelectPreviousPage, { Move::PreviousPage, true } },
        { QKeySequence::MoveToNextPage, { Move::NextPage, false } },
        { QKeySequence::SelectNextPage, { Move::NextPage, true } },
        { QKeySequence::MoveToStartOfLine, { Move::RowStart, false } },
        { QKeySequence::SelectStartOfLine, { Move::RowStart, true } },
        { QKeySequence::MoveToEndOfLine, { Move::RowEnd, false } },
        { QKeySequence::SelectEndOfLine, { Move::RowEnd, true } },
        { QKeySequence::MoveToStartOfDocument, { Move::Start, false } },
        { QKeySequence::SelectStartOfDocument, { Move::Start, true } },
        { QKeySequence::MoveToEndOfDocument, { Move::End, false } },
        { QKeySequence::SelectEndOfDocument, { Move::End, true } },
    };
    const auto *found = std::find_if(std::begin(Bindings), std::end(Bindings),
        [&event](const KeyBinding &binding) { return event.matches(binding.key); });
    if (found == std::end(Bindings))
        return std::nullopt;
    return found->move;
}

// Sets both ends and tells what differs from before; if nothing does, all flags are false and the
// aim of Up and Down is kept.
ChatCaret::Changed ChatCaret::select(ChatPlace anchor, ChatPlace cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return {};
    // Empty selections count as equal wherever they stand, and the ends are put in order: swapping
    // anchor 3 and caret 5 changes the caret but not the selection. The return type is spelled out
    // because std::minmax returns references to a and b, which end with the lambda.
    const auto selected = [](ChatPlace a, ChatPlace b) -> std::pair<ChatPlace, ChatPlace> {
        if (a == b)
            return {};
        return std::minmax(a, b);
    };
    Changed changed;
    changed.any = true;
    changed.selection = selected(anchor, cursor) != selected(m_anchor, m_cursor);
    changed.caret = cursor != m_cursor;
    m_anchor = anchor;
    m_cursor = cursor;
    m_goalX = -1;
    return changed;
}

ChatCaret::Changed ChatCaret::move(Move move, bool selecting, int page)
{
    if (m_layout.empty())
        return {};
    const bool vertical = move == Move::PreviousRow || move == Move::NextRow
        || move == Move::PreviousPage || move == Move::NextPage;
    qreal goal = -1;
    if (vertical) {
        // Up and Down in a row keep aiming where the first of them began.
        if (m_goalX < 0)
            m_layout.rowOf(m_cursor, &m_goalX);
        goal = m_goalX;
    }
    ChatPlace to;
    // Without Shift, Left and Right leave a selection at its edge.
    if (!selecting && hasSelection() && move == Move::PreviousCharacter)
        to = selectionStart();
    else if (!selecting && hasSelection() && move == Move::NextCharacter)
        to = selectionEnd();
    else
        to = moved(move, page);
    const Changed changed = select(selecting ? m_anchor : to, to);
    // Has to follow select, which resets the aim. Down from x 120 into a row 40 wide lands at that
    // row's end, yet the next Down aims at 120 again.
    m_goalX = goal;
    return changed;
}

// Works out the target and leaves the caret alone. The layout must have lines, which move has
// checked.
ChatPlace ChatCaret::moved(Move move, int page) const
{
    const int index = m_layout.indexOf(m_cursor);
    const int length = m_layout.length(index);
    const bool first = index == 0;
    const bool last = index + 1 == m_layout.lineCount();
    // One step inside the line, or `across` when the caret is already at the edge column: crossing
    // to the next line is a step of its own, for words too.
    const auto within = [&](auto step, int limit, ChatPlace across) {
        if (m_cursor.column == limit)
            return across;
        QTextLayout scratch;
        return ChatPlace { m_cursor.serial, step(m_layout.laidOut(index, scratch)) };
    };
    // The first line has no line before it to measure, hence the 0. This place and nextStart may
    // name no line at all, so at either end of the chat the caret's own place is passed instead.
    const ChatPlace previousEnd { m_cursor.serial - 1, first ? 0 : m_layout.length(index - 1) };
    const ChatPlace nextStart { m_cursor.serial + 1, 0 };
    const int column = m_cursor.column;

    switch (move) {
    case Move::PreviousCharacter:
    case Move::PreviousWord: {
        const auto mode
            = move == Move::PreviousWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        return within(
            [&](const QTextLayout &layout) { return layout.previousCursorPosition(column, mode); },
            0, first ? m_cursor : previousEnd);
    }
    case Move::NextCharacter:
    case Move::NextWord: {
        const auto mode
            = move == Move::NextWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        return within(
            [&](const QTextLayout &layout) { return layout.nextCursorPosition(column, mode); },
            length, last ? m_cursor : nextStart);
    }
    case Move::PreviousRow:
    case Move::NextRow: {
        // Row by row through the layouts, whatever the rows' heights.
        QTextLayout scratch;
        const QTextLayout &layout = m_layout.laidOut(index, scratch);
        const QTextLine row = ChatLayout::rowOf(layout, column);
        const qreal x = m_goalX >= 0 ? m_goalX : row.cursorToX(column);
        const int step = move == Move::NextRow ? 1 : -1;
        const int target = row.lineNumber() + step;
        if (target >= 0 && target < layout.lineCount())
            return { m_cursor.serial, ChatLayout::columnAt(layout, target, x, true) };
        // The neighbouring line is entered at its first row going down and at its last going up;
        // with no neighbour the caret stays.
        if (move == Move::NextRow ? last : first)
            return m_cursor;
        QTextLayout otherScratch;
        const QTextLayout &other = m_layout.laidOut(index + step, otherScratch);
        return { m_cursor.serial + step,
            ChatLayout::columnAt(other, step > 0 ? 0 : other.lineCount() - 1, x, true) };
    }
    case Move::PreviousPage:
    case Move::NextPage: {
        qreal x = 0;
        const QRect row = m_layout.rowOf(m_cursor, &x);
        if (m_goalX >= 0)
            x = m_goalX;
        // At least a row, so that a tiny page still moves. From a row at 500, a page of 300 aims
        // at y 200 or 800, held within the total height.
        const int height = std::max(row.height(), page);
        const int y = move == Move::PreviousPage
            ? std::max(0, row.top() - height)
            : std::min(m_layout.totalHeight() - 1, row.top() + height);
        return m_layout.placeAt(x, y, true);
    }
    case Move::RowStart:
    case Move::RowEnd: {
        QTextLayout scratch;
        const QTextLayout &layout = m_layout.laidOut(index, scratch);
        const QTextLine row = ChatLayout::rowOf(layout, column);
        if (move == Move::RowStart)
            return { m_cursor.serial, row.textStart() };
        // With "hello world" wrapped after the space, the first row runs from 0 to 6 and its end
        // becomes 5. The line's last row keeps its full end, even after a space.
        int end = row.textStart() + row.textLength();
        // A wrapped row's end is the next row's start; before its space, it is this one's.
        if (row.lineNumber() + 1 < layout.lineCount() && end > row.textStart()
            && layout.text().at(end - 1).isSpace())
            --end;
        return { m_cursor.serial, end };
    }
    case Move::Start:
        return m_layout.startPlace();
    case Move::End:
        return m_layout.endPlace();
    }
    return m_cursor;
}

// Widens both ways over letters, digits and underscores. In "ab, cd" columns 0 to 2 give "ab",
// while column 3 touches no word and takes the space, 3 to 4. At the end of a line with no word
// before it, the selection is empty.
ChatCaret::Changed ChatCaret::selectWordAt(ChatPlace place)
{
    if (m_layout.empty())
        return {};
    const QString text = m_layout.line(m_layout.indexOf(place));
    const auto inWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    int start = place.column;
    int end = place.column;
    while (start > 0 && inWord(text[start - 1]))
        --start;
    while (end < text.size() && inWord(text[end]))
        ++end;
    if (start == end && end < text.size())
        ++end;
    return select({ place.serial, start }, { place.serial, end });
}

// The line break is left out, so an empty line gives an empty selection.
ChatCaret::Changed ChatCaret::selectLineAt(ChatPlace place)
{
    if (m_layout.empty())
        return {};
    return select({ place.serial, 0 }, { place.serial, m_layout.length(m_layout.indexOf(place)) });
}

// Each end is moved on its own: a selection that began in dropped lines now begins at the first
// line kept, and one dropped whole collapses there.
void ChatCaret::keepInLines()
{
    m_anchor = m_layout.kept(m_anchor);
    m_cursor = m_layout.kept(m_cursor);
}
