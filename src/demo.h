// The demo shell's steps, which main runs in order.
#pragma once

// Brings the library up with the platform's choices (graphics drivers, stop
// signals); prints the library's fatal message and exits with status 1 when it
// can't.
struct demo_request;
void start_library(const demo_request &request);
void start_keyboard();
// Colour depth, the 320x200 mode (shown in the platform's 4:3 window), the
// four picture loads and the blank buffer.
void init_demo();
// The classic random feed or the gentle one, as asked or as the desktop prefers.
void choose_feed(const demo_request &request);
// Fire palette (and, for the gentle fire, its first two seconds), the first present of "test.pcx"
// and the generator's seed.
void show_first_frame(const demo_request &request);
// Burns, and feeds, until Esc, the window's close button or a stop signal.
void run_frame_loop();
// Releases the five bitmaps, then the library.
void shut_down();
