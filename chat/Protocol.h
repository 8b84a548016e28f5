#pragma once

// The chat's wire protocol, in one place.
//
// Transport: one TCP connection (IPv4) per client; the host is the TCP server.
// Characters: every text is single-byte Windows-1251; nothing is escaped.
// Framing: none on the wire. A sender writes the bytes of one text and nothing else; a
// receiver takes what the connection delivers in one burst as one text, and works on it
// up to its first zero byte (its working copy). Bytes of one text follow each other
// closely (a long text comes in segments microseconds apart), so a text ends once its
// connection has been quiet for TextQuietNs; senders keep their texts further apart
// than that (texts/TextLink.h says where and how long a text waits). bench/README.md
// has the measurements behind the figures.
//
//   text      = kind payload
//   kind      = "0" | "1" | "2"          ; the first character, read as a decimal digit
//   "0" line                             ; both ways: a chat line; the host passes it on
//   "1"                                  ; host to client: a nickname request
//   "1" nickname                         ; client to host: the answer
//   "2" *( name NameSeparator )          ; host to client: every user, the host first
//   line      = "[" time "]  " nickname ":  " message
//
// A first character that is not a digit is an error at the receiver ("'X' is not a
// valid integer value"); other digits, and "2" at the host, are taken and ignored.
// NameSeparator is the byte 0x98, which Windows-1251 leaves unassigned; a name that
// contains it is not escaped and splits at the receiver.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace chat {

// A text ends after this much quiet on its connection.
inline constexpr qint64 TextQuietNs = 1'500'000;
// A text that so far ends on a full segment of the network is still coming: a slow link
// (Wi-Fi's retransmissions, a loaded switch, a VPN) holds its next segments back by
// milliseconds. It ends after at least this much quiet instead, and on a network's link
// after as long as the link's round trip and time-out need, up to 250 ms
// (texts/LinkQuality.h); tests/app/tst_segments has the links it survives.
inline constexpr qint64 TextSegmentQuietNs = 20'000'000;
// No text is longer: a burst that reaches it ends there.
inline constexpr qsizetype MaxTextBytes = 1024 * 1024;
// The host polls every client this often for what it sent.
inline constexpr int PollIntervalMs = 500;

// Whether a byte may begin a text: every text begins with its kind, a digit. A byte that
// comes after a pause and may not still belongs to the text under way.
inline constexpr bool canBeginText(char first)
{
    return first >= '0' && first <= '9';
}

enum MessageKind : int {
    mkChat = 0, // a chat line
    mkNick = 1, // host to client: a nickname request; client to host: the nickname
    mkUserList = 2, // host to client: every user's name, each followed by NameSeparator
};

inline constexpr char NameSeparator = char(0x98);

// The kind as the first byte of a text ("0", "1", "2").
inline constexpr char kindChar(MessageKind kind)
{
    return char('0' + int(kind));
}

// "[" + time + "]  " + nickname + ":  " + message text, all as wire bytes.
QByteArray chatLine(
    const QByteArray &timeOfDay, const QByteArray &nickname, const QByteArray &text);

struct UserListItem
{
    QByteArray name;
    int image = 0; // 1 for the host (the first name), 0 for a client

    bool operator==(const UserListItem &) const = default;
};

// Appends one name and its NameSeparator, as the host assembles the list.
void appendUserName(QByteArray &list, const QByteArray &name);

// Scans a received text of kind mkUserList, kind character included: every name that a
// NameSeparator ends becomes an item, the first with the host's image. Bytes after the
// last separator are not listed.
QList<UserListItem> scanUserList(const QByteArray &text);

struct Message
{
    int kind = 0; // the first character's digit; only mkChat, mkNick, mkUserList mean anything
    QByteArray payload; // everything after the kind character
};

// What a receiver works on: the bytes of one read, cut before the first zero byte
// (peers written against a C-string API stop there too).
QByteArray workingCopy(const QByteArray &received);

// Kind and payload of a working copy; nothing when the text is empty or its first
// character is not a digit, which the receiver reports as kindError(text).
std::optional<Message> parseText(const QByteArray &text);
QString kindError(const QByteArray &text);

} // namespace chat
