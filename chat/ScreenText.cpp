/*
 * Turns wire bytes into text for a single screen line, and flattens typed text the same way.
 * shownText and oneLine share joinLines and differ in the character that replaces a break.
 * shownUsers caps the list, then passes each name through shownText with the smaller name limit.
 */
#include "chat/ScreenText.h"

#include "chat/Cp1251.h"

namespace chat {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Every run of line breaks (a CR LF pair, a blank line) becomes one `with`.
QString joinLines(const QString &text, QChar with)
{
    QString out;
    out.reserve(text.size());
    bool inBreak = false;
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            // Only the first break of a run is written: a, CR, LF, LF, b becomes a, one mark, b.
            if (!inBreak)
                out.append(with);
            inBreak = true;
        } else {
            out.append(c);
            inBreak = false;
        }
    }
    return out;
}

} // namespace

QString shownText(const QByteArray &wire, qsizetype maxChars)
{
    // Each byte decodes to one character, so the limit can be applied before decoding. The notice
    // added below comes on top of maxChars.
    const bool cut = wire.size() > maxChars;
    QString text = joinLines(fromWire(cut ? wire.first(maxChars) : wire), QChar(LineBreakMark));
    if (cut)
        text += QStringLiteral(" … [обрезано: %1 байт]").arg(wire.size());
    return text;
}

QList<UserEntry> shownUsers(const QList<UserListItem> &items)
{
    QList<UserEntry> users;
    const qsizetype shown = qMin(items.size(), MaxShownUsers);
    users.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i)
        users.append(UserEntry { shownText(items[i].name, MaxShownName), items[i].image });
    return users;
}

QString oneLine(const QString &typed)
{
    return joinLines(typed, QLatin1Char(' '));
}

} // namespace chat
