#include "x11_fullscreen.h"
#include "x11_layout.h"
#include "x11_monitors.h"

#include <allegro.h>

#include <X11/Xatom.h>

namespace {

// The EWMH conventions' _NET_WM_STATE message: what to do with the state...
constexpr long net_wm_state_toggle = 2;
// ...and who asks: an application (not a pager or a user's tool).
constexpr long source_application = 1;

bool f11_held = false, enter_held = false;
// Set on the input thread, taken at the next present.
volatile bool toggle_requested = false;
// On a bare X server: the frame's geometry before it covered the screen.
bool covering_screen = false;
area saved_geometry{};

Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

// A window manager that follows the EWMH conventions names its check window on the root.
bool window_manager_running(Display *d, Window root) {
   Atom type;
   int format;
   unsigned long count, left;
   unsigned char *data = nullptr;
   const int status = XGetWindowProperty(d, root, atom(d, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                         XA_WINDOW, &type, &format, &count, &left, &data);
   const bool found = status == Success && type == XA_WINDOW && count == 1;
   if (data)
      XFree(data);
   return found;
}

// Whether the window manager says it does what `name` asks.
bool window_manager_supports(Display *d, Window root, const char *name) {
   Atom type;
   int format;
   unsigned long count, left;
   unsigned char *data = nullptr;
   const int status = XGetWindowProperty(d, root, atom(d, "_NET_SUPPORTED"), 0, 4096, False,
                                         XA_ATOM, &type, &format, &count, &left, &data);
   bool found = false;
   const Atom wanted = atom(d, name);
   if (status == Success && type == XA_ATOM && format == 32 && data)
      for (unsigned long i = 0; i < count && !found; i++)
         found = reinterpret_cast<const Atom *>(data)[i] == wanted;
   if (data)
      XFree(data);
   return found;
}

// A client message about `window` to the window manager, the way EWMH asks
// for one: sent to the root, for whoever redirects its children.
void send_to_window_manager(Display *d, Window root, Window window, const char *message_type,
                            long l0, long l1, long l2, long l3, long l4 = 0) {
   XEvent message{};
   message.xclient.type = ClientMessage;
   message.xclient.window = window;
   message.xclient.message_type = atom(d, message_type);
   message.xclient.format = 32;
   message.xclient.data.l[0] = l0;
   message.xclient.data.l[1] = l1;
   message.xclient.data.l[2] = l2;
   message.xclient.data.l[3] = l3;
   message.xclient.data.l[4] = l4;
   XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
}

// The monitor that shows most of the frame.
area frame_monitor(Display *d, int screen, Window frame) {
   const std::vector<area> monitors = read_monitors(d, screen);
   return monitors[static_cast<size_t>(monitor_showing_most(monitors, place_on_root(d, frame)))];
}

// Full screen on the frame's monitor, where the window manager lets a window
// choose (_NET_WM_FULLSCREEN_MONITORS, which names monitors by their Xinerama
// index); elsewhere it picks the monitor itself, as a rule the window's.
void choose_fullscreen_monitor(Display *d, int screen, Window root, Window frame) {
   if (!window_manager_supports(d, root, "_NET_WM_FULLSCREEN_MONITORS"))
      return;
   const int index = xinerama_index(d, frame_monitor(d, screen, frame));
   if (index >= 0)
      send_to_window_manager(d, root, frame, "_NET_WM_FULLSCREEN_MONITORS", index, index, index,
                             index, source_application);
}

// On a bare server: the frame covers its monitor, the others stay as they are.
void cover_screen(Display *d, int screen, Window frame) {
   Window ignored_root;
   int x, y;
   unsigned w, h, border, depth;
   XGetGeometry(d, frame, &ignored_root, &x, &y, &w, &h, &border, &depth);
   saved_geometry = {x, y, static_cast<int>(w), static_cast<int>(h)};
   const area m = frame_monitor(d, screen, frame);
   XMoveResizeWindow(d, frame, m.x, m.y, static_cast<unsigned>(m.w), static_cast<unsigned>(m.h));
   XRaiseWindow(d, frame);
}

void uncover_screen(Display *d, Window frame) {
   const area &g = saved_geometry;
   XMoveResizeWindow(d, frame, g.x, g.y, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h));
}

} // namespace

void note_fullscreen_keys(int scancode) {
   const bool pressed = !(scancode & 0x80);
   const int code = scancode & 0x7F;
   bool *held = code == KEY_F11 ? &f11_held : code == KEY_ENTER ? &enter_held : nullptr;
   if (!held)
      return;
   const bool fresh = pressed && !*held;
   *held = pressed;
   if (fresh && (code == KEY_F11 || (key_shifts & KB_ALT_FLAG)))
      toggle_requested = true;
}

bool take_fullscreen_request() {
   if (!toggle_requested)
      return false;
   toggle_requested = false;
   return true;
}

void toggle_fullscreen(Display *d, int screen, Window frame) {
   const Window root = RootWindow(d, screen);
   if (window_manager_running(d, root)) {
      choose_fullscreen_monitor(d, screen, root, frame);
      const long fullscreen = static_cast<long>(atom(d, "_NET_WM_STATE_FULLSCREEN"));
      send_to_window_manager(d, root, frame, "_NET_WM_STATE", net_wm_state_toggle, fullscreen, 0,
                             source_application);
      return;
   }
   if (covering_screen)
      uncover_screen(d, frame);
   else
      cover_screen(d, screen, frame);
   covering_screen = !covering_screen;
}

void forget_fullscreen() {
   covering_screen = false;
   f11_held = enter_held = false;
   toggle_requested = false;
}
