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

// "ещё N строк", for the lines that came with the one said.
QString moreLines(qsizetype count);

// Where the user's own line went, said once it is shown: to the others, nowhere because
// the user is in no chat, or nowhere because nobody has joined the user's server.
enum class Sent { ToOthers, NotInChat, NobodyJoined };
// "Отправлено."; an empty line is named as such, since a second press of «Отправить»
// sends one.
QString sent(Sent where, bool empty);

} // namespace spoken
