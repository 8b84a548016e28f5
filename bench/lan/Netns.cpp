#include "lan/Netns.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace lan {

Netns::Netns(const std::string &name)
    : m_name(name)
    , m_fd(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC))
{ }

Netns::Scope::Scope(const Netns &netns)
    : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    m_entered = m_home.valid() && netns.valid() && ::setns(netns.m_fd.get(), CLONE_NEWNET) == 0;
}

Netns::Scope::~Scope()
{
    // A thread left in the wrong namespace would make every later socket there.
    if (m_entered && ::setns(m_home.get(), CLONE_NEWNET) != 0) {
        std::perror("lan: setns back");
        std::abort();
    }
}

} // namespace lan
