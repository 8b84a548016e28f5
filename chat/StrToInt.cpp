#include "chat/StrToInt.h"

namespace chat {

namespace {

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::optional<qint32> strToInt(const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();

    while (p != end && *p == u' ')
        ++p;
    bool negative = false;
    if (p != end && (*p == u'-' || *p == u'+')) {
        negative = *p == u'-';
        ++p;
    }

    bool hex = false;
    if (p != end && (*p == u'$' || *p == u'x' || *p == u'X')) {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        hex = true;
        p += 2;
    }
    if (p == end)
        return std::nullopt;

    // The magnitude is checked digit by digit, so any length of digits is safe.
    quint64 magnitude = 0;
    if (hex) {
        for (; p != end; ++p) {
            const int digit = hexDigit(*p);
            if (digit < 0)
                return std::nullopt;
            magnitude = magnitude * 16 + quint64(digit);
            if (magnitude > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // Hexadecimal is a bit pattern: "-" negates it modulo 2^32.
        const quint32 pattern = negative ? 0u - quint32(magnitude) : quint32(magnitude);
        return qint32(pattern);
    }

    const quint64 limit = negative ? 2147483648u : 2147483647u;
    for (; p != end; ++p) {
        if (*p < u'0' || *p > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + quint64(*p - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return negative ? qint32(-qint64(magnitude)) : qint32(magnitude);
}

QString notAnInteger(const QString &text)
{
    return u'\'' + text + QStringLiteral("' is not a valid integer value");
}

Port portNumber(const QString &text)
{
    const std::optional<qint32> value = strToInt(text);
    if (!value)
        return { 0, notAnInteger(text) };
    // Port 0 would make the system choose one nobody is told of; and nothing but the
    // value itself is a port, not its low 16 bits.
    if (*value < 1 || *value > 65535)
        return { 0, u'\'' + text + QStringLiteral("' is not a valid port number") };
    return { quint16(*value), {} };
}

} // namespace chat
