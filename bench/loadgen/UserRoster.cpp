/*
 * Keeps a bitmap of the clients named and a running count that changes only when a bit does, so
 * comparing the count is enough to tell whether the list is complete.
 */
#include "loadgen/UserRoster.h"

#include "loadgen/Nick.h"

#include <algorithm>

namespace loadgen {

// Rounded up to whole words: 65 clients take two.
UserRoster::UserRoster(int clients)
    : m_clients(clients)
    , m_members(size_t(clients + 63) / 64, 0)
{ }

void UserRoster::start()
{
    forgetMembers();
    m_bad = false;
}

void UserRoster::forgetMembers()
{
    std::fill(m_members.begin(), m_members.end(), 0);
    m_count = 0;
}

void UserRoster::add(std::string_view name)
{
    int index = 0;
    if (!parseNick(name, m_clients, index)) {
        m_bad = true;
        return;
    }
    std::uint64_t &word = m_members[size_t(index) / 64];
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    // A name listed twice counts once.
    if (!(word & bit)) {
        word |= bit;
        ++m_count;
    }
}

void UserRoster::remove(std::string_view name)
{
    int index = 0;
    // An unknown name leaving is ignored and does not mark the list bad, unlike in add.
    if (!parseNick(name, m_clients, index))
        return;
    std::uint64_t &word = m_members[size_t(index) / 64];
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if (word & bit) {
        word &= ~bit;
        --m_count;
    }
}

} // namespace loadgen
