#include "x11_placement.h"
#include "x11_monitors.h"

#include <X11/Xatom.h>

namespace {

// A window manager that answers every move with a place of its own could
// keep the demo moving its window for ever; a few tries are enough.
int moves_left = 4;

bool holds(const area &outer, const area &inner) {
   return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
          inner.y + inner.h <= outer.y + outer.h;
}

bool overlaps(const area &a, const area &b) {
   return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The monitors `window` covers whole.
int monitors_covered(const area &window, const std::vector<area> &monitors) {
   int covered = 0;
   for (const area &m : monitors)
      covered += holds(window, m);
   return covered;
}

struct extents {
   long left = 0, right = 0, top = 0, bottom = 0;
};

// The window manager's frame around the window (_NET_FRAME_EXTENTS), none
// without one.
extents frame_extents(Display *d, Window frame) {
   Atom type;
   int format;
   unsigned long count, left;
   unsigned char *data = nullptr;
   extents e;
   if (XGetWindowProperty(d, frame, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                          XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
       type == XA_CARDINAL && format == 32 && count == 4) {
      const long *v = reinterpret_cast<const long *>(data);
      e = {v[0], v[1], v[2], v[3]};
   }
   if (data)
      XFree(data);
   return e;
}

// The window at its opening size for `monitor`, centred on it with the
// window manager's frame; the request names the frame's corner, as a window
// of the default (north-west) gravity does.
area open_on(Display *d, Window frame, const area &monitor) {
   const area want = opening_area(monitor);
   if (moves_left == 0)
      return want;
   moves_left--;
   const extents e = frame_extents(d, frame);
   const long outer_w = want.w + e.left + e.right, outer_h = want.h + e.top + e.bottom;
   const int x = monitor.x + static_cast<int>((monitor.w - outer_w) / 2);
   const int y = monitor.y + static_cast<int>((monitor.h - outer_h) / 2);
   XMoveResizeWindow(d, frame, x, y, static_cast<unsigned>(want.w), static_cast<unsigned>(want.h));
   return want;
}

} // namespace

bool fit_landing_monitor(Display *d, int screen, Window frame, area *asked) {
   const std::vector<area> monitors = read_monitors(d, screen);
   // On one monitor the window opened sized for it, wherever it is put.
   if (monitors.size() < 2)
      return true;
   const area place = place_on_root(d, frame);
   if (monitors_covered(place, monitors) > 0)
      return true; // already full screen
   const area &m = monitors[static_cast<size_t>(monitor_showing_most(monitors, place))];
   const area want = opening_area(m);
   if (place.w == want.w && place.h == want.h && holds(m, place))
      return true;
   *asked = open_on(d, frame, m);
   return false;
}

void keep_on_one_monitor(Display *d, int screen, Window frame) {
   const std::vector<area> monitors = read_monitors(d, screen);
   if (monitors.size() < 2)
      return;
   const area place = place_on_root(d, frame);
   if (monitors_covered(place, monitors) > 0)
      return;
   for (const area &m : monitors)
      if (holds(m, place))
         return;
   open_on(d, frame, monitors[static_cast<size_t>(monitor_showing_most(monitors, place))]);
}

void keep_on_a_monitor(Display *d, int screen, Window frame) {
   const area place = place_on_root(d, frame);
   const std::vector<area> monitors = read_monitors(d, screen);
   for (const area &m : monitors)
      if (overlaps(m, place))
         return;
   open_on(d, frame, monitors[static_cast<size_t>(monitor_of_pointer(d, screen, monitors))]);
}

std::vector<area> own_window_pictures(Display *d, int screen, Window frame, int w, int h) {
   area place = place_on_root(d, frame);
   place.w = w;
   place.h = h;
   const std::vector<area> monitors = read_monitors(d, screen);
   if (monitors_covered(place, monitors) >= 2)
      return pictures_on_monitors(place, monitors);
   return {fit_picture(w, h)};
}
