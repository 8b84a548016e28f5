#pragma once

#include <QtGlobal>
#include <vector>

namespace server {

// At most `most` events within any window of `windowNs`: the times of the last `most`
// are kept, and one more may happen once the oldest of them is a window old.
class RateLimit
{
public:
    RateLimit(int most, qint64 windowNs);

    // Whether one more may happen now; if so, it is counted.
    bool take(qint64 nowNs);
    // When take() may next succeed: `nowNs` when it may now.
    qint64 nextFreeNs(qint64 nowNs) const;
    void reset();

private:
    qint64 m_windowNs;
    std::vector<qint64> m_times; // a ring of the last `most`, oldest at m_next once full
    size_t m_next = 0;
    size_t m_count = 0;
};

} // namespace server
