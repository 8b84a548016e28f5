/*
 * Runs the client's side over a caller's TcpClient: the port and host are set before opening, and
 * received bytes pass through chat::workingCopy.
 */
#include "client/Joining.h"

#include "chat/MessageKind.h"
#include "chat/Receive.h"
#include "chat/StrToInt.h"
#include "net/TcpClient.h"

namespace client {

void join(net::TcpClient &socket, const QString &portText, const QString &hostText)
{
    // The cast wraps: 65616 gives port 80.
    socket.setPort(quint16(chat::strToInt(portText)));
    socket.setHost(hostText);
    socket.open();
}

QByteArray receive(net::TcpClient &socket)
{
    return chat::workingCopy(socket.receiveText());
}

void answerNickRequest(net::TcpClient &socket, const QByteArray &nickname)
{
    socket.sendText(chat::kindChar(chat::mkNick) + nickname);
}

} // namespace client
