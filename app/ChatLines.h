#pragma once

#include <QString>
#include <QStringView>
#include <deque>
#include <vector>

// The chat area's lines, packed: the characters of all lines in one run of small
// blocks that go as the oldest lines go, and per line only where it begins, in the
// text and on screen. A kept line costs little more than its UTF-16 text, and finding
// a line by offset or height is a binary search. Each line has a few bits of its
// owner's besides (flags).
class ChatLines
{
public:
    int size() const { return int(m_lines.size()); }
    bool empty() const { return m_lines.empty(); }

    void append(QStringView text, int height, quint8 flags = 0);
    void dropFirst();
    void clear();

    QString text(int index) const;
    // Part of a line's text, added to out.
    void appendText(int index, int from, int to, QString &out) const;
    int length(int index) const { return int(endOf(index) - m_lines[size_t(index)].start); }

    // Offsets count in the lines joined by '\n'.
    int characterCount() const
    {
        return empty() ? 0 : int(m_end - m_lines.front().start) + size() - 1;
    }
    int offsetOf(int index) const
    {
        return int(m_lines[size_t(index)].start - m_lines.front().start) + index;
    }
    // The line an offset is in; an offset at a '\n' is in the line it ends.
    int lineAtOffset(int offset) const;

    // Heights count from the first line's top.
    int height(int index) const { return int(bottomOf(index) - m_lines[size_t(index)].top); }
    int top(int index) const { return int(m_lines[size_t(index)].top - m_lines.front().top); }
    int totalHeight() const { return empty() ? 0 : int(m_bottom - m_lines.front().top); }
    // The line that holds a height; the last one below them all.
    int lineAtY(int y) const;

    quint8 flags(int index) const { return m_lines[size_t(index)].flags; }
    void setFlags(int index, quint8 flags) { m_lines[size_t(index)].flags = flags; }

    // Lays every line out again: heightOf(index) gives its new height.
    template<typename HeightOf> void setHeights(HeightOf heightOf)
    {
        quint32 top = empty() ? m_bottom : m_lines.front().top;
        for (int index = 0; index < size(); ++index) {
            const int height = heightOf(index);
            m_lines[size_t(index)].top = top;
            top += quint32(height);
        }
        m_bottom = top;
    }
    // The lines from `first` on take the given heights, one each; those after them move
    // by what that changed.
    void setHeights(int first, const std::vector<int> &heights);

private:
    // The last line whose key is at most value (the first if none is), by halves.
    template<typename Key> int lastAtMost(int value, Key key) const
    {
        int low = 1;
        int high = size();
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (key(middle) <= value)
                low = middle + 1;
            else
                high = middle;
        }
        return low - 1;
    }

    struct Line
    {
        // Characters appended before this line's first one, since the store was made.
        quint64 start;
        // Pixels of the lines before it, since the store was made; wraps around, and
        // differences stay right as long as the kept lines are less than 4 G pixels tall.
        quint32 top;
        // In what the two above leave of the line's 16 bytes.
        quint8 flags;
    };

    quint64 endOf(int index) const
    {
        return size_t(index) + 1 < m_lines.size() ? m_lines[size_t(index) + 1].start : m_end;
    }
    quint32 bottomOf(int index) const
    {
        return size_t(index) + 1 < m_lines.size() ? m_lines[size_t(index) + 1].top : m_bottom;
    }

    std::deque<char16_t> m_chars;
    std::deque<Line> m_lines;
    // Where m_chars begins and ends, counted as Line::start is.
    quint64 m_first = 0;
    quint64 m_end = 0;
    // Where the last line ends, counted as Line::top is.
    quint32 m_bottom = 0;
};
