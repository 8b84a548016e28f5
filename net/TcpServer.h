#pragma once

#include "net/SocketError.h"
#include "net/SocketHandle.h"

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace net {

// A listening TCP socket on all local IPv4 addresses. Each connection it accepts is
// handed over as a socket (connected, non-blocking), which the receiver then owns, with
// the peer's IPv4 address (host byte order; 0 where the platform does not say).
// While descriptors or memory run short it reports the shortage once and retries.
class TcpServer : public QObject
{
    Q_OBJECT
public:
    // Descriptors kept for the program itself (the display connection, shared memory for
    // painting, the box it must show): accepted connections never take the last of them.
    static constexpr int ReservedDescriptors = 32;
    // And one more for each thread Qt's global pool may start (painting starts them):
    // each holds a descriptor while it lives, and one that finds none ends the program.
    static int reservedDescriptors();

    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // socket, SO_REUSEADDR, bind to INADDR_ANY:port, listen with the platform's longest
    // queue (backend::listenOn()). A failure is reported as SocketError::call(code,
    // "socket" | "setsockopt" | "bind" | "listen") and leaves it inactive.
    bool open(quint16 port);
    void close();
    bool isActive() const { return m_listener != NoSocket; }
    // The port actually bound (the system's choice for port 0); 0 when inactive.
    quint16 localPort() const;

    // A descriptor of an accepted connection was closed: a peer waiting through a
    // shortage need not wait for the retry.
    void descriptorFreed();

Q_SIGNALS:
    void accepted(net::SocketHandle socket, quint32 peerIpv4);
    // A failed accept, or a shortage (once until it is over).
    void failed(const net::SocketError &error);

private:
    void onAcceptable();
    void pauseAccepting();
    void resumeAccepting();

    SocketHandle m_listener = NoSocket;
    QSocketNotifier *m_acceptNotifier = nullptr;
    // Retries accepting while descriptors or memory ran short.
    QTimer *m_acceptRetry = nullptr;
    bool m_shortageReported = false;
};

} // namespace net
