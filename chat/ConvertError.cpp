/*
 * Stores the quoted message as UTF-8, which message() decodes back from what().
 */
#include "chat/ConvertError.h"

namespace chat {

ConvertError::ConvertError(const QString &text)
    : std::runtime_error(
        (u'\'' + text + QStringLiteral("' is not a valid integer value")).toStdString())
{ }

} // namespace chat
