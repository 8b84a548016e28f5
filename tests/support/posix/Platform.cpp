/*
 * Answers the tests' platform questions with errno values, Unix-domain socket pairs and /proc, and
 * can starve the process of descriptors. A shortage first lowers the descriptor limit, then fills
 * what remains with /dev/null; its destructor undoes both. The limit is the whole process's, so
 * every thread feels it.
 */
#include "support/Platform.h"

#include "support/DescriptorShortage.h"
#include "support/RawSockets.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

const int ConnectionReset = ECONNRESET;
const int ConnectionRefused = ECONNREFUSED;
const int AddressInUse = EADDRINUSE;
const int NoBufferSpace = ENOBUFS;
const int TooManySockets = EMFILE;
const int NetworkUnreachable = ENETUNREACH;
const int OutOfMemory = ENOMEM;
const int BrokenPipe = EPIPE;
const int SendToClosed = EPIPE;

QString said(int code)
{
    // glibc's words, as strerror() gives them in the C locale the tests run in.
    const char *words = code == ECONNRESET ? "Connection reset by peer"
        : code == ECONNREFUSED             ? "Connection refused"
        : code == EADDRINUSE               ? "Address already in use"
        : code == ENOBUFS                  ? "No buffer space available"
        : code == EPIPE                    ? "Broken pipe"
        : code == EMFILE                   ? "Too many open files"
        : code == ENETUNREACH              ? "Network is unreachable"
        : code == ENOMEM                   ? "Cannot allocate memory"
                                           : "?";
    // A code outside the table still shows its number, as in "? (5)".
    return QStringLiteral("%1 (%2)").arg(QLatin1String(words)).arg(code);
}

const char *lacks(Need)
{
    // No need is ever lacking here, so PLATFORM_NEEDS never skips a test.
    return nullptr;
}

} // namespace platform

std::pair<raw::Fd, raw::Fd> raw::streamPair()
{
    // If socketpair() fails, both ends keep -1.
    int fds[2] = { -1, -1 };
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    return { Fd(fds[0]), Fd(fds[1]) };
}

void raw::closeEnd(Fd &fd)
{
    fd.reset();
}

int raw::socketCount()
{
    int count = 0;
    // The entries link to names such as "socket:[123]", which are no real paths; QDir lists broken
    // links only under System.
    const QFileInfoList entries = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System);
    for (const QFileInfo &entry : entries) {
        // symLinkTarget() puts a directory before the name, hence contains() and not a test of the
        // beginning.
        if (entry.symLinkTarget().contains(QLatin1String("socket:")))
            ++count;
    }
    return count;
}

namespace support {

struct DescriptorShortage::Saved
{
    rlimit limit {};
};

DescriptorShortage::DescriptorShortage()
    : m_saved(std::make_unique<Saved>())
{
    ::getrlimit(RLIMIT_NOFILE, &m_saved->limit);
    rlimit lowered = m_saved->limit;
    // Only the soft limit drops; with the hard one untouched, an unprivileged process may raise it
    // again.
    lowered.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    take();
}

DescriptorShortage::~DescriptorShortage()
{
    giveBack();
    ::setrlimit(RLIMIT_NOFILE, &m_saved->limit);
}

void DescriptorShortage::take()
{
    // Runs until open() fails, so a second call uses up whatever was freed since.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        m_taken.emplace_back(fd);
}

bool DescriptorShortage::exhausted() const
{
    // A successful dup is closed again on return, so probing takes nothing; checking errno tells a
    // full table from a closed standard input (EBADF).
    const peer::Fd probe(::dup(0));
    return probe.get() < 0 && errno == EMFILE;
}

} // namespace support
