#pragma once

// The calling thread in one of the LAN's network namespaces for a while: a socket made
// there stays there after the thread has left, so one process can play hosts in many.

#include "peer/Fd.h"

#include <string>

namespace lan {

class Netns
{
public:
    // The namespace that `ip netns add NAME` made; invalid when there is none.
    explicit Netns(const std::string &name);

    bool valid() const { return m_fd.valid(); }
    const std::string &name() const { return m_name; }

    // Moves the calling thread into the namespace, and back when the scope ends.
    class Scope
    {
    public:
        explicit Scope(const Netns &netns);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        bool entered() const { return m_entered; }

    private:
        peer::Fd m_home;
        bool m_entered = false;
    };

private:
    std::string m_name;
    peer::Fd m_fd;
};

} // namespace lan
