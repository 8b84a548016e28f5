#include "server/UserTable.h"

#include "chat/MessageKind.h"
#include "net/Connection.h"
#include "net/SocketError.h"
#include "net/TcpServer.h"

namespace server {

void rebuildUserTable(UserTable &table, net::TcpServer &server, const ErrorSink &onError)
{
    for (int p = 1; p < UserTableSize; ++p)
        table[p] = TUserList { TUserList::Free, 0, UnknownName, 0 };

    const QList<net::Connection *> connections = server.connections();
    const qsizetype withEntry = std::min<qsizetype>(connections.size(), UserTableSize - 1);
    static const QByteArray request(1, chat::kindChar(chat::mkNick));
    for (qsizetype q = 0; q < withEntry; ++q) {
        table[q + 1] = TUserList { TUserList::Client, 0, UnknownName, 0 };
        try {
            connections[q]->sendText(request);
        } catch (const net::SocketError &error) {
            onError(error);
        }
    }
}

UserListView collectUserList(const UserTable &table)
{
    UserListView list;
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

void publishUserList(net::TcpServer &server, const UserListView &list, const ErrorSink &onError)
{
    if (!list.complete)
        return;
    const QList<net::Connection *> connections = server.connections();
    if (connections.isEmpty())
        return;
    const QByteArray text = chat::kindChar(chat::mkUserList) + list.text;
    for (net::Connection *connection : connections) {
        try {
            connection->sendText(text);
        } catch (const net::SocketError &error) {
            onError(error);
        }
    }
}

} // namespace server
