#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace loadgen {

// One client's view of the user list as parsed so far: which of the bench's clients it
// names, and whether it named anyone else.
class UserRoster
{
public:
    explicit UserRoster(int clients);

    // A new list begins.
    void start();
    // Forgets the members but not a bad name seen (a connection made again).
    void forgetMembers();
    void add(std::string_view name);
    void remove(std::string_view name);
    void spoil() { m_bad = true; }

    int count() const { return m_count; }
    bool bad() const { return m_bad; }
    bool holdsExactly(int names) const { return !m_bad && m_count == names; }

private:
    int m_clients;
    std::vector<std::uint64_t> m_members; // one bit per client index
    int m_count = 0;
    bool m_bad = false;
};

} // namespace loadgen
