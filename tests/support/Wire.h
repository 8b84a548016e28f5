#pragma once

#include "peer/Loopback.h"

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

class TForm1;
namespace texts {
class TextConnector;
class TextListener;
} // namespace texts

// Helpers for tests in which a raw socket plays the other copy of the program.
namespace wire {

QByteArray cp1251(const QString &text);

// Collects bytes until `wanted` has arrived whole, or the time is up; returns all read.
QByteArray readUntil(QTcpSocket &socket, const QByteArray &wanted, int timeoutMs = 5000);
// Whether nothing at all arrives within the wait.
bool staysSilent(QTcpSocket &socket, int waitMs);

// Breaks the connection off with a reset instead of an orderly close.
void reset(QTcpSocket &socket);

// A port nobody listens on now, to type into a window (which takes only real ports):
// the one the bench gives its hosts too.
using peer::freePort;

// The window's own sockets, for tests that look below the roles.
texts::TextListener &tcpServer(const TForm1 &form);
texts::TextConnector &tcpClient(const TForm1 &form);

// The chat lines and log lines in the window's chat area.
QStringList memoLines(const TForm1 &form);
// The user list as "name" or "name*" (the host's image), in order.
QStringList userList(const TForm1 &form);

} // namespace wire

namespace wire {
// Whether `line` is "[" + a time of day + `eventText`.
bool isLogLine(const QString &line, const QString &eventText);
// The lines of the chat area with their time stamps replaced by "[T".
QStringList untimed(const QStringList &lines);
} // namespace wire

namespace wire {
// A blocking POSIX client socket connected to 127.0.0.1:port, with the receive
// buffer set before connecting (0 keeps the system's); -1 on failure.
int rawConnect(quint16 port, int receiveBuffer = 0);
} // namespace wire

class QWidget;
namespace wire {
// Types text into a widget key by key, as a keyboard would (any script; QTest's own
// key clicks take ASCII only).
void typeText(QWidget *widget, const QString &text);
} // namespace wire
