// The picture on today's screens: the demo's own large 4:3 window that
// replaces the library's 320x200 one, or a window of another program's that
// the picture is drawn into (x11_host.h). Every call must hold the library's X lock.
#pragma once

#include "x11_scaling_choice.h"

// After allegro_init, before the mode is set, for a window of the demo's own
// (not with a driver named in allegro.cfg): the library's window is kept out
// of sight, unmanaged, while the mode maps it at 320x200. A window manager
// would place it at that size, and some never move it again when it grows
// (Weston's: mostly off the screen), so it is first shown by
// open_scaled_window, at its final size; or, when the picture is not scaled,
// by show_library_window, as the library made it.
void hide_library_window();
void show_library_window();
// Takes over the library's window: its size, its presenter, F11 and Alt+Enter;
// or, given a window to draw into, hides the library's and presents there.
// With events read on the demo's thread, the server tells when it has read
// each frame, instead of a round trip per frame.
void open_scaled_window(scaling how, bool events_on_demo_thread);
// Gives the library its window back as it was, and the host window its state.
void close_scaled_window();
// Takes the events that are the window's own business off the queue: the
// server's notes that it has read a frame, and the named window's changes.
// True when others, the library's, are left. Reads from the server only where
// the presents' flushes do not bring its events (see x11_window.cpp).
bool take_window_events();
// Around the library's input handler on the demo's thread: a present called
// meanwhile answers an Expose.
void begin_library_input();
void end_library_input();
