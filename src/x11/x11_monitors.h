// The monitors that show the X screen, each a rectangle of the root window,
// and the pointer's place among them. Every call must hold the library's X lock.
#pragma once

#include "x11_layout.h"

#include <X11/Xlib.h>

#include <vector>

// The monitors of `screen`, in root window coordinates: RandR's (1.5, which
// knows monitors made of several outputs or set by the user), Xinerama's where
// RandR has none, or else the whole screen as one. Mirrors are left out
// (distinct_monitors). Never empty.
std::vector<area> read_monitors(Display *display, int screen);
// The index of the monitor that holds the pointer; 0 when the pointer is on
// another screen.
int monitor_of_pointer(Display *display, int screen, const std::vector<area> &monitors);
// Where `window`'s top-left corner and size are on the root window.
area place_on_root(Display *display, Window window);
// The index of the Xinerama screen at `monitor`, the way window managers
// name monitors (EWMH); -1 without Xinerama or such a screen.
int xinerama_index(Display *display, const area &monitor);
