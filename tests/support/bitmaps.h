// Real library bitmaps for the tests, and small helpers to fill and compare them.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Starts the library without a display (memory bitmaps only) once per process.
void start_library_without_display();

struct bitmap_deleter {
   void operator()(BITMAP *b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// An 8-bit bitmap filled with one value.
bitmap_ptr make_bitmap(int w, int h, int value);
// An 8-bit 320x200 bitmap of pseudo-random bytes from `seed`, with values
// biased towards the burn step's thresholds.
bitmap_ptr random_bitmap(unsigned seed);
// The same of faint heat, 0 to 7: eight of them sum to at most 56, so the
// burn's results run over 0, 1 and 2 (kept) and 3 to 7 (cooled), which sums
// of random bytes almost never reach.
bitmap_ptr faint_bitmap(unsigned seed);
std::vector<uint8_t> pixels_of(const BITMAP *b); // top-left 320x200, row by row
void fill(BITMAP *b, int value);

// Writes an 8-bit PCX through the library.
void save_picture(const std::string &path, const BITMAP *b);
