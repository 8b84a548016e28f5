// The user-list scan: every separator ends one name, the names joined again give the
// text back up to its last separator, and only the first is the host.
#include "FuzzSupport.h"
#include "chat/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<chat::UserListItem> items = chat::scanUserList(text);

    const QByteArray names = text.mid(1);
    fuzz::require(
        items.size() == names.count(chat::NameSeparator), "not one name per separator", text);
    QByteArray joined;
    for (qsizetype i = 0; i < items.size(); ++i) {
        fuzz::require(
            !items.at(i).name.contains(chat::NameSeparator), "a name holds a separator", text);
        fuzz::require(items.at(i).image == (i == 0 ? 1 : 0), "the wrong image", text);
        chat::appendUserName(joined, items.at(i).name);
    }
    fuzz::require(joined == names.first(names.lastIndexOf(chat::NameSeparator) + 1),
        "the names do not add up to the text", text);
    return 0;
}
