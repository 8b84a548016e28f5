#pragma once

#include "chat/Receive.h"
#include "server/UserTable.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace net {
class Connection;
class TcpServer;
} // namespace net

namespace server {

// Reads the port text as an integer (its low 16 bits make the port) and starts
// listening; throws ConvertError or SocketError.
void startListening(net::TcpServer &server, const QString &portText);

// What the host makes of the bytes one poll took from a connection: cut at the first
// zero byte; nothing for an empty text. Throws ConvertError for a text whose kind is
// not a digit.
std::optional<chat::Message> hostMessage(const QByteArray &received);

// Sends one text to every open connection but `except`, in list order; a connection
// whose send fails is closed and reported, and the rest still get the text.
void sendToAll(net::TcpServer &server, const QByteArray &text, const ErrorSink &onError,
    const net::Connection *except = nullptr);

// Stores a nickname answer in the entry of the connection at `position`; connections
// past the table have no entry. Returns whether an entry took it.
bool storeNickname(UserTable &table, qsizetype position, const QByteArray &name);

} // namespace server
