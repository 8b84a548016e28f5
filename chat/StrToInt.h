#pragma once

#include <QString>
#include <QtGlobal>

namespace chat {

// Reads a typed number the way users of the original program know it:
// optional leading blanks (spaces), an optional "-" or "+", then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Decimal values must fit the
// signed 32-bit range; hexadecimal ones may use all 32 bits and are read as a signed
// 32-bit pattern ("$FFFFFFFF" is -1). Anything else, a trailing blank included, throws
// ConvertError("'<text>' is not a valid integer value").
qint32 strToInt(const QString &text);

} // namespace chat
