#pragma once

#include <QString>
#include <stdexcept>

namespace net {

// A socket failure, worded as the users of the original program know it. The
// message is built here and nowhere else.
class SocketError : public std::runtime_error
{
public:
    enum class Kind {
        Call, // a socket call failed: "Windows socket error: %s (%d), on API '%s'"
        Async, // reported with a notice (refused, reset, failed accept): "Asynchronous socket error
               // %d"
        NoAddress, // connect asked with an empty address: "No address specified"
    };

    // A failed call: errno and its strerror() text, and the call's name
    // ("bind", "listen", "socket", "connect", "send", "recv", ...).
    static SocketError call(int errnoCode, const char *api);
    // A failed host lookup: the resolver's code and gai_strerror() text
    // (errno and strerror() where the resolver says EAI_SYSTEM), API "ASync Lookup".
    static SocketError lookup(int eaiCode, int errnoCode);
    static SocketError async(int errnoCode);
    static SocketError noAddress();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    SocketError(Kind kind, int code, const QString &message);

    Kind m_kind;
    int m_code;
};

} // namespace net
