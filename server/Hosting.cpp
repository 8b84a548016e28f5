/*
 * Opens the server on the port the user typed, turns the bytes of one poll into a message, and
 * hands one text to many connections. A port text or message that does not parse ends in an
 * exception for the caller. A failed send goes to the error sink instead, so the loop reaches the
 * remaining connections.
 */
#include "server/Hosting.h"

#include "chat/StrToInt.h"
#include "net/Connection.h"
#include "net/SocketError.h"
#include "net/TcpServer.h"

namespace server {

void startListening(net::TcpServer &server, const QString &portText)
{
    // The port must be set before open(). The cast drops the higher bits: 70000 becomes 4464.
    server.setPort(quint16(chat::strToInt(portText)));
    server.open();
}

std::optional<chat::Message> hostMessage(const QByteArray &received)
{
    const QByteArray text = chat::workingCopy(received);
    if (text.isEmpty())
        return std::nullopt;
    return chat::parseText(text);
}

void sendToAll(net::TcpServer &server, const QByteArray &text, const ErrorSink &onError,
    const net::Connection *except)
{
    // A copy: a failed send closes its connection, which changes the server's list.
    const QList<net::Connection *> connections = server.connections();
    for (net::Connection *connection : connections) {
        if (connection == except || !connection->isOpen())
            continue;
        try {
            connection->sendText(text);
        } catch (const net::SocketError &error) {
            onError(error);
        }
    }
}

bool storeNickname(UserTable &table, qsizetype position, const QByteArray &name)
{
    if (position < 0 || position >= UserTableSize - 1)
        return false;
    TUserList &user = table[position + 1];
    user.Name = name;
    user.HasName = 1;
    return true;
}

} // namespace server
