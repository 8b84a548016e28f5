#pragma once

#include "net/Connection.h"
#include "texts/TextLink.h"

#include <memory>

namespace support {

// A link's pipe over a connected, non-blocking socket, as the listener and the connector
// make it; the pipe owns the descriptor.
inline texts::TextLink::PipeMaker overSocket(int fd)
{
    return
        [fd](net::Pipe::Events &events) { return std::make_unique<net::Connection>(fd, events); };
}

} // namespace support
