#include "support/Platform.h"

#include "support/DescriptorShortage.h"
#include "support/RawSockets.h"

#include <windows.h>
#include <winsock2.h>

namespace platform {

const int ConnectionReset = WSAECONNRESET;
const int ConnectionRefused = WSAECONNREFUSED;
const int AddressInUse = WSAEADDRINUSE;
const int NoBufferSpace = WSAENOBUFS;
const int TooManySockets = WSAEMFILE;
const int NetworkUnreachable = WSAENETUNREACH;
const int OutOfMemory = ERROR_NOT_ENOUGH_MEMORY;
const int BrokenPipe = WSAESHUTDOWN;
const int SendToClosed = WSAECONNRESET;

QString said(int code)
{
    // Wine's words, where it has any; the code's name where it has none (the program's
    // own words then).
    const char *words = code == WSAECONNRESET ? "Connection reset by peer"
        : code == WSAECONNREFUSED             ? "Connection refused"
        : code == WSAEADDRINUSE               ? "WSAEADDRINUSE"
        : code == WSAENOBUFS                  ? "WSAENOBUFS"
        : code == WSAESHUTDOWN                ? "WSAESHUTDOWN"
        : code == WSAEMFILE                   ? "Too many open files"
        : code == WSAENETUNREACH              ? "WSAENETUNREACH"
        : code == ERROR_NOT_ENOUGH_MEMORY     ? "Not enough memory"
                                              : "?";
    return QStringLiteral("%1 (%2)").arg(QLatin1String(words)).arg(code);
}

const char *lacks(Need need)
{
    switch (need) {
    case Need::DescriptorLimit:
        return "Windows sets no limit on the sockets a process holds that a test could lower";
    case Need::SegmentSizes:
        return "Wine does not tell a connection's segment size (SIO_TCP_INFO fails there)";
    case Need::KernelQueues:
        return "Windows does not tell what the kernel holds of a connection's sent bytes "
               "(SIO_TCP_INFO gives what is in flight, and fails under Wine)";
    case Need::TextConsole:
        return "a Windows program built for the window has no console: what it says goes to "
               "a redirected output only, in the ANSI code page and with CR LF";
    }
    return nullptr;
}

} // namespace platform

std::pair<raw::Fd, raw::Fd> raw::streamPair()
{
    auto pair = connectedPair();
    peer::setNonBlocking(pair.second.get());
    return pair;
}

void raw::closeEnd(Fd &fd)
{
    // A loopback connection closed in order still takes a send: a reset does not.
    resetAndClose(fd);
}

int raw::socketCount()
{
    // Windows lists no sockets by process: every handle the process holds is asked
    // whether it is one. Handles are multiples of 4, handed out lowest first; past a
    // long run of unused values there are none (Wine does not count them for
    // GetProcessHandleCount()).
    constexpr ULONG_PTR Run = 4 * 1024;
    int sockets = 0;
    for (ULONG_PTR handle = 4, last = 0; handle < last + Run; handle += 4) {
        DWORD flags = 0;
        if (!::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags))
            continue;
        last = handle;
        int type = 0;
        int length = sizeof type;
        if (::getsockopt(
                SOCKET(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &length)
            == 0)
            ++sockets;
    }
    return sockets;
}

namespace support {

// Windows has no such limit (Need::DescriptorLimit): nothing is taken.
struct DescriptorShortage::Saved
{
};

DescriptorShortage::DescriptorShortage() = default;
DescriptorShortage::~DescriptorShortage() = default;

void DescriptorShortage::take() { }

bool DescriptorShortage::exhausted() const
{
    return false;
}

} // namespace support
