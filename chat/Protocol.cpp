/*
 * Builds and takes apart the texts of the wire protocol as bytes, keeping no state between calls.
 * A received burst goes through workingCopy first and then parseText, which splits off the kind.
 * scanUserList takes the whole text instead, with the kind character still in front.
 */
#include "chat/Protocol.h"

#include "chat/Cp1251.h"
#include "chat/StrToInt.h"

namespace chat {

QByteArray chatLine(const QByteArray &timeOfDay, const QByteArray &nickname, const QByteArray &text)
{
    QByteArray line;
    line.reserve(1 + timeOfDay.size() + 3 + nickname.size() + 3 + text.size());
    line.append('[').append(timeOfDay).append("]  ").append(nickname).append(":  ").append(text);
    return line;
}

void appendUserName(QByteArray &list, const QByteArray &name)
{
    list.append(name).append(NameSeparator);
}

QList<UserListItem> scanUserList(const QByteArray &text)
{
    QList<UserListItem> items;
    qsizetype start = 1; // index 0 is the kind character
    for (qsizetype end = text.indexOf(NameSeparator, start); end >= 0;
         end = text.indexOf(NameSeparator, start)) {
        // The list is empty only before the first name, so "2", A, 0x98, B, 0x98 gives A image 1
        // and B image 0.
        items.append(UserListItem { text.sliced(start, end - start), items.isEmpty() ? 1 : 0 });
        start = end + 1;
    }
    return items;
}

QByteArray workingCopy(const QByteArray &received)
{
    const qsizetype zero = received.indexOf('\0');
    return zero < 0 ? received : received.first(zero);
}

std::optional<Message> parseText(const QByteArray &text)
{
    if (text.isEmpty() || !canBeginText(text[0]))
        return std::nullopt;
    return Message { text[0] - '0', text.sliced(1) };
}

// An empty text has no first byte to take, so the message then quotes nothing.
QString kindError(const QByteArray &text)
{
    // The kind is read as a number: the message a user sees for a bad number.
    return notAnInteger(fromWire(text.first(qMin<qsizetype>(1, text.size()))));
}

} // namespace chat
