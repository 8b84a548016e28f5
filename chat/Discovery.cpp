/*
 * Builds and checks the datagrams of the chat search; sending them is left to the caller. A token
 * given to query() comes out of parseQuery() on the host, goes into answer(), and is compared by
 * parseAnswer() with the asker's own. Both parsers check size and head before they read a number,
 * and no state is kept between calls.
 */
#include "chat/Discovery.h"

#include <algorithm>

namespace chat::discovery {

namespace {

// Single characters, not a string literal: sizeof then counts 4 without a terminating zero, which
// makes HeadBytes 6.
constexpr char Magic[] = { 'M', 'C', 'H', 'F' };
constexpr char Version = 1;
constexpr char QueryKind = 1;
constexpr char AnswerKind = 2;
constexpr qsizetype HeadBytes = sizeof Magic + 2;
constexpr qsizetype QueryPayloadBytes = HeadBytes + 4;

QByteArray head(char kind)
{
    QByteArray bytes(Magic, sizeof Magic);
    bytes.append(Version);
    bytes.append(kind);
    return bytes;
}

bool hasHead(const QByteArray &datagram, char kind)
{
    // The size test must come first, since at() needs an index inside the datagram.
    return datagram.size() >= HeadBytes && datagram.startsWith(QByteArrayView(Magic, sizeof Magic))
        && datagram.at(sizeof Magic) == Version && datagram.at(sizeof Magic + 1) == kind;
}

void appendNumber(QByteArray &bytes, quint32 value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

quint32 number(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    // Without the quint8 cast a byte from 0x80 up could be sign-extended over the higher bits;
    // 0x1F 0x90 must give 8080.
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

QByteArray query(quint32 token)
{
    QByteArray bytes = head(QueryKind);
    appendNumber(bytes, token, 4);
    bytes.append(QueryBytes - bytes.size(), '\0');
    return bytes;
}

std::optional<quint32> parseQuery(const QByteArray &datagram)
{
    if (datagram.size() != QueryBytes || !hasHead(datagram, QueryKind))
        return std::nullopt;
    // The padding is reserved: a query that uses it is of a format this copy does not know.
    if (std::any_of(datagram.cbegin() + QueryPayloadBytes, datagram.cend(),
            [](char byte) { return byte != '\0'; }))
        return std::nullopt;
    return number(datagram, HeadBytes, 4);
}

QByteArray fittedNickname(const QByteArray &nickname)
{
    if (nickname.size() <= MaxNicknameBytes)
        return nickname;
    // A nickname of 50 bytes keeps its first 48 and gains the mark, 49 in all.
    return nickname.left(MaxNicknameBytes - 1) + CutMark;
}

QByteArray answer(quint32 token, quint16 port, quint16 users, const QByteArray &nickname)
{
    const QByteArray fitted = fittedNickname(nickname);
    QByteArray bytes = head(AnswerKind);
    appendNumber(bytes, token, 4);
    appendNumber(bytes, port, 2);
    appendNumber(bytes, users, 2);
    appendNumber(bytes, quint32(fitted.size()), 1);
    bytes.append(fitted);
    return bytes;
}

std::optional<Answer> parseAnswer(const QByteArray &datagram, quint32 token)
{
    if (datagram.size() < AnswerHeadBytes || datagram.size() > QueryBytes
        || !hasHead(datagram, AnswerKind))
        return std::nullopt;
    Answer answer;
    answer.token = number(datagram, HeadBytes, 4);
    answer.port = quint16(number(datagram, HeadBytes + 4, 2));
    answer.users = quint16(number(datagram, HeadBytes + 6, 2));
    const qsizetype length = number(datagram, HeadBytes + 8, 1);
    // The length byte can say up to 255, but with the datagram capped at 64 bytes only 0 to 49 can
    // match.
    if (answer.token != token || answer.port == 0 || datagram.size() != AnswerHeadBytes + length)
        return std::nullopt;
    answer.nickname = datagram.mid(AnswerHeadBytes);
    return answer;
}

} // namespace chat::discovery
