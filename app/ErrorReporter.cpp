/*
 * Closes a message with a full stop, testing for emptiness first because back() needs a character.
 */
#include "app/ErrorReporter.h"

QString ErrorReporter::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
