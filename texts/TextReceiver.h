#pragma once

#include "texts/BurstReader.h"
#include "texts/Deadline.h"
#include "texts/Framing.h"

#include <QByteArrayList>

namespace net {
class Pipe;
}

namespace texts {

class Timeline;

// The receive half of a link: what its pipe reads becomes texts in a BurstReader, and the
// quiet time that ends a text under way waits on the timeline. Texts wait until taken;
// past the Framing's maxWaitingBytes reading stops, and TCP holds the rest back.
// On a network's link (one whose segments the pipe tells) the link's figures lengthen the
// quiet for a burst on a full segment with the round trip (linkquality), and a loss seen
// while a text comes makes it wait that long whatever its last piece.
class TextReceiver final
{
public:
    enum class ReadMode {
        OnArrival, // the owner is told whenever a text is complete (the client)
        OnPoll, // texts wait for takeTexts() (the host's poll)
    };

    // What the link is told, inside the call that found it.
    class Owner
    {
    public:
        // More texts are complete (OnArrival only).
        virtual void textsCame() = 0;
        // The peer has ended, and no text of its waits: the link is to close now.
        virtual void peerLeft() = 0;

    protected:
        ~Owner() = default;
    };

    TextReceiver(
        net::Pipe &pipe, Timeline &timeline, ReadMode mode, const Framing &framing, Owner &owner);

    // The pipe's notices, passed on by the link.
    void readable();
    void arrived(const char *data, qsizetype size, qint64 stampNs);

    // The oldest `most` complete texts, in order of arrival.
    QByteArrayList takeTexts(qsizetype most);
    qsizetype textsWaiting();
    // See Link::noticePeerClose().
    bool noticePeerClose();
    // Drops the texts and the quiet time: the link is closing.
    void clear();

private:
    // Reads what waits now; false when that closed the link.
    bool readNow();
    // Takes in the link's figures, if they tell anything here.
    void noteLink();
    void settleNow();
    void armQuietTime();
    void onQuiet();
    void textsComplete();
    void holdBackIfFull();
    bool isOpen() const;

    net::Pipe &m_pipe;
    Timeline &m_timeline;
    Owner &m_owner;
    const ReadMode m_mode;
    const qsizetype m_maxWaitingBytes;
    const qint64 m_leastSegmentQuietNs;
    qint64 m_outOfOrder = 0; // the link's arrivals after a gap, as last seen
    BurstReader m_reader;
    Deadline m_quiet; // for the text under way
    qint64 m_announced = 0; // texts the owner was told of
};

} // namespace texts
