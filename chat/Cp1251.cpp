#include "chat/Cp1251.h"

#include <QStringDecoder>
#include <array>

namespace chat {

namespace {

// Qt's decoder gives the code page; the encoding side is its reverse. ICU's own
// encoder would not do: it writes 0x1A for a missing character and silently skips
// ones Unicode calls ignorable (U+200B, U+FEFF, ...), where the program sends "?".
struct CodePage
{
    std::array<char16_t, 256> toUnicode {};
    std::array<quint8, 0x10000> fromUnicode {}; // 0: not in the code page (but U+0000)

    CodePage()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString decoded = QStringDecoder("windows-1251").decode(all);
        for (int b = 0; b < 256 && b < decoded.size(); ++b) {
            toUnicode[b] = decoded.at(b).unicode();
            if (toUnicode[b] != 0xFFFD)
                fromUnicode[toUnicode[b]] = quint8(b);
        }
        // 0x98 is the user list's name separator, and no Windows-1251 text uses it: a
        // typed U+0098 goes out as "?", so that it cannot split a name.
        fromUnicode[0x0098] = 0;
    }
};

const CodePage &codePage()
{
    static const CodePage page;
    return page;
}

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

QByteArray toWire(const QString &text)
{
    const CodePage &page = codePage();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = in + text.size();
    while (in != end) {
        const char16_t c = *in++;
        if (c == 0) {
            *out++ = 0;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // One "?" for a character outside the BMP (none is in the code page).
            if (isHighSurrogate(c) && in != end && isLowSurrogate(*in))
                ++in;
            *out++ = '?';
        } else {
            const quint8 b = page.fromUnicode[c];
            *out++ = b ? char(b) : '?';
        }
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

QString fromWire(const QByteArray &bytes)
{
    const CodePage &page = codePage();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char b : bytes)
        *out++ = page.toUnicode[quint8(b)];
    return text;
}

} // namespace chat
