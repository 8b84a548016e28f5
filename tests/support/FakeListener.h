#pragma once

#include "support/FakeLink.h"
#include "texts/Listener.h"

#include <QList>
#include <memory>
#include <vector>

namespace texts {
class Timeline;
}

// A listening socket played by the test: clients connect when the test says so, and
// every link it ever accepted stays readable for the checks. Sends held by holdSends()
// are written at writeHeld(), in the order they were sent, and fail there; given a
// timeline, every write keeps the time it was written. Given a pacing as well, the links
// pace what they write as the program's do, and a text is written when it leaves.
class FakeListener final : public texts::Listener
{
public:
    // What one write put on a link: when, and in which batch of held sends (0 for a
    // send not held, and for every text of a paced link).
    struct Write
    {
        FakeLink *link;
        QByteArray text;
        qint64 atNs;
        int batch;
    };

    explicit FakeListener(const texts::Timeline *timeline = nullptr)
        : m_timeline(timeline)
    { }
    FakeListener(texts::Timeline &timeline, const texts::Pacing &pacing)
        : m_timeline(&timeline)
        , m_pacedOn(&timeline)
        , m_pacing(pacing)
    { }

    bool open(quint16 port) override;
    void close() override;
    bool isActive() const override { return m_active; }
    quint16 localPort() const override { return m_active ? m_port : 0; }
    qsizetype linkCount() const override { return m_open.size(); }
    texts::Link *link(qsizetype position) const override { return m_open.value(position); }
    void holdSends() override;
    void writeHeld() override;

    // ---- the test's side ----
    // The next open() fails as a taken port does.
    void refuseNextOpen() { m_refuse = true; }
    // A client connects from the address: appended and announced.
    FakeLink *connectClient(quint32 address = FakeLink::Loopback);
    // Called by a link that closed: out of the list, announced, then its error.
    void dropLink(FakeLink *link, const std::optional<net::SocketError> &error);
    // Called by a link for each text it sends: held, or written now (false: it failed).
    bool sendOn(FakeLink *link, const QByteArray &text);
    // Called by a link for each text it wrote.
    void wrote(FakeLink *link, const QByteArray &text, int batch);

    // Every text written on any link, in order.
    QList<Write> writes;

private:
    const texts::Timeline *m_timeline;
    texts::Timeline *m_pacedOn = nullptr;
    texts::Pacing m_pacing;
    bool m_holding = false;
    int m_batches = 0;
    QList<std::pair<FakeLink *, QByteArray>> m_held;
    bool m_active = false;
    bool m_refuse = false;
    quint16 m_port = 0;
    QList<FakeLink *> m_open;
    std::vector<std::unique_ptr<FakeLink>> m_all;
};
