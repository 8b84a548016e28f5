#include "net/TcpServer.h"

#include "net/Backend.h"
#include "net/RetireNotifier.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

namespace net {

namespace {

constexpr int AcceptRetryMs = 250;

} // namespace

TcpServer::TcpServer(QObject *parent)
    : QObject(parent)
{
    m_acceptRetry = new QTimer(this);
    m_acceptRetry->setInterval(AcceptRetryMs);
    connect(m_acceptRetry, &QTimer::timeout, this, &TcpServer::onAcceptable);
}

TcpServer::~TcpServer()
{
    close();
}

bool TcpServer::open(quint16 port)
{
    close();
    const backend::Listening listening = backend::listenOn(port);
    if (listening.socket == NoSocket) {
        Q_EMIT failed(SocketError::call(listening.failure.code, listening.failure.api));
        return false;
    }
    m_listener = listening.socket;
    m_shortageReported = false;
    m_acceptNotifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &TcpServer::onAcceptable);
    return true;
}

void TcpServer::close()
{
    m_acceptRetry->stop();
    retireNotifier(m_acceptNotifier);
    if (m_listener != NoSocket) {
        backend::closeSocket(m_listener);
        m_listener = NoSocket;
    }
}

quint16 TcpServer::localPort() const
{
    return isActive() ? backend::localPort(m_listener) : 0;
}

void TcpServer::onAcceptable()
{
    const QPointer<TcpServer> alive(this);
    while (isActive()) {
        const backend::Accepted taken = backend::accept(m_listener, reservedDescriptors());
        switch (taken.what) {
        case backend::Accepted::What::Again:
            continue;
        case backend::Accepted::What::NoneWaiting:
            // Nobody waits any more: a shortage, if there was one, is over.
            m_shortageReported = false;
            resumeAccepting();
            return;
        case backend::Accepted::What::Shortage:
            // The notifier is level-triggered: left on, it would spin and report the same
            // shortage again and again.
            pauseAccepting();
            if (!m_shortageReported) {
                m_shortageReported = true;
                Q_EMIT failed(SocketError::async(taken.code));
            }
            return;
        case backend::Accepted::What::Failed:
            Q_EMIT failed(SocketError::async(taken.code));
            return;
        case backend::Accepted::What::Socket:
            break;
        }
        // One freed descriptor lets one waiting client in; the next may still find
        // none, and that is the shortage already reported.
        resumeAccepting();
        Q_EMIT accepted(taken.socket, taken.peerIpv4);
        if (!alive)
            return;
    }
}

void TcpServer::descriptorFreed()
{
    if (!m_acceptRetry->isActive())
        return;
    // Not from within the close that freed it: that call is still running.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_acceptRetry->isActive())
                onAcceptable();
        },
        Qt::QueuedConnection);
}

int TcpServer::reservedDescriptors()
{
    // Read now: the pool's size follows the cores the program may run on.
    return ReservedDescriptors + QThreadPool::globalInstance()->maxThreadCount();
}

void TcpServer::pauseAccepting()
{
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(false);
    if (!m_acceptRetry->isActive())
        m_acceptRetry->start();
}

void TcpServer::resumeAccepting()
{
    m_acceptRetry->stop();
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

} // namespace net
