#include "net/ReadWatch.h"

#include "net/windows/Winsock.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <ws2tcpip.h>

namespace net {

using winsock::native;

// WSAPoll over the armed sockets, with a loopback datagram socket that wakes the poll:
// Windows has neither epoll nor an event descriptor, and a socket's arming must reach a
// poll already waiting. The set of armed sockets is the thread's to poll; each poll
// takes what was armed when it began, and a wake-up makes it begin again with what was
// armed since. A socket is closed only once no poll holds it: a handle the system gives
// out again would be another socket.
struct ReadWatch::Native
{
    std::mutex mutex;
    // The rest is guarded by the mutex.
    std::unordered_map<SOCKET, quint64> armed;
    std::unordered_set<SOCKET> polled; // what the poll under way holds
    bool polling = false;
    bool wakeSent = false;
    bool stopped = false;
    quint64 pollsEnded = 0;
    std::condition_variable pollEnded;
    SOCKET wake = INVALID_SOCKET; // a datagram socket connected to itself

    // With the mutex held.
    void wakePoll()
    {
        if (!polling || wakeSent)
            return;
        const char word = 1;
        ::send(wake, &word, 1, 0);
        wakeSent = true;
    }
};

namespace {

std::optional<CallFailure> openWake(SOCKET &wake)
{
    winsock::start();
    wake = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake == INVALID_SOCKET)
        return CallFailure { ::WSAGetLastError(), "socket" };
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(wake, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return CallFailure { ::WSAGetLastError(), "bind" };
    if (::getsockname(wake, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return CallFailure { ::WSAGetLastError(), "getsockname" };
    if (::connect(wake, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return CallFailure { ::WSAGetLastError(), "connect" };
    if (!winsock::setNonBlocking(wake))
        return CallFailure { ::WSAGetLastError(), "ioctlsocket" };
    return std::nullopt;
}

void drain(SOCKET wake)
{
    char words[64];
    while (::recv(wake, words, sizeof words, 0) > 0) { }
}

} // namespace

ReadWatch::ReadWatch()
    : m_native(std::make_unique<Native>())
{
    m_failure = openWake(m_native->wake);
}

ReadWatch::~ReadWatch()
{
    if (m_native->wake != INVALID_SOCKET)
        ::closesocket(m_native->wake);
}

void ReadWatch::arm(quint64 key, SocketHandle socket)
{
    const std::lock_guard lock(m_native->mutex);
    m_native->armed[native(socket)] = key;
    m_native->wakePoll();
}

void ReadWatch::forget(SocketHandle socket)
{
    Native &native = *m_native;
    std::unique_lock lock(native.mutex);
    native.armed.erase(winsock::native(socket));
    if (!native.polling || !native.polled.contains(winsock::native(socket)))
        return;
    native.wakePoll();
    const quint64 ended = native.pollsEnded;
    native.pollEnded.wait(lock, [&] { return native.pollsEnded != ended; });
}

bool ReadWatch::wait(std::vector<quint64> &ready)
{
    ready.clear();
    if (m_failure)
        return false;
    Native &native = *m_native;
    std::vector<WSAPOLLFD> fds;
    std::vector<quint64> keys;
    for (;;) {
        fds.clear();
        keys.clear();
        {
            const std::lock_guard lock(native.mutex);
            if (native.stopped)
                return false;
            fds.push_back(WSAPOLLFD { native.wake, POLLRDNORM, 0 });
            keys.push_back(0);
            for (const auto &[socket, key] : native.armed) {
                fds.push_back(WSAPOLLFD { socket, POLLRDNORM, 0 });
                keys.push_back(key);
                native.polled.insert(socket);
            }
            native.polling = true;
        }
        const int count = ::WSAPoll(fds.data(), ULONG(fds.size()), -1);
        const int code = count < 0 ? ::WSAGetLastError() : 0;
        const std::lock_guard lock(native.mutex);
        native.polling = false;
        native.polled.clear();
        ++native.pollsEnded;
        native.pollEnded.notify_all();
        if (count < 0 && code != WSAEINTR) {
            m_failure = CallFailure { code, "WSAPoll" };
            return false;
        }
        // A socket gone from under the poll is told, not failed; without its wake-up the
        // thread could never be woken again.
        if (fds[0].revents & POLLNVAL) {
            m_failure = CallFailure { WSAENOTSOCK, "WSAPoll" };
            return false;
        }
        if (fds[0].revents != 0) {
            drain(native.wake);
            native.wakeSent = false;
        }
        if (native.stopped)
            return false;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // One wake-up for each arming: quiet until armed again. A socket forgotten,
            // or armed anew under another key, since the poll began is not this one's.
            const auto it = native.armed.find(fds[i].fd);
            if (it == native.armed.end() || it->second != keys[i])
                continue;
            native.armed.erase(it);
            ready.push_back(keys[i]);
        }
        if (!ready.empty())
            return true;
    }
}

void ReadWatch::stop()
{
    const std::lock_guard lock(m_native->mutex);
    m_native->stopped = true;
    m_native->wakePoll();
}

} // namespace net
