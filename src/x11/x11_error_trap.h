// Requests whose failure the demo expects and handles (a window that may not
// exist, a shared pixmap the server may refuse): their errors are caught
// between these two calls instead of reaching the installed handler.
#pragma once

#include <X11/Xlib.h>

// From here on, errors from the server are noted, not reported.
void begin_error_trap(Display *display);
// Waits for the server to handle everything sent so far, puts the previous
// handler back and tells whether any error came meanwhile.
bool end_error_trap(Display *display);
// For the rest of the run, an error the server reports about any other
// request is passed over instead of ending the process, as Xlib's default
// handler would: a window manager's answer (a synthetic 0x0 configure, a
// state it refuses) never ends the demo. Losing the server is handled apart.
void pass_over_errors();
