/*
 * Walks a client's reads byte by byte through a small state machine and reports nickname requests
 * and user lists as ScanEvents, while chat lines are merely stepped over. The state, the name
 * being gathered and the list index outlive a read, so a list may arrive in pieces. Reads must
 * therefore come in stream order, with restart() between two connections.
 */
#include "loadgen/ChatScanner.h"

#include "loadgen/ScanEvents.h"
#include "peer/ChatText.h"

namespace loadgen {

ChatScanner::ChatScanner(std::string nick)
    : m_nick(std::move(nick))
{ }

std::string ChatScanner::lineText(std::string_view line) const
{
    return peer::lineText(line);
}

void ChatScanner::restart()
{
    // m_name and m_listIndex can stay as they are: the byte that opens a list resets both.
    m_state = Boundary;
    m_lastWasHash = false;
}

void ChatScanner::listName(ScanEvents &events)
{
    // The host's own name comes first.
    if (m_listIndex++ != 0)
        events.listNamed(m_name);
    m_name.clear();
}

void ChatScanner::scan(const char *data, std::size_t n, ScanEvents &events)
{
    // A '#' that ended the previous read had no next byte to judge it by; it counts as the end of
    // its text here.
    if (m_state == InChat && m_lastWasHash)
        m_state = Boundary;
    m_begun = 0;
    m_beganInside = n > 0 && m_state != Boundary
        && !(m_state == AfterSeparator && data[0] >= '0' && data[0] <= '9');
    size_t i = 0;
    while (i < n) {
        const char ch = data[i];
        switch (m_state) {
        case Boundary:
            ++i;
            ++m_begun;
            if (ch == peer::NickKind) {
                events.reply(peer::nickAnswer(m_nick));
                events.nickAnswered();
            } else if (ch == peer::ListKind) {
                m_listIndex = 0;
                m_name.clear();
                events.listStarted();
                m_state = InList;
            } else {
                m_state = InChat;
            }
            break;
        case InChat:
            if (ch == '#' && i + 1 < n && data[i + 1] != 's')
                m_state = Boundary;
            ++i;
            break;
        case InList:
            if (ch == peer::NameSeparator) {
                listName(events);
                m_state = AfterSeparator;
            } else if (m_name.size() < 64) {
                m_name += ch;
            } else {
                // Longer than any name of the bench: the list cannot be right.
                events.listBroken();
            }
            ++i;
            break;
        case AfterSeparator:
            // Neither branch advances i: the same byte is looked at again, as a text's kind in
            // Boundary or as a name's first character in InList.
            if (ch >= '0' && ch <= '9') {
                events.listEnded();
                m_state = Boundary;
            } else {
                m_state = InList;
            }
            break;
        }
    }
    // With no byte after the separator the list is taken as ended, but the state stays, so a name
    // in the next read still continues it.
    if (m_state == AfterSeparator)
        events.listEnded();
    m_lastWasHash = n > 0 && data[n - 1] == '#';
}

} // namespace loadgen
