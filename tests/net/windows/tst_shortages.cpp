// When the calls under the pipes fail, the user is told, as the error of each connection,
// that they failed: no connection silently stops being read. The reading thread's wake-up
// socket is closed under it, so that its poll fails.
#include "net/Connection.h"
#include "support/RawSockets.h"

#include <QTest>
#include <memory>
#include <winsock2.h>

using net::Connection;

namespace {

class Owner : public QObject, public Connection::Events
{
    Q_OBJECT
public:
    Connection *connection = nullptr;
    QByteArray bytes;
    QStringList events;

    void readable() override
    {
        if (connection)
            connection->read();
    }
    void arrived(const char *data, qsizetype size, qint64) override { bytes.append(data, size); }
    void drained() override { }
    void broke(const net::SocketError &error) override
    {
        events << QStringLiteral("broke: ") + error.message();
    }
};

struct Watched
{
    raw::Fd theirs;
    Owner owner;
    std::unique_ptr<Connection> connection;
};

std::unique_ptr<Watched> watched(std::pair<raw::Fd, raw::Fd> pair)
{
    auto made = std::make_unique<Watched>();
    made->theirs = std::move(pair.second);
    made->connection = std::make_unique<Connection>(pair.first.release(), made->owner);
    made->owner.connection = made->connection.get();
    return made;
}

// The process's datagram sockets: the reading thread's wake-up is the one the tests
// did not make.
std::vector<SOCKET> datagramSockets()
{
    std::vector<SOCKET> found;
    constexpr ULONG_PTR Run = 4 * 1024;
    for (ULONG_PTR handle = 4, last = 0; handle < last + Run; handle += 4) {
        DWORD flags = 0;
        if (!::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags))
            continue;
        last = handle;
        int type = 0;
        int length = sizeof type;
        if (::getsockopt(
                SOCKET(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &length)
                == 0
            && type == SOCK_DGRAM)
            found.push_back(SOCKET(handle));
    }
    return found;
}

} // namespace

class tst_Shortages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failedWaitFailsEveryConnection();
};

void tst_Shortages::failedWaitFailsEveryConnection()
{
    std::unique_ptr<Watched> a = watched(raw::connectedPair());
    std::unique_ptr<Watched> b = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(a->theirs, "0read"));
    QTRY_COMPARE(a->owner.bytes, QByteArray("0read"));
    const std::vector<SOCKET> wake = datagramSockets();
    QCOMPARE(wake.size(), size_t(1));
    // Its poll finds the socket gone, at once or once these bytes have woken it.
    ::closesocket(wake.front());
    QVERIFY(raw::sendAll(a->theirs, "0woken"));

    const QString told
        = QStringLiteral("broke: Windows socket error: WSAENOTSOCK (10038), on API 'WSAPoll'");
    QTRY_COMPARE(a->owner.events, QStringList { told });
    QTRY_COMPARE(b->owner.events, QStringList { told });
    QVERIFY(!a->connection->isOpen());
    QVERIFY(!b->connection->isOpen());

    // A connection made afterwards is read by a thread of its own.
    std::unique_ptr<Watched> later = watched(raw::connectedPair());
    QVERIFY(raw::sendAll(later->theirs, "0later"));
    QTRY_COMPARE(later->owner.bytes, QByteArray("0later"));
    QVERIFY(later->owner.events.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Shortages)
#include "tst_shortages.moc"
