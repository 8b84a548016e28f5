// The Windows-1251 conversion both ways: one byte per character and back, every byte
// that decodes comes back unchanged, and a character the code page lacks becomes "?".
#include "FuzzSupport.h"
#include "chat/Cp1251.h"

#include <QString>

namespace {

bool isSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void bytesToTextAndBack(const QByteArray &bytes)
{
    const QString text = chat::fromWire(bytes);
    fuzz::require(text.size() == bytes.size(), "decoding is not one character per byte", bytes);
    const QByteArray back = chat::toWire(text);
    fuzz::require(back.size() == bytes.size(), "encoding a decoded text changed its length", bytes);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The name separator is no character of a text: it reads back and goes out as "?".
        const bool unassigned
            = text.at(i) == QChar::ReplacementCharacter || bytes.at(i) == char(0x98);
        fuzz::require(unassigned ? back.at(i) == '?' : back.at(i) == bytes.at(i),
            "a byte did not survive decoding and encoding", bytes);
    }
}

void textToBytes(const QByteArray &raw)
{
    // The input as UTF-16 code units, so lone surrogates and every plane occur.
    const QString text(reinterpret_cast<const QChar *>(raw.constData()), raw.size() / 2);
    const QByteArray bytes = chat::toWire(text);

    qsizetype b = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++b) {
        fuzz::require(b < bytes.size(), "fewer bytes than characters", raw);
        const char16_t c = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode());
        const char byte = bytes.at(b);
        if (pair) {
            ++i;
            fuzz::require(byte == '?', "a character beyond the BMP was not sent as ?", raw);
        } else if (isSurrogate(c)) {
            fuzz::require(byte == '?', "a lone surrogate was not sent as ?", raw);
        } else if (c < 0x80) {
            fuzz::require(byte == char(c), "an ASCII character changed", raw);
        } else if (byte != '?') {
            fuzz::require(chat::fromWire(QByteArray(1, byte)) == QString(QChar(c)),
                "a character was sent as another one", raw);
        }
    }
    fuzz::require(b == bytes.size(), "more bytes than characters", raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    bytesToTextAndBack(input);
    textToBytes(input);
    return 0;
}
