// Where the 320x200 picture goes in a window of any size: the arithmetic of
// the 4:3 window, apart from X so that it can be checked without a display.
#pragma once

struct area {
   int x, y, w, h;
};

// The largest 4:3 area of a w x h window, centred.
area fit_picture(int w, int h);

// Where the demo's own window opens on a screen_w x screen_h screen: about
// 90 % of the screen's height (or width), in steps of 40x30 so that common
// screens get round sizes (1280x960 on 1920x1080), centred.
area opening_area(int screen_w, int screen_h);

// The black bars around `picture` in a window of `window`'s size, those that
// are not empty: above, below, left and right. Returns how many went into `bars`.
int black_bars(const area &window, const area &picture, area bars[4]);

// Nearest-neighbour scaling of `source` pixels onto `scaled`: the source
// pixel each scaled pixel shows, at its centre.
void nearest_sources(int source, int scaled, int *source_of);
