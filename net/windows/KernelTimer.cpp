#include "net/KernelTimer.h"

#include "net/SteadyClock.h"
#include "net/windows/MessageWindow.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <windows.h>

namespace net {

// Windows 10 1803 and later; mingw-w64 10's headers do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A high-resolution waitable timer, due a relative time ahead: relative times run on the
// system's interrupt time, as std::chrono::steady_clock (QueryPerformanceCounter) does,
// and do not move with the wall clock. The system's wait thread takes its signal and
// posts it to a window of the timer's thread, whose event loop then tells: a message is
// the quickest way into that loop (a Qt event posted from another thread waits about a
// millisecond more under Wine). An ordinary waitable timer keeps the system's tick
// (15.6 ms as a rule): without the high-resolution kind, Qt's precise timer, which keeps
// the millisecond. An auto-reset timer, so that each deadline signals once.
struct KernelTimer::Native
{
    HANDLE timer = nullptr;
    HANDLE wait = nullptr;
    std::unique_ptr<winsock::MessageWindow> window;
    QTimer *fallback = nullptr;
};

namespace {

void CALLBACK signalled(void *window, BOOLEAN)
{
    static_cast<const winsock::MessageWindow *>(window)->post();
}

} // namespace

KernelTimer::KernelTimer(QObject *parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    Native &native = *m_native;
    native.timer = ::CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    DWORD code = ::GetLastError();
    const char *api = "CreateWaitableTimerExW";
    if (native.timer) {
        native.window = std::make_unique<winsock::MessageWindow>([this] {
            // The signal of a deadline that has moved since, or one a little before the
            // steady clock's: armed again, never early.
            if (m_active && steadyNs() < m_dueNs)
                wakeAt(m_dueNs);
            else
                expired();
        });
        if (native.window->isValid()
            && ::RegisterWaitForSingleObject(&native.wait, native.timer, &signalled,
                native.window.get(), INFINITE, WT_EXECUTEINWAITTHREAD))
            return;
        code = ::GetLastError();
        api = native.window->isValid() ? "RegisterWaitForSingleObject" : "CreateWindowExW";
        native.window.reset();
        ::CloseHandle(std::exchange(native.timer, nullptr));
    }
    native.fallback = new QTimer(this);
    native.fallback->setSingleShot(true);
    native.fallback->setTimerType(Qt::PreciseTimer);
    connect(native.fallback, &QTimer::timeout, this, [this] {
        // Qt counts whole milliseconds, and may count them early.
        if (steadyNs() < m_dueNs)
            wakeAt(m_dueNs);
        else
            expired();
    });
    // A system before the high-resolution kind refuses the flag: Qt's timer is then the
    // best there is, and nothing failed. Any other refusal is told once the event loop
    // runs, when whoever made it listens.
    if (code == ERROR_INVALID_PARAMETER && std::string_view(api) == "CreateWaitableTimerExW")
        return;
    const SocketError error = SocketError::call(int(code), api);
    QMetaObject::invokeMethod(
        this, [this, error] { Q_EMIT failed(error); }, Qt::QueuedConnection);
}

KernelTimer::~KernelTimer()
{
    Native &native = *m_native;
    // Waits for a signal being posted: none is posted after this.
    if (native.wait)
        ::UnregisterWaitEx(native.wait, INVALID_HANDLE_VALUE);
    native.window.reset();
    if (native.timer)
        ::CloseHandle(native.timer);
}

void KernelTimer::wakeAt(qint64 dueNs)
{
    m_dueNs = dueNs;
    m_active = true;
    const qint64 leftNs = std::max<qint64>(0, dueNs - steadyNs());
    if (m_native->fallback) {
        m_native->fallback->start(
            int(std::min<qint64>((leftNs + 999'999) / 1'000'000, std::numeric_limits<int>::max())));
        return;
    }
    // Negative: relative, in units of 100 ns, rounded up so that it is never early; a
    // deadline long past is due at once.
    LARGE_INTEGER due {};
    due.QuadPart = -std::max<qint64>(1, (leftNs + 99) / 100);
    ::SetWaitableTimer(m_native->timer, &due, 0, nullptr, nullptr, FALSE);
}

void KernelTimer::stop()
{
    // Not armed: it fired and was taken, or was stopped already.
    if (!m_active)
        return;
    m_active = false;
    if (m_native->fallback) {
        m_native->fallback->stop();
        return;
    }
    ::CancelWaitableTimer(m_native->timer);
}

void KernelTimer::expired()
{
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}

} // namespace net
