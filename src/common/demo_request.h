// What the launcher asks of the demo, which takes no arguments: a file in the
// folder the demo starts in, beside its pictures, one "key value" a line. No
// file asks for nothing: a window of the demo's own, no recording.
#pragma once

constexpr const char *demo_request_file = "flame-demo.request";

// The file to record into, by a name in the demo's folder; its extension
// names the format.
constexpr const char *request_record = "record";
// What messages and the progress line call the recording: the name the user
// gave it, the rest of the line.
constexpr const char *request_shown_name = "name";
// The recording's length, a whole number of seconds.
constexpr const char *request_seconds = "seconds";
// The recording's size, WIDTHxHEIGHT.
constexpr const char *request_size = "size";
// The window to draw into instead of one of the demo's own: "root", or a
// window id in decimal or 0x-hex (a screen saver's).
constexpr const char *request_window = "window";

// The gentle fire ("yes") or the classic one ("no"); without it the desktop's
// preference for fewer animations decides.
constexpr const char *request_gentle = "gentle";

// The value the request gives `key`, or null. The file is read on the first call.
const char *requested(const char *key);
