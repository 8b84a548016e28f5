// Windows' words for its codes, as the program's error texts show them: the system's own
// (Wine's, in English, under the tests), the code's name where the system has none.
#include "net/SocketError.h"

#include <QTest>
#include <winsock2.h>

using net::SocketError;

class tst_SocketError : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
};

namespace {

enum class Maker { Call, Lookup, Async, NoAddress, NoBufferSpace };

SocketError make(Maker maker, int first, int second, const QByteArray &api)
{
    switch (maker) {
    case Maker::Call:
        return SocketError::call(first, api.constData());
    case Maker::Lookup:
        return SocketError::lookup(first, second);
    case Maker::Async:
        return SocketError::async(first);
    case Maker::NoBufferSpace:
        return SocketError::noBufferSpace(api.constData());
    case Maker::NoAddress:
        break;
    }
    return SocketError::noAddress();
}

} // namespace

void tst_SocketError::texts_data()
{
    QTest::addColumn<int>("maker");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *name, Maker maker, int first, int second, const char *api,
                         SocketError::Kind kind, int code, const char *text) {
        QTest::newRow(name) << int(maker) << first << second << QByteArray(api) << int(kind) << code
                            << QString::fromUtf8(text);
    };
    row("reset on send", Maker::Call, WSAECONNRESET, 0, "send", SocketError::Kind::Call, 10054,
        "Windows socket error: Connection reset by peer (10054), on API 'send'");
    // Words the system has not: the code's name.
    row("port in use", Maker::Call, WSAEADDRINUSE, 0, "bind", SocketError::Kind::Call, 10048,
        "Windows socket error: WSAEADDRINUSE (10048), on API 'bind'");
    row("a link over its limits", Maker::NoBufferSpace, 0, 0, "send", SocketError::Kind::Call,
        10055, "Windows socket error: WSAENOBUFS (10055), on API 'send'");
    row("a code of no socket call", Maker::Call, 12345, 0, "send", SocketError::Kind::Call, 12345,
        "Windows socket error: Unknown error (12345), on API 'send'");
    row("unknown name", Maker::Lookup, WSAHOST_NOT_FOUND, 0, "", SocketError::Kind::Call, 11001,
        "Windows socket error: Host not found (11001), on API 'ASync Lookup'");
    row("no lookup thread", Maker::Lookup, WSA_NOT_ENOUGH_MEMORY, 0, "", SocketError::Kind::Call, 8,
        "Windows socket error: Not enough memory (8), on API 'ASync Lookup'");
    row("refused", Maker::Async, WSAECONNREFUSED, 0, "", SocketError::Kind::Async, 10061,
        "Asynchronous socket error 10061");
    row("no address", Maker::NoAddress, 0, 0, "", SocketError::Kind::NoAddress, 0,
        "No address specified");
}

void tst_SocketError::texts()
{
    QFETCH(int, maker);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QByteArray, api);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, text);

    const SocketError error = make(Maker(maker), first, second, api);
    QCOMPARE(error.message(), text);
    QCOMPARE(int(error.kind()), kind);
    QCOMPARE(error.code(), code);
}

QTEST_GUILESS_MAIN(tst_SocketError)
#include "tst_socketerror.moc"
