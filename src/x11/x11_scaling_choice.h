// Which way the picture is scaled to the window, chosen after the mode is set.
// Every call must hold the library's X lock.
#pragma once

#include <X11/Xlib.h>

// How the picture is scaled to the window, if at all.
enum class scaling {
   none,   // the library's own 320x200 window, at 1:1
   server, // the X server scales it (XRender)
   client, // the demo scales it and sends every frame whole (x11_client_scale.h)
};
// After the mode is set: how the picture can be shown. The library's own window
// when allegro.cfg asks for it by name (gfx_card = XWIN) or when neither way
// works on this server; the demo's own scaling where the X server's cannot
// show the palette's colours (no XRender, 8-bit PseudoColor); the server's
// wherever it works: on this software X server the two cost the machine the
// same, and a GPU-backed server scales for almost nothing. FLAME_DEMO_SCALING=
// client or server asks for one of the two where it works (for measurements).
scaling choose_scaling();
// The window drawn into (the library's, or the host), and its visual and depth.
Window drawing_target(Visual **visual, int *depth);
