/*
 * Builds and reads the chat's texts, whose first byte tells their kind. The builders return new
 * strings, while listNames returns views into the caller's bytes, which must outlive them.
 */
#include "peer/ChatText.h"

namespace peer {

std::string chatLine(std::string_view time, std::string_view nick, std::string_view text)
{
    std::string line;
    // The 7 counts the fixed characters: one for "[", three for "]  " and three for ":  ".
    line.reserve(time.size() + nick.size() + text.size() + 7);
    line += '[';
    line += time;
    line += "]  ";
    line += nick;
    line += ":  ";
    line += text;
    return line;
}

std::string lineText(std::string_view line)
{
    std::string text(1, LineKind);
    text += line;
    return text;
}

std::string nickAnswer(std::string_view nick)
{
    std::string text(1, NickKind);
    text += nick;
    return text;
}

bool startsWithNickRequest(std::string_view read)
{
    return !read.empty() && read.front() == NickKind;
}

std::vector<std::string_view> listNames(std::string_view text)
{
    std::vector<std::string_view> names;
    if (text.empty() || text.front() != ListKind)
        return names;
    std::size_t start = 1;
    for (std::size_t end = text.find(NameSeparator, start); end != std::string_view::npos;
         end = text.find(NameSeparator, start)) {
        names.push_back(text.substr(start, end - start));
        // A name whose separator hasn't come is left out: "2", "ab", 0x98, "cd" gives just "ab".
        start = end + 1;
    }
    return names;
}

} // namespace peer
