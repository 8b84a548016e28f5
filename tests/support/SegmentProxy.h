#pragma once

#include "peer/Fd.h"

#include <QtGlobal>
#include <atomic>
#include <thread>

// A TCP proxy on 127.0.0.1 that passes every byte stream on in writes of one Ethernet
// segment's payload each, as a real network delivers a long text: in pieces that follow
// each other closely, or, as a slow link does, in runs of segments with a pause after
// each. Every connection it accepts is joined to the target port. It runs
// on a thread of its own, so the pieces keep their pace whatever the test does, and it
// stops when it goes or after a minute, whichever comes first.
class SegmentProxy
{
public:
    // Ethernet's payload with TCP timestamps: 1,500 less 52 bytes of headers.
    static constexpr qsizetype SegmentBytes = 1448;

    // A slow link: after every `segments` segments of one write, a pause (0: none).
    struct SlowLink
    {
        int segments = 0;
        qint64 pauseNs = 0;
    };

    explicit SegmentProxy(quint16 targetPort);
    SegmentProxy(quint16 targetPort, SlowLink slowLink);
    ~SegmentProxy();
    SegmentProxy(const SegmentProxy &) = delete;
    SegmentProxy &operator=(const SegmentProxy &) = delete;

    // Where the proxy listens; 0 when it could not.
    quint16 port() const { return m_port; }
    // How many writes it has made, so a test can see that texts went in pieces.
    qint64 writes() const { return m_writes; }
    // The longest time between two pieces of one write, from the end of one send to the
    // start of the next: the slow link's pause as the proxy really made it, which a busy
    // machine stretches.
    qint64 longestPauseNs() const { return m_longestPauseNs; }

private:
    void run();

    const quint16 m_target;
    const SlowLink m_slowLink;
    peer::Fd m_listener;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_writes { 0 };
    std::atomic<qint64> m_longestPauseNs { 0 };
    std::thread m_thread;
};
