#pragma once

#include <functional>
#include <windows.h>

namespace net::winsock {

// A message-only window of the thread that makes it, whose messages its event loop
// dispatches with every other: the quickest way to wake that loop from another thread
// (under Wine a posted Qt event waits a millisecond or so, a message a tenth of that).
// Each post() becomes one call of `received` on that thread; none after destruction.
class MessageWindow
{
public:
    explicit MessageWindow(std::function<void()> received);
    ~MessageWindow();
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    // False when the window could not be made; GetLastError() said why.
    bool isValid() const { return m_window != nullptr; }
    // From any thread.
    void post() const;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM, LPARAM);

    std::function<void()> m_received;
    HWND m_window = nullptr;
};

} // namespace net::winsock
