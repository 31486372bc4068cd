// What this platform's library lacks for the demo, supplied through its public
// hooks: a driver choice that gives a 320x200 256-colour display, a retrace to
// wait for, a clean end on Ctrl+C and friends, and a window that shows the
// 320x200 picture the way the VGA mode did on a 4:3 monitor.
#pragma once

// Before allegro_init: holds back stop signals until the demo's handlers are
// in place, so that the library's own never run.
void prepare_platform();
// After allegro_init: the demo's graphics-driver choice and signal handlers.
void adopt_platform();
// After the 320x200 mode is set: the retrace wait, the large 4:3 window and
// its close button.
void adapt_display();
// True once the window's close button was pressed, a stop signal (SIGINT,
// SIGTERM, SIGHUP) arrived or a recording has its length: the demo ends at the
// next frame boundary, like Esc.
bool end_requested();
// After shutdown: ends the process by the stop signal that ended the demo.
void reraise_stop_signal();
