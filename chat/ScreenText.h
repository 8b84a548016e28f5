#pragma once

#include "chat/Protocol.h"

#include <QList>
#include <QString>

namespace chat {

// One user as the window lists it.
struct UserEntry
{
    QString name;
    int image = 0; // 1 the host, 0 a client

    bool operator==(const UserEntry &) const = default;
};

// What a text from the network may take on screen: a chat line, and a name.
inline constexpr qsizetype MaxShownLine = 4096;
inline constexpr qsizetype MaxShownName = 256;
// A user list shows no more names than a host's table holds (the host and 255 clients).
inline constexpr qsizetype MaxShownUsers = 256;
// Stands for every line break in a text from the network.
inline constexpr char16_t LineBreakMark = u'\u21B5'; // ↵

// How a text from the wire reads on screen: on one line whatever it holds, so that no
// peer's text can pass for a line of the program's own, and cut (saying so) past
// `maxChars`, so that no single text costs the window more than a moment.
QString shownText(const QByteArray &wire, qsizetype maxChars = MaxShownLine);
QList<UserEntry> shownUsers(const QList<UserListItem> &items);

// What the user typed, as it goes out: a pasted line break becomes a space, as the
// one-line field shows it.
QString oneLine(const QString &typed);

} // namespace chat
