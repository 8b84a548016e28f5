#pragma once

#include <QtGlobal>

namespace texts {

// The bytes waiting to go out on all connections of one host together. Beside each
// connection's own cap, they have a total: once it is spent, a connection that holds
// more than its share is closed as a failed send, and the others go on. A share never
// falls below the minimum share, so that a user list of 255 long names always fits.
class SendBudget
{
public:
    static constexpr qsizetype DefaultTotal = 64 * 1024 * 1024;
    static constexpr qsizetype DefaultMinShare = 256 * 1024;

    explicit SendBudget(qsizetype total = DefaultTotal, qsizetype minShare = DefaultMinShare)
        : m_total(total)
        , m_minShare(minShare)
    { }

    void add(qsizetype bytes) { m_used += bytes; }
    void join() { ++m_connections; }
    void leave() { --m_connections; }

    qsizetype used() const { return m_used; }
    // Whether a connection with this much waiting may keep it.
    bool allows(qsizetype waiting) const
    {
        return m_used <= m_total
            || waiting <= qMax(m_minShare, m_total / qMax<qsizetype>(1, m_connections));
    }

private:
    const qsizetype m_total;
    const qsizetype m_minShare;
    qsizetype m_used = 0;
    qsizetype m_connections = 0;
};

} // namespace texts
