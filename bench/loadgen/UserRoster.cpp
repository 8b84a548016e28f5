/*
 * Tracks which names one client's copy of the user list holds, with a bit for each bench client, a
 * flag for each guest and a count of the bits set. start() opens a new list, add() and remove()
 * change it, and holdsExactly() judges the result. An unknown name given to add() marks the list
 * bad until the next start().
 */
#include "loadgen/UserRoster.h"

#include "loadgen/Nick.h"

#include <algorithm>

namespace loadgen {

// Rounds the word count up, so 65 clients take two words. The guests are held by reference and
// must outlive the roster.
UserRoster::UserRoster(int clients, const std::vector<std::string> &guests)
    : m_clients(clients)
    , m_guests(guests)
    , m_members(size_t(clients + 63) / 64, 0)
    , m_guestsNamed(guests.size(), false)
{ }

bool UserRoster::holdsExactly(int names) const
{
    return !m_bad && m_count == names
        && std::all_of(
            m_guestsNamed.begin(), m_guestsNamed.end(), [](bool named) { return named; });
}

int UserRoster::guestIndex(std::string_view name) const
{
    const auto it = std::find(m_guests.begin(), m_guests.end(), name);
    return it == m_guests.end() ? -1 : int(it - m_guests.begin());
}

void UserRoster::start()
{
    forgetMembers();
    m_bad = false;
}

void UserRoster::forgetMembers()
{
    std::fill(m_members.begin(), m_members.end(), 0);
    std::fill(m_guestsNamed.begin(), m_guestsNamed.end(), false);
    m_count = 0;
}

void UserRoster::add(std::string_view name)
{
    int index = 0;
    if (!parseNick(name, m_clients, index)) {
        if (const int guest = guestIndex(name); guest >= 0)
            m_guestsNamed[size_t(guest)] = true;
        else
            m_bad = true;
        return;
    }
    std::uint64_t &word = m_members[size_t(index) / 64];
    // Index 70 is bit 6 of word 1; the test below keeps a repeated name from counting twice.
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if (!(word & bit)) {
        word |= bit;
        ++m_count;
    }
}

void UserRoster::remove(std::string_view name)
{
    int index = 0;
    if (!parseNick(name, m_clients, index)) {
        if (const int guest = guestIndex(name); guest >= 0)
            m_guestsNamed[size_t(guest)] = false;
        return;
    }
    std::uint64_t &word = m_members[size_t(index) / 64];
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if (word & bit) {
        word &= ~bit;
        --m_count;
    }
}

} // namespace loadgen
