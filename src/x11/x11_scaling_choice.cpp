// Which way the picture is scaled to the window: by the X server, by the
// demo, or not at all (the library's own window). See docs/x11.md for why the
// server scales wherever it can.
#include "x11_scaling_choice.h"
#include "x11_client_scale.h"
#include "x11_host.h"
#include "x11_server_scale.h"

#include <allegro.h>
#include <xalleg.h>

#include <cstdlib>
#include <cstring>

namespace {

// FLAME_DEMO_SCALING=client or server, where that way works.
scaling asked_scaling() {
   const char *asked = getenv("FLAME_DEMO_SCALING");
   if (!asked)
      return scaling::none;
   if (strcmp(asked, "client") == 0)
      return scaling::client;
   if (strcmp(asked, "server") == 0)
      return scaling::server;
   return scaling::none;
}

} // namespace

Window drawing_target(Visual **visual, int *depth) {
   const Window target = host_window() ? host_window() : _xwin.window;
   XWindowAttributes a{};
   XGetWindowAttributes(_xwin.display, target, &a);
   *visual = a.visual;
   *depth = a.depth;
   return target;
}

scaling choose_scaling() {
   if (get_config_id("graphics", "gfx_card", GFX_AUTODETECT) == GFX_XWINDOWS ||
       gfx_driver->id != GFX_XWINDOWS || !_xwin.display || !_xwin.screen_line)
      return scaling::none;
   Visual *visual;
   int depth;
   drawing_target(&visual, &depth);
   const bool server = can_scale_on_server(_xwin.display, visual);
   const bool client = can_scale_on_client(_xwin.display, visual, depth);
   const scaling asked = asked_scaling();
   if (client && (asked == scaling::client || !server))
      return scaling::client;
   return server ? scaling::server : scaling::none;
}
