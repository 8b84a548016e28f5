#pragma once

// What the fuzz targets share: the input read as a script of pieces, a check that
// stops the run, and blocking loopback sockets that play the other copies.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// One record of the input: a control byte that the target reads its own way, and the
// bytes that go on the wire in one write.
struct Piece
{
    quint8 control = 0;
    QByteArray bytes;
};

// Records follow each other: control byte, length, bytes. The length is one byte
// below 0x80, else two (15 bits, high byte first). A short last record takes what is
// left, so every input is a valid script.
QList<Piece> readPieces(const uint8_t *data, size_t size);

// A broken promise of the program: reported and turned into a crash, so the fuzzer
// keeps the input.
[[noreturn]] void fail(const char *what, const QByteArray &detail = {});

inline void require(bool condition, const char *what, const QByteArray &detail = {})
{
    if (!condition)
        fail(what, detail);
}

// Runs the event loop until `done` holds; a host that never gets there within the
// time is a finding (a hang would only be a slow input).
template<typename Predicate> void spinUntil(Predicate done, const char *what, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs the event loop until what was written has been taken as one text: the quiet
// time that ends a text has passed, and the text has been acted on.
void letTextsSettle();

// Starts QApplication on the offscreen platform for the window targets.
void startApplication(int *argc, char ***argv);

// Blocking IPv4 sockets on 127.0.0.1.
int listenLoopback(quint16 *port);
int connectLoopback(quint16 port);
int acceptOne(int listenFd);
// Whether a read (or accept) would not block now.
bool isReadable(int fd);
void writeAll(int fd, const QByteArray &bytes);
// Everything waiting now, without blocking.
QByteArray drain(int fd);
// Drains until `wanted` has come in (or the time is up), running the event loop
// meanwhile; returns all read.
QByteArray drainUntil(int fd, const QByteArray &wanted, int timeoutMs = 5000);
// Sends every write at once (TCP_NODELAY): a target waits for the program's answer
// right after its write, and Nagle's delay would make each wait last 40 ms.
int noDelay(int fd);
// Closes in order, or with a reset (SO_LINGER 0).
void closeSocket(int fd, bool reset);

} // namespace fuzz
