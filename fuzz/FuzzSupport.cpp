/*
 * Turns raw fuzzer input into pieces and drives plain loopback descriptors against a program
 * running in the same process. Since that program works from the Qt event loop, the waiting
 * helpers keep processing events between their checks. Descriptors are released from peer::Fd to
 * the caller, who ends them with closeSocket. A failed check goes through require to fail, which
 * aborts.
 */
#include "FuzzSupport.h"

#include "chat/Protocol.h"
#include "net/SteadyClock.h"
#include "peer/Loopback.h"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz {

QList<Piece> readPieces(const uint8_t *data, size_t size)
{
    QList<Piece> pieces;
    size_t i = 0;
    while (i < size) {
        Piece piece;
        piece.control = data[i++];
        size_t length = 0;
        if (i < size) {
            length = data[i++];
            // Bytes 0x81 0x05 give (1 << 8) | 5 = 261. If the input ends after the first length
            // byte, the value stays as read and the clamp below makes it 0.
            if ((length & 0x80) && i < size)
                length = ((length & 0x7F) << 8) | data[i++];
        }
        // i never exceeds size here, so the subtraction cannot wrap, and a length too long for the
        // input shrinks to what is left.
        length = std::min(length, size - i);
        piece.bytes = QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(length));
        i += length;
        pieces.append(piece);
    }
    return pieces;
}

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    // The %s print stops at a zero byte; the hex line still shows what follows it.
    if (!detail.isEmpty())
        std::fprintf(stderr, "  detail: %s\n  (hex) %s\n", detail.left(200).constData(),
            detail.left(512).toHex(' ').constData());
    std::abort();
}

void letTextsSettle()
{
    const qint64 until = net::steadyNs() + 3 * chat::TextQuietNs;
    while (net::steadyNs() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // One more pass handles timers that came due while the loop was ending.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void startApplication(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    // QApplication keeps references to both for its whole life.
    static int appArgc = 1;
    static char *appArgv[] = { (*argc > 0) ? (*argv)[0] : const_cast<char *>("fuzz"), nullptr };
    new QApplication(appArgc, appArgv);
}

namespace {

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

} // namespace

int noDelay(int fd)
{
    peer::setNoDelay(fd);
    return fd;
}

int listenLoopback(quint16 *port)
{
    peer::Fd fd = peer::listenLoopback(8);
    *port = fd.valid() ? peer::localPort(fd.get()) : 0;
    // Port 0 stands for either failure, no listener or no known port, so one check covers both.
    require(*port != 0, "cannot listen on 127.0.0.1");
    return fd.release();
}

int connectLoopback(quint16 port)
{
    // Thousands of closed connections may hold the local ports for a while; try again
    // for a bit before calling it a finding.
    const QDeadlineTimer deadline(5000);
    for (;;) {
        peer::Fd fd = peer::openSocket({ .noDelay = true });
        require(fd.valid(), "no socket for a client");
        if (peer::connectTo(fd.get(), port))
            return fd.release();
        // Saved at once, because later calls may overwrite errno before the message is built.
        const int code = errno;
        if (deadline.hasExpired())
            fail("cannot connect to the host", QByteArray(std::strerror(code)));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

int acceptOne(int listenFd)
{
    // Nothing here runs the event loop, so a client in this process must already be connecting;
    // fuzz_client spins until the listener is readable first.
    require(peer::isReadable(listenFd, 5000), "the client did not connect");
    peer::Fd fd = peer::acceptOne(listenFd, { .noDelay = true });
    require(fd.valid(), "accept failed");
    return fd.release();
}

bool isReadable(int fd)
{
    return peer::isReadable(fd);
}

void writeAll(int fd, const QByteArray &bytes)
{
    require(peer::sendAll(fd, view(bytes)), "a write to the program failed");
}

QByteArray drain(int fd)
{
    const std::string all = peer::drain(fd);
    return QByteArray(all.data(), qsizetype(all.size()));
}

QByteArray drainUntil(int fd, const QByteArray &wanted, int timeoutMs)
{
    QByteArray all = drain(fd);
    const QDeadlineTimer deadline(timeoutMs);
    while (!all.contains(wanted) && !deadline.hasExpired()) {
        // The program's texts wait their turn on its timers: keep its event loop going.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // A short wait for data keeps the loop from spinning; its result is not needed, as drain
        // copes with nothing waiting.
        peer::isReadable(fd, 1);
        all += drain(fd);
    }
    // After a timeout this may lack the wanted bytes, so callers check for them.
    return all;
}

void closeSocket(int fd, bool reset)
{
    if (reset)
        peer::closeReset(fd);
    else
        peer::closeOrderly(fd);
}

} // namespace fuzz
