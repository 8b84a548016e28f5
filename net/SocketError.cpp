/*
 * Builds the error values from errno and resolver codes, each with its finished message, so that
 * receivers need not word anything themselves.
 */
#include "net/SocketError.h"

#include <cstring>
#include <netdb.h>

namespace net {

namespace {

QString systemText(int errnoCode)
{
    return QString::fromLocal8Bit(std::strerror(errnoCode));
}

QString callText(const QString &reason, int code, const QString &api)
{
    // All three go into one arg() call, so a percent sign in the reason is not taken for a
    // placeholder. On Linux, ECONNREFUSED from "connect" gives "Windows socket error: Connection
    // refused (111), on API 'connect'".
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(reason, QString::number(code), api);
}

} // namespace

SocketError::SocketError(Kind kind, int code, const QString &message)
    : m_kind(kind)
    , m_code(code)
    , m_message(message)
{ }

SocketError SocketError::call(int errnoCode, const char *api)
{
    return SocketError(Kind::Call, errnoCode,
        callText(systemText(errnoCode), errnoCode, QString::fromLatin1(api)));
}

SocketError SocketError::lookup(int eaiCode, int errnoCode)
{
    const QString api = QStringLiteral("ASync Lookup");
    // EAI_SYSTEM only says that the cause is in errno, so code() then holds an errno value,
    // otherwise a resolver code; kind() is Call either way.
    if (eaiCode == EAI_SYSTEM)
        return SocketError(Kind::Call, errnoCode, callText(systemText(errnoCode), errnoCode, api));
    return SocketError(
        Kind::Call, eaiCode, callText(QString::fromLocal8Bit(gai_strerror(eaiCode)), eaiCode, api));
}

SocketError SocketError::async(int errnoCode)
{
    return SocketError(
        Kind::Async, errnoCode, QStringLiteral("Asynchronous socket error %1").arg(errnoCode));
}

SocketError SocketError::withUnsent(const QByteArrayList &texts) const
{
    SocketError error = *this;
    error.m_unsent = texts;
    return error;
}

SocketError SocketError::noAddress()
{
    return SocketError(Kind::NoAddress, 0, QStringLiteral("No address specified"));
}

} // namespace net
