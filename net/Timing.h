#pragma once

#include <QtGlobal>
#include <chrono>

// When one text ends and the next begins. The wire has no framing: a text is what a
// connection delivers in one burst. Bytes of one text follow each other closely (a
// long text comes in segments microseconds apart), so a text ends once its
// connection has been quiet for BurstQuietNs; senders keep their texts further apart
// than that, so that bursts and texts coincide. bench/README.md has the measurements
// behind the figures.
namespace net::timing {

// A text ends after this much quiet on its connection.
inline constexpr qint64 BurstQuietNs = 1'500'000;
// The host leaves between two texts to one client half the poll interval shared out
// among the texts waiting for it, at least HostMinTextGapNs and at most
// HostMaxTextGapNs. Half, as texts leave up to a millisecond after their turn (timers
// count whole milliseconds): a poll's texts must be out before the next poll's come.
// Raw readers keep up with 2.5 ms, which 127 texts a poll (N = 255 clients at a line a
// second each) need; but the program's own client window, busy showing the line
// before, read two lines 3 ms apart as one now and then, and never at 20 ms. So a
// chat of people, a few texts a poll, gets the long gap, and a crowd the short one.
inline constexpr qint64 HostMinTextGapNs = 2'500'000;
inline constexpr qint64 HostMaxTextGapNs = 20'000'000;
// The host's poll interval; texts to one client that the gap would not let through
// within one go out together instead of piling up.
inline constexpr int PollIntervalMs = 500;
inline constexpr int HostTextsPerPoll = int(PollIntervalMs * 1'000'000LL / HostMinTextGapNs);
inline constexpr qint64 HostTextSpreadNs = PollIntervalMs * 1'000'000LL / 2;
// A client leaves a whole poll interval and a margin between two of its texts, so that
// even a host that reads only at its polls takes them one by one.
inline constexpr qint64 ClientTextGapNs = (PollIntervalMs + 100) * 1'000'000LL;

// No text is longer: a burst that reaches it ends there.
inline constexpr qsizetype MaxTextBytes = 1024 * 1024;
// A connection whose complete texts wait unread past this stops being read until
// they are taken, so a flood is held back by TCP itself.
inline constexpr qsizetype MaxWaitingBytes = 1024 * 1024;

// Now on the steady clock that every time above is measured on, in nanoseconds.
inline qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace net::timing
