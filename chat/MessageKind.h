#pragma once

#include <QtGlobal>

namespace chat {

// The first character of every text on the wire says what the rest is.
enum MessageKind : int {
    mkChat = 0, // a chat line
    mkNick = 1, // host to client: a nickname request; client to host: the nickname
    mkUserList = 2, // host to client: every user's name, each followed by NameSeparator
};

// A byte that Windows-1251 leaves unassigned, so no typed name contains it.
inline constexpr char NameSeparator = char(0x98);

// The kind as the first byte of a text ("0", "1", "2").
inline constexpr char kindChar(MessageKind kind)
{
    return char('0' + int(kind));
}

} // namespace chat
