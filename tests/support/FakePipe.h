#pragma once

#include "net/Pipe.h"
#include "texts/Deadline.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class ManualTimeline;

// A byte pipe played by hand on a ManualTimeline, for a link whose times are the point.
// Coming in: the bytes the test gives arrive at the virtual times it gives, each piece
// stamped with its time, and are taken at once as net's reading thread takes them
// (unless reading is held back: then they wait "in the kernel"); the link is told of them
// from the timeline, as the event loop would tell it, past the bytes it asked to be told
// above. The peer's end, a reset and a failed read come at times the test gives, after
// what came before. Going out: what the link hands over is recorded with the virtual time
// it was handed over; the kernel takes as much as the test gives it room for, and the
// rest waits in the pipe's queue until the test drains it. The link's figures are what the
// test gives, each from the virtual time it gives.
class FakePipe final : public net::Pipe
{
public:
    struct Handover
    {
        qint64 atNs;
        QByteArray bytes;
        quint64 order; // among the handovers of every FakePipe, from 1
    };

    FakePipe(ManualTimeline &timeline, Events &events);
    ~FakePipe() override;

    // A maker for a link's pipe (texts::TextLink::PipeMaker); `made` points to the pipe.
    static std::function<std::unique_ptr<net::Pipe>(Events &)> maker(
        ManualTimeline &timeline, FakePipe **made);

    // The peer's side.
    void arriveAt(qint64 atNs, const QByteArray &bytes);
    // The peer ends at atNs: 0 in order, else the error with which it broke the connection
    // off (ECONNRESET for a reset, after which sends fail with it too).
    void endAt(qint64 atNs, int code = 0);
    // A read fails with `code` at atNs.
    void failReadAt(qint64 atNs, int code);
    // While held, the link is told nothing of what comes, as when its thread is busy and
    // the notice waits behind a wake-up of the timeline; once let go, it is told from the
    // timeline.
    void holdNotices(bool held);
    // The network's full segments as of the next read (0: unknown).
    void setSegmentBytes(qsizetype bytes) { m_segmentBytesNext = bytes; }
    // What the platform tells of the link from now on, or from atNs (all 0 at first).
    void setLinkFigures(const net::LinkFigures &figures);
    void setLinkFiguresAt(qint64 atNs, const net::LinkFigures &figures);
    // How often the link's figures were asked for.
    int figuresAsked() const;

    // The kernel's side of sending. Room: how much more it takes (-1, the default: all).
    void setKernelRoom(qsizetype bytes);
    // Whether the peer reads what the kernel takes at once (the default); if not, the
    // kernel holds it (kernelQueuedBytes()).
    void setPeerReading(bool reading);
    // The peer has read what the kernel held, and the kernel has `room` again (-1: no
    // limit): it takes the queue as far as that goes, and the link is told.
    void drain(qsizetype room = -1);
    // Every send fails with `code` from now on.
    void failSends(int code) { m_sendError = code; }

    // What was handed over, in order.
    QList<Handover> handedOver() const;
    QByteArray bytesHandedOver() const;
    bool isReading() const { return m_reading; }
    int sendBufferBytes() const { return m_sendBufferBytes; }

    bool isOpen() const override { return m_open; }
    qsizetype bytesAvailable() const override;
    bool read() override;
    bool hasReadAhead() const override;
    const std::optional<int> &peerEnd() const override { return m_peerEnd; }
    qsizetype segmentBytes() const override { return m_segmentBytes; }
    net::LinkFigures linkFigures() const override;
    void setReading(bool on) override;
    void setTellingAbove(qsizetype bytes) override { m_tellAbove = bytes; }
    bool write(const QByteArray &bytes) override;
    net::SendResult sendNow(const char *data, qsizetype size) const override;
    bool wrote(const QByteArray &bytes, const net::SendResult &result) override;
    qsizetype queuedBytes() const override { return m_queue.size(); }
    qsizetype kernelQueuedBytes() const override;
    void setSendBufferBytes(int bytes) override { m_sendBufferBytes = bytes; }
    bool writeAndClose(const QByteArray &bytes) override;
    void close() override;

private:
    struct Incoming
    {
        qint64 atNs;
        QByteArray bytes;
        std::optional<int> end;
        int readError = 0;
    };

    void add(Incoming incoming);
    // What the reading thread has taken by now.
    void catchUp() const;
    qsizetype arrivedCount() const;
    void tellIfDue();
    void armTell();
    void fail(int code, const char *api);
    bool resetBy(qint64 nowNs) const;

    ManualTimeline &m_timeline;
    Events &m_events;
    bool m_open = true;

    QList<Incoming> m_incoming; // by time, in the order given
    mutable qsizetype m_taken = 0; // by the reading thread
    mutable bool m_endTaken = false;
    qsizetype m_handed = 0; // to the link
    bool m_reading = true;
    qsizetype m_tellAbove = 0;
    bool m_told = false;
    bool m_noticesHeld = false;
    texts::Deadline m_tell;
    std::optional<int> m_peerEnd;
    qsizetype m_segmentBytes = 0;
    qsizetype m_segmentBytesNext = 0;

    // Sends may come from the sender threads, while the owner's thread waits.
    mutable std::mutex m_mutex;
    mutable QList<Handover> m_handedOver;
    mutable qsizetype m_room = -1;
    mutable qsizetype m_held = 0;
    bool m_peerReading = true;
    int m_sendError = 0;
    qint64 m_resetAtNs = -1;
    QByteArray m_queue;
    int m_sendBufferBytes = 0;
    QList<std::pair<qint64, net::LinkFigures>> m_figures; // each from its time on
    mutable int m_figuresAsked = 0;
};
