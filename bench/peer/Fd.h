/*
 * Move-only ownership of one descriptor, where -1 means none, so a moved-from or released object
 * closes nothing.
 */
#pragma once

#include <utility>

namespace peer {

// Owns a descriptor and closes it when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Fd &operator=(Fd &&other) noexcept
    {
        // The swap closes nothing here: the old descriptor passes to `other` and closes with it.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset();

private:
    int m_fd;
};

} // namespace peer
