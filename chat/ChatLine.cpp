/*
 * Builds one chat line from wire bytes, reserving its exact length first so that the appends need
 * no second allocation.
 */
#include "chat/ChatLine.h"

namespace chat {

QByteArray chatLine(const QByteArray &timeOfDay, const QByteArray &nickname, const QByteArray &text)
{
    QByteArray line;
    line.reserve(1 + timeOfDay.size() + 3 + nickname.size() + 3 + text.size());
    line.append('[').append(timeOfDay).append("]  ").append(nickname).append(":  ").append(text);
    return line;
}

} // namespace chat
