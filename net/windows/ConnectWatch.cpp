#include "net/ConnectWatch.h"

#include "net/windows/Winsock.h"

#include <QTimer>
#include <QWinEventNotifier>

namespace net {

namespace {

// Without an event of its own, the attempt is looked at this often.
constexpr int PollMs = 20;

bool isDecided(SOCKET socket)
{
    WSAPOLLFD polled { socket, POLLWRNORM, 0 };
    return ::WSAPoll(&polled, 1, 0) == 1;
}

} // namespace

// The socket's connect, recorded on an event of its own from the moment it is watched
// (WSAEventSelect), whenever the event loop gets to it; an event that cannot be had
// leaves a timer that looks.
struct ConnectWatch::Native
{
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;
    QWinEventNotifier *notifier = nullptr;
    QTimer *poll = nullptr;
};

ConnectWatch::ConnectWatch(SocketHandle socket, QObject *parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    Native &native = *m_native;
    native.socket = winsock::native(socket);
    native.event = ::WSACreateEvent();
    if (native.event != WSA_INVALID_EVENT
        && ::WSAEventSelect(native.socket, native.event, FD_CONNECT) == 0) {
        native.notifier = new QWinEventNotifier(native.event, this);
        connect(native.notifier, &QWinEventNotifier::activated, this, [this] {
            WSANETWORKEVENTS events {};
            ::WSAEnumNetworkEvents(m_native->socket, m_native->event, &events);
            if (events.lNetworkEvents & FD_CONNECT)
                Q_EMIT decided();
        });
        return;
    }
    native.poll = new QTimer(this);
    connect(native.poll, &QTimer::timeout, this, [this] {
        if (isDecided(m_native->socket))
            Q_EMIT decided();
    });
    native.poll->start(PollMs);
}

ConnectWatch::~ConnectWatch()
{
    stop();
    if (m_native->event != WSA_INVALID_EVENT)
        ::WSACloseEvent(m_native->event);
}

void ConnectWatch::stop()
{
    Native &native = *m_native;
    if (native.notifier) {
        // Handed on as it was: non-blocking, and watched by nothing.
        native.notifier->setEnabled(false);
        ::WSAEventSelect(native.socket, nullptr, 0);
        native.notifier->deleteLater();
        native.notifier = nullptr;
    }
    if (native.poll)
        native.poll->stop();
    native.socket = INVALID_SOCKET;
}

} // namespace net
