/*
 * Keeps the lines as running totals: each records only where it starts in the text and on screen,
 * and it ends where the next one starts, or at m_end and m_bottom if it is the last. Dropping the
 * first line therefore leaves the numbers of the others as they are.
 */
#include "app/ChatLines.h"

#include <algorithm>

void ChatLines::append(QStringView text, int height, quint8 flags)
{
    m_lines.push_back({ m_end, m_bottom, flags });
    m_chars.insert(m_chars.end(), text.utf16(), text.utf16() + text.size());
    m_end += quint64(text.size());
    m_bottom += quint32(height);
}

void ChatLines::setHeights(int first, const std::vector<int> &heights)
{
    const size_t end = size_t(first) + heights.size();
    const quint32 endTop = end < m_lines.size() ? m_lines[end].top : m_bottom;
    quint32 top = m_lines[size_t(first)].top;
    for (size_t i = 0; i < heights.size(); ++i) {
        m_lines[size_t(first) + i].top = top;
        top += quint32(heights[i]);
    }
    // Unsigned, so lines that came out shorter give a shift that wraps and still moves the rest
    // up. If the first of three lines of 20 becomes 40, top is 40 against an endTop of 20, and the
    // rest move by 20.
    const quint32 shift = top - endTop;
    if (shift == 0)
        return;
    for (size_t i = end; i < m_lines.size(); ++i)
        m_lines[i].top += shift;
    m_bottom += shift;
}

void ChatLines::dropFirst()
{
    const int count = length(0);
    m_chars.erase(m_chars.begin(), m_chars.begin() + count);
    m_first += quint64(count);
    m_lines.pop_front();
}

void ChatLines::clear()
{
    m_chars.clear();
    m_chars.shrink_to_fit();
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_first = m_end;
}

QString ChatLines::text(int index) const
{
    QString text;
    appendText(index, 0, length(index), text);
    return text;
}

void ChatLines::appendText(int index, int from, int to, QString &out) const
{
    const auto begin = m_chars.begin() + qsizetype(m_lines[size_t(index)].start - m_first);
    const qsizetype at = out.size();
    out.resize(at + (to - from));
    std::copy(begin + from, begin + to, reinterpret_cast<char16_t *>(out.data()) + at);
}

int ChatLines::lineAtOffset(int offset) const
{
    return lastAtMost(offset, [this](int index) { return offsetOf(index); });
}

int ChatLines::lineAtY(int y) const
{
    return lastAtMost(y, [this](int index) { return top(index); });
}
