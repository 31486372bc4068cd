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
   if (children)
      XFree(children);
   return viewable;
}
