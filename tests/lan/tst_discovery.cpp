// Finding a chat across a LAN of network namespaces (bench/lan/lan-net), with copies of
// the program's window on five hosts: «Анна» hosts on the port with two clients, «Борис»
// on another port, host 2 hosts nothing (another program listens there on TCP), «Вера»
// hosts on the port under a nickname too long to fit, and host 4 asks. Every datagram is
// captured on every host's interface, and on the machine's own interfaces, where none of
// them may ever be seen. Every datagram socket the windows make is guarded: one that
// would send anywhere but into the LAN fails the test and sends nothing.
#include "app/FoundHostsPopup.h"
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/Discovery.h"
#include "client/HostFinder.h"
#include "lan/Netns.h"
#include "net/UdpSocket.h"
#include "peer/Fd.h"
#include "server/ChatHost.h"
#include "support/RecordingReporter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
namespace discovery = chat::discovery;

namespace {

constexpr quint16 Port = 7777;
constexpr quint16 OtherPort = 7778;
constexpr quint32 LanNetwork = 0xc6120000; // 198.18.0.0/24, lan-net's
constexpr quint32 LanBroadcast = LanNetwork | 0xff;
// Host i of the LAN is 198.18.0.(i + 1).
constexpr quint32 hostAddress(int i)
{
    return LanNetwork | quint32(i + 1);
}
constexpr int Anna = 0;
constexpr int Boris = 1;
constexpr int NotHosting = 2;
constexpr int Vera = 3;
constexpr int Asker = 4;
constexpr int Hosts = 5;

const QString VeraNickname = u"Вера "_s + QString(60, u'ж');

bool inLan(quint32 ipv4)
{
    return (ipv4 & 0xffffff00) == LanNetwork;
}

// One LAN (lan-net), taken down when it goes; lan-net's watcher takes it down as well
// should the test die first.
class Lan
{
public:
    bool up(int hosts)
    {
        QProcess net;
        net.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        net.start(QStringLiteral(LAN_NET),
            { u"up"_s, u"--hosts"_s, QString::number(hosts - 1), u"--owner"_s,
                QString::number(QCoreApplication::applicationPid()) });
        if (!net.waitForFinished(60000) || net.exitCode() != 0)
            return false;
        m_dir = net.readAllStandardOutput().trimmed();
        return !m_dir.isEmpty();
    }
    ~Lan()
    {
        if (!m_dir.isEmpty())
            QProcess::execute(QStringLiteral(LAN_NET), { u"down"_s, m_dir });
    }
    std::string hostNamespace(int i) const
    {
        return "mcl" + QFileInfo(m_dir).fileName().toStdString() + "-h" + std::to_string(i);
    }

private:
    QString m_dir;
};

// The calling thread in a host's namespace for a while: sockets made there stay there.
class InNamespace
{
public:
    explicit InNamespace(const std::string &name)
        : m_netns(name)
        , m_scope(m_netns)
    { }
    bool entered() const { return m_scope.entered(); }

private:
    const lan::Netns m_netns;
    const lan::Netns::Scope m_scope;
};

// Every UDP datagram on one interface, as the kernel saw it go out or come in.
struct Datagram
{
    bool outgoing = false;
    quint32 src = 0;
    quint32 dst = 0;
    quint16 srcPort = 0;
    quint16 dstPort = 0;
    QByteArray payload;
};

class Capture
{
public:
    // Every interface but the loopback of the calling thread's namespace.
    Capture()
        : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)))
    {
        const int room = 8 * 1024 * 1024;
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    }
    bool valid() const { return m_fd.valid(); }

    // Also whatever touches the LAN's addresses by any protocol: `strays`.
    QList<Datagram> take()
    {
        QList<Datagram> found;
        for (;;) {
            unsigned char buffer[2048];
            sockaddr_ll from {};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                return found;
            // Frames for another host's address pass here while the bridge learns where
            // it is: not this host's.
            if (from.sll_protocol != htons(ETH_P_IP) || size_t(n) < sizeof(iphdr)
                || from.sll_pkttype == PACKET_OTHERHOST)
                continue;
            iphdr ip;
            std::memcpy(&ip, buffer, sizeof ip);
            const size_t ipBytes = size_t(ip.ihl) * 4;
            if (inLan(ntohl(ip.saddr)) || inLan(ntohl(ip.daddr)))
                ++strays;
            if (ip.protocol != IPPROTO_UDP || size_t(n) < ipBytes + sizeof(udphdr))
                continue;
            udphdr udp;
            std::memcpy(&udp, buffer + ipBytes, sizeof udp);
            Datagram d { from.sll_pkttype == PACKET_OUTGOING, ntohl(ip.saddr), ntohl(ip.daddr),
                ntohs(udp.source), ntohs(udp.dest),
                QByteArray(reinterpret_cast<const char *>(buffer) + ipBytes + sizeof udp,
                    qsizetype(ntohs(udp.len)) - qsizetype(sizeof udp)) };
            if (d.payload.startsWith("MCHF"))
                ++ours;
            found.append(d);
        }
    }

    int strays = 0; // packets from or to the LAN's addresses
    int ours = 0; // datagrams of the program's finding

private:
    peer::Fd m_fd;
};

// The program's datagram socket, which fails the test, sending nothing, where it would
// send outside the LAN.
class Guarded final : public net::DatagramSocket
{
public:
    explicit Guarded(int &violations)
        : m_violations(violations)
    {
        connect(&m_socket, &net::DatagramSocket::readable, this, &net::DatagramSocket::readable);
    }
    std::optional<net::SocketError> open(quint16 port, bool broadcast) override
    {
        return m_socket.open(port, broadcast);
    }
    void close() override { m_socket.close(); }
    bool isOpen() const override { return m_socket.isOpen(); }
    quint16 localPort() const override { return m_socket.localPort(); }
    std::optional<net::SocketError> send(
        quint32 ipv4, quint16 port, const QByteArray &bytes) override
    {
        if (!inLan(ipv4)) {
            ++m_violations;
            return net::SocketError::call(EPERM, "sendto");
        }
        return m_socket.send(ipv4, port, bytes);
    }
    std::optional<Datagram> take(qsizetype most) override { return m_socket.take(most); }
    void setReading(bool on) override { m_socket.setReading(on); }
    void setReceiveBufferBytes(int bytes) override { m_socket.setReceiveBufferBytes(bytes); }
    Broadcasts broadcastAddresses() const override
    {
        Broadcasts broadcasts = m_socket.broadcastAddresses();
        for (const quint32 address : std::as_const(broadcasts.addresses))
            if (!inLan(address))
                ++m_violations;
        return broadcasts;
    }

private:
    net::UdpSocket m_socket;
    int &m_violations;
};

// A raw UDP socket of the test's own in the calling thread's namespace.
peer::Fd udpSocket()
{
    peer::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return fd;
}

void sendTo(const peer::Fd &fd, quint32 ipv4, quint16 port, const QByteArray &bytes)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    ::sendto(fd.get(), bytes.constData(), size_t(bytes.size()), 0,
        reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

struct Received
{
    QByteArray bytes;
    quint32 from = 0;
    qint64 stampNs = 0;
};

QList<Received> receiveAll(const peer::Fd &fd)
{
    QList<Received> all;
    for (;;) {
        char buffer[2048];
        sockaddr_in from {};
        iovec io { buffer, sizeof buffer };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd.get(), &message, MSG_DONTWAIT);
        if (n < 0)
            return all;
        Received received { QByteArray(buffer, n), ntohl(from.sin_addr.s_addr), 0 };
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts {};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                received.stampNs = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            }
        }
        all.append(received);
    }
}

QString dotted(quint32 ipv4)
{
    return client::FoundHost { ipv4, 0, 0, {} }.address();
}

} // namespace

class tst_Discovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void findsTheHostingOnes_data();
    void findsTheHostingOnes();
    void chosenWithTheKeyboard();
    void malformedIsDropped();
    void floodGetsAtMostTheBound();
    void nothingOnTheMachinesOwnInterfaces();

private:
    // F4 in the asker's «Адрес» at that port; the entries of the list once it has them.
    QStringList search(quint16 port);
    // What each host's interface carried since the last call.
    void takeCaptures();

    std::unique_ptr<Lan> lan;
    std::vector<std::unique_ptr<TForm1>> windows;
    std::vector<std::unique_ptr<Capture>> captures; // one a host, in its namespace
    std::unique_ptr<Capture> machine; // the machine's own interfaces
    std::vector<peer::Fd> others; // Anna's two clients, the other program's listener
    QList<QList<Datagram>> carried; // by host, as of takeCaptures()
    RecordingReporter errors;
    int violations = 0;
};

void tst_Discovery::initTestCase()
{
    if (!QFileInfo(QStringLiteral(LAN_NET)).isExecutable())
        QSKIP("no LAN: " LAN_NET " is missing");
    QProcess check;
    check.start(QStringLiteral(LAN_NET), { u"check"_s });
    QVERIFY(check.waitForFinished(30000));
    if (check.exitCode() == 77)
        QSKIP(check.readAllStandardOutput().trimmed().constData());
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

    // Before the LAN: whatever touches its addresses here is a stray.
    machine = std::make_unique<Capture>();
    QVERIFY(machine->valid());
    lan = std::make_unique<Lan>();
    QVERIFY(lan->up(Hosts));

    const QStringList nicknames { u"Анна"_s, u"Борис"_s, u"Гость"_s, VeraNickname, u"Дима"_s };
    for (int i = 0; i < Hosts; ++i) {
        auto window = std::make_unique<TForm1>();
        window->setErrorReporter(&errors);
        const auto guarded = [this] { return std::make_unique<Guarded>(violations); };
        window->Finder->setSocketMaker(guarded);
        window->Host->Answerer->setSocketMaker(guarded);
        window->NikEdit->setText(nicknames[i]);
        window->PortEdit->setText(QString::number(i == Boris ? OtherPort : Port));
        window->show();
        const InNamespace in(lan->hostNamespace(i));
        QVERIFY(in.entered());
        captures.push_back(std::make_unique<Capture>());
        QVERIFY(captures.back()->valid());
        if (i == Anna || i == Boris || i == Vera) {
            window->ServerBtn->click();
            QCOMPARE(window->ServerBtn->Tag, 1);
            QVERIFY(window->Host->Answerer->isListening());
        }
        windows.push_back(std::move(window));
    }
    {
        // Another program of the chat protocol hosts on host 2, on TCP alone; and from
        // there two clients join Anna.
        const InNamespace in(lan->hostNamespace(NotHosting));
        QVERIFY(in.entered());
        peer::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        QCOMPARE(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener.get(), 4), 0);
        others.push_back(std::move(listener));
        for (int c = 0; c < 2; ++c) {
            peer::Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            address.sin_addr.s_addr = htonl(hostAddress(Anna));
            QCOMPARE(
                ::connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            others.push_back(std::move(client));
        }
    }
    // At its next poll Anna's table holds them.
    QTRY_COMPARE(windows[Anna]->Host->UserMas[2].Status, TUserList::Client);
}

void tst_Discovery::cleanupTestCase()
{
    windows.clear();
    others.clear();
    captures.clear();
    lan.reset();
    QCOMPARE(errors.texts, QStringList());
}

QStringList tst_Discovery::search(quint16 port)
{
    TForm1 &asker = *windows[Asker];
    asker.PortEdit->setText(QString::number(port));
    QApplication::setActiveWindow(&asker);
    asker.HostEdit->setFocus();
    {
        const InNamespace in(lan->hostNamespace(Asker));
        if (!in.entered())
            return { u"not in the asker's namespace"_s };
        QTest::keyClick(asker.HostEdit, Qt::Key_F4);
    }
    if (!QTest::qWaitFor([&] { return !asker.Finder->isSearching(); }, 5000))
        return { u"still searching"_s };
    QStringList entries;
    for (int row = 0; row < asker.HostsPopup->list()->count(); ++row)
        entries << asker.HostsPopup->list()->item(row)->text();
    return entries;
}

void tst_Discovery::takeCaptures()
{
    carried.clear();
    for (int i = 0; i < Hosts; ++i) {
        const InNamespace in(lan->hostNamespace(i));
        carried.append(captures[size_t(i)]->take());
    }
}

void tst_Discovery::findsTheHostingOnes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QList<int>>("answering");
    const QString cut = VeraNickname.left(discovery::MaxNicknameBytes - 1) + u'…';
    QTest::newRow("the chat's port")
        << int(Port)
        << QStringList { u"198.18.0.1, в чате: 3 — Анна"_s, u"198.18.0.4, в чате: 1 — "_s + cut }
        << QList<int> { Anna, Vera };
    QTest::newRow("another port") << int(OtherPort)
                                  << QStringList { u"198.18.0.2, в чате: 1 — Борис"_s }
                                  << QList<int> { Boris };
    QTest::newRow("a port nobody hosts on")
        << 7779 << QStringList { FoundHostsPopup::nothingFoundText(7779) } << QList<int> {};
}

void tst_Discovery::findsTheHostingOnes()
{
    QFETCH(int, port);
    QFETCH(QStringList, found);
    QFETCH(QList<int>, answering);
    takeCaptures();
    QCOMPARE(search(quint16(port)), found);
    QTest::keyClick(windows[Asker]->HostsPopup->list(), Qt::Key_Escape);
    takeCaptures();

    // One query, from the asker to the LAN's broadcast address, of the fixed size.
    QList<Datagram> queries;
    for (const Datagram &d : std::as_const(carried[Asker]))
        if (d.outgoing)
            queries.append(d);
    QCOMPARE(queries.size(), 1);
    const Datagram query = queries.first();
    QCOMPARE(dotted(query.src), dotted(hostAddress(Asker)));
    QCOMPARE(dotted(query.dst), dotted(LanBroadcast));
    QCOMPARE(query.dstPort, port);
    QCOMPARE(query.payload.size(), discovery::QueryBytes);
    // Every other host had it, and only those hosting at the port answered: each once,
    // to the asker alone, from the port, no larger than the query.
    for (int i = 0; i < Hosts; ++i) {
        if (i == Asker)
            continue;
        QList<Datagram> in;
        QList<Datagram> out;
        for (const Datagram &d : std::as_const(carried[i]))
            (d.outgoing ? out : in).append(d);
        QCOMPARE(in.size(), 1);
        QCOMPARE(in.first().payload, query.payload);
        QCOMPARE(out.size(), answering.contains(i) ? 1 : 0);
        for (const Datagram &answer : std::as_const(out)) {
            QCOMPARE(dotted(answer.dst), dotted(hostAddress(Asker)));
            QCOMPARE(answer.dstPort, query.srcPort);
            QCOMPARE(answer.srcPort, port);
            QVERIFY(answer.payload.size() <= query.payload.size());
        }
    }
}

void tst_Discovery::chosenWithTheKeyboard()
{
    TForm1 &asker = *windows[Asker];
    QCOMPARE(search(Port).size(), 2);
    QListWidget *list = asker.HostsPopup->list();
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!asker.HostsPopup->isVisible());
    QCOMPARE(asker.HostEdit->text(), u"198.18.0.4"_s);
    QCOMPARE(asker.PortEdit->text(), u"7777"_s);
    // Joining is the user's step, and would be made outside the LAN's namespaces here:
    // «Подключиться» is not pressed.
    QCOMPARE(asker.ClientBtn->Tag, 0);
}

void tst_Discovery::malformedIsDropped()
{
    const InNamespace in(lan->hostNamespace(Asker));
    QVERIFY(in.entered());
    const peer::Fd fd = udpSocket();
    const QByteArray query = discovery::query(0x5eed);
    for (const QByteArray &junk : { query.chopped(1), query + '\0', QByteArray(1400, 'x'),
             discovery::answer(0x5eed, Port, 1, "Eve"_ba), QByteArray() })
        sendTo(fd, hostAddress(Anna), Port, junk);
    sendTo(fd, hostAddress(Anna), Port, query);
    // The host takes them in order: had any of the junk been answered, that answer
    // would come first.
    QList<Received> answers;
    QVERIFY(QTest::qWaitFor([&] { return !(answers += receiveAll(fd)).isEmpty(); }, 5000));
    const std::optional<discovery::Answer> answer
        = discovery::parseAnswer(answers.first().bytes, 0x5eed);
    QVERIFY(answer);
    QCOMPARE(answer->nickname, "\xc0\xed\xed\xe0"_ba); // «Анна»
    QCOMPARE(answer->users, 3);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(windows[Anna]->ServerBtn->Tag, 1);
}

void tst_Discovery::floodGetsAtMostTheBound()
{
    peer::Fd fd;
    {
        const InNamespace in(lan->hostNamespace(Asker));
        QVERIFY(in.entered());
        fd = udpSocket();
    }
    // Two seconds of 2,000 queries a second at Anna, with junk between, while the window
    // goes on as ever: the host runs in this very event loop.
    quint32 sent = 0;
    QTimer flood;
    QElapsedTimer elapsed;
    elapsed.start();
    connect(&flood, &QTimer::timeout, this, [&] {
        // Caught up with two a millisecond at each tick, however late the tick.
        for (; sent < quint32(elapsed.elapsed()) * 2; ++sent) {
            sendTo(fd, hostAddress(Anna), Port, discovery::query(sent));
            sendTo(fd, hostAddress(Anna), Port, QByteArray(200, 'j'));
        }
    });
    flood.start(2);
    QTest::qWait(2000);
    flood.stop();
    const qint64 floodNs = elapsed.nsecsElapsed();
    // What the host still holds is read within a second or two.
    QTest::qWait(2500);
    const QList<Received> answers = receiveAll(fd);
    qInfo("flood: %u queries and as much junk in %.2f s, %lld answers", unsigned(sent),
        double(floodNs) / 1e9, qlonglong(answers.size()));
    QVERIFY(sent >= 3000);
    const int most = server::QueryAnswerer::MaxAnswersPerSecond;
    QVERIFY(answers.size() >= most);
    QVERIFY(answers.size() <= most * 6);
    for (qsizetype i = 0; i < answers.size(); ++i) {
        QVERIFY(answers[i].bytes.size() <= discovery::QueryBytes);
        QCOMPARE(dotted(answers[i].from), dotted(hostAddress(Anna)));
        // No more than the bound in any second (the kernel's times, a little jitter).
        if (i >= most)
            QVERIFY2(answers[i].stampNs - answers[i - most].stampNs > 950'000'000,
                qPrintable(u"answers %1 and %2 only %3 ms apart"_s.arg(i - most).arg(i).arg(
                    (answers[i].stampNs - answers[i - most].stampNs) / 1'000'000)));
    }
    // The chat went on, and the next search finds Anna again.
    QCOMPARE(windows[Anna]->ServerBtn->Tag, 1);
    QVERIFY(search(Port).contains(u"198.18.0.1, в чате: 3 — Анна"_s));
    QTest::keyClick(windows[Asker]->HostsPopup->list(), Qt::Key_Escape);
}

void tst_Discovery::nothingOnTheMachinesOwnInterfaces()
{
    machine->take();
    QCOMPARE(machine->ours, 0);
    QCOMPARE(machine->strays, 0);
    QCOMPARE(violations, 0);
}

QTEST_MAIN(tst_Discovery)
#include "tst_discovery.moc"
