#pragma once

// The client's side of the chat's texts, written apart from the program:
//   host -> client: "0" + line | "1" (nickname request) | "2" + (name 0x98)*
//   client -> host: "0" + line | "1" + nickname
// There is no framing: a reader sees reads, which may hold several texts or part of one.

#include <string>
#include <string_view>
#include <vector>

namespace peer {

constexpr char LineKind = '0';
constexpr char NickKind = '1';
constexpr char ListKind = '2';
// Ends every name of a user list.
constexpr char NameSeparator = char(0x98);

// "[time]  nick:  text", as the chat shows a line.
std::string chatLine(std::string_view time, std::string_view nick, std::string_view text);
// The text that sends a chat line.
std::string lineText(std::string_view line);
// The answer to a nickname request.
std::string nickAnswer(std::string_view nick);

// Whether a read starts with a nickname request (the host sends it as a text alone).
bool startsWithNickRequest(std::string_view read);
// The names of a user-list text, each one that its separator ends; empty when the
// text is no user list.
std::vector<std::string_view> listNames(std::string_view text);

} // namespace peer
