#pragma once

namespace loadgen {

// The bench itself is broken (a bad option, no resources): exit status 2.
[[noreturn]] void die(const char *what);

} // namespace loadgen
