// Monitors as the X server knows them. RandR 1.5 lists monitors, which a
// user can also set (xrandr --setmonitor, one picture over two outputs);
// before it, Xinerama listed the screens of a desktop that spans several.
// Without either, the screen is one monitor.
#include "x11_monitors.h"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

namespace {

// The version is asked for only once the extension is known to be there. Version 1.4 fails the
// test; 1.5 and 2.0 pass.
bool randr_lists_monitors(Display *d) {
   int event_base, error_base, major = 0, minor = 0;
   return XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
          (major > 1 || (major == 1 && minor >= 5));
}

std::vector<area> randr_monitors(Display *d, int screen) {
   std::vector<area> monitors;
   if (!randr_lists_monitors(d))
      return monitors;
   int count = 0;
   // True asks for active monitors only.
   XRRMonitorInfo *info = XRRGetMonitors(d, RootWindow(d, screen), True, &count);
   for (int i = 0; i < count; i++)
      monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
   if (info)
      XRRFreeMonitors(info);
   return monitors;
}

std::vector<area> xinerama_monitors(Display *d) {
   std::vector<area> monitors;
   int event_base, error_base;
   // The extension can be present yet inactive; the list is then empty, as it is without the
   // extension.
   if (!XineramaQueryExtension(d, &event_base, &error_base) || !XineramaIsActive(d))
      return monitors;
   int count = 0;
   XineramaScreenInfo *info = XineramaQueryScreens(d, &count);
   for (int i = 0; i < count; i++)
      monitors.push_back({info[i].x_org, info[i].y_org, info[i].width, info[i].height});
   if (info)
      XFree(info);
   return monitors;
}

} // namespace

std::vector<area> read_monitors(Display *d, int screen) {
   // Each fallback is chosen after distinct_monitors has dropped zero-sized areas, so a list
   // holding nothing else also falls through to the next source.
   std::vector<area> monitors = distinct_monitors(randr_monitors(d, screen));
   if (monitors.empty())
      monitors = distinct_monitors(xinerama_monitors(d));
   if (monitors.empty())
      monitors.push_back({0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)});
   return monitors;
}

int monitor_of_pointer(Display *d, int screen, const std::vector<area> &monitors) {
   Window root, child;
   int x, y, window_x, window_y;
   unsigned buttons;
   if (!XQueryPointer(d, RootWindow(d, screen), &root, &child, &x, &y, &window_x, &window_y,
                      &buttons))
      return 0;
   // A pointer in a gap between monitors gets the nearest one; -1 comes back only for an empty
   // list.
   const int at = monitor_at(monitors, x, y);
   return at < 0 ? 0 : at;
}

area place_on_root(Display *d, Window window) {
   Window root, child;
   int x, y;
   unsigned w, h, border, depth;
   // This position is relative to the parent, often a window manager's frame, so the next call
   // replaces it, using the root found here. A window at (4, 24) inside a borderless frame at
   // (100, 50) gives (104, 74).
   XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth);
   XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child);
   return {x, y, static_cast<int>(w), static_cast<int>(h)};
}

int xinerama_index(Display *d, const area &monitor) {
   // The list is searched unfiltered because mirrors count in Xinerama's numbering: with screens
   // A, A's mirror and B, B is 2 here but 1 after distinct_monitors.
   const std::vector<area> screens = xinerama_monitors(d);
   for (size_t i = 0; i < screens.size(); i++) {
      const area &s = screens[i];
      if (s.x == monitor.x && s.y == monitor.y && s.w == monitor.w && s.h == monitor.h)
         return static_cast<int>(i);
   }
   return -1;
}
