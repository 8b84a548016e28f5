/*
 * Makes socket errors in each of four ways from codes given by hand, and checks the message, kind
 * and code that come out. One table drives one test: a row carries its maker as an integer, make()
 * turns that back into the matching factory call, and the test compares the result. The texts
 * spell out Linux's error numbers and the C library's wording, so the rows hold only where both
 * apply. No socket is opened and no name is looked up.
 */
#include "net/SocketError.h"

#include <QTest>
#include <cerrno>
#include <netdb.h>

using net::SocketError;

class tst_SocketError : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
};

namespace {

enum class Maker { Call, Lookup, Async, NoAddress };

// Only Lookup uses `second` and only Call uses `api`, so the other rows fill them with 0 and "".
// The pointer handed to call() belongs to the caller's array, which in texts() outlives the error.
SocketError make(Maker maker, int first, int second, const QByteArray &api)
{
    switch (maker) {
    case Maker::Call:
        return SocketError::call(first, api.constData());
    case Maker::Lookup:
        return SocketError::lookup(first, second);
    case Maker::Async:
        return SocketError::async(first);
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

    // Qt Test checks each streamed value against its column's type, so the enums go in as int, in
    // the order of the columns above.
    const auto row = [](const char *name, Maker maker, int first, int second, const char *api,
                         SocketError::Kind kind, int code, const char *text) {
        QTest::newRow(name) << int(maker) << first << second << QByteArray(api) << int(kind) << code
                            << QString::fromUtf8(text);
    };
    row("port in use", Maker::Call, EADDRINUSE, 0, "bind", SocketError::Kind::Call, 98,
        "Windows socket error: Address already in use (98), on API 'bind'");
    row("send queue full", Maker::Call, ENOBUFS, 0, "send", SocketError::Kind::Call, 105,
        "Windows socket error: No buffer space available (105), on API 'send'");
    row("peer gone on send", Maker::Call, EPIPE, 0, "send", SocketError::Kind::Call, 32,
        "Windows socket error: Broken pipe (32), on API 'send'");
    row("unknown name", Maker::Lookup, EAI_NONAME, 0, "", SocketError::Kind::Call, EAI_NONAME,
        "Windows socket error: Name or service not known (-2), on API 'ASync Lookup'");
    row("resolver down", Maker::Lookup, EAI_AGAIN, 0, "", SocketError::Kind::Call, EAI_AGAIN,
        "Windows socket error: Temporary failure in name resolution (-3), on API 'ASync Lookup'");
    // EAI_SYSTEM only says that the reason is in errno, so `second` brings it: EMFILE, 24, is
    // expected as the code and in the text.
    row("lookup system error", Maker::Lookup, EAI_SYSTEM, EMFILE, "", SocketError::Kind::Call, 24,
        "Windows socket error: Too many open files (24), on API 'ASync Lookup'");
    row("refused", Maker::Async, ECONNREFUSED, 0, "", SocketError::Kind::Async, 111,
        "Asynchronous socket error 111");
    row("reset", Maker::Async, ECONNRESET, 0, "", SocketError::Kind::Async, 104,
        "Asynchronous socket error 104");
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
