// Which broadcast addresses a search for chats goes to, from the interfaces the system
// lists; nothing is sent.
#include "net/Broadcasts.h"

#include <QTest>

using net::backend::Interface;

namespace {

// The first part lands in the highest byte: ip(192, 168, 1, 20) is 0xc0a80114. Parts are not
// masked, so each must be 0 to 255.
constexpr quint32 ip(int a, int b, int c, int d)
{
    return quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | quint32(d);
}

// An interface that is up and has broadcasts, as an Ethernet or Wi-Fi link is.
Interface lan(quint32 ipv4, int prefix)
{
    // A 32-bit value may not be shifted by 32, so prefix 0 gets its mask apart. Prefix 20 shifts
    // by 12 and gives 0xfffff000. The flags not named here keep their defaults.
    return Interface { .ipv4 = ipv4,
        .netmask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix),
        .up = true,
        .broadcast = true };
}

// Works on its own copy and returns it, so calls can be nested to change several flags, as the
// loopback entry below does.
Interface with(Interface interface, bool Interface::*flag, bool value)
{
    interface.*flag = value;
    return interface;
}

} // namespace

// Lets a test column hold the vector. It has to stand outside any namespace and before the first
// use as a column type.
Q_DECLARE_METATYPE(std::vector<Interface>)

class tst_Broadcasts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chosen_data();
    void chosen();
    void onlyAFewNetworks();
};

void tst_Broadcasts::chosen_data()
{
    QTest::addColumn<std::vector<Interface>>("interfaces");
    QTest::addColumn<QList<quint32>>("addresses");

    const Interface loopback = with(
        with(lan(ip(127, 0, 0, 1), 8), &Interface::broadcast, false), &Interface::loopback, true);
    QTest::newRow("none") << std::vector<Interface> {} << QList<quint32> {};
    QTest::newRow("only the loopback") << std::vector { loopback } << QList<quint32> {};
    QTest::newRow("a home network beside the loopback") << std::vector { loopback,
        lan(ip(192, 168, 1, 20), 24) } << QList<quint32> { ip(192, 168, 1, 255) };
    QTest::newRow("a /20 network")
        << std::vector { lan(ip(10, 1, 2, 3), 20) } << QList<quint32> { ip(10, 1, 15, 255) };
    QTest::newRow("a /30 link still has one")
        << std::vector { lan(ip(10, 0, 0, 1), 30) } << QList<quint32> { ip(10, 0, 0, 3) };
    QTest::newRow("a /31 link has none")
        << std::vector { lan(ip(10, 0, 0, 1), 31) } << QList<quint32> {};
    QTest::newRow("a /32 address has none")
        << std::vector { lan(ip(10, 0, 0, 1), 32) } << QList<quint32> {};
    // An empty mask leaves all 32 bits to the host, which would make the address 255.255.255.255.
    QTest::newRow("a /0 would be everyone's")
        << std::vector { lan(ip(10, 0, 0, 1), 0) } << QList<quint32> {};
    QTest::newRow("an interface that is down")
        << std::vector { with(lan(ip(192, 168, 1, 20), 24), &Interface::up, false) }
        << QList<quint32> {};
    QTest::newRow("a link without broadcasts")
        << std::vector { with(lan(ip(192, 168, 1, 20), 24), &Interface::broadcast, false) }
        << QList<quint32> {};
    QTest::newRow("a point-to-point tunnel")
        << std::vector { with(lan(ip(10, 8, 0, 6), 24), &Interface::pointToPoint, true) }
        << QList<quint32> {};
    // The loopback flag is not set here, so the address itself has to rule the interface out.
    QTest::newRow("a loopback address on another interface")
        << std::vector { lan(ip(127, 0, 1, 1), 24) } << QList<quint32> {};
    QTest::newRow("two addresses in one network, once")
        << std::vector { lan(ip(192, 168, 1, 20), 24), lan(ip(192, 168, 1, 21), 24) }
        << QList<quint32> { ip(192, 168, 1, 255) };
    // 198.18 comes before 172.17 though it is the greater number, so a sorted result would fail.
    QTest::newRow("two networks, in the interfaces' order")
        << std::vector { lan(ip(198, 18, 0, 2), 24), lan(ip(172, 17, 0, 1), 16) }
        << QList<quint32> { ip(198, 18, 0, 255), ip(172, 17, 255, 255) };
    QTest::newRow("a link-local network (no DHCP server)")
        << std::vector { lan(ip(169, 254, 7, 9), 16) } << QList<quint32> { ip(169, 254, 255, 255) };
}

void tst_Broadcasts::chosen()
{
    QFETCH(std::vector<Interface>, interfaces);
    QFETCH(QList<quint32>, addresses);
    QCOMPARE(net::broadcastAddresses(interfaces), addresses);
}

void tst_Broadcasts::onlyAFewNetworks()
{
    // Forty different networks, 172.18 to 172.57, each good by itself: only the limit can shorten
    // the list. The first address shows that the start of the list is what is kept.
    std::vector<Interface> bridges;
    for (int i = 0; i < 40; ++i)
        bridges.push_back(lan(ip(172, 18 + i, 0, 1), 16));
    const QList<quint32> addresses = net::broadcastAddresses(bridges);
    QCOMPARE(addresses.size(), net::MaxBroadcastNetworks);
    QCOMPARE(addresses.first(), ip(172, 18, 255, 255));
}

// No application object is made: nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_Broadcasts)
#include "tst_broadcasts.moc"
