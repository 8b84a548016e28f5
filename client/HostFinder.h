#pragma once

#include "net/DatagramSocket.h"
#include "texts/Deadline.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace texts {
class Timeline;
}

namespace client {

// A chat that answered a search.
struct FoundHost
{
    quint32 ipv4 = 0; // where the answer came from, host byte order
    quint16 port = 0; // its TCP port
    quint16 users = 0; // how many its user table holds, the host included
    QString nickname; // the host's, on one line

    // The address as «Адрес» takes it: dotted.
    QString address() const;

    bool operator==(const FoundHost &) const = default;
};

// Looks for the chats on the local networks when the user asks, and only then: one query
// (chat/Discovery.h) to each local network's broadcast address at the port, over UDP,
// and about a second later every host that answered, each once, in the order of their
// addresses. Hosts of other programs, and hosts behind a firewall that drops UDP, do not
// answer; they are still joined by their address.
class HostFinder : public QObject
{
    Q_OBJECT
public:
    // How long answers are waited for: a LAN's round trip is a millisecond or two, a
    // busy Wi-Fi's a few dozen; a user waits a second without thinking it slow.
    static constexpr qint64 WaitNs = 1'000'000'000;
    // Answers past this many are not listed.
    static constexpr qsizetype MaxFound = 64;

    // Over UDP, on the given timeline.
    explicit HostFinder(texts::Timeline &timeline, QObject *parent = nullptr);
    ~HostFinder() override;

    // Where its socket comes from: a test's instead of the program's.
    void setSocketMaker(net::DatagramSocketMaker make) { m_make = std::move(make); }

    // Reads the port text as a port number (an integer from 1 to 65535) and sends the
    // query; finished() follows after the wait, from the event loop. False, with
    // failed(), when the port is no port or no query could be sent; false at once while
    // a search is under way.
    bool find(const QString &portText);
    // Ends the search under way without a word.
    void cancel();
    bool isSearching() const;

Q_SIGNALS:
    // The hosts that answered, and how many networks were asked: none when the machine
    // is on no network with broadcasts (then nothing was sent).
    void finished(const QList<client::FoundHost> &hosts, qsizetype networks);
    // Every error of the search, worded for the user; the search is over.
    void failed(const QString &message);

private:
    void onReadable();
    void finish();

    net::DatagramSocketMaker m_make;
    std::unique_ptr<net::DatagramSocket> m_socket;
    texts::Deadline m_over;
    quint32 m_token = 0;
    qsizetype m_networks = 0;
    bool m_searching = false;
    QList<FoundHost> m_found;
};

} // namespace client
