/*
 * Builds socket errors through named factories, each setting kind, code and message together
 * through the private constructor. Failed calls and lookups share callText() for their wording,
 * with the reason supplied by the backend.
 */
#include "net/SocketError.h"

#include "net/Backend.h"

namespace net {

namespace {

QString callText(const QString &reason, int code, const QString &api)
{
    // One arg() call with three strings fills the places in a single pass, so a percent sign and
    // digit inside the reason are not taken for a place.
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(reason, QString::number(code), api);
}

} // namespace

SocketError::SocketError(Kind kind, int code, const QString &message)
    : m_kind(kind)
    , m_code(code)
    , m_message(message)
{ }

SocketError SocketError::call(int code, const char *api)
{
    return SocketError(
        Kind::Call, code, callText(backend::errorText(code), code, QString::fromLatin1(api)));
}

SocketError SocketError::lookup(int lookupCode, int systemCode)
{
    const auto [code, text] = backend::lookupFailure(lookupCode, systemCode);
    return SocketError(Kind::Call, code, callText(text, code, QStringLiteral("ASync Lookup")));
}

SocketError SocketError::noBufferSpace(const char *api)
{
    return call(backend::noBufferSpaceCode(), api);
}

SocketError SocketError::async(int code)
{
    return SocketError(Kind::Async, code, QStringLiteral("Asynchronous socket error %1").arg(code));
}

SocketError SocketError::withUnsent(const QByteArrayList &texts) const
{
    // Works on a copy: this error keeps its own list, and the copy's list is replaced, not
    // extended.
    SocketError error = *this;
    error.m_unsent = texts;
    return error;
}

SocketError SocketError::noAddress()
{
    return SocketError(Kind::NoAddress, 0, QStringLiteral("No address specified"));
}

} // namespace net
