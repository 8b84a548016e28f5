#pragma once

#include <QtGlobal>
#include <chrono>

namespace texts {

// How bursts make texts on one connection, as the owner of the links sets it.
struct Framing
{
    // A text ends after this much quiet on its connection.
    std::chrono::nanoseconds quiet { 0 };
    // No text is longer: a burst that reaches it ends there.
    qsizetype maxTextBytes = 0;
    // Whether a byte that comes after a pause may begin a text; one that may not still
    // belongs to the text under way.
    bool (*canBeginText)(char first) = nullptr;
    // Texts read ahead of the owner's take: past this many bytes waiting, reading stops
    // until they are taken. 0: no limit.
    qsizetype maxWaitingBytes = 0;
    // A burst that so far ends on a full segment of the network ends only after this
    // much quiet (BurstReader); 0: the quiet time.
    std::chrono::nanoseconds segmentQuiet { 0 };
};

// How far apart one link's texts go out (TextPacer).
struct Pacing
{
    std::chrono::nanoseconds minGap { 0 }; // 0: every text goes out at once
    std::chrono::nanoseconds maxGap { 0 };
    std::chrono::nanoseconds spread { 0 }; // shared out among the texts waiting
    // However late a text left, the next follows it no sooner than this after it
    // (TextPacer); 0: the shortest gap.
    std::chrono::nanoseconds leastGap { 0 };
};

// A text may leave up to this much before its turn: links due this close together are
// woken in one go (SendTurns). A least gap must leave room for it.
constexpr qint64 MaxEarlyNs = 50'000;

} // namespace texts
