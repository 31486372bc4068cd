// The picture on today's screens: the demo's own large 4:3 window that
// replaces the library's 320x200 one, or a window of another program's that
// the picture is drawn into (x11_host.h). Every call must hold the library's X lock.
#pragma once

// How the picture is scaled to the window, if at all.
enum class scaling {
   none,   // the library's own 320x200 window, at 1:1
   server, // the X server scales it (XRender)
   client, // the demo scales it and sends every frame whole (x11_client_scale.h)
};
// After allegro_init, before the mode is set, for a window of the demo's own
// (not with a driver named in allegro.cfg): the library's window is kept out
// of sight, unmanaged, while the mode maps it at 320x200. A window manager
// would place it at that size, and some never move it again when it grows
// (Weston's: mostly off the screen), so it is first shown by
// open_scaled_window, at its final size; or, when the picture is not scaled,
// by show_library_window, as the library made it.
void hide_library_window();
void show_library_window();
// After the mode is set: how the picture can be shown. The library's own window
// when allegro.cfg asks for it by name (gfx_card = XWIN) or when neither way
// works on this server; the demo's own scaling where the X server's cannot
// show the palette's colours (no XRender, 8-bit PseudoColor); the server's
// wherever it works: on this software X server the two cost the machine the
// same, and a GPU-backed server scales for almost nothing. FLAME_DEMO_SCALING=
// client or server asks for one of the two where it works (for measurements).
scaling choose_scaling();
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
