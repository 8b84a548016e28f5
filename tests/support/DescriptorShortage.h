#pragma once

#include "peer/Fd.h"

#include <memory>
#include <vector>

namespace support {

// Uses up every descriptor under a lowered limit; both are given back on destruction.
// Only where the platform has such a limit (platform::Need::DescriptorLimit).
class DescriptorShortage
{
public:
    DescriptorShortage();
    ~DescriptorShortage();
    DescriptorShortage(const DescriptorShortage &) = delete;
    DescriptorShortage &operator=(const DescriptorShortage &) = delete;

    void take();
    void giveBack() { m_taken.clear(); }
    bool exhausted() const;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::vector<peer::Fd> m_taken;
};

} // namespace support
