// The decoding child's report on its pipe, both ends: what the child writes
// and how the parent reads it back. The report is 'K' and a kind each time the
// kind becomes known, then one of: 'H' and the 320x200 heat row by row; 'R',
// a reason and the claimed width and height (32 bits each, big-endian); 'S'
// and the number of a system call the filter stopped (16 bits, big-endian).
#pragma once

#include "common/screen.h"
#include "image_kind.h"

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum reason_code : unsigned char {
   no_reason, // all went well
   not_an_image,
   corrupted,
   cut_short,
   too_many_pixels,
   no_size,
   out_of_memory,
   unknown_variant,
   nothing_stands_out,
   not_locked_down, // the child could not lock itself down
   no_decoder,      // the child could not load the decoder module
   reason_count
};

struct report_writer {
   int fd;
   void kind(int k);
   void reason(reason_code code, long w = 0, long h = 0);
   void heat(BITMAP *heat);
   // From the child's SIGSYS handler: only write(2), nothing that allocates.
   void stray_call(int number);
};

// The report read back: the last kind named, and either the heat (filling
// `heat`), a reason, or a stray system call's name. `well_formed` is false
// for anything else.
struct child_report {
   int kind = kind_unknown;
   bool well_formed = false, has_heat = false;
   reason_code reason = no_reason;
   uint32_t w = 0, h = 0;
   int stray_call = -1;
};
child_report parse_report(const unsigned char *report, size_t size, BITMAP *heat);

// The phrase for a reason about an image of `kind`.
std::string reason_text(reason_code code, int kind, uint32_t w, uint32_t h);
// The user's line for a system call the filter stopped, by its number.
std::string stray_call_text(int number);
