#include "chat/Receive.h"

#include "chat/ConvertError.h"
#include "chat/Cp1251.h"
#include "chat/StrToInt.h"

namespace chat {

QByteArray workingCopy(const QByteArray &received)
{
    const qsizetype zero = received.indexOf('\0');
    return zero < 0 ? received : received.first(zero);
}

Message parseText(const QByteArray &text)
{
    if (text.isEmpty() || text[0] < '0' || text[0] > '9') {
        // strToInt refuses it with the very message a user sees for a bad number.
        const QString first = fromWire(text.first(qMin<qsizetype>(1, text.size())));
        strToInt(first);
        throw ConvertError(first);
    }
    return Message { text[0] - '0', text.sliced(1) };
}

} // namespace chat
