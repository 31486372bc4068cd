// A window of another program's that the picture is drawn into instead of a
// window of the demo's own (the request's "window": a window id, or "root"), as a
// screen saver's is. The library's window is kept out of sight; the keys and
// the pointer stay with that program. Every call must hold the library's X lock.
#pragma once

#include "x11_layout.h"

#include <X11/Xlib.h>

#include <string>

// Before allegro_init: the request's window ("root", a window id, or empty
// for a window of the demo's own), and as it was asked.
void ask_for_host_window(const std::string &name);
const std::string &asked_host_window();
// After allegro_init, before the mode is set: when a window to draw into is
// named, moves the library's window out of sight inside it, so that the mode's
// mapping shows nothing and adds no window to the screen. False when the named
// window does not exist.
bool hide_in_host_window();
// The named window, or 0.
Window host_window();
// After the mode is set: the library's window `frame` leaves the host, and
// the host's changes and errors come to the demo. Its backing store is off
// while the demo draws (the picture covers it at every frame, and the server
// would draw each frame twice). Fills `host` with its attributes.
void begin_hosting(Display *display, Window frame, XWindowAttributes *host);
// Errors about `resource`, made for drawing into the host, mean the host is gone.
void note_host_resource(XID resource);
// Takes the host's events from the queue: false when `event` is not one.
bool take_host_event(const XEvent &event);
// Takes the host's events that are behind others on the queue.
void take_host_events_behind(Display *display);
// The library's input handler reads every event the server has sent by the
// time it runs, the host's among them, and drops those of windows it does not
// know: after it has run, the host's place is read again, not left to them.
void reread_host_after_library_input(Display *display);
// The host's place on the root window (a child of the root's, from its last
// ConfigureNotify; one deeper, from the start), and whether it was exposed
// since the last look.
area host_place();
bool take_host_exposure();
// Asks the server to give the host its own backing store again, without
// waiting for it.
void give_host_back();
// The end of hosting: the host's events and errors are no longer the
// demo's. The X server may have stopped answering (after a stop signal: see
// x11_signals.h).
void end_hosting();
// True once the host has been destroyed.
bool host_window_gone();
