// The datagram socket over the loopback alone (127.0.0.1): what comes, from whom, what is
// refused. Nothing here sends to a broadcast address: the one such send is refused by the
// system before anything leaves.
#include "net/UdpSocket.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr quint32 Loopback = 0x7f000001;
constexpr quint32 LoopbackBroadcast = 0x7fffffff;

// The next datagram, as soon as it is there.
std::optional<net::DatagramSocket::Datagram> takeSoon(net::DatagramSocket &socket)
{
    std::optional<net::DatagramSocket::Datagram> datagram;
    // Tries again and again while the event loop runs, until the time for waiting is up. The
    // result is kept as it is tested, because a datagram taken is gone from the socket. An empty
    // datagram counts too: what is asked is whether there is one, not whether it has bytes.
    if (!QTest::qWaitFor([&] { return (datagram = socket.take(64)).has_value(); }))
        return std::nullopt;
    return datagram;
}

} // namespace

class tst_UdpSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void datagramComesWithItsSender();
    void longerThanTheRoomComesCut_data();
    void longerThanTheRoomComesCut();
    void portIsItsOwn();
    void noBroadcastUnlessOpenedFor();
    void readingOff();
};

void tst_UdpSocket::datagramComesWithItsSender()
{
    net::UdpSocket receiver;
    net::UdpSocket sender;
    // Port 0 lets the system choose a free one, so tests do not collide; localPort() then tells
    // which. No error returned means that it is open.
    QCOMPARE(receiver.open(0, false), std::nullopt);
    QCOMPARE(sender.open(0, false), std::nullopt);
    QVERIFY(receiver.localPort() != 0);
    QSignalSpy readable(&receiver, &net::DatagramSocket::readable);
    QCOMPARE(receiver.take(64), std::nullopt);

    QCOMPARE(sender.send(Loopback, receiver.localPort(), "one"), std::nullopt);
    QCOMPARE(sender.send(Loopback, receiver.localPort(), "two"), std::nullopt);
    // The signal by itself must mean that a datagram can be taken, so the first one is taken
    // without trying again.
    QVERIFY(readable.wait());
    const std::optional<net::DatagramSocket::Datagram> first = receiver.take(64);
    QVERIFY(first);
    QCOMPARE(first->bytes, QByteArray("one"));
    QCOMPARE(first->ipv4, Loopback);
    QCOMPARE(first->port, sender.localPort());
    // The signal promised only one datagram, so the second may still be on its way. After it the
    // socket is empty again.
    QVERIFY(takeSoon(receiver));
    QCOMPARE(receiver.take(64), std::nullopt);

    receiver.close();
    QVERIFY(!receiver.isOpen());
    QCOMPARE(receiver.localPort(), 0);
    QCOMPARE(receiver.take(64), std::nullopt);
}

void tst_UdpSocket::longerThanTheRoomComesCut_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("taken");
    // A datagram of no bytes is still one: it comes as a value with empty bytes, unlike the
    // nothing that an empty socket gives.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("a byte under") << 63 << 63;
    QTest::newRow("just fits") << 64 << 64;
    // take(64) hands out up to 65 bytes. The one beyond the room tells a datagram that was too
    // long from one that just fits: 64 stays 64, while 65 and 9000 both come as 65.
    QTest::newRow("a byte over") << 65 << 65;
    QTest::newRow("far over") << 9000 << 65;
}

void tst_UdpSocket::longerThanTheRoomComesCut()
{
    QFETCH(int, size);
    QFETCH(int, taken);
    net::UdpSocket receiver;
    net::UdpSocket sender;
    QCOMPARE(receiver.open(0, false), std::nullopt);
    QCOMPARE(sender.open(0, false), std::nullopt);
    QCOMPARE(sender.send(Loopback, receiver.localPort(), QByteArray(size, 'x')), std::nullopt);
    const std::optional<net::DatagramSocket::Datagram> datagram = takeSoon(receiver);
    QVERIFY(datagram);
    QCOMPARE(datagram->bytes, QByteArray(taken, 'x'));
}

void tst_UdpSocket::portIsItsOwn()
{
    net::UdpSocket first;
    QCOMPARE(first.open(0, false), std::nullopt);
    net::UdpSocket second;
    const std::optional<net::SocketError> taken = second.open(first.localPort(), false);
    QVERIFY(taken);
    QVERIFY2(
        taken->message().endsWith(QStringLiteral("on API 'bind'")), qPrintable(taken->message()));
    // A failed open leaves the socket closed, and the same object can be opened again below.
    QVERIFY(!second.isOpen());
    // Free again once the first has closed: datagram ports wait for nothing.
    const quint16 port = first.localPort();
    // The port had to be copied before this: localPort() gives 0 once the socket is closed.
    first.close();
    QCOMPARE(second.open(port, false), std::nullopt);
}

void tst_UdpSocket::noBroadcastUnlessOpenedFor()
{
    // What answers a sender must never reach a whole network, whatever address the
    // sender gave as its own.
    net::UdpSocket socket;
    QCOMPARE(socket.open(0, false), std::nullopt);
    const std::optional<net::SocketError> refused
        = socket.send(LoopbackBroadcast, 7777, QByteArray(64, '\0'));
    QVERIFY(refused);
    QVERIFY2(refused->message().endsWith(QStringLiteral("on API 'sendto'")),
        qPrintable(refused->message()));
}

void tst_UdpSocket::readingOff()
{
    net::UdpSocket receiver;
    net::UdpSocket sender;
    // Set before open(), so the setting has to hold for a socket opened later.
    receiver.setReading(false);
    QCOMPARE(receiver.open(0, false), std::nullopt);
    QCOMPARE(sender.open(0, false), std::nullopt);
    QSignalSpy readable(&receiver, &net::DatagramSocket::readable);
    QCOMPARE(sender.send(Loopback, receiver.localPort(), "waits"), std::nullopt);
    QVERIFY(!readable.wait(200));
    receiver.setReading(true);
    // Nothing more was sent: turning reading on must itself bring the signal for the datagram that
    // came meanwhile, and the bytes must still be there.
    QVERIFY(readable.wait());
    const std::optional<net::DatagramSocket::Datagram> datagram = receiver.take(64);
    QVERIFY(datagram);
    QCOMPARE(datagram->bytes, QByteArray("waits"));
}

QTEST_GUILESS_MAIN(tst_UdpSocket)
#include "tst_udpsocket.moc"
