#pragma once

#include <QSocketNotifier>

namespace net {

// A notifier may be the one whose activation is running, so it is only switched off
// here and freed from the event loop.
inline void retireNotifier(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

} // namespace net
