#include "FuzzSupport.h"

#include <QApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

QList<Piece> readPieces(const uint8_t *data, size_t size)
{
    QList<Piece> pieces;
    size_t i = 0;
    while (i < size) {
        Piece piece;
        piece.control = data[i++];
        size_t length = 0;
        if (i < size) {
            length = data[i++];
            if ((length & 0x80) && i < size)
                length = ((length & 0x7F) << 8) | data[i++];
        }
        length = std::min(length, size - i);
        piece.bytes = QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(length));
        i += length;
        pieces.append(piece);
    }
    return pieces;
}

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  detail: %s\n  (hex) %s\n", detail.left(200).constData(),
            detail.left(512).toHex(' ').constData());
    std::abort();
}

void startApplication(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    // QApplication keeps references to both for its whole life.
    static int appArgc = 1;
    static char *appArgv[] = { (*argc > 0) ? (*argv)[0] : const_cast<char *>("fuzz"), nullptr };
    new QApplication(appArgc, appArgv);
}

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int listenLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    require(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(fd, 8) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0,
        "cannot listen on 127.0.0.1");
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(quint16 port)
{
    // Thousands of closed connections may hold the local ports for a while; try again
    // for a bit before calling it a finding.
    const sockaddr_in address = loopback(port);
    const QDeadlineTimer deadline(5000);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        require(fd >= 0, "no socket for a client");
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return noDelay(fd);
        const int code = errno;
        ::close(fd);
        if (deadline.hasExpired())
            fail("cannot connect to the host", QByteArray(std::strerror(code)));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

int acceptOne(int listenFd)
{
    pollfd p { listenFd, POLLIN, 0 };
    require(::poll(&p, 1, 5000) == 1, "the client did not connect");
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    require(fd >= 0, "accept failed");
    return noDelay(fd);
}

bool isReadable(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1;
}

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        require(n > 0, "a write to the program failed");
        sent += n;
    }
}

QByteArray drain(int fd)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            all.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return all;
    }
}

QByteArray drainUntil(int fd, const QByteArray &wanted, int timeoutMs)
{
    QByteArray all = drain(fd);
    const QDeadlineTimer deadline(timeoutMs);
    while (!all.contains(wanted) && !deadline.hasExpired()) {
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        all += drain(fd);
    }
    return all;
}

void closeSocket(int fd, bool reset)
{
    if (reset) {
        const linger hard { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
}

} // namespace fuzz
