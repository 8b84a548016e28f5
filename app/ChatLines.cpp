/*
 * Keeps line starts and tops as running totals that dropping or clearing never resets. Dropping
 * the oldest line therefore leaves the other entries untouched, and a position comes from
 * subtracting the first kept line's total.
 */
#include "app/ChatLines.h"

#include <algorithm>

void ChatLines::append(QStringView text, int height)
{
    m_lines.push_back({ m_end, m_bottom });
    m_chars.insert(m_chars.end(), text.utf16(), text.utf16() + text.size());
    m_end += quint64(text.size());
    m_bottom += quint32(height);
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
    // The totals carry on, so the next line appended begins exactly at m_first.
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
    // A start of 120 with m_first at 100 is index 20 in m_chars.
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
