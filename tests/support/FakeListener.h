#pragma once

#include "support/FakeLink.h"
#include "texts/Listener.h"

#include <QList>
#include <memory>
#include <vector>

// A listening socket played by the test: clients connect when the test says so, and
// every link it ever accepted stays readable for the checks.
class FakeListener final : public texts::Listener
{
public:
    bool open(quint16 port) override;
    void close() override;
    bool isActive() const override { return m_active; }
    quint16 localPort() const override { return m_active ? m_port : 0; }
    qsizetype linkCount() const override { return m_open.size(); }
    texts::Link *link(qsizetype position) const override { return m_open.value(position); }

    // ---- the test's side ----
    // The next open() fails as a taken port does.
    void refuseNextOpen() { m_refuse = true; }
    // A client connects: appended and announced.
    FakeLink *connectClient();
    // Called by a link that closed: out of the list, announced, then its error.
    void dropLink(FakeLink *link, const std::optional<net::SocketError> &error);

private:
    bool m_active = false;
    bool m_refuse = false;
    quint16 m_port = 0;
    QList<FakeLink *> m_open;
    std::vector<std::unique_ptr<FakeLink>> m_all;
};
