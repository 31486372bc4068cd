// Whose the window is, for window managers, docks and task bars: the demo's
// class, its fire icon, its process and machine. Every call after
// allegro_init must hold the library's X lock.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

// Both parts of the window's WM_CLASS; the desktop entry's StartupWMClass
// names it, so that a dock ties the window to the menu entry and its icon.
extern const char window_class[];

// Before allegro_init: the icon the window will carry, in _NET_WM_ICON's form
// (icon/window_icon.h), and no icon of the library's own.
void give_window_icon(const unsigned long *icon, size_t length);
// On the demo's own window, before a window manager first sees it: WM_CLASS,
// the icon (_NET_WM_ICON at every size given, and a WM_HINTS pixmap for
// older window managers), _NET_WM_PID and WM_CLIENT_MACHINE.
void name_window(Display *display, int screen, Window frame);
