// The large 4:3 window that replaces the library's 320x200 one, or a window of
// another program's that the picture is drawn into (FLAME_DEMO_WINDOW: a
// window id, or "root"), as a screen saver's is. Every call must hold the
// library's X lock.
#pragma once

// After allegro_init, before the mode is set: when a window to draw into is
// named, moves the library's window out of sight inside it, so that the mode's
// mapping shows nothing and adds no window to the screen. False when the named
// window does not exist.
bool hide_in_host_window();
// Whether the current mode can be shown scaled: the library's windowed driver
// on a true-colour screen with XRender, and allegro.cfg not asking for the
// library's own window by name.
bool can_scale_window();
// Takes over the library's window: its size, its presenter, F11 and Alt+Enter;
// or, given a window to draw into, hides the library's and presents there.
// With events read on the demo's thread, the server tells when it has read
// each frame, instead of a round trip per frame.
void open_scaled_window(bool events_on_demo_thread);
// Gives the library its window back as it was.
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
// True once the named window has been destroyed.
bool host_window_gone();
