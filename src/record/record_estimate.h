// What a recording needs on disk, estimated before it starts from its format,
// size and length, so that one that cannot fit is refused at once rather
// than failing at its end. The figures per second are measured ones
// (docs/recording.md), with room for a fire that burns busier than theirs.
// The writers hold one frame at a time whatever the length, so memory needs
// no estimate.
#pragma once

#include "record_request.h"

#include <cstdint>
#include <string>

// The bytes a recording of `seconds` at `width` x `height` in `format` needs
// at most.
uint64_t record_needs_bytes(record_format format, int width, int height, int seconds);

// The longest recording of that format and size needing at most `bytes`
// (0 when not even a second fits).
int longest_recording_within(record_format format, int width, int height, uint64_t bytes);

// Empty when the recording fits in its format and on the file system of
// `folder`, where it is written; otherwise why not, in words that end the
// line "cannot record into OUT: ...", naming the longest that would fit.
std::string recording_does_not_fit(record_format format, int width, int height, int seconds,
                                   const std::string &folder);

// A size as people read it: "850 kB", "1.2 MB", "4.3 GB".
std::string bytes_in_words(uint64_t bytes);
