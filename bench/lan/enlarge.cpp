// lan_enlarge BYTES PID...: gives every Unix datagram socket of each process room for
// BYTES (send and receive). vde2's hub and wirefilter pass each frame to the other as
// a datagram, and with the kernel's default room (about 90 frames of 1,500 bytes) a
// host's first flight to a few clients at once overflowed it: frames were lost as no
// switch of a LAN loses them. Their sockets are made inside vde2's plugins, out of a
// preloaded library's reach, so this takes a copy of each descriptor (pidfd_getfd) and
// sets the option on the socket itself. Prints how many sockets of each process it
// enlarged; exits 1 when a process had none, or could not be reached.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int enlarge(pid_t pid, int bytes)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    int count = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *dir = ::opendir(fds.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int theirs = std::atoi(entry->d_name);
            const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, theirs, 0));
            if (fd < 0)
                continue;
            int domain = 0;
            int type = 0;
            socklen_t size = sizeof domain;
            const bool datagram = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0
                && domain == AF_UNIX
                && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &(size = sizeof type)) == 0
                && type == SOCK_DGRAM;
            if (datagram && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0
                && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
                ++count;
            ::close(fd);
        }
        ::closedir(dir);
    }
    ::close(pidfd);
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lan_enlarge BYTES PID...\n");
        return 2;
    }
    const int bytes = std::atoi(argv[1]);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const int count = enlarge(pid_t(std::atoi(argv[i])), bytes);
        if (count <= 0) {
            std::fprintf(stderr, "lan_enlarge: %s: %s\n", argv[i],
                count < 0 ? std::strerror(errno) : "no datagram socket");
            status = 1;
        }
        std::printf("%s %d\n", argv[i], count);
    }
    return status;
}
