#pragma once

#include <QByteArray>
#include <QString>

namespace net {
class TcpClient;
}

namespace client {

// Reads the port text as an integer (its low 16 bits make the port), takes the
// address as the host name and starts the lookup and connection. Throws ConvertError
// for the port; for an empty address the client reports its close first and then
// throws SocketError.
void join(net::TcpClient &socket, const QString &portText, const QString &hostText);

// Everything waiting on the connection, cut at the first zero byte. Unlike the host,
// the client reads even an empty text (its kind then fails to convert).
QByteArray receive(net::TcpClient &socket);

// The answer to the host's nickname request: "1" + the nickname.
void answerNickRequest(net::TcpClient &socket, const QByteArray &nickname);

} // namespace client
