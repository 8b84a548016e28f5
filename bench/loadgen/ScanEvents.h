#pragma once

#include <string>
#include <string_view>

namespace loadgen {

// What a protocol scanner makes of a client's stream, told to the client's owner.
class ScanEvents
{
public:
    virtual ~ScanEvents() = default;
    virtual void reply(const std::string &bytes) = 0;
    virtual void nickAnswered() = 0;
    virtual void listStarted() = 0;
    virtual void listNamed(std::string_view name) = 0;
    // The list holds something that no client of the bench can be named.
    virtual void listBroken() = 0;
    virtual void listLeft(std::string_view name) = 0;
    virtual void listEnded() = 0;
};

} // namespace loadgen
