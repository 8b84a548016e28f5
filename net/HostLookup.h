#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

namespace net {

// Resolves a host name to one IPv4 address with getaddrinfo() on a thread of its own,
// so the window never waits for the resolver; the answer comes back as a queued call
// on the thread that owns this object. Destroying it (or cancel()) drops the answer
// for good, even if the resolver is still busy.
class HostLookup : public QObject
{
    Q_OBJECT
public:
    // ipv4 in host byte order; eaiCode 0 on success, else getaddrinfo's code, with
    // errno where that code is EAI_SYSTEM.
    using Callback = std::function<void(quint32 ipv4, int eaiCode, int errnoCode)>;

    HostLookup(const QByteArray &host, Callback done, QObject *parent = nullptr);
    ~HostLookup() override;

    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    Callback m_done;
};

} // namespace net
