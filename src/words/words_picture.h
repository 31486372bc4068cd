// Words as a heat picture: drawn in the desktop's fonts, hot on cold, as
// large as fits the 4:3 screen above the stock floor.
#pragma once

#include <allegro.h>

#include <string>

// Draws `typed` (a user's words, see lines_of_words) into the 8-bit picture
// `heat`, clearing it first: bold sans, centred above the floor's flames
// (common/stock_pictures.h), white hot where the letters
// are solid and cooler along their anti-aliased edges. Empty on success,
// else why the words cannot be drawn, as one sentence.
std::string draw_words(const std::string &typed, BITMAP *heat);
