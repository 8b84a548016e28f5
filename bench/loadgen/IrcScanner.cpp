/*
 * Cuts the server's byte stream into lines and turns those about membership into ScanEvents,
 * answering PING on the way. scan() carries an unfinished line from one read to the next in
 * m_line, and onLine() takes a whole line apart into prefix, command and parameters. m_namesDone,
 * set by 366, decides whether a later change also reports the list as ended. restart() clears
 * both, so a new connection waits for its own names.
 */
#include "loadgen/IrcScanner.h"

#include "loadgen/ScanEvents.h"

#include <cstdio>

namespace loadgen {

IrcScanner::IrcScanner(std::string nick, std::string channel)
    : m_nick(std::move(nick))
    , m_channel(std::move(channel))
{ }

std::string IrcScanner::greeting() const
{
    return "NICK " + m_nick + "\r\nUSER " + m_nick + " 0 * :" + m_nick + "\r\nJOIN " + m_channel
        + "\r\n";
}

std::string IrcScanner::lineText(std::string_view line) const
{
    std::string text = "PRIVMSG " + m_channel + " :";
    text += line;
    text += "\r\n";
    return text;
}

void IrcScanner::restart()
{
    m_line.clear();
    m_namesDone = false;
}

void IrcScanner::scan(const char *data, std::size_t n, ScanEvents &events)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\n')
            continue;
        // A line that lies whole within the read is passed as a view of the caller's buffer; only
        // one begun earlier is joined in m_line first.
        if (m_line.empty()) {
            onLine(std::string_view(data + start, i - start), events);
        } else {
            m_line.append(data + start, i - start);
            onLine(m_line, events);
            m_line.clear();
        }
        start = i + 1;
    }
    // The size is tested before the append, so m_line can pass 4096 by the length of one read;
    // further reads without a line end then add nothing.
    if (start < n && m_line.size() < 4096)
        m_line.append(data + start, n - start);
}

void IrcScanner::onLine(std::string_view line, ScanEvents &events)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view prefix;
    if (!line.empty() && line[0] == ':') {
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos)
            return;
        prefix = line.substr(1, sp - 1);
        line.remove_prefix(sp + 1);
    }
    const size_t sp = line.find(' ');
    const std::string_view command = line.substr(0, sp);
    const std::string_view params
        = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (command == "PRIVMSG")
        return;
    // The text after " :", or without one the whole parameters less a leading ':'. "u3 = #bench
    // :@u0 u1" gives "@u0 u1".
    const auto trailing = [&]() {
        const size_t colon = params.find(" :");
        if (colon != std::string_view::npos)
            return params.substr(colon + 2);
        return params.substr(params.starts_with(':') ? 1 : 0);
    };
    const std::string_view nick = prefix.substr(0, prefix.find('!'));
    if (command == "PING") {
        events.reply("PONG " + std::string(params) + "\r\n");
    } else if (command == "353") {
        std::string_view names = trailing();
        while (!names.empty()) {
            const size_t end = names.find(' ');
            std::string_view name = names.substr(0, end);
            // Status marks are not part of the name: "@u0" is reported as "u0".
            while (!name.empty() && (name[0] == '@' || name[0] == '+'))
                name.remove_prefix(1);
            if (!name.empty())
                events.listNamed(name);
            if (end == std::string_view::npos)
                break;
            names.remove_prefix(end + 1);
        }
    } else if (command == "366") {
        m_namesDone = true;
        events.listEnded();
    } else if (command == "JOIN") {
        events.listNamed(nick);
        // Before 366 the names are still arriving, so a JOIN only adds to them; afterwards the
        // list is complete again after each change.
        if (m_namesDone)
            events.listEnded();
    } else if (command == "PART" || command == "QUIT") {
        events.listLeft(nick);
        if (m_namesDone)
            events.listEnded();
    } else if (command == "ERROR") {
        std::fprintf(
            stderr, "loadgen: %s: ERROR %.*s\n", m_nick.c_str(), int(params.size()), params.data());
    }
}

} // namespace loadgen
