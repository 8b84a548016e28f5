#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

namespace net {

// Resolves a host name to one IPv4 address with the platform's resolver (getaddrinfo())
// on a thread of its own, so the window never waits for it; the answer comes back as a
// queued call on the thread that owns this object. Destroying it (or cancel()) drops the answer
// for good, even if the resolver is still busy.
class HostLookup : public QObject
{
    Q_OBJECT
public:
    // ipv4 in host byte order; lookupCode 0 on success, else the resolver's code, with
    // the system's where the resolver says the failure was the system's (EAI_SYSTEM).
    using Callback = std::function<void(quint32 ipv4, int lookupCode, int systemCode)>;

    HostLookup(const QByteArray &host, Callback done, QObject *parent = nullptr);
    ~HostLookup() override;

    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    Callback m_done;
};

} // namespace net
