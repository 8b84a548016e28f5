#pragma once

#include <QByteArray>

namespace chat {

// "[" + time + "]  " + nickname + ":  " + message text, all as wire bytes.
QByteArray chatLine(const QByteArray &timeOfDay, const QByteArray &nickname,
                    const QByteArray &text);

} // namespace chat
