/*
 * Writes and reads a list in which a separator ends each name, so bytes after the last separator
 * yield no item.
 */
#include "chat/UserListText.h"

#include "chat/MessageKind.h"

namespace chat {

void appendUserName(QByteArray &list, const QByteArray &name)
{
    list.append(name).append(NameSeparator);
}

QList<UserListItem> scanUserList(const QByteArray &text)
{
    QList<UserListItem> items;
    qsizetype start = 1; // index 0 is the kind character
    for (qsizetype end = text.indexOf(NameSeparator, start); end >= 0;
         end = text.indexOf(NameSeparator, start)) {
        // Only the first name finds the list empty and gets image 1. Two separators in a row give
        // an empty name.
        items.append(UserListItem { text.sliced(start, end - start), items.isEmpty() ? 1 : 0 });
        start = end + 1;
    }
    return items;
}

} // namespace chat
