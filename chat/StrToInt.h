#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace chat {

// Reads a typed number: optional leading blanks (spaces), an optional "-" or "+", then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". Decimal
// values must fit the signed 32-bit range; hexadecimal ones may use all 32 bits and are
// read as a signed 32-bit pattern ("$FFFFFFFF" is -1). Anything else, a trailing blank
// included, is no number: the caller reports notAnInteger(text).
std::optional<qint32> strToInt(const QString &text);

// "'<text>' is not a valid integer value": what the user sees for a text that is no number.
QString notAnInteger(const QString &text);

// A typed port: a number by the rule above, from 1 to 65535. Otherwise the error the
// user sees, notAnInteger() or "'<text>' is not a valid port number".
struct Port
{
    quint16 number = 0;
    QString error; // empty for a port
};
Port portNumber(const QString &text);

} // namespace chat
