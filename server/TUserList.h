#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <array>

// One user of the hosted chat.
struct TUserList
{
    enum : quint8 { Free = 0, Host = 1, Client = 2 };
    enum : quint8 { ClientImage = 0, HostImage = 1 };

    quint8 Status = Free;
    quint8 HasName = 0; // 1 once the nickname has arrived
    QByteArray Name; // wire bytes; the placeholder while no nickname has arrived
    quint8 Image = ClientImage;
};

namespace server {

// Entry 0 is the host's own user, entry p the client at position p - 1 of the
// connection list as of the last rebuild; clients past the table have no entry.
inline constexpr int UserTableSize = 256;
using UserTable = std::array<TUserList, UserTableSize>;

// The most of a nickname the table keeps, in wire bytes: a list of a full table then
// stays far below the longest text a client takes.
inline constexpr qsizetype MaxStoredNameBytes = 1024;

// "Неизвестный" (unknown) in Windows-1251: shown for a client until it answers.
inline const QByteArray UnknownName
    = QByteArrayLiteral("\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xfb\xe9");

} // namespace server
