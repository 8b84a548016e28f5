#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace loadgen {

class ScanEvents;

// One client's side of a host's protocol: how it greets, how it frames a line, and
// how it reads what the host sends.
class ProtocolScanner
{
public:
    virtual ~ProtocolScanner() = default;
    // What a client sends once connected; empty for none.
    virtual std::string greeting() const = 0;
    virtual std::string lineText(std::string_view line) const = 0;
    virtual void scan(const char *data, std::size_t n, ScanEvents &events) = 0;
    // Forgets where the stream stood (a connection made again).
    virtual void restart() = 0;
    // How many texts began in the last read, and whether that read began inside a text
    // (a text in pieces); -1 where the protocol frames its texts itself.
    virtual int textsBegunInLastRead() const { return -1; }
    virtual bool lastReadBeganInside() const { return false; }
};

} // namespace loadgen
