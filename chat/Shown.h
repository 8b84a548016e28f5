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

// How a text from the wire reads on screen.
QString shownText(const QByteArray &wire);
QList<UserEntry> shownUsers(const QList<UserListItem> &items);

} // namespace chat
