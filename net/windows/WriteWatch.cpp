#include "net/WriteWatch.h"

#include "net/RetireNotifier.h"
#include "net/windows/MessageWindow.h"

#include <QSocketNotifier>
#include <unordered_map>

namespace net {

// Windows has no one handle for a set of sockets that the event loop could watch: each
// socket waiting to send has a notifier of its own (the event loop's WSAAsyncSelect),
// which is few, since a socket is watched only while the kernel refuses its bytes. A word
// from another thread is a message to a window of the owner's thread.
struct WriteWatch::Native
{
    explicit Native(Owner &watchOwner)
        : owner(watchOwner)
        , window([this] {
            const quint64 keys[] = { WokenKey };
            // Last: the owner may drop this watch.
            owner.ready(keys);
        })
    { }

    Owner &owner;
    winsock::MessageWindow window;
    std::unordered_map<quint64, QSocketNotifier *> notifiers;
};

WriteWatch::WriteWatch(Owner &owner)
    : m_native(std::make_unique<Native>(owner))
{
    if (!m_native->window.isValid())
        m_failure = CallFailure { int(::GetLastError()), "CreateWindowExW" };
}

WriteWatch::~WriteWatch()
{
    // One of them may be the notifier whose activation is running.
    for (auto &[key, notifier] : m_native->notifiers)
        retireNotifier(notifier);
}

void WriteWatch::watch(quint64 key, SocketHandle socket, bool on)
{
    auto &notifiers = m_native->notifiers;
    const auto it = notifiers.find(key);
    if (!on) {
        if (it != notifiers.end()) {
            retireNotifier(it->second);
            notifiers.erase(it);
        }
        return;
    }
    if (it != notifiers.end() || m_failure)
        return;
    auto *notifier = new QSocketNotifier(socket, QSocketNotifier::Write);
    notifiers.emplace(key, notifier);
    QObject::connect(
        notifier, &QSocketNotifier::activated, notifier, [native = m_native.get(), key] {
            const quint64 keys[] = { key };
            // Last: the owner may drop this watch.
            native->owner.ready(keys);
        });
}

void WriteWatch::wake()
{
    m_native->window.post();
}

} // namespace net
