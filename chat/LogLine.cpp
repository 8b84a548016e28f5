/*
 * Adds only the opening bracket, since the event texts bring the closing one.
 */
#include "chat/LogLine.h"

namespace chat {

QString logLine(const QString &timeOfDay, const QString &eventText)
{
    return u'[' + timeOfDay + eventText;
}

} // namespace chat
