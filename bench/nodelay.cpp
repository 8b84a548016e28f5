// LD_PRELOAD shim: every TCP connection a server accepts gets TCP_NODELAY, so that a
// peer which leaves Nagle's algorithm on can be measured with the same TCP settings as
// the chat host, which sets it itself. With NODELAY_SHIM_LOG set it says once on stderr
// that it took effect, so the bench can tell it was loaded.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using AcceptFn = int (*)(int, sockaddr *, socklen_t *);
using Accept4Fn = int (*)(int, sockaddr *, socklen_t *, int);

std::atomic<bool> logged { false };

void setNoDelay(int fd)
{
    if (fd < 0)
        return;
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return;
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 && !logged.exchange(true)
        && std::getenv("NODELAY_SHIM_LOG") != nullptr)
        std::fprintf(stderr, "nodelay shim: TCP_NODELAY set on accepted connections\n");
}

template<typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int accept(int fd, sockaddr *address, socklen_t *length)
{
    static const AcceptFn real = next<AcceptFn>("accept");
    const int accepted = real(fd, address, length);
    setNoDelay(accepted);
    return accepted;
}

int accept4(int fd, sockaddr *address, socklen_t *length, int flags)
{
    static const Accept4Fn real = next<Accept4Fn>("accept4");
    const int accepted = real(fd, address, length, flags);
    setNoDelay(accepted);
    return accepted;
}
}
