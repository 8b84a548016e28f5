#include "net/Inbound.h"

#include "net/Poller.h"

namespace net {

void Inbound::readWaiting(qsizetype most)
{
    char buffer[64 * 1024];
    while (socket != NoSocket && bytes.size() < most && !end && error == 0) {
        // The time it came, not the time it was read: a reader late for one text and on
        // time for the next would bring them closer than they came.
        const qint64 least = pieces.empty() ? 0 : pieces.back().stampNs;
        const backend::Received received
            = backend::receive(socket, buffer, qsizetype(sizeof buffer), least);
        switch (received.what) {
        case backend::Received::What::Bytes:
            bytes.append(buffer, received.size);
            pieces.push_back({ bytes.size(), received.stampNs });
            break;
        case backend::Received::What::Nothing:
            return;
        case backend::Received::What::End:
            end = received.code;
            break;
        case backend::Received::What::Failed:
            error = received.code;
            errorApi = "recv";
            break;
        }
    }
}

void Inbound::failReading(const CallFailure &failure)
{
    // An end already read needs no more reading.
    if (socket == NoSocket || end || error != 0)
        return;
    error = failure.code;
    errorApi = failure.api;
    if (!told) {
        told = true;
        owner->post(ownerKey);
    }
}

} // namespace net
