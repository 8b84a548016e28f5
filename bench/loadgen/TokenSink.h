#pragma once

#include <cstdint>

namespace loadgen {

// What a TokenScanner found in one client's stream.
class TokenSink
{
public:
    virtual ~TokenSink() = default;
    // Line `id` arrived here for the first time.
    virtual void delivered(std::uint64_t id) = 0;
    virtual void duplicate() = 0;
    virtual void toSender() = 0;
    // A token that is malformed or names no line of the run.
    virtual void bogus() = 0;
};

} // namespace loadgen
