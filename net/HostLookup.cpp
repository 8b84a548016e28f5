#include "net/HostLookup.h"

#include "net/Backend.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace net {

// What the resolver thread shares with the object. The answer is posted under the mutex,
// and the object clears `owner` under it before it goes, so an answer either reaches a
// living object's event queue (which its destruction empties) or is dropped.
struct HostLookup::Shared
{
    std::mutex mutex;
    HostLookup *owner = nullptr;
};

HostLookup::HostLookup(const QByteArray &host, Callback done, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_done(std::move(done))
{
    m_shared->owner = this;
    const auto post = [](const std::shared_ptr<Shared> &shared, backend::Resolved answer) {
        const std::lock_guard lock(shared->mutex);
        HostLookup *owner = shared->owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner,
            [owner, answer] {
                // Moved out first: the callback may well destroy this object.
                Callback callback = std::move(owner->m_done);
                owner->m_done = nullptr;
                if (callback)
                    callback(answer.ipv4, answer.lookupCode, answer.systemCode);
            },
            Qt::QueuedConnection);
    };
    try {
        // Never joined: a dead resolver can hold it for a long time, and the program
        // must be able to quit meanwhile.
        std::thread([shared = m_shared, name = host.toStdString(), post] {
            post(shared, backend::resolve(name));
        }).detach();
    } catch (const std::system_error &error) {
        post(m_shared, backend::lookupFailedBySystem(error.code().value()));
    }
}

HostLookup::~HostLookup()
{
    cancel();
}

void HostLookup::cancel()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    // An answer posted already finds no callback.
    m_done = nullptr;
}

} // namespace net
