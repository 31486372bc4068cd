#include "x11_error_trap.h"

namespace {

bool error_seen = false;
XErrorHandler trapped_handler = nullptr;

int note_error(Display *, XErrorEvent *) {
   error_seen = true;
   return 0;
}

} // namespace

void begin_error_trap(Display *) {
   error_seen = false;
   trapped_handler = XSetErrorHandler(note_error);
}

bool end_error_trap(Display *display) {
   // Brings in late errors while note_error is still installed.
   XSync(display, False);
   XSetErrorHandler(trapped_handler);
   trapped_handler = nullptr;
   return error_seen;
}

namespace {

// Passed over: the requests are the demo's own and the picture carries on
// whatever one of them met (a window gone meanwhile, a size a window manager
// answered with 0x0).
int pass_over(Display *, XErrorEvent *) { return 0; }

} // namespace

void pass_over_errors() { XSetErrorHandler(pass_over); }
