#pragma once

#include "chat/Protocol.h"
#include "server/TUserList.h"

#include <QList>

namespace server {

// Frees every client entry (1 to 255): unnamed, the placeholder name. Entry 0 stays.
void freeClients(UserTable &table);

// The first `count` client entries become unnamed clients.
void addClients(UserTable &table, qsizetype count);

// Stores a nickname answer in the entry of the connection at `position`; connections
// past the table have no entry; a name is kept to MaxStoredNameBytes. Returns whether
// an entry took it.
bool storeNickname(UserTable &table, qsizetype position, const QByteArray &name);

struct UserList
{
    QList<chat::UserListItem> shown; // every used entry, in table order
    QByteArray text; // each shown name followed by NameSeparator
    bool complete = true; // every shown user's nickname is known
};

UserList collectUserList(const UserTable &table);

} // namespace server
