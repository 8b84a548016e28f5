#pragma once

#include "texts/Connector.h"

#include <QByteArrayList>
#include <optional>

// The client's connection to a host, played by the test.
class FakeConnector final : public texts::Connector
{
public:
    bool open(const QString &host, quint16 port) override;
    void close() override;
    bool isConnected() const override { return m_state == State::Connected; }
    bool isBusy() const override { return m_state != State::Idle; }
    bool send(const QByteArray &text) override;
    bool sendReply(const QByteArray &text) override { return send(text); }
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

private:
    enum class State { Idle, Connecting, Connected };
    State m_state = State::Idle;
    QByteArrayList m_waiting;
    std::optional<int> m_sendFailure;
};
