/*
 * Swaps in an X error handler that only sets a flag; begin/end pairs must not nest.
 */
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
