/*
 * Keeps the host's table of users through a nickname round: the client entries are freed, the
 * connected ones marked as unnamed, and answers stored as they arrive. The list is then collected
 * from whatever the table holds, named or not.
 */
#include "server/UserTable.h"

namespace server {

void freeClients(UserTable &table)
{
    for (int p = 1; p < UserTableSize; ++p)
        table[p] = TUserList { TUserList::Free, 0, UnknownName, TUserList::ClientImage };
}

void addClients(UserTable &table, qsizetype count)
{
    // With 300 connections only the first 255 get entries.
    const qsizetype withEntry = std::min<qsizetype>(count, UserTableSize - 1);
    for (qsizetype q = 0; q < withEntry; ++q)
        table[q + 1] = TUserList { TUserList::Client, 0, UnknownName, TUserList::ClientImage };
}

bool storeNickname(UserTable &table, qsizetype position, const QByteArray &name)
{
    // Position 254 fills the last entry, 255; position 255 is refused.
    if (position < 0 || position >= UserTableSize - 1)
        return false;
    TUserList &user = table[position + 1];
    user.Name = name.left(MaxStoredNameBytes);
    user.HasName = 1;
    return true;
}

UserList collectUserList(const UserTable &table)
{
    UserList list;
    for (const TUserList &user : table) {
        if (user.Status == TUserList::Free)
            continue;
        list.shown.append({ user.Name, user.Image });
        if (!user.HasName)
            list.complete = false;
        chat::appendUserName(list.text, user.Name);
    }
    return list;
}

} // namespace server
