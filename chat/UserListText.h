#pragma once

#include <QByteArray>
#include <QList>

namespace chat {

struct UserListItem
{
    QByteArray name;
    int image = 0; // 1 for the host (the first name), 0 for a client

    bool operator==(const UserListItem &) const = default;
};

// Appends one name and its NameSeparator, as the host assembles the list.
void appendUserName(QByteArray &list, const QByteArray &name);

// Scans a received text of kind mkUserList, kind character included: every name that a
// NameSeparator ends becomes an item; the first with the host's image. Bytes after the
// last separator are not listed.
QList<UserListItem> scanUserList(const QByteArray &text);

} // namespace chat
