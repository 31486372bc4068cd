// Where the 320x200 picture goes in a window of any size: the arithmetic of
// the 4:3 window, apart from X so that it can be checked without a display.
#pragma once

#include <vector>

struct area {
   int x, y, w, h;
};

// The largest 4:3 area of a w x h window, centred.
area fit_picture(int w, int h);

// Where the demo's own window opens on a screen_w x screen_h screen: about
// 90 % of the screen's height (or width), in steps of 40x30 so that common
// screens get round sizes (1280x960 on 1920x1080), centred.
area opening_area(int screen_w, int screen_h);
// The same on `monitor`, one part of the screen, in the screen's coordinates.
area opening_area(const area &monitor);

// The part of a window of `window`'s size that the pictures leave black, in
// rectangles that do not overlap: for one picture, the bars above, below,
// left and right of it, those that are not empty.
std::vector<area> black_bars(const area &window, const std::vector<area> &pictures);

// The monitors that show different parts of the screen: a monitor lying
// wholly inside another (a mirror, or one listed twice) shows nothing more.
std::vector<area> distinct_monitors(const std::vector<area> &monitors);
// The monitor that holds the point x, y: the first that does, or else the
// nearest. -1 when there is none.
int monitor_at(const std::vector<area> &monitors, int x, int y);
// The monitor that shows most of `window`; the one nearest its centre when
// none shows any of it.
int monitor_showing_most(const std::vector<area> &monitors, const area &window);
// The pictures in a window at `window` (in the screen's coordinates), in the
// window's coordinates: one 4:3 picture in each monitor's part of it when it
// spans several monitors, so that none is split by a bezel or drawn where no
// monitor shows; else one in the whole window.
std::vector<area> pictures_on_monitors(const area &window, const std::vector<area> &monitors);

// Nearest-neighbour scaling of `source` pixels onto `scaled`: the source
// pixel each scaled pixel shows, at its centre.
void nearest_sources(int source, int scaled, int *source_of);
