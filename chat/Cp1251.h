#pragma once

#include <QByteArray>
#include <QString>

namespace chat {

// Texts travel as Windows-1251 bytes and stay bytes inside the program; they are
// converted only at the widgets.
// A character the code page lacks becomes "?", and so does U+0098, the name separator
// of the user list, which reads back from the byte 0x98.
QByteArray toWire(const QString &text);
QString fromWire(const QByteArray &bytes);

} // namespace chat
