#pragma once

#include "texts/Connector.h"
#include "texts/Deadline.h"
#include "texts/TextPacer.h"

#include <QByteArrayList>
#include <memory>
#include <optional>

namespace texts {
class Timeline;
}

// The client's connection to a host, played by the test. Without a timeline every text
// the client sends is on the wire at once; with one, texts leave a gap apart on it, the
// answer to a request at the next turn ahead of the others, as the program's connection
// paces them (texts::TextPacer), and each keeps the time it left.
class FakeConnector final : public texts::Connector
{
public:
    FakeConnector() = default;
    FakeConnector(texts::Timeline &timeline, qint64 gapNs);

    bool open(const QString &host, quint16 port) override;
    void close() override;
    bool isConnected() const override { return m_state == State::Connected; }
    bool isBusy() const override { return m_state != State::Idle; }
    bool send(const QByteArray &text) override { return queue(text, false); }
    bool sendReply(const QByteArray &text) override { return queue(text, true); }
    QByteArrayList takeTexts() override { return std::exchange(m_waiting, {}); }

    // ---- the host's side ----
    void establish(); // the connection comes through: connected()
    void arrive(const QByteArray &text); // a text arrives whole: readyRead()
    void failSends(int errnoCode) { m_sendFailure = errnoCode; }
    // The connection breaks off with this error: disconnected(), then failed().
    void breakOff(const net::SocketError &error);

    QString host;
    quint16 port = 0;
    QByteArrayList sent; // every text the client sent, in order
    QList<qint64> sentAtNs; // when each left, with a timeline

private:
    bool queue(const QByteArray &text, bool reply);
    void pump();

    enum class State { Idle, Connecting, Connected };
    State m_state = State::Idle;
    QByteArrayList m_waiting;
    std::optional<int> m_sendFailure;
    texts::Timeline *m_timeline = nullptr;
    qint64 m_gapNs = 0;
    std::unique_ptr<texts::TextPacer> m_pacer; // with a timeline, while connected
    std::unique_ptr<texts::Deadline> m_turn;
};
