#include "net/ConnectWatch.h"

#include "net/RetireNotifier.h"

#include <QSocketNotifier>

namespace net {

// The socket turns writable once the attempt is decided, either way.
struct ConnectWatch::Native
{
    QSocketNotifier *notifier = nullptr;
};

ConnectWatch::ConnectWatch(SocketHandle socket, QObject *parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    m_native->notifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(m_native->notifier, &QSocketNotifier::activated, this, &ConnectWatch::decided);
}

ConnectWatch::~ConnectWatch() = default;

void ConnectWatch::stop()
{
    // It may be the notifier whose activation is running.
    retireNotifier(m_native->notifier);
}

} // namespace net
