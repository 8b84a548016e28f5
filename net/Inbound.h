#pragma once

#include "net/Backend.h"

#include <QByteArray>
#include <QtGlobal>
#include <mutex>
#include <optional>
#include <vector>

namespace net {

class Poller;

// What one socket's reading thread found and its owner has not yet taken: bytes with
// the time the kernel received each read's, and how the stream ended.
struct Inbound
{
    struct Piece
    {
        qsizetype end; // where in bytes this read's bytes end
        qint64 stampNs;
    };

    std::mutex mutex;
    // The rest is guarded by the mutex.
    SocketHandle socket = NoSocket; // NoSocket once the owner closed it: nothing more is read
    Poller *owner = nullptr; // told of what came; lives while socket is set
    quint64 ownerKey = 0;
    bool wanted = true; // the owner reads
    bool armed = false; // watched for bytes
    bool told = false; // the owner was told and has not taken yet
    qsizetype tellAbove = 0; // bytes held before the owner is told of them
    QByteArray bytes;
    std::vector<Piece> pieces;
    std::optional<int> end; // 0 in order, else the code that broke it off
    int error = 0; // the code of a failed call: a read, or the reading itself
    const char *errorApi = "recv";

    // Reads what waits until bytes holds `most`, the kernel has no more, or the stream
    // ended or failed; with the mutex held.
    void readWaiting(qsizetype most);
    // Nothing can be read any more: unless the stream ended already, the owner is told
    // at once, and its next read fails with `failure`; with the mutex held.
    void failReading(const CallFailure &failure);
};

} // namespace net
