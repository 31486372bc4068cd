// Before Xlib: gtest's names must not meet its macros.
#include "xvfb.h"

#include "windows.h"

std::set<Window> viewable_top_levels(Display *display) {
   std::set<Window> viewable;
   Window root_seen, parent, *children = nullptr;
   unsigned count = 0;
   XQueryTree(display, DefaultRootWindow(display), &root_seen, &parent, &children, &count);
   for (unsigned i = 0; i < count; i++) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
         viewable.insert(children[i]);
   }
   // Xlib allocates the child list for the caller, and leaves it null when there are no children.
   if (children)
      XFree(children);
   return viewable;
}

// display_ stays null if either the server or the connection fails, which ready() reports.
private_screen::private_screen(const char *screen, const std::vector<std::string> &options) {
   xvfb_ = start_private_xvfb(&name_, screen, options);
   if (xvfb_ > 0)
      display_ = XOpenDisplay(name_.c_str());
}

private_screen::~private_screen() {
   // The connection closes before its server stops. The stop also runs after a failed start,
   // unsetting DISPLAY.
   if (display_)
      XCloseDisplay(display_);
   stop_private_xvfb(xvfb_);
}
