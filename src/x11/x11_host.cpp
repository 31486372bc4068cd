#include "x11_host.h"
#include "common/demo_request.h"
#include "x11_error_trap.h"
#include "x11_signals.h"

#include <allegro.h>
#include <xalleg.h>

#include <cstdlib>
#include <cstring>

namespace {

// Where the library's window waits, unmapped, while the picture is drawn into
// another program's window: far outside any window's area.
constexpr int hidden_x = -4096, hidden_y = -4096;
constexpr long host_events = StructureNotifyMask | ExposureMask;

struct hosting {
   Display *display = nullptr;
   Window host = 0;
   int backing_store = NotUseful; // the host's own, given back at the end
   area place{};
   bool parent_is_root = false;
   bool exposed = false;
   XID resources[4] = {};
   int resource_count = 0;
   XErrorHandler library_error_handler = nullptr;
};
hosting hosted;
// Kept past the end of hosting: the demo ends on it.
bool host_destroyed = false;
std::string asked_name;

// The request's window: "root", or a window id in decimal or 0x-hex; false when it is neither.
bool named_host(Display *d, Window *host) {
   *host = 0;
   if (asked_name.empty())
      return true;
   if (asked_name == "root") {
      *host = RootWindow(d, _xwin.screen);
      return true;
   }
   unsigned long id = 0;
   if (!read_window_id(asked_name, &id))
      return false;
   *host = id;
   return true;
}

bool window_exists(Display *d, Window w) {
   begin_error_trap(d);
   XWindowAttributes attributes;
   const Status found = XGetWindowAttributes(d, w, &attributes);
   return !end_error_trap(d) && found;
}

bool about_host(XID resource) {
   if (resource == hosted.host)
      return true;
   for (int i = 0; i < hosted.resource_count; i++)
      if (resource == hosted.resources[i])
         return true;
   return false;
}

// Drawing into a window its owner has just destroyed fails on the server;
// those errors end the demo like the window's DestroyNotify, any other goes
// to the handler before.
int on_x_error(Display *d, XErrorEvent *error) {
   if (hosted.host && about_host(error->resourceid)) {
      host_destroyed = true;
      return 0;
   }
   return hosted.library_error_handler ? hosted.library_error_handler(d, error) : 0;
}

} // namespace

void ask_for_host_window(const std::string &name) { asked_name = name; }
const std::string &asked_host_window() { return asked_name; }

bool hide_in_host_window() {
   Display *d = _xwin.display;
   Window host;
   if (!d || !named_host(d, &host))
      return false;
   hosted.host = host;
   if (!host)
      return true;
   if (!window_exists(d, host))
      return false;
   // Mapped by the mode, it sits inside the host far outside its area: never
   // seen, never a window of the screen's own, never handed keys or the
   // pointer. On the root window it is a top-level one, which no window
   // manager takes over.
   const Window frame = _xwin.wm_window ? _xwin.wm_window : _xwin.window;
   XSetWindowAttributes unmanaged{};
   unmanaged.override_redirect = True;
   XChangeWindowAttributes(d, frame, CWOverrideRedirect, &unmanaged);
   XReparentWindow(d, frame, host, hidden_x, hidden_y);
   XFlush(d);
   return true;
}

Window host_window() { return hosted.host; }

// The library's window leaves the host, unmapped, so that whatever the host's
// owner does with its window later does not reach it.
void begin_hosting(Display *d, Window frame, XWindowAttributes *host) {
   hosted.display = d;
   XUnmapWindow(d, frame);
   XReparentWindow(d, frame, RootWindow(d, _xwin.screen), hidden_x, hidden_y);
   hosted.library_error_handler = XSetErrorHandler(on_x_error);
   XSelectInput(d, hosted.host, host_events);
   *host = XWindowAttributes{};
   XGetWindowAttributes(d, hosted.host, host);
   hosted.backing_store = host->backing_store;
   const Window root = RootWindow(d, _xwin.screen);
   Window parent = root, ignored_root, *children = nullptr;
   unsigned count = 0;
   if (hosted.host != root &&
       XQueryTree(d, hosted.host, &ignored_root, &parent, &children, &count) && children)
      XFree(children);
   hosted.parent_is_root = parent == root;
   Window ignored_child;
   hosted.place = {0, 0, host->width, host->height};
   if (hosted.host != root)
      XTranslateCoordinates(d, hosted.host, root, 0, 0, &hosted.place.x, &hosted.place.y,
                            &ignored_child);
   XSetWindowAttributes off{};
   off.backing_store = NotUseful;
   XChangeWindowAttributes(d, hosted.host, CWBackingStore, &off);
}

void note_host_resource(XID resource) {
   if (hosted.resource_count < 4)
      hosted.resources[hosted.resource_count++] = resource;
}

bool take_host_event(const XEvent &event) {
   if (!hosted.host || event.xany.window != hosted.host)
      return false;
   if (event.type == ConfigureNotify) {
      hosted.place.w = event.xconfigure.width;
      hosted.place.h = event.xconfigure.height;
      if (hosted.parent_is_root && hosted.host != RootWindow(hosted.display, _xwin.screen)) {
         hosted.place.x = event.xconfigure.x;
         hosted.place.y = event.xconfigure.y;
      }
   } else if (event.type == Expose) {
      hosted.exposed = true;
   } else if (event.type == DestroyNotify) {
      host_destroyed = true;
   }
   return true;
}

void take_host_events_behind(Display *d) {
   XEvent event;
   while (hosted.host && XCheckWindowEvent(d, hosted.host, host_events, &event))
      take_host_event(event);
}

void reread_host_after_library_input(Display *d) {
   XWindowAttributes a{};
   // (A host gone meanwhile is noted by the error handler.)
   if (!hosted.host || host_destroyed || !XGetWindowAttributes(d, hosted.host, &a))
      return;
   hosted.place.w = a.width;
   hosted.place.h = a.height;
   if (hosted.parent_is_root && hosted.host != RootWindow(d, _xwin.screen)) {
      hosted.place.x = a.x;
      hosted.place.y = a.y;
   }
   // An exposure it dropped is made good with the next present.
   hosted.exposed = true;
}

area host_place() { return hosted.place; }

bool take_host_exposure() {
   const bool exposed = hosted.exposed;
   hosted.exposed = false;
   return exposed;
}

void give_host_back() {
   if (!hosted.display || host_destroyed)
      return;
   XSetWindowAttributes restored{};
   restored.backing_store = hosted.backing_store;
   XChangeWindowAttributes(hosted.display, hosted.host, CWBackingStore, &restored);
}

void end_hosting() {
   Display *d = hosted.display;
   if (!d)
      return;
   XSelectInput(d, hosted.host, NoEventMask);
   // Errors about a host destroyed meanwhile arrive with this round trip.
   begin_server_wait();
   XSync(d, False);
   end_server_wait();
   XSetErrorHandler(hosted.library_error_handler);
   const Window host = hosted.host;
   hosted = hosting{};
   hosted.host = host;
}

bool host_window_gone() { return host_destroyed; }
