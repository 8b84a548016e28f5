#pragma once

namespace loadgen {

// The "startup" command: exec to "window shown", run after run. Each run spawns the
// program, which prints "SHOWN_NS=<CLOCK_MONOTONIC ns>" once its window is exposed and
// "VMHWM_KB=<peak RSS>" when it exits on its own.
int runStartup(int argc, char **argv);

} // namespace loadgen
