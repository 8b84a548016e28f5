#pragma once

#include <QtGlobal>

namespace texts {

// The one clock above the byte pipes, and the one place where anything waits: the turns
// of the texts going out, the quiet time that ends a text coming in, the host's poll, the
// nickname round and the client's gap all read the time and wait here. The program's
// timeline is the steady clock with one kernel timer for every deadline (SteadyTimeline);
// a test turns one by hand, so that what waits is tested in milliseconds of virtual time.
//
// Times are nanoseconds on the clock the byte pipes stamp arrivals with.
class Timeline
{
public:
    // Something that waits for a deadline of its own: one at a time.
    class Waiter
    {
    public:
        // Its deadline has come (never before it); it waits no longer.
        virtual void deadlineCame() = 0;

    protected:
        ~Waiter() = default;
    };

    virtual ~Timeline() = default;

    // Now. From any thread.
    virtual qint64 nowNs() const = 0;
    // The waiter's deadlineCame() once `dueNs` has come, in the order of the deadlines
    // (of equal ones, in the order they were set); a deadline already past comes from the
    // event loop, never from within this call. Replaces the waiter's deadline set before.
    virtual void wakeAt(Waiter &waiter, qint64 dueNs) = 0;
    // The waiter waits no longer; nothing when it did not.
    virtual void cancel(Waiter &waiter) = 0;
};

} // namespace texts
