#pragma once

#include <QByteArrayList>
#include <QMetaType>
#include <QString>

namespace net {

// A socket failure, worded the way the chat's users know it: "Windows socket error:
// %s (%d), on API '%s'", "Asynchronous socket error %d" or "No address specified".
// The message is built here and nowhere else. net/ hands every failure over as one of
// these, in a failed() signal, never by throwing.
class SocketError
{
public:
    enum class Kind {
        Call, // a socket call failed
        Async, // reported with a notice: refused, reset, failed accept
        NoAddress, // connect asked with an empty address
    };

    // A failed call: the platform's code (errno) and the system's words for it
    // (strerror()), and the call's name ("bind", "listen", "socket", "connect", "send",
    // "recv", ...).
    static SocketError call(int code, const char *api);
    // A failed host lookup: the resolver's code and words (gai_strerror()), or the
    // system's where the resolver says the failure was the system's (EAI_SYSTEM); API
    // "ASync Lookup".
    static SocketError lookup(int lookupCode, int systemCode);
    static SocketError async(int code);
    // A send that found no room, in the platform's code (ENOBUFS): how the program's own
    // limits on what a connection may hold fail it.
    static SocketError noBufferSpace(const char *api);
    static SocketError noAddress();

    SocketError() = default;

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }

    // The texts that were still waiting their turn when the failure closed the
    // connection, and so never went out.
    const QByteArrayList &unsent() const { return m_unsent; }
    SocketError withUnsent(const QByteArrayList &texts) const;

private:
    SocketError(Kind kind, int code, const QString &message);

    Kind m_kind = Kind::Call;
    int m_code = 0;
    QString m_message;
    QByteArrayList m_unsent;
};

} // namespace net

Q_DECLARE_METATYPE(net::SocketError)
