// The datagrams of finding a chat: whatever comes, a query is taken only at its fixed
// size, an answer only as long as the query or shorter, and what is taken is exactly
// what the program itself would send.
#include "FuzzSupport.h"
#include "chat/Discovery.h"

namespace discovery = chat::discovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<quint32> token = discovery::parseQuery(datagram)) {
        fuzz::require(
            datagram.size() == discovery::QueryBytes, "a query of another size", datagram);
        fuzz::require(discovery::query(*token) == datagram, "a query not as sent", datagram);
    }
    // The token an answer to this datagram would carry, were it a query's.
    const quint32 token = datagram.size() >= 10
        ? quint32(quint8(datagram[6])) << 24 | quint32(quint8(datagram[7])) << 16
            | quint32(quint8(datagram[8])) << 8 | quint8(datagram[9])
        : 0;
    if (const std::optional<discovery::Answer> answer = discovery::parseAnswer(datagram, token)) {
        fuzz::require(
            datagram.size() <= discovery::QueryBytes, "an answer larger than a query", datagram);
        fuzz::require(answer->port != 0, "an answer without a port", datagram);
        fuzz::require(
            discovery::answer(answer->token, answer->port, answer->users, answer->nickname)
                == datagram,
            "an answer not as sent", datagram);
    }
    // And whatever nickname a host has, its answer fits.
    fuzz::require(discovery::answer(token, 7777, 256, datagram).size() <= discovery::QueryBytes,
        "an answer larger than a query", datagram);
    return 0;
}
