// What the launcher asks of the demo: one type, written by the launcher and
// read by the demo, handed over on a descriptor that the demo's only
// arguments name (`flame-demo --request-fd N`), read before the library
// starts. The demo started any other way asks for nothing (its arguments
// are ignored): a window of its own, no recording.
//
// A field is added in two places: the struct and each_request_field.
#pragma once

#include <string>

struct demo_request {
   // The window to draw into instead of one of the demo's own: "root", or a
   // window id (a screen saver's); empty: a window of the demo's own.
   std::string window;
   // The file to record into, its extension naming the format; empty: no
   // recording.
   std::string record;
   // What messages and the progress line call the recording: the name the
   // user gave it.
   std::string shown_name;
   // The recording's length in seconds and its size.
   int seconds = 0, width = 0, height = 0;
   // The fire's feed asked for: gentle, or classic on purpose; neither: as
   // the desktop prefers (gentle where it asks for fewer animations).
   bool gentle = false, classic = false;
};

// Every field by the key that names it in transit, for `visit(key, field)`.
// A field is a std::string, an int (whole, not negative) or a bool; one left
// at its default does not travel.
template <class Request, class Visit> void each_request_field(Request &r, Visit visit) {
   visit("window", r.window);
   visit("record", r.record);
   visit("name", r.shown_name);
   visit("seconds", r.seconds);
   visit("width", r.width);
   visit("height", r.height);
   visit("gentle", r.gentle);
   visit("classic", r.classic);
}

// The option that names the request's descriptor, the demo's only one.
constexpr const char *request_fd_option = "--request-fd";
// The descriptor the launcher hands the request on.
constexpr int request_descriptor = 3;

// The request as it travels: one "key value" a line, every byte below a
// space and the backslash written as \xHH.
std::string request_text(const demo_request &request);
// Reads what request_text wrote: "" or why it cannot be read (an unknown
// key, a key given twice, a number that is not one).
std::string read_request_text(const std::string &text, demo_request *request);

// The demo's side: the request its arguments hand it, read from the
// descriptor (which is closed). "" or why it cannot be read; no request
// (any other arguments) is an empty one.
std::string take_demo_request(int argc, char **argv, demo_request *request);
// The launcher's side: a descriptor to read the request from (a pipe
// already holding all of it, its other end closed), or -1 with errno set.
int request_reader(const demo_request &request);

// A window id as the demo takes one: decimal or 0x-hex digits and nothing
// else, not zero; false for anything else.
bool read_window_id(const std::string &text, unsigned long *id);
