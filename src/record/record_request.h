// What the launcher asks the demo to record (common/demo_request.h): the
// file, its length and its size (4:3, or 16:9 for a video), and the rules
// both the launcher and the demo hold them to. The limits are in
// record_limits.h.
#pragma once

#include "common/demo_request.h"

#include <string>

enum class record_format { gif, webp, mp4, webm };

struct record_request {
   std::string path;       // as asked
   std::string shown_name; // what messages call it: the name the user gave (the path unless told)
   std::string part;       // where it is written until it is complete
   record_format format = record_format::gif;
   int seconds = 0, width = 0, height = 0;
   // The 4:3 picture's columns in the frame: all of them, or between bars.
   int picture_left = 0, picture_width = 0;
};

// The format a file name's extension names; false for any other name.
bool format_of_name(const std::string &path, record_format *format);
// The extensions format_of_name knows, as a message says them: ".gif, .webp,
// .mp4 or .webm".
std::string recording_extensions_in_words();
bool is_video(record_format format);

// A recording's length as a user writes it: a whole number of seconds within
// the limits, without a sign or leading zeros; false for anything else.
bool read_recording_seconds(const std::string &text, int *seconds);
bool recording_seconds_fit(int seconds);
// A recording's size as a user writes it, WIDTHxHEIGHT in digits, that fits
// the format; false for anything else.
bool read_recording_size(const std::string &text, bool video, int *width, int *height);
// 4:3 within the limits (a video's with an even height), or a video's 16:9.
bool recording_size_fits(int width, int height, bool video);

// The recording the demo's request asks for: "" or why it cannot be made.
std::string record_request_from(const demo_request &asked, record_request *request);
