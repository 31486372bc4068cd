// Looking at a screen's windows from a test.
#pragma once

#include <X11/Xlib.h>

#include <set>

// The root window's children that are mapped and viewable: the windows a
// user sees, whoever made them.
std::set<Window> viewable_top_levels(Display *display);
