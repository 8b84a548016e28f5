/*
 * Sends from where the last call stopped until all bytes are taken, the kernel's buffer is full or
 * a call fails.
 */
#include "net/SendLoop.h"

#include <cerrno>
#include <sys/socket.h>

namespace net {

SendResult sendSome(int fd, const char *data, qsizetype size)
{
    SendResult result;
    while (result.sent < size) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error rather than a SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(
            fd, data + result.sent, size_t(size - result.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            result.sent += n;
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                result.error = errno;
            break;
        }
    }
    return result;
}

} // namespace net
