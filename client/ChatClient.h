#pragma once

#include "chat/Protocol.h"
#include "chat/ScreenText.h"
#include "chat/TimeOfDay.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace chat {
class Clock;
}
namespace net {
class SocketError;
}
namespace texts {
class Connector;
class Timeline;
} // namespace texts

namespace client {

// A copy that joins a hosted chat: connects, shows the lines the host passes on,
// answers nickname requests and shows the user list the host sends. It knows no
// widgets: it is told the port, the address, the nickname and the user's lines, and
// says by signals what to show.
class ChatClient : public QObject
{
    Q_OBJECT
public:
    // A client leaves a whole poll interval and a margin between two of its texts, so
    // that even a host that reads only at its polls takes them one by one.
    static constexpr qint64 TextGapNs = (chat::PollIntervalMs + 100) * 1'000'000LL;

    // Over TCP, on the given timeline, or on a steady one of its own.
    ChatClient(texts::Timeline &timeline, const chat::Clock &clock, QObject *parent = nullptr);
    explicit ChatClient(const chat::Clock &clock, QObject *parent = nullptr);
    // Over the given connector, whose ownership it takes, on the given timeline, or on a
    // steady one of its own.
    ChatClient(texts::Connector *connector, texts::Timeline &timeline, const chat::Clock &clock,
        QObject *parent = nullptr);
    ChatClient(texts::Connector *connector, const chat::Clock &clock, QObject *parent = nullptr);
    ~ChatClient() override;

    // Reads the port text as a port number (an integer from 1 to 65535), takes the
    // address as the host name and starts the lookup and connection; false, with the
    // error reported, when it cannot start.
    bool join(const QString &portText, const QString &hostText);
    // Closes an established connection (disconnected()); abandons a request under way.
    void leave();
    bool isConnected() const;
    bool isBusy() const;

    // The nickname that answers the host's requests and signs the user's lines.
    void setNickname(const QString &nickname) { m_nickname = nickname; }
    void setTimeOfDay(const chat::TimeOfDay &timeOfDay) { m_timeOfDay = timeOfDay; }

    // A line of the user's: to the host, then lineSent(). Not connected: shown only.
    // A send that fails at once closes the connection and the line is not shown; one
    // that waited its turn and failed later names the line in its error.
    void say(const QString &text);

    // Texts arrived: each is taken and acted on, in order.
    void ClientSocketRead();

    texts::Connector *const ClientSocket;

Q_SIGNALS:
    void connected();
    void disconnected();
    void lineReceived(const QString &line);
    void lineSent(const QString &line);
    void usersReceived(const QList<chat::UserEntry> &users);
    // Every error of the role, worded for the user.
    void failed(const QString &message);

private:
    QByteArray nickAnswer() const;
    void take(const QByteArray &received);
    void onFailure(const net::SocketError &error);

    ChatClient(std::unique_ptr<texts::Timeline> own, texts::Connector *connector,
        const chat::Clock &clock, QObject *parent);
    static texts::Connector *overTcp(texts::Timeline &timeline);

    std::unique_ptr<texts::Timeline> m_ownTimeline; // when none was given
    texts::Timeline &m_timeline;
    const chat::Clock &m_clock;
    chat::TimeOfDay m_timeOfDay;
    QString m_nickname;
};

} // namespace client
