// F11 and Alt+Enter toggle the demo's own window between its size and the
// whole of its monitor (the one that shows most of it): through the window
// manager's fullscreen state when one runs (EWMH), or on a bare X server by
// covering the monitor itself. Every call
// must hold the library's X lock.
#pragma once

#include <X11/Xlib.h>

// The library's keyboard handler's scancode, passed on by x11_keys.cpp (on
// the library's input thread when it runs one): notes a fresh press of F11 or
// Alt+Enter. Held keys repeat: only a fresh press counts.
void note_fullscreen_keys(int scancode);
// Whether a toggle was asked for since the last call.
bool take_fullscreen_request();
// Toggles `frame`, the top-level window, on `screen`.
void toggle_fullscreen(Display *display, int screen, Window frame);
// Forgets the geometry kept for the way back.
void forget_fullscreen();
