#include "app/ChatLines.h"

#include <algorithm>

void ChatLines::append(QStringView text, int height)
{
    m_lines.push_back({ m_end, height });
    m_chars.insert(m_chars.end(), text.utf16(), text.utf16() + text.size());
    m_end += quint64(text.size());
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
    const auto begin = m_chars.begin() + qsizetype(m_lines[size_t(index)].start - m_first);
    QString text(length(index), Qt::Uninitialized);
    std::copy(begin, begin + text.size(), reinterpret_cast<char16_t *>(text.data()));
    return text;
}
