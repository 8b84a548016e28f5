#pragma once

#include "chat/UserListText.h"
#include "server/TUserList.h"

#include <QList>
#include <functional>

namespace net {
class SocketError;
class TcpServer;
} // namespace net

namespace server {

// Where a failed send on one connection is reported; the others go on.
using ErrorSink = std::function<void(const net::SocketError &)>;

// Forgets every client and asks each connection that has an entry for its nickname.
void rebuildUserTable(UserTable &table, net::TcpServer &server, const ErrorSink &onError);

struct UserListView
{
    QList<chat::UserListItem> shown; // every used entry, in table order
    QByteArray text; // each shown name followed by NameSeparator
    bool complete = true; // every shown user's nickname is known
};

UserListView collectUserList(const UserTable &table);

// Sends "2" + list to every open connection, once every nickname is known.
void publishUserList(net::TcpServer &server, const UserListView &list, const ErrorSink &onError);

} // namespace server
