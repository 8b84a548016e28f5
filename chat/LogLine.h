#pragma once

#include <QString>

namespace chat {

// Event texts of the log lines; each begins with "]  " so that "[" + time + event
// reads like a chat line.
namespace event {
inline const QString ServerCreated = QStringLiteral("]  Сервер создан.");
inline const QString ServerClosed = QStringLiteral("]  Сервер закрыт.");
inline const QString ClientConnected = QStringLiteral("]  Подключился клиент.");
inline const QString ClientDisconnected = QStringLiteral("]  Клиент отключился.");
inline const QString ConnectedToServer = QStringLiteral("]  Подключение к серверу.");
inline const QString ServerNotFound = QStringLiteral("]  Сервер не найден.");
inline const QString SessionClosed = QStringLiteral("]  Сессия закрыта.");
} // namespace event

// "[" + time of day + event text.
QString logLine(const QString &timeOfDay, const QString &eventText);

} // namespace chat
