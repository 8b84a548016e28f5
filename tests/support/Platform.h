#pragma once

#include <QString>
#include <QTest>

// What the tests need to know of the platform they run on, each platform's in one place
// (support/posix/, support/windows/): the codes of the failures they cause or fake, the
// system's words for those, and what a test needs that only some platforms give.
namespace platform {

// The platform's codes: errno on Linux, Winsock's on Windows.
extern const int ConnectionReset;
extern const int ConnectionRefused;
extern const int AddressInUse;
extern const int NoBufferSpace;
extern const int TooManySockets;
extern const int NetworkUnreachable;
// What a listing of the interfaces fails with when memory runs short.
extern const int OutOfMemory;
// What a send fails with once the connection's end was read.
extern const int BrokenPipe;
// What a send fails with on a raw::streamPair() whose other end raw::closeEnd() closed.
extern const int SendToClosed;

// "<words> (<code>)", as the program's error texts show a code of the platform's: the
// words of the system the tests run on (Linux's in the C locale; Wine's, in English).
QString said(int code);

// What a test may need that not every platform gives.
enum class Need {
    DescriptorLimit, // a limit on the process's descriptors that a test can lower
    SegmentSizes, // the connection's segment size, as the system tells it
    KernelQueues, // what the kernel holds of a connection's sent bytes (SIOCOUTQ)
    TextConsole, // a program that answers on a text console, in UTF-8, without a display
};
// Why this platform cannot give it; nullptr where it can.
const char *lacks(Need need);

} // namespace platform

// Skips the rest of the test where the platform lacks what it needs, saying why.
#define PLATFORM_NEEDS(need)                                                                       \
    do {                                                                                           \
        if (const char *why = platform::lacks(platform::Need::need))                               \
            QSKIP(why);                                                                            \
    } while (false)
