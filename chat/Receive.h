#pragma once

#include "chat/MessageKind.h"

#include <QByteArray>

namespace chat {

struct Message
{
    int kind = 0; // the first character's digit; only mkChat, mkNick, mkUserList mean anything
    QByteArray payload; // everything after the kind character
};

// What a receiver works on: the bytes taken from the socket, cut before the first
// zero byte (peers written against a C-string API stop there too).
QByteArray workingCopy(const QByteArray &received);

// Kind and payload of a non-empty working copy. A first character that is not a
// digit, or an empty text, throws ConvertError naming that character (or nothing).
Message parseText(const QByteArray &text);

} // namespace chat
