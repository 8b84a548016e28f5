#pragma once

#include <QString>
#include <QStringList>

// How the program puts what happens into words for a screen reader: short, in Russian
// with the right forms of the words, and nothing that the eye reads past (the time
// stamp of a line). Nothing here is shown on screen.
namespace spoken {

// The word for `count` things: one (1, 21, 101), few (2-4, 22-24) or many (5-20, 25-30, 111).
QString plural(qsizetype count, const QString &one, const QString &few, const QString &many);

// A chat line or log line as it is said: without the time stamp in front, "[" + time +
// "]  ", which the chat area keeps. Anything else in brackets there stays.
QString line(const QString &shown);

// A line from the network as it is said. A chat line, "[" + time + "]  " + name + ":  "
// + text, is said as line() says it: a speaker's name and words. Anything else is said
// after FromNetwork, so that no peer's line can be heard as the program's own words
// ("Из сети: Борис в чате.").
QString received(const QString &shown);
inline const QString FromNetwork = QStringLiteral("Из сети:");

// The text with a full stop at its end, unless it ends a sentence already: what is said
// after it is heard apart.
QString sentence(const QString &text);

// "ещё N строк", for the lines that came with the one said.
QString moreLines(qsizetype count);

// How many are in the chat, the user among them: "В чате только вы.", "Вас трое.",
// "Вас 11 человек.".
QString howMany(qsizetype count);

// What changed from one user list to the next, for a user who did not look: who came,
// who left, and how many are there now ("Борис в чате. Вас трое."). Each list is in
// order with the user's own entry at `own` (-1 when it is not listed), which is never
// said. Empty when nobody else came or left (a list that only reorders says nothing).
// An unknown entry that has its name now is one user whose name came, not one who left.
QString userChanges(
    const QStringList &before, qsizetype ownBefore, const QStringList &after, qsizetype ownAfter);

// As the host lists a client whose nickname has not come.
inline const QString UnknownUser = QStringLiteral("Неизвестный");

// A button's new caption said on its own, so that it is heard as the button's and not
// as a state: "Отключиться, кнопка. Идёт подключение к серверу."
QString buttonNow(const QString &caption, const QString &happening);

// Where the user's own line went, said once it is shown: to the others, nowhere because
// the user is in no chat, or nowhere because nobody has joined the user's server.
enum class Sent { ToOthers, NotInChat, NobodyJoined };
// "Отправлено."; an empty line is named as such, since a second press of «Отправить»
// sends one.
QString sent(Sent where, bool empty);

} // namespace spoken
