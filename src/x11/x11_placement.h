// The demo's own window on the monitors: sized for the one a window manager
// puts it on, kept on one that exists, one picture per monitor it covers.
// Every call must hold the library's X lock.
#pragma once

#include "x11_layout.h"

#include <X11/Xlib.h>

#include <vector>

// Once the window manager has placed the window (at its first MapNotify, and
// its moves after until this says the window is fine): the window opened
// sized for the pointer's monitor, and a window manager may put it on another
// (its primary one); it is sized again for the monitor that shows most of it
// and moved wholly onto it (the size asked for in *asked). True when it was
// fine as it was.
bool fit_landing_monitor(Display *display, int screen, Window frame, area *asked);
// Just after that (some window managers place the window again once it is
// mapped, KWin across two monitors): a window that is not wholly on one
// monitor is moved onto the one that shows most of it. A size of the user's
// is left alone.
void keep_on_one_monitor(Display *display, int screen, Window frame);
// After its size or place changed (back from full screen, monitors changed):
// a window that no monitor shows any more moves to the pointer's monitor.
void keep_on_a_monitor(Display *display, int screen, Window frame);
// The pictures in the window at its size w x h: one 4:3 picture on each
// monitor when it covers several whole (full screen across monitors, which
// some window managers give whatever the window asks), else one.
std::vector<area> own_window_pictures(Display *display, int screen, Window frame, int w, int h);
