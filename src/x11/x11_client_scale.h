// The demo's own scaling, for X servers that cannot scale the picture
// (no XRender) or not in its colours (an 8-bit PseudoColor screen): every
// frame is scaled here, nearest neighbour, into an image of the window's
// pixels as large as the picture is shown, and sent whole (XShmPutImage, or
// XPutImage without shared memory). On PseudoColor the window gets a colormap
// of its own holding the palette, installed while the demo draws and given
// back at the end. Every call must hold the library's X lock.
#pragma once

#include "x11_layout.h"

#include <allegro.h>

#include <X11/Xlib.h>

#include <vector>

// Whether windows of `visual` at `depth` can be drawn this way.
bool can_scale_on_client(Display *display, const Visual *visual, int depth);
// Draws into `target` (of `visual` and `depth`); `colormap_windows` are the
// windows whose colormap shows the target (the target, and its top-level).
// The uploads are tracked by the caller (x11_upload.h).
void start_client_scaling(Display *display, Window target, Visual *visual, int depth,
                          const Window *colormap_windows, int colormap_window_count);
int client_scaling_bits_per_pixel();
bool client_scaling_shares_memory();
// Learns entries from..to of the library's palette.
void learn_client_colors(const RGB *palette, int from, int to);
// The 8-bit screen, given by its rows, scaled into each of `pictures` of the target.
void present_scaled_on_client(const unsigned char *const *screen_rows,
                              const std::vector<area> &pictures);
// Paints `bars` of the target black.
void paint_client_bars(const std::vector<XRectangle> &bars);
// Gives the windows their own colormaps again, without waiting for the server.
void give_colormaps_back();
void stop_client_scaling();
