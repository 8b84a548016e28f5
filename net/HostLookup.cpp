#include "net/HostLookup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netdb.h>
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

namespace {

struct Answer
{
    quint32 ipv4 = 0;
    int eaiCode = 0;
    int errnoCode = 0;
};

Answer resolve(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    Answer answer;
    answer.eaiCode = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (answer.eaiCode == EAI_SYSTEM)
        answer.errnoCode = errno;
    if (answer.eaiCode != 0)
        return answer;
    answer.eaiCode = EAI_NONAME;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            answer.ipv4
                = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
            answer.eaiCode = 0;
            break;
        }
    }
    ::freeaddrinfo(found);
    return answer;
}

} // namespace

HostLookup::HostLookup(const QByteArray &host, Callback done, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_done(std::move(done))
{
    m_shared->owner = this;
    const auto post = [](const std::shared_ptr<Shared> &shared, Answer answer) {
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
                    callback(answer.ipv4, answer.eaiCode, answer.errnoCode);
            },
            Qt::QueuedConnection);
    };
    try {
        // Never joined: a dead resolver can hold it for a long time, and the program
        // must be able to quit meanwhile.
        std::thread([shared = m_shared, name = host.toStdString(), post] {
            post(shared, resolve(name));
        }).detach();
    } catch (const std::system_error &error) {
        post(m_shared, Answer { 0, EAI_SYSTEM, error.code().value() });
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
