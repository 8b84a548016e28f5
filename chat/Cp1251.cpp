#include "chat/Cp1251.h"

#include <array>

namespace chat {

namespace {

// The upper half of the code page (the lower is ASCII), as Qt's decoder reads it; a
// test holds the two together. A table of its own, because Qt's decoder loads ICU and
// its data (a megabyte of memory) for these 128 characters. 0x98 is unassigned and
// read as U+0098, the C1 control of the same number.
constexpr std::array<char16_t, 128> UpperHalf {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    // 0xC0 to 0xFF: А to я, in order
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// The Unicode blocks of 256 that the upper half's characters come from: Latin-1,
// Cyrillic, punctuation, letterlike symbols; -1 for any other.
constexpr int blockOf(char16_t c)
{
    switch (c >> 8) {
    case 0x00:
        return 0;
    case 0x04:
        return 1;
    case 0x20:
        return 2;
    case 0x21:
        return 3;
    default:
        return -1;
    }
}

constexpr bool allInBlocks()
{
    for (const char16_t c : UpperHalf)
        if (blockOf(c) < 0)
            return false;
    return true;
}
static_assert(allInBlocks());

// The encoding side is the table's reverse, kept as four blocks of 256 rather than
// one entry for every UTF-16 unit. ICU's own encoder would not do: it writes 0x1A for
// a missing character and silently skips ones Unicode calls ignorable (U+200B,
// U+FEFF, ...), where the program sends "?".
constexpr char16_t toUnicode(quint8 b)
{
    return b < 0x80 ? char16_t(b) : UpperHalf[b - 0x80];
}

struct CodePage
{
    std::array<std::array<quint8, 256>, 4> fromBlocks {}; // 0: not in the code page (but U+0000)

    CodePage()
    {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = toUnicode(quint8(b));
            fromBlocks[blockOf(c)][c & 0xFF] = quint8(b);
        }
        // 0x98 is the user list's name separator, and no Windows-1251 text uses it: a
        // typed U+0098 goes out as "?", so that it cannot split a name.
        fromBlocks[0][0x98] = 0;
    }

    quint8 fromUnicode(char16_t c) const
    {
        const int block = blockOf(c);
        return block < 0 ? 0 : fromBlocks[block][c & 0xFF];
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
            const quint8 b = page.fromUnicode(c);
            *out++ = b ? char(b) : '?';
        }
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

QString fromWire(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char b : bytes)
        *out++ = toUnicode(quint8(b));
    return text;
}

} // namespace chat
