#pragma once

#include "net/SocketHandle.h"

#include <QObject>
#include <memory>

namespace net {

// What waits for a connecting socket's attempt to be decided: decided() once, from the
// event loop, connected or refused (backend::connectError() says which). Made just
// before the attempt starts (backend::connectTo()'s `watch`), and stopped before the
// socket is closed or handed on. Defined by the backend: a write notifier on Linux; on
// Windows an event of the socket's own, since the event loop's notifiers (under Wine)
// miss a connect that was decided before they began to watch.
class ConnectWatch : public QObject
{
    Q_OBJECT
public:
    explicit ConnectWatch(SocketHandle socket, QObject *parent = nullptr);
    ~ConnectWatch() override;

    // Watches no more; from within decided() too. The socket is left as it was made.
    void stop();

Q_SIGNALS:
    void decided();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

} // namespace net
