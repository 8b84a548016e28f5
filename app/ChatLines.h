#pragma once

#include <QString>
#include <QStringView>
#include <deque>

// The chat area's lines, packed: the characters of all lines in one run of small
// blocks that go as the oldest lines go, and per line only where it begins and how
// tall it is shown. A kept line costs little more than its UTF-16 text.
class ChatLines
{
public:
    int size() const { return int(m_lines.size()); }
    bool empty() const { return m_lines.empty(); }

    void append(QStringView text, int height);
    void dropFirst();
    void clear();

    QString text(int index) const;
    int length(int index) const { return int(endOf(index) - m_lines[size_t(index)].start); }
    int height(int index) const { return m_lines[size_t(index)].height; }
    void setHeight(int index, int height) { m_lines[size_t(index)].height = height; }

private:
    struct Line
    {
        // Characters appended before this line's first one, since the store was made.
        quint64 start;
        int height;
    };

    quint64 endOf(int index) const
    {
        return size_t(index) + 1 < m_lines.size() ? m_lines[size_t(index) + 1].start : m_end;
    }

    std::deque<char16_t> m_chars;
    std::deque<Line> m_lines;
    // Where m_chars begins and ends, counted as Line::start is.
    quint64 m_first = 0;
    quint64 m_end = 0;
};
