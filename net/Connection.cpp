/*
 * Carries one socket's bytes both ways between the kernel and the owner's Events. Inbound bytes
 * collect in an Inbound shared with the reading thread under its mutex, and read() swaps them out
 * and hands them on piece by piece. Outbound bytes go straight to the kernel while nothing is
 * queued; a remainder waits in m_queue from m_queueOffset on, and writable() sends it. A failed
 * read or send ends in fail(), which closes before it tells the owner.
 */
#include "net/Connection.h"

#include "net/Backend.h"

namespace net {

namespace {

// Sent bytes are dropped from the front of the queue only once they are this many and
// at least half of it, so draining stays linear in the bytes sent.
constexpr qsizetype CompactThreshold = 64 * 1024;

} // namespace

std::unique_ptr<Pipe> openConnection(SocketHandle socket, Pipe::Events &events)
{
    return std::make_unique<Connection>(socket, events);
}

// The order matters: failReading() posts ownerKey, so the poller must have given m_key first, and
// the Inbound is filled in before the reading thread gets it. When the poller has failed,
// m_readingThread stays null, which armReading() and close() allow for.
Connection::Connection(SocketHandle socket, Events &events)
    : m_socket(socket)
    , m_events(events)
    , m_poller(Poller::forThisThread())
{
    backend::prepareConnected(socket);
    m_key = m_poller->add(socket, *this);
    m_inbound = std::make_shared<Inbound>();
    m_inbound->socket = socket;
    m_inbound->owner = m_poller.get();
    m_inbound->ownerKey = m_key;
    if (const std::optional<CallFailure> &failure = m_poller->failure()) {
        // Nothing would ever tell of its bytes: it fails as soon as the owner reads.
        const std::lock_guard lock(m_inbound->mutex);
        m_inbound->failReading(*failure);
        return;
    }
    m_readingThread = ReadingThread::shared();
    m_inboundKey = m_readingThread->add(m_inbound);
}

Connection::~Connection()
{
    close();
}

qsizetype Connection::bytesAvailable() const
{
    const qsizetype waiting = isOpen() ? backend::readableBytes(m_socket) : 0;
    const std::lock_guard lock(m_inbound->mutex);
    return m_inbound->bytes.size() + waiting;
}

qsizetype Connection::kernelQueuedBytes() const
{
    return isOpen() ? backend::unacknowledgedBytes(m_socket) : 0;
}

LinkFigures Connection::linkFigures() const
{
    return isOpen() ? backend::linkFigures(m_socket) : LinkFigures {};
}

void Connection::setSendBufferBytes(int bytes)
{
    if (isOpen())
        backend::setSendBufferBytes(m_socket, bytes);
}

bool Connection::hasReadAhead() const
{
    if (!isOpen())
        return false;
    const std::lock_guard lock(m_inbound->mutex);
    // An end counts only until read() has copied it to m_peerEnd; the Inbound keeps its own.
    return !m_inbound->bytes.isEmpty() || (m_inbound->end && !m_peerEnd) || m_inbound->error != 0;
}

bool Connection::read()
{
    if (!isOpen())
        return false;
    m_segmentBytes = backend::segmentBytes(m_socket);
    QByteArray bytes;
    std::vector<Inbound::Piece> pieces;
    std::optional<int> end;
    int error = 0;
    const char *errorApi = nullptr;
    {
        const std::lock_guard lock(m_inbound->mutex);
        Inbound &inbound = *m_inbound;
        // After what the thread read, under the same lock: nothing is read in between.
        // Held back, the rest stays with the kernel, also for a word that came before.
        if (inbound.wanted)
            inbound.readWaiting(ReadPerActivation);
        // Left true, this would keep failReading() from posting a later failure.
        inbound.told = false;
        bytes.swap(inbound.bytes);
        pieces.swap(inbound.pieces);
        end = inbound.end;
        error = inbound.error;
        errorApi = inbound.errorApi;
        armReading(inbound);
    }
    // The lock is released by now, since arrived() may close the connection and close() takes the
    // same mutex. Pieces hold end offsets: ends of 100 and 250 give 100 bytes from 0, then 150
    // bytes from 100.
    qsizetype begin = 0;
    for (const Inbound::Piece &piece : pieces) {
        m_events.arrived(bytes.constData() + begin, piece.end - begin, piece.stampNs);
        if (!isOpen())
            return false;
        begin = piece.end;
    }
    // Told after the pieces, so that bytes read before the failure still reach the owner.
    if (error != 0) {
        fail(error, errorApi);
        return false;
    }
    if (end && !m_peerEnd)
        m_peerEnd = end;
    return true;
}

void Connection::setReading(bool on)
{
    if (!isOpen())
        return;
    const std::lock_guard lock(m_inbound->mutex);
    m_inbound->wanted = on;
    armReading(*m_inbound);
}

void Connection::armReading(Inbound &inbound)
{
    if (m_readingThread)
        m_readingThread->arm(m_inboundKey, inbound);
}

void Connection::setTellingAbove(qsizetype bytes)
{
    const std::lock_guard lock(m_inbound->mutex);
    m_inbound->tellAbove = bytes;
}

void Connection::watch()
{
    if (isOpen())
        m_poller->watchWrites(m_key, queuedBytes() > 0);
}

void Connection::readable()
{
    m_events.readable();
}

bool Connection::write(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    // Sent now, these bytes would overtake those already waiting.
    if (queuedBytes() > 0) {
        keepUnsent(bytes, 0);
        return true;
    }
    qsizetype sent = 0;
    if (!handOver(bytes.constData(), bytes.size(), &sent))
        return false;
    if (sent < bytes.size())
        keepUnsent(bytes, sent);
    return true;
}

SendResult Connection::sendNow(const char *data, qsizetype size) const
{
    return isOpen() ? sendSome(m_socket, data, size) : SendResult {};
}

bool Connection::wrote(const QByteArray &bytes, const SendResult &result)
{
    if (!isOpen())
        return false;
    if (result.error != 0) {
        fail(result.error, "send");
        return false;
    }
    if (result.sent < bytes.size())
        keepUnsent(bytes, result.sent);
    return true;
}

bool Connection::handOver(const char *data, qsizetype size, qsizetype *sent)
{
    const SendResult result = sendSome(m_socket, data, size);
    *sent = result.sent;
    if (result.error == 0)
        return true;
    fail(result.error, "send");
    return false;
}

// With 400 of 1000 bytes sent and nothing queued, m_queue holds all 1000 and the offset is 400, so
// queuedBytes() is 600. Behind a queue, only the unsent part is appended.
void Connection::keepUnsent(const QByteArray &bytes, qsizetype sent)
{
    if (queuedBytes() == 0) {
        // Shared, not copied: bytes passed on to hundreds of slow peers are held once.
        m_queue = bytes;
        m_queueOffset = sent;
    } else {
        m_queue.append(bytes.constData() + sent, bytes.size() - sent);
    }
    watch();
}

void Connection::writable()
{
    if (queuedBytes() > 0) {
        qsizetype sent = 0;
        if (!handOver(m_queue.constData() + m_queueOffset, queuedBytes(), &sent))
            return;
        m_queueOffset += sent;
    }
    if (queuedBytes() == 0) {
        m_queue.clear();
        m_queueOffset = 0;
        // With nothing queued, this turns the watching for writes off.
        watch();
    } else if (m_queueOffset >= CompactThreshold && m_queueOffset * 2 >= m_queue.size()) {
        // With 200 KiB in m_queue, 100 KiB sent is enough to drop the front, 90 KiB is not. So no
        // more bytes are moved than are removed.
        m_queue.remove(0, m_queueOffset);
        m_queueOffset = 0;
    }
    // Comes last, with queue and offset settled, because the owner may write or close from within
    // it.
    m_events.drained();
}

bool Connection::writeAndClose(const QByteArray &bytes)
{
    if (!isOpen())
        return true;
    const QByteArray rest = m_queue.mid(m_queueOffset) + bytes;
    qsizetype sent = 0;
    if (!rest.isEmpty() && !handOver(rest.constData(), rest.size(), &sent))
        return false;
    // Bytes the kernel did not take are given up here.
    close();
    return true;
}

void Connection::close()
{
    m_queue.clear();
    m_queueOffset = 0;
    if (isOpen()) {
        {
            const std::lock_guard lock(m_inbound->mutex);
            // From here on readWaiting() and failReading() do nothing for this socket.
            m_inbound->socket = NoSocket;
            m_inbound->bytes.clear();
            m_inbound->pieces.clear();
        }
        if (m_readingThread)
            m_readingThread->remove(m_inboundKey, m_socket);
        m_poller->remove(m_key);
        // Closed only after both watchers let go of it, since the system may give the same
        // descriptor to a new socket at once.
        backend::closeSocket(m_socket);
        m_socket = NoSocket;
    }
}

void Connection::fail(int code, const char *api)
{
    // A reset that the reading thread took already leaves a send nothing but "broken
    // pipe"; the reset is what failed it.
    if (backend::isBrokenPipe(code) && isOpen()) {
        const std::lock_guard lock(m_inbound->mutex);
        // On Linux, an end of 104 (ECONNRESET) replaces a send's 32 (EPIPE); an end of 0, or none,
        // leaves the code as it is.
        if (m_inbound->end.value_or(0) != 0)
            code = *m_inbound->end;
    }
    // Outside the lock above, because close() takes the same mutex, which is not recursive.
    close();
    m_events.broke(SocketError::call(code, api));
}

} // namespace net
