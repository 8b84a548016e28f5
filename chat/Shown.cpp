/*
 * Decodes wire bytes for display with line breaks and length unchanged, and converts user items
 * one to one, in order.
 */
#include "chat/Shown.h"

#include "chat/Cp1251.h"

namespace chat {

QString shownText(const QByteArray &wire)
{
    return fromWire(wire);
}

QList<UserEntry> shownUsers(const QList<UserListItem> &items)
{
    QList<UserEntry> users;
    users.reserve(items.size());
    for (const UserListItem &item : items)
        users.append(UserEntry { shownText(item.name), item.image });
    return users;
}

} // namespace chat
