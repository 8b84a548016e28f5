#pragma once

// Each text of one direction against the bursts a reader makes of it (BurstSplit): whole
// (one burst, nothing else in it), glued (a burst that holds some of it holds some of
// another text), cut (its bytes in more than one burst).

#include "lan/BurstSplit.h"
#include "lan/InOrderStream.h"
#include "lan/WireTexts.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lan {

struct Verdict
{
    bool glued = false;
    bool cut = false;
    // Glued in a burst whose bytes TCP had held back behind a gap and let go at once.
    bool gluedHeld = false;
    // Cut where the next burst began with bytes that filled a gap (a retransmission).
    bool cutHeld = false;
    // Cut, and a later piece begins with a byte that cannot begin a text: an error at
    // a receiver that takes it as a text of its own.
    bool tailNoKind = false;
    std::int64_t firstNs = 0; // the first byte readable
    std::int64_t lastNs = 0; // the last byte readable
    bool whole() const { return !glued && !cut; }
};

std::vector<Verdict> judge(std::string_view stream, const std::vector<WireText> &texts,
    const std::vector<Arrival> &arrivals, const std::vector<Burst> &bursts);

} // namespace lan
