#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

namespace support {

// Until it goes, the process can make `spare` more descriptors and no more: the soft
// limit sits just above those in use.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // Below the limit exactly `spare` numbers are free: the next free one is the limit.
        int limit = 0;
        for (int free = 0;; ++limit) {
            if (::fcntl(limit, F_GETFD) >= 0 || errno != EBADF)
                continue;
            if (free++ == spare)
                break;
        }
        const rlimit low { rlim_t(limit), m_saved.rlim_max };
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
    rlimit m_saved {};
};

} // namespace support
