// What this platform's library lacks for the demo, supplied through its public
// hooks: a driver choice that gives a 320x200 256-colour display, a retrace to
// wait for, a clean end on Ctrl+C and friends, and a window that shows the
// 320x200 picture the way the VGA mode did on a 4:3 monitor.
#pragma once

// Esc and Space for the frame loop, taps included.
#include "x11_keys.h"
// The stop signals, and reraise_stop_signal for the end of main.
#include "x11_signals.h"

#include <string>

struct demo_request;

// Before allegro_init: holds back stop signals until the demo's handlers are
// in place, so that the library's own never run; starts a recording when one
// is asked for; keeps the library's input on the demo's thread.
void prepare_library_init(const demo_request &request);
// Why the library could not start, when a display that is named cannot be
// opened: "" when it opens, or none is named.
std::string why_no_display();
// After allegro_init: the demo's graphics-driver choice, the window to draw
// into, and the demo's signal handlers.
void complete_library_init();
// After the 320x200 mode is set: the retrace wait, the large 4:3 window (or
// the window drawn into), its close button and the keys' watch.
void take_over_display();
// True once the window's close button was pressed, a stop signal arrived or a recording has its
// length: the demo ends at the next frame boundary, like Esc.
bool end_requested();
