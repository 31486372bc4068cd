// The large 4:3 window: the VGA mode showed 320x200 on a 4:3 monitor, each
// row 1.2 times as tall as a pixel is wide, and this window shows the
// library's screen that way, through the library's X11 header and hooks: as
// large as the window allows, centred between black bars, at any size.
//
// The presenter replaces the library's window redrawer. Where the X server can
// scale in the palette's colours (XRender on a true-colour screen), the 8-bit
// screen is converted into the library's own 320x200 image in the window's
// pixel format by a converter of the demo's (x11_pixels.cpp; the library's
// gives wrong colours on 15-bit screens), copied into a pixmap and scaled by
// the server into the window (nearest neighbour: see docs/x11.md for why).
// Elsewhere the demo scales it itself (x11_client_scale.cpp); x11_scaling_choice.cpp
// chooses which.
//
// Given a window of another program's to draw into (a screen saver's), the
// library's window is kept out of sight and the picture goes straight into
// that window, following its size (x11_host.cpp).
#include "x11_window.h"
#include "common/screen.h"
#include "x11_client_scale.h"
#include "x11_fullscreen.h"
#include "x11_host.h"
#include "x11_layout.h"
#include "x11_monitors.h"
#include "x11_pixels.h"
#include "x11_placement.h"
#include "x11_record.h"
#include "x11_scaling_choice.h"
#include "x11_server_scale.h"
#include "x11_signals.h"
#include "x11_upload.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xlibint.h>

#include <ctime>
#include <pthread.h>

namespace {

// Touched only under the library's X lock: by the presenter, and by the event
// hooks below, which run while the library's input handler reads events.
struct scaled_window {
   Display *display = nullptr;
   scaling how = scaling::none;
   Window frame = 0;  // the library's top-level window, the one a window manager sees
   Window canvas = 0; // the library's child window; kept as large as the frame
   Window target = 0; // drawn into: the canvas, or the host
   area target_size{0, 0, flame_width, flame_height};
   // Where the picture goes: once in the demo's own window; in a window drawn
   // into, once on each monitor the window spans.
   std::vector<area> pictures{{0, 0, flame_width, flame_height}};
   std::vector<area> monitors;
   bool bars_dirty = true;
   // The frame's size from its last ConfigureNotify.
   int frame_w = flame_width, frame_h = flame_height;
   // Mapped by the window manager, which may still be placing it: until
   // landing_until (CLOCK_MONOTONIC seconds) each move fits it to its monitor.
   bool landed = false, landed_fine = false;
   // Full screen asked for: from then on the window's place is the user's.
   bool user_placed = false;
   // The size last asked of the window manager, and when the last configure
   // or mapping came: a window manager places a window in several steps, and
   // the place is looked at once they have settled.
   area asked{};
   double last_change = 0;
   double landing_until = 0;
   // Its place or size changed since the last look.
   bool moved = false;
   bool answering_events = false;
   pthread_t demo_thread{};
   void (*library_redrawer)(int, int, int, int) = nullptr;
   void (*library_screen_to_buffer)(int, int, int, int) = nullptr;
   void (*library_set_colors)(const PALETTE, int, int) = nullptr;
   Bool (*library_configure_wire)(Display *, XEvent *, xEvent *) = nullptr;
   Bool (*library_map_wire)(Display *, XEvent *, xEvent *) = nullptr;
};
scaled_window window;

// The palette in the window's pixels, for the converter (x11_pixels.cpp) or
// the demo's own scaling.
void learn_colors(const RGB *palette, int from, int to) {
   if (window.how == scaling::client) {
      learn_client_colors(palette, from, to);
      return;
   }
   const Visual *v = _xwin.visual;
   learn_palette(palette, from, to,
                 {_xwin.ximage->bits_per_pixel, v->red_mask, v->green_mask, v->blue_mask});
}

// set_palette reaches the window through here; the library then redraws the
// whole screen, which converts it again.
void set_colors(const PALETTE palette, int from, int to) {
   window.library_set_colors(palette, from, to);
   learn_colors(palette, from, to);
}

// The rows the library has changed on the 8-bit screen, into its image for
// the server's scaling. (The demo's own scaling reads the screen itself.)
void screen_to_image(int sx, int sy, int sw, int sh) {
   if (window.how != scaling::server)
      return;
   wait_for_upload();
   convert_screen(_xwin.screen_line, _xwin.buffer_line, sx, sy, sw, sh);
}

double monotonic_seconds() {
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The window's size reaches the demo with the events the library reads anyway:
// a hook on Xlib's conversion of ConfigureNotify, with no round trip per frame.
Bool on_configure_wire(Display *display, XEvent *event, xEvent *wire) {
   const Bool keep = window.library_configure_wire(display, event, wire);
   // A window manager may send a synthetic configure of no size (KWin, after
   // full screen on chosen monitors); the window keeps the size it has.
   if (event->type == ConfigureNotify && event->xconfigure.window == window.frame &&
       event->xconfigure.width > 0 && event->xconfigure.height > 0) {
      window.frame_w = event->xconfigure.width;
      window.frame_h = event->xconfigure.height;
      window.moved = true;
      window.last_change = monotonic_seconds();
   }
   return keep;
}

// The first MapNotify: the window manager has placed the window.
Bool on_map_wire(Display *display, XEvent *event, xEvent *wire) {
   const Bool keep = window.library_map_wire(display, event, wire);
   if (event->type == MapNotify && event->xmap.window == window.frame) {
      window.landed = true;
      window.last_change = monotonic_seconds();
   }
   return keep;
}

// How long after its mapping a window manager is taken to be placing the
// window, and how long its steps take to settle.
constexpr double landing_time = 2.0, settling_time = 0.2;

// Where the window is, looked at only when the server said it changed.
void check_own_place() {
   const double seconds = monotonic_seconds();
   if ((window.landed || seconds < window.landing_until) &&
       seconds < window.last_change + settling_time)
      return;
   if (window.landed && window.user_placed)
      window.landed = false;
   if (window.landed) {
      // Some window managers (KWin) map the window first and place it after.
      window.landed = false;
      window.landed_fine = false;
      window.landing_until = seconds + landing_time;
      window.moved = true;
   }
   if (window.moved && seconds < window.landing_until) {
      window.moved = false;
      // A size the window manager gave keeps one side of the size asked for
      // (moved, or squeezed onto a smaller monitor); one a user gave (both
      // sides changed) is theirs.
      const bool users_size = window.frame_w != window.asked.w && window.frame_h != window.asked.h;
      if (!window.landed_fine && users_size)
         window.landed_fine = true;
      if (!window.landed_fine)
         window.landed_fine =
             fit_landing_monitor(window.display, _xwin.screen, window.frame, &window.asked);
      else
         keep_on_one_monitor(window.display, _xwin.screen, window.frame);
   } else if (window.moved) {
      window.moved = false;
      keep_on_a_monitor(window.display, _xwin.screen, window.frame);
   }
}

void paint_bars() {
   std::vector<XRectangle> bars;
   for (const area &bar : black_bars(window.target_size, window.pictures))
      bars.push_back({static_cast<short>(bar.x), static_cast<short>(bar.y),
                      static_cast<unsigned short>(bar.w), static_cast<unsigned short>(bar.h)});
   window.bars_dirty = false;
   if (window.how == scaling::client)
      paint_client_bars(bars);
   else
      paint_server_bars(bars);
}

// The canvas follows the frame, and the pictures the canvas (or the host).
void follow_target_size() {
   const bool own = window.target == window.canvas;
   const area place = own ? area{0, 0, window.frame_w, window.frame_h} : host_place();
   if (take_host_exposure())
      window.bars_dirty = true;
   if (place.w == window.target_size.w && place.h == window.target_size.h &&
       (own || (place.x == window.target_size.x && place.y == window.target_size.y)))
      return;
   window.target_size = place;
   window.bars_dirty = true;
   if (own) {
      XResizeWindow(window.display, window.canvas, static_cast<unsigned>(place.w),
                    static_cast<unsigned>(place.h));
      window.pictures =
          own_window_pictures(window.display, _xwin.screen, window.frame, place.w, place.h);
      return;
   }
   // A window drawn into changes size with the screen (the root) or its monitor.
   window.monitors = read_monitors(window.display, _xwin.screen);
   window.pictures = pictures_on_monitors(place, window.monitors);
}

// Replaces the library's window redrawer, under the library's X lock. Called
// with screen coordinates after every change to the screen (the demo's blits,
// set_palette), and with window coordinates on Expose from the input thread:
// either way the whole picture is shown again.
void present(int, int, int, int) {
   begin_server_wait();
   if (window.target == window.canvas) {
      if (take_fullscreen_request()) {
         // The user has the window now: the window manager's placing is over.
         window.landed = false;
         window.landing_until = 0;
         window.user_placed = true;
         toggle_fullscreen(window.display, _xwin.screen, window.frame);
      }
      check_own_place();
   }
   follow_target_size();
   if (window.how == scaling::client)
      present_scaled_on_client(_xwin.screen_line, window.pictures);
   else
      present_scaled_by_server(window.pictures);
   // Bars whenever the layout changed, and on every Expose (which comes from
   // the library's input handler, blits from the demo's frame loop).
   if (window.bars_dirty || window.answering_events ||
       !pthread_equal(pthread_self(), window.demo_thread))
      paint_bars();
   XFlush(window.display);
   end_server_wait();
   record_present();
}

// Far outside any monitor: where the library's window waits while the mode maps it.
constexpr int hidden_x = -4096, hidden_y = -4096;
bool library_window_hidden = false;

Window library_frame() { return _xwin.wm_window ? _xwin.wm_window : _xwin.window; }

// The hidden window, unmapped and moved to `place` while no window manager
// has a say (some take the place it had at its last move as its own), becomes
// one a window manager manages again.
void unhide_library_window(Display *d, Window frame, const area &place) {
   XUnmapWindow(d, frame);
   XMoveResizeWindow(d, frame, place.x, place.y, static_cast<unsigned>(place.w),
                     static_cast<unsigned>(place.h));
   XSetWindowAttributes managed{};
   managed.override_redirect = False;
   XChangeWindowAttributes(d, frame, CWOverrideRedirect, &managed);
   library_window_hidden = false;
}

// The library fixes the window at 320x200 (minimum = maximum size), which
// stops a window manager from resizing it or making it fullscreen; it opens
// large instead, on the monitor that holds the pointer, and is mapped (for
// the first time a window manager sees it) at that size, so that the window
// manager places it whole. Its size is the program's; its position is the
// window manager's to choose (no program position in its hints: some would
// keep it, across two monitors), and without one it is centred on the monitor.
void open_large_window() {
   Display *d = window.display;
   const std::vector<area> monitors = read_monitors(d, _xwin.screen);
   const area monitor =
       monitors[static_cast<size_t>(monitor_of_pointer(d, _xwin.screen, monitors))];
   const area opening = opening_area(monitor);
   const bool hidden = library_window_hidden;
   if (hidden)
      unhide_library_window(d, window.frame, opening);
   XSizeHints *hints = XAllocSizeHints();
   hints->flags = PMinSize | PSize;
   hints->min_width = flame_width / 4;
   hints->min_height = flame_height / 4;
   hints->width = opening.w;
   hints->height = opening.h;
   XSetWMNormalHints(d, window.frame, hints);
   XFree(hints);
   XMoveResizeWindow(d, window.frame, opening.x, opening.y, static_cast<unsigned>(opening.w),
                     static_cast<unsigned>(opening.h));
   if (hidden)
      XMapWindow(d, window.frame);
   // The first present already fills the new size; a window manager that
   // chooses another says so with a ConfigureNotify.
   window.frame_w = opening.w;
   window.frame_h = opening.h;
   window.asked = opening;
}

void take_over_library_hooks() {
   Display *d = window.display;
   window.library_configure_wire = XESetWireToEvent(d, ConfigureNotify, on_configure_wire);
   window.library_map_wire = XESetWireToEvent(d, MapNotify, on_map_wire);
   window.library_set_colors = _xwin.set_colors;
   _xwin.set_colors = set_colors;
   window.library_redrawer = _xwin_window_redrawer;
   _xwin_window_redrawer = present;
}

void give_back_library_hooks() {
   _xwin_window_redrawer = window.library_redrawer;
   _xwin.set_colors = window.library_set_colors;
   XESetWireToEvent(window.display, ConfigureNotify, window.library_configure_wire);
   XESetWireToEvent(window.display, MapNotify, window.library_map_wire);
}

} // namespace

void hide_library_window() {
   Display *d = _xwin.display;
   if (!d || get_config_id("graphics", "gfx_card", GFX_AUTODETECT) != GFX_AUTODETECT)
      return;
   XSetWindowAttributes unmanaged{};
   unmanaged.override_redirect = True;
   XChangeWindowAttributes(d, library_frame(), CWOverrideRedirect, &unmanaged);
   XMoveWindow(d, library_frame(), hidden_x, hidden_y);
   XFlush(d);
   library_window_hidden = true;
}

void show_library_window() {
   if (!library_window_hidden || !_xwin.display)
      return;
   Display *d = _xwin.display;
   const Window frame = library_frame();
   const std::vector<area> monitors = read_monitors(d, _xwin.screen);
   const area m = monitors[static_cast<size_t>(monitor_of_pointer(d, _xwin.screen, monitors))];
   unhide_library_window(
       d, frame,
       {m.x + (m.w - flame_width) / 2, m.y + (m.h - flame_height) / 2, flame_width, flame_height});
   XMapWindow(d, frame);
   XFlush(d);
}

void open_scaled_window(scaling how, bool events_on_demo_thread) {
   window.display = _xwin.display;
   window.how = how;
   window.frame = library_frame();
   window.canvas = _xwin.window;
   window.demo_thread = pthread_self();
   Display *d = window.display;
   Visual *visual = nullptr;
   int depth = 0;
   if (host_window()) {
      XWindowAttributes host{};
      begin_hosting(d, window.frame, &host);
      window.target = host_window();
      visual = host.visual;
      depth = host.depth;
   } else {
      window.target = drawing_target(&visual, &depth);
   }
   if (how == scaling::server) {
      start_server_scaling(d, window.canvas, window.target, visual);
   } else {
      const Window shown_by[2] = {window.target, window.frame};
      start_client_scaling(d, window.target, visual, depth, shown_by, host_window() ? 1 : 2);
   }
   if (how == scaling::client)
      start_upload_tracking(d, window.target, depth, client_scaling_bits_per_pixel(),
                            client_scaling_shares_memory(), events_on_demo_thread);
   else
      start_upload_tracking(d, window.canvas, _xwin.ximage->depth, _xwin.ximage->bits_per_pixel,
                            _xwin.use_shm, events_on_demo_thread);
   window.library_screen_to_buffer = _xwin.screen_to_buffer;
   _xwin.screen_to_buffer = screen_to_image;
   take_over_library_hooks();
   PALETTE current;
   get_palette(current);
   learn_colors(current, 0, PAL_SIZE - 1);
   // Whatever the target's size, the first present lays the picture out.
   window.target_size = {};
   if (!host_window())
      open_large_window();
   XFlush(d);
}

void close_scaled_window() {
   // Sent first, so that a server that answers only later (after a stop
   // signal, see x11_signals.h) still gets the windows back as they were.
   give_host_back();
   give_colormaps_back();
   XFlush(window.display);
   give_back_library_hooks();
   _xwin.screen_to_buffer = window.library_screen_to_buffer;
   stop_server_scaling();
   stop_client_scaling();
   stop_upload_tracking();
   if (host_window())
      end_hosting();
   forget_fullscreen();
   window = scaled_window{};
}

bool take_window_events() {
   Display *d = window.display;
   // Whatever the server has sent reaches the queue with each present's flush
   // (Xlib reads before it writes); only the upload notes, and the library's
   // own window, need a read of their own. It is one non-blocking read.
   if (!upload_fence_in_use())
      XEventsQueued(d ? d : _xwin.display, QueuedAfterReading);
   if (!d)
      return XQLength(_xwin.display) > 0;
   // From the queue: the upload notes (one a frame, or now and then with the
   // fence) and the host's changes that lead them.
   XEvent event;
   while (XQLength(d) > 0) {
      XPeekEvent(d, &event);
      if (!take_upload_note(event) && !take_host_event(event))
         break;
      XNextEvent(d, &event);
   }
   if (XQLength(d) == 0)
      return false;
   // Something for the library: the host's changes behind it are taken out first.
   take_host_events_behind(d);
   return XQLength(d) > 0;
}

void begin_library_input() { window.answering_events = true; }
void end_library_input() { window.answering_events = false; }
