#pragma once

#include "net/SocketError.h"
#include "texts/Link.h"

#include <QByteArrayList>
#include <optional>

class FakeListener;

// One client connection of a FakeListener, played by the test: what the client wrote
// waits until the host takes it, and every text the host sends is kept.
class FakeLink final : public texts::Link
{
public:
    explicit FakeLink(FakeListener &owner)
        : m_owner(owner)
    { }

    bool isOpen() const override { return m_open; }
    bool send(const QByteArray &text) override;
    QByteArrayList takeTexts() override;
    QByteArrayList takeTexts(qsizetype most) override;
    qsizetype textsWaiting() override { return m_open ? m_waiting.size() : 0; }
    bool noticePeerClose() override;
    void close() override;

    // Puts a text the host sent on the wire, in the given batch of held sends; false when
    // it failed (and closed the link). Nothing when closed.
    bool writeOut(const QByteArray &text, int batch);

    // ---- the client's side ----
    // One text the client sends; it waits for the host's next take.
    void write(const QByteArray &text) { m_waiting.append(text); }
    // The client leaves, in order or with a reset. The host notices at once when
    // nothing waits, else once it has taken what waits.
    void leave(bool reset);
    // The next send (or read) fails with this errno.
    void failSends(int errnoCode) { m_sendFailure = errnoCode; }
    void failReads(int errnoCode) { m_readFailure = errnoCode; }

    QByteArrayList sent; // every text the host sent on it, in order

private:
    void drop(std::optional<net::SocketError> error);

    FakeListener &m_owner;
    bool m_open = true;
    QByteArrayList m_waiting;
    std::optional<bool> m_left; // the peer left: with a reset or not
    std::optional<int> m_sendFailure;
    std::optional<int> m_readFailure;
};
