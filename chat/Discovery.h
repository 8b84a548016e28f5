#pragma once

// Finding the chats hosted on the local networks: a format of this program's own, over
// UDP at the chat's port number. No other program of the chat protocol speaks it, and
// nothing of it goes over TCP: a host of another program simply does not answer.
//
// A copy about to join sends one query to each local network's broadcast address, and
// only when its user asks; a hosting copy answers the sender alone. Numbers are
// big-endian.
//
//   query    = magic version Query  token  padding      ; exactly QueryBytes
//   answer   = magic version Answer token  port users length nickname
//   magic    = "MCHF"                                    ; 4 bytes
//   version  = 1                                         ; 1 byte
//   Query = 1, Answer = 2                                ; 1 byte, the kind
//   token    = 4 bytes, the asker's own for one search, echoed in every answer
//   padding  = zero bytes up to QueryBytes
//   port     = 2 bytes, the chat's TCP port (never 0)
//   users    = 2 bytes, how many the host's user table holds, the host included
//   length   = 1 byte, then that many bytes of the host's nickname (Windows-1251)
//
// A query is exactly QueryBytes with zero padding; any other datagram is no query and
// gets no answer. An answer is never longer than a query: the nickname is cut to what
// fits, so a host cannot be made to send more than it was sent. An answer of another
// length than its nickname says, or with a token the asker did not send, is dropped.

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace chat::discovery {

inline constexpr qsizetype QueryBytes = 64;
// What an answer holds before the nickname.
inline constexpr qsizetype AnswerHeadBytes = 15;
inline constexpr qsizetype MaxNicknameBytes = QueryBytes - AnswerHeadBytes;
// Ends a nickname cut to fit: "…" in Windows-1251.
inline constexpr char CutMark = char(0x85);

QByteArray query(quint32 token);
// The token of a well-formed query; nothing for any other datagram.
std::optional<quint32> parseQuery(const QByteArray &datagram);

struct Answer
{
    quint32 token = 0;
    quint16 port = 0;
    quint16 users = 0;
    QByteArray nickname; // wire bytes, at most MaxNicknameBytes

    bool operator==(const Answer &) const = default;
};

// The nickname as an answer carries it: whole when it fits, else cut to the bytes that
// fit with CutMark as the last.
QByteArray fittedNickname(const QByteArray &nickname);
// An answer to the query with `token`, its nickname fitted.
QByteArray answer(quint32 token, quint16 port, quint16 users, const QByteArray &nickname);
// A well-formed answer to the query with `token`; nothing for any other datagram.
std::optional<Answer> parseAnswer(const QByteArray &datagram, quint32 token);

} // namespace chat::discovery
