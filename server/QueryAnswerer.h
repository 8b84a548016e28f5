#pragma once

#include "net/DatagramSocket.h"
#include "server/RateLimit.h"
#include "server/TUserList.h"
#include "texts/Deadline.h"

#include <QObject>
#include <QString>
#include <memory>

namespace texts {
class Timeline;
}

namespace server {

// While the chat is hosted, answers the queries of copies looking for chats on the
// network (chat/Discovery.h): over UDP at the chat's port number, each well-formed query
// with the host's nickname, the TCP port and how many the user table holds, to its
// sender alone. The answer is never longer than the query, so the host cannot be made to
// amplify, and it answers at most MaxAnswersPerSecond in all. So that no flood can keep
// the host busy, it reads at most MaxReadsPerSecond datagrams, and the kernel keeps
// room for only a few more: the rest of a flood it drops itself. Anything but a query is
// dropped without a word.
class QueryAnswerer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxAnswersPerSecond = 4;
    static constexpr int MaxReadsPerSecond = 64;
    static constexpr int ReceiveBufferBytes = 4096;
    static constexpr qint64 SecondNs = 1'000'000'000;

    QueryAnswerer(const UserTable &table, texts::Timeline &timeline, QObject *parent = nullptr);
    ~QueryAnswerer() override;

    // Where its socket comes from; none: it answers nobody, and says nothing of it.
    void setSocketMaker(net::DatagramSocketMaker make) { m_make = std::move(make); }

    // Listens at `port`, the chat's; a port it cannot have is told by notListening(), and
    // the chat goes on unanswered.
    void start(quint16 port);
    void stop();
    bool isListening() const;

Q_SIGNALS:
    // Listening at the port failed: no copy will find this chat by asking.
    void notListening(const QString &why);

private:
    void onReadable();
    void answer(quint32 token, quint32 ipv4, quint16 port);

    const UserTable &m_table;
    texts::Timeline &m_timeline;
    net::DatagramSocketMaker m_make;
    std::unique_ptr<net::DatagramSocket> m_socket;
    quint16 m_port = 0;
    RateLimit m_answers { MaxAnswersPerSecond, SecondNs };
    RateLimit m_reads { MaxReadsPerSecond, SecondNs };
    // Reading again once the reads' limit allows.
    texts::Deadline m_readAgain;
};

} // namespace server
