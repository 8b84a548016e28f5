#pragma once

#include "texts/Listener.h"

namespace server {

// A batch of sends: while it lives, the texts sent on the listener's links wait, and they
// go out together when it ends, whichever way the scope is left. A failed write is
// reported as it ends.
class HeldSends
{
public:
    explicit HeldSends(texts::Listener &listener)
        : m_listener(listener)
    {
        m_listener.holdSends();
    }
    ~HeldSends() { m_listener.writeHeld(); }
    HeldSends(const HeldSends &) = delete;
    HeldSends &operator=(const HeldSends &) = delete;

private:
    texts::Listener &m_listener;
};

} // namespace server
