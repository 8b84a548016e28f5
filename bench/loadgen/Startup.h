#pragma once

namespace loadgen {

// The "startup" command: exec to "window shown", and exec to exit for a program that
// quits on its own, run after run. Each run spawns the program, which prints
// "SHOWN_NS=<CLOCK_MONOTONIC ns>" once its window is exposed and "VMHWM_KB=<peak RSS>"
// when it quits. Writes the times and the peak as one JSON object.
int runStartup(int argc, char **argv);

} // namespace loadgen
