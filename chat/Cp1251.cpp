#include "chat/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstring>

namespace chat {

namespace {

// Converters keep ICU state, so each thread gets its own pair.
QStringEncoder &encoder()
{
    thread_local QStringEncoder e("windows-1251", QStringConverter::Flag::Stateless);
    return e;
}

QStringDecoder &decoder()
{
    thread_local QStringDecoder d("windows-1251", QStringConverter::Flag::Stateless);
    return d;
}

bool isHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// ICU drops a high surrogate at the very end instead of substituting it; a lone
// surrogate is never in the code page anyway.
QString withoutLoneSurrogates(const QString &text)
{
    QString copy = text;
    char16_t *p = reinterpret_cast<char16_t *>(copy.data());
    const qsizetype n = copy.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (isHigh(p[i]) && i + 1 < n && isLow(p[i + 1]))
            ++i;
        else if (isHigh(p[i]) || isLow(p[i]))
            p[i] = u'?';
    }
    return copy;
}

// ICU substitutes 0x1A for a missing character; the program sends "?", yet a real
// U+001A must stay. The code page is single-byte, so byte i belongs to code point i.
void markMissing(QByteArray &bytes, const QString &source)
{
    char *b = static_cast<char *>(std::memchr(bytes.data(), 0x1A, bytes.size()));
    if (!b)
        return;
    char *const stop = bytes.data() + bytes.size();
    const char16_t *src = reinterpret_cast<const char16_t *>(source.constData());
    const char16_t *const srcEnd = src + source.size();

    if (bytes.size() == source.size()) {
        // No surrogate pairs: bytes and code units line up, so only the hits matter.
        const char *const begin = bytes.constData();
        while (b) {
            if (src[b - begin] != 0x1A)
                *b = '?';
            ++b;
            b = static_cast<char *>(std::memchr(b, 0x1A, stop - b));
        }
        return;
    }

    for (b = bytes.data(); b != stop && src != srcEnd; ++b) {
        const bool pair = isHigh(*src) && src + 1 != srcEnd && isLow(src[1]);
        if (*b == 0x1A && (pair || *src != 0x1A))
            *b = '?';
        src += pair ? 2 : 1;
    }
}

qsizetype codePoints(const QString &text)
{
    const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = s + text.size();
    qsizetype n = 0;
    for (; s != end; ++n)
        s += (isHigh(*s) && s + 1 != end && isLow(s[1])) ? 2 : 1;
    return n;
}

} // namespace

QByteArray toWire(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray bytes = encoder().encode(text);
    if (bytes.size() != text.size() && bytes.size() != codePoints(text)) {
        const QString fixed = withoutLoneSurrogates(text);
        bytes = encoder().encode(fixed);
        markMissing(bytes, fixed);
        return bytes;
    }
    markMissing(bytes, text);
    return bytes;
}

QString fromWire(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    return decoder().decode(bytes);
}

} // namespace chat
