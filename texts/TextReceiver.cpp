#include "texts/TextReceiver.h"

#include "net/Pipe.h"
#include "texts/LinkQuality.h"
#include "texts/Timeline.h"

#include <algorithm>

namespace texts {

namespace {

// Texts taken at a poll wait with the reading thread, stamped, until this many bytes
// come: each read on its own would only wake the owner's thread.
constexpr qsizetype PollReadAhead = 64 * 1024;

} // namespace

TextReceiver::TextReceiver(
    net::Pipe &pipe, Timeline &timeline, ReadMode mode, const Framing &framing, Owner &owner)
    : m_pipe(pipe)
    , m_timeline(timeline)
    , m_owner(owner)
    , m_mode(mode)
    , m_maxWaitingBytes(framing.maxWaitingBytes)
    , m_leastSegmentQuietNs(framing.segmentQuiet.count())
    , m_reader(framing)
    , m_quiet(timeline, [this] { onQuiet(); })
{
    if (mode == ReadMode::OnPoll) {
        m_pipe.setTellingAbove(
            m_maxWaitingBytes > 0 ? std::min(m_maxWaitingBytes, PollReadAhead) : PollReadAhead);
    }
}

bool TextReceiver::isOpen() const
{
    return m_pipe.isOpen();
}

QByteArrayList TextReceiver::takeTexts(qsizetype most)
{
    // What was read before now belongs to the texts as they stand now.
    if (!isOpen() || (m_pipe.hasReadAhead() && !readNow()))
        return {};
    settleNow();
    QByteArrayList texts = m_reader.takeTexts(most);
    // Held back while they waited; the next ones may come once there is room.
    if (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes)
        m_pipe.setReading(true);
    else
        holdBackIfFull();
    return texts;
}

qsizetype TextReceiver::textsWaiting()
{
    if (!isOpen() || (m_pipe.hasReadAhead() && !readNow()))
        return 0;
    settleNow();
    holdBackIfFull();
    return m_reader.textCount();
}

void TextReceiver::readable()
{
    if (!readNow())
        return;
    armQuietTime();
    textsComplete();
}

void TextReceiver::arrived(const char *data, qsizetype size, qint64 stampNs)
{
    m_reader.setSegmentBytes(m_pipe.segmentBytes());
    m_reader.arrive(data, size, stampNs);
}

bool TextReceiver::readNow()
{
    if (!m_pipe.read())
        return false;
    noteLink();
    // Nothing more can come: the text under way is complete.
    if (m_pipe.peerEnd())
        m_reader.end();
    return isOpen();
}

void TextReceiver::noteLink()
{
    // A loopback's segments are whatever was written, and it neither jitters nor loses:
    // its figures would only cost a call.
    if (m_pipe.segmentBytes() <= 0)
        return;
    const net::LinkFigures figures = m_pipe.linkFigures();
    m_reader.setSegmentQuiet(linkquality::segmentQuietNs(figures, m_leastSegmentQuietNs));
    // Bytes came after a gap since the last look: the link lost some of what it carries,
    // of the text under way unless that has ended by now.
    if (figures.outOfOrderArrivals > m_outOfOrder)
        m_reader.lossSeen(m_timeline.nowNs());
    m_outOfOrder = std::max(m_outOfOrder, figures.outOfOrderArrivals);
}

void TextReceiver::settleNow()
{
    noteLink();
    m_reader.settle(m_timeline.nowNs());
}

void TextReceiver::armQuietTime()
{
    // At the poll the take itself ends a text that has been quiet long enough: until
    // then nothing is due, unless enough waits that reading is to stop once the text
    // under way is complete.
    if (m_mode == ReadMode::OnPoll
        && (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes))
        return;
    // Once, unless the text now ends sooner (a short piece after full segments): onQuiet()
    // asks again while a text is under way.
    if (m_reader.isReceiving()
        && (!m_quiet.isPending() || m_reader.burstEndsAtNs() < m_quiet.dueNs()))
        m_quiet.at(m_reader.burstEndsAtNs());
}

void TextReceiver::onQuiet()
{
    if (!isOpen())
        return;
    // A late wake-up may find bytes waiting that the reader has not yet seen: they are
    // read first, and the reader tells a next text from the rest of this one.
    if (m_reader.isReceiving() && m_pipe.bytesAvailable() > 0 && !readNow())
        return;
    settleNow();
    armQuietTime();
    textsComplete();
}

void TextReceiver::textsComplete()
{
    if (m_mode == ReadMode::OnArrival) {
        if (m_reader.completedCount() > m_announced) {
            m_announced = m_reader.completedCount();
            m_owner.textsCame();
        }
        // The client's texts were acted on first; then the end.
        if (isOpen() && m_pipe.peerEnd() && !m_reader.isReceiving())
            m_owner.peerLeft();
        return;
    }
    if (m_pipe.peerEnd())
        noticePeerClose();
    else
        holdBackIfFull();
}

void TextReceiver::holdBackIfFull()
{
    // Enough waits for the poll once the text under way is complete; TCP holds the rest
    // back meanwhile. Whichever read found them: a take reads too.
    if (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes)
        return;
    if (m_reader.isReceiving())
        armQuietTime();
    else
        m_pipe.setReading(false);
}

bool TextReceiver::noticePeerClose()
{
    if (!isOpen())
        return false;
    if (!m_pipe.peerEnd() && !readNow())
        return false;
    if (!m_pipe.peerEnd() || m_reader.hasTexts() || m_reader.isReceiving())
        return false;
    m_owner.peerLeft();
    return true;
}

void TextReceiver::clear()
{
    m_quiet.cancel();
    m_reader.takeTexts();
}

} // namespace texts
