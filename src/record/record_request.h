// What the launcher asks the demo to record, through the demo's request file
// (common/demo_request.h): the file, its length and its size (4:3, or 16:9
// for a video). The limits are in record_limits.h.
#pragma once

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

// False when no recording is asked for. A request the demo cannot record
// prints one line and exits with status 1.
bool read_record_request(record_request *request);
