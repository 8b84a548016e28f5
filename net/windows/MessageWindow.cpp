/*
 * Wakes a thread's event loop by posting a private message to an invisible window, whose procedure
 * finds its object through the window's user data and runs the callback.
 */
#include "net/windows/MessageWindow.h"

#include <mutex>

namespace net::winsock {

namespace {

// 0x8001, in the range Windows leaves to applications, so no system message is mistaken for it.
constexpr UINT Woken = WM_APP + 1;
constexpr wchar_t ClassName[] = L"multichat.net.MessageWindow";

} // namespace

MessageWindow::MessageWindow(std::function<void()> received)
    : m_received(std::move(received))
{
    static std::once_flag registered;
    // A class name registers once per process, while windows may be made repeatedly and on several
    // threads.
    std::call_once(registered, [] {
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = &MessageWindow::procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        ::RegisterClassW(&windowClass);
    });
    m_window = ::CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
        ::GetModuleHandleW(nullptr), nullptr);
    // Messages sent during creation arrive before this is set, so the procedure must allow for a
    // null pointer.
    if (m_window)
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow()
{
    // Messages still queued for it go with it.
    if (m_window)
        ::DestroyWindow(m_window);
}

void MessageWindow::post() const
{
    ::PostMessageW(m_window, Woken, 0, 0);
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == Woken) {
        auto *self = reinterpret_cast<MessageWindow *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self)
            self->m_received();
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

} // namespace net::winsock
