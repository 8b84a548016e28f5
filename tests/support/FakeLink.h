#pragma once

#include "net/SocketError.h"
#include "texts/Deadline.h"
#include "texts/Framing.h"
#include "texts/Link.h"
#include "texts/TextPacer.h"

#include <QByteArrayList>
#include <memory>
#include <optional>

class FakeListener;

namespace texts {
class Timeline;
}

// One client connection of a FakeListener, played by the test: what the client wrote
// waits until the host takes it, and every text the host sends is kept. Given a
// timeline and a pacing, the texts the host sends wait their turns as on the program's
// links (texts::TextPacer), and each is on the wire when it leaves.
class FakeLink final : public texts::Link
{
public:
    static constexpr quint32 Loopback = 0x7f000001; // 127.0.0.1

    explicit FakeLink(FakeListener &owner, quint32 address = Loopback,
        texts::Timeline *timeline = nullptr, const texts::Pacing &pacing = {});

    bool isOpen() const override { return m_open; }
    bool send(const QByteArray &text) override;
    QByteArrayList takeTexts() override;
    QByteArrayList takeTexts(qsizetype most) override;
    qsizetype textsWaiting() override { return m_open ? m_waiting.size() : 0; }
    bool noticePeerClose() override;
    void close() override;
    quint32 peerAddress() const override { return m_address; }
    // The texts held for the end of a poll and those waiting their turns.
    texts::SendBacklog sendBacklog() const override;

    // Hands a text the host sent over, in the given batch of held sends (0: not held):
    // on the wire now, or in its turn when paced; false when it failed (and closed the
    // link). Nothing when closed.
    bool writeOut(const QByteArray &text, int batch);
    void holdOne() { ++m_held; }

    // ---- the client's side ----
    // One text the client sends; it waits for the host's next take.
    void write(const QByteArray &text) { m_waiting.append(text); }
    // The client leaves, in order or with a reset. The host notices at once when
    // nothing waits, else once it has taken what waits.
    void leave(bool reset);
    // The next send (or read) fails with this errno.
    void failSends(int errnoCode) { m_sendFailure = errnoCode; }
    void failReads(int errnoCode) { m_readFailure = errnoCode; }
    // Paced: the client reads nothing more, and its kernel takes nothing more, until it
    // reads again; its texts wait meanwhile.
    void stopReading(bool stopped);

    QByteArrayList sent; // every text the host sent on it, in order
    QList<qint64> sentAtNs; // when each went on the wire, with a timeline

private:
    void drop(std::optional<net::SocketError> error);
    void pump(); // paced: what is due now goes on the wire
    void wire(const QByteArray &text, int batch);

    FakeListener &m_owner;
    const quint32 m_address;
    texts::Timeline *m_timeline;
    std::unique_ptr<texts::TextPacer> m_pacer; // when paced
    std::unique_ptr<texts::Deadline> m_turn;
    qsizetype m_held = 0;
    bool m_reading = true;
    bool m_open = true;
    QByteArrayList m_waiting;
    std::optional<bool> m_left; // the peer left: with a reset or not
    std::optional<int> m_sendFailure;
    std::optional<int> m_readFailure;
};
