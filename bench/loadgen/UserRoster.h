#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loadgen {

// One client's view of the user list as parsed so far: which of the bench's clients it
// names, which of the guests (users of the chat that are not the bench's, such as a
// window of the program joined beside it), and whether it named anyone else.
class UserRoster
{
public:
    UserRoster(int clients, const std::vector<std::string> &guests);

    // A new list begins.
    void start();
    // Forgets the members but not a bad name seen (a connection made again).
    void forgetMembers();
    void add(std::string_view name);
    void remove(std::string_view name);
    void spoil() { m_bad = true; }

    int count() const { return m_count; }
    bool bad() const { return m_bad; }
    // The list names that many of the bench's clients, every guest, and no one else.
    bool holdsExactly(int names) const;

private:
    int guestIndex(std::string_view name) const; // -1: not a guest

    int m_clients;
    const std::vector<std::string> &m_guests;
    std::vector<std::uint64_t> m_members; // one bit per client index
    std::vector<bool> m_guestsNamed; // by the guests' order
    int m_count = 0;
    bool m_bad = false;
};

} // namespace loadgen
