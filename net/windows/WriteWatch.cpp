#include "net/WriteWatch.h"

#include "net/RetireNotifier.h"

#include <QObject>
#include <QSocketNotifier>
#include <unordered_map>

namespace net {

// Windows has no one handle for a set of sockets that the event loop could watch: each
// socket waiting to send has a notifier of its own (the event loop's WSAAsyncSelect),
// which is few, since a socket is watched only while the kernel refuses its bytes. A word
// from another thread is an event posted to the owner's thread.
struct WriteWatch::Native
{
    explicit Native(Owner &watchOwner)
        : owner(watchOwner)
    { }

    Owner &owner;
    QObject context; // lives on the owner's thread; posted words die with it
    std::unordered_map<quint64, QSocketNotifier *> notifiers;
};

WriteWatch::WriteWatch(Owner &owner)
    : m_native(std::make_unique<Native>(owner))
{ }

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
    if (it != notifiers.end())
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
    QMetaObject::invokeMethod(
        &m_native->context,
        [native = m_native.get()] {
            const quint64 keys[] = { WokenKey };
            native->owner.ready(keys);
        },
        Qt::QueuedConnection);
}

} // namespace net
