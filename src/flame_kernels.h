// Pixel kernels behind burn_step and ignite: pure computation on row tables
// (entry y points at row y, as in a BITMAP's line array), no library calls.
#pragma once

#include "common/screen.h"

#include <cstdint>

using source_rows = const uint8_t *const *;
using target_rows = uint8_t *const *;

// The area a burn writes: every row but the last two (each needs the two
// rows below it), every column but the first and the last.
constexpr int burnt_rows = flame_height - 2;
constexpr int first_burnt_column = 1, last_burnt_column = flame_width - 2;

// Target rows 0-197, columns 1-318: the eight source pixels around the one
// below, shifted right by 3, less 3 when above 2. Nothing else is written.
void burn_frame(source_rows source, target_rows target);
// Adds half of each picture byte into the 320x200 buffer `passes` times
// (1 or 2), held at 255.
void add_heat(source_rows picture, target_rows buffer, int passes);

// Every path, for tests and benchmarks; burn_frame and add_heat use the best one
// this CPU runs.
using burn_kernel = void (*)(source_rows, target_rows);
using heat_kernel = void (*)(source_rows, target_rows, int);
struct kernel_path {
   const char *name;
   burn_kernel burn;
   heat_kernel heat;
};
// Paths this CPU can run, the portable one first and the one in use last.
int kernel_path_count();
const kernel_path &kernel_path_at(int index);
