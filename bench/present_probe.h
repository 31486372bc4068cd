// What the present probe shares with the demo benchmark: a small record in a
// file both map, updated by the probe without system calls (but for the
// blits' CPU time, kept only when asked for).
#pragma once

#include <cstdint>

struct present_record {
   uint64_t presents;         // blits to the screen, the start-up present included
   uint64_t first_present_ns; // CLOCK_MONOTONIC after the first one returned
   uint64_t last_present_ns;  // ... after the latest
   uint64_t present_cpu_ns;   // this thread's CPU time inside those blits (FLAME_PRESENT_CPU=1)
   uint64_t reads;            // recvmsg calls, by any thread (how the X connection is read)
};
