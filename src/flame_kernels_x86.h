// The x86 paths of the flame kernels. SSE2 is the x86-64 baseline; the AVX2
// and AVX-512BW files are compiled for theirs and only called where the CPU
// reports it.
#pragma once

#include "flame_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#define FLAME_HAVE_X86_KERNELS 1
void burn_frame_sse2(source_rows source, target_rows target);
void add_heat_sse2(source_rows picture, target_rows buffer, int passes);
void burn_frame_avx2(source_rows source, target_rows target);
void add_heat_avx2(source_rows picture, target_rows buffer, int passes);
void burn_frame_avx512(source_rows source, target_rows target);
#else
#define FLAME_HAVE_X86_KERNELS 0
#endif
