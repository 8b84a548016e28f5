/*
 * Gives tests two views of a chat: a raw socket that plays the remote program, and the window's
 * widgets read back as plain strings. The socket waits go through QSignalSpy, which runs a nested
 * event loop, so a window living in the test's thread keeps working meanwhile. The window
 * functions borrow from the form, which must outlive the references they return.
 */
#include "support/Wire.h"

#include "app/MainUnit.h"
#include "app/UserImages.h"
#include "chat/Cp1251.h"
#include "client/ChatClient.h"
#include "peer/Loopback.h"
#include "server/ChatHost.h"
#include "texts/TextConnector.h"
#include "texts/TextListener.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeWidget>

namespace wire {

QByteArray cp1251(const QString &text)
{
    return chat::toWire(text);
}

QByteArray readUntil(QTcpSocket &socket, const QByteArray &wanted, int timeoutMs)
{
    QByteArray all;
    QDeadlineTimer deadline(timeoutMs);
    while (!all.contains(wanted) && !deadline.hasExpired()) {
        // Bytes already buffered bring no new readyRead, so waiting with some in hand could use up
        // the whole timeout.
        if (socket.bytesAvailable() == 0)
            QSignalSpy(&socket, &QTcpSocket::readyRead).wait(int(deadline.remainingTime()));
        all += socket.readAll();
    }
    return all;
}

bool staysSilent(QTcpSocket &socket, int waitMs)
{
    // Bytes left from an earlier exchange count as noise, so a test must read those first.
    if (socket.bytesAvailable() > 0)
        return false;
    return !QSignalSpy(&socket, &QTcpSocket::readyRead).wait(waitMs)
        && socket.bytesAvailable() == 0;
}

void reset(QTcpSocket &socket)
{
    // Must come before close(), after which the socket has no descriptor to set it on.
    peer::setResetOnClose(int(socket.socketDescriptor()));
    socket.close();
}

texts::TextListener &tcpServer(const TForm1 &form)
{
    // The cast is unchecked: ServerSocket must really hold a TextListener.
    return static_cast<texts::TextListener &>(*form.Host->ServerSocket);
}

texts::TextConnector &tcpClient(const TForm1 &form)
{
    return static_cast<texts::TextConnector &>(*form.Client->ClientSocket);
}

QStringList memoLines(const TForm1 &form)
{
    const QString text = form.ChatMemo->toPlainText();
    // Splitting an empty string would give one empty line instead of none.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList userList(const TForm1 &form)
{
    QStringList users;
    for (int i = 0; i < form.UserListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = form.UserListView->topLevelItem(i);
        // Copies of an icon share its cache key, so a match with image 1 marks the host.
        const bool host = item->icon(0).cacheKey() == form.ImageList->icon(1).cacheKey();
        users.append(item->text(0) + (host ? QStringLiteral("*") : QString()));
    }
    return users;
}

} // namespace wire

namespace wire {

bool isLogLine(const QString &line, const QString &eventText)
{
    static const QRegularExpression time(QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2}"));
    const QRegularExpressionMatch match = time.match(line);
    // The pattern stops after the seconds, so for "[9:05:07] Hi" the event text must be "] Hi".
    return match.hasMatch() && line.mid(match.capturedLength()) == eventText;
}

QStringList untimed(const QStringList &lines)
{
    static const QRegularExpression time(QStringLiteral("^\\[\\d{1,2}:\\d{2}:\\d{2}"));
    QStringList result;
    for (QString line : lines)
        result.append(line.replace(time, QStringLiteral("[T")));
    return result;
}

} // namespace wire

namespace wire {

int rawConnect(quint16 port, int receiveBuffer)
{
    // The caller takes over the descriptor and must close it.
    return peer::connectLoopback(port, { .receiveBuffer = receiveBuffer }).release();
}

} // namespace wire

namespace wire {

void typeText(QWidget *widget, const QString &text)
{
    // Goes by UTF-16 units: a character outside the basic plane arrives as two key pairs, one per
    // surrogate.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace wire
