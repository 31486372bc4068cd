// The X server's scaling (XRender), where the screen is true colour: the
// library's 320x200 image, already in the window's pixels, goes into a pixmap
// at every frame and the server scales it into the window, nearest
// neighbour. Every call must hold the library's X lock.
#pragma once

#include "x11_layout.h"

#include <X11/Xlib.h>

#include <vector>

// Whether the server can scale the library's image into windows of `target_visual`.
bool can_scale_on_server(Display *display, const Visual *target_visual);
// Scales into `target` (of `target_visual`); the pixmap is made on `canvas`'s screen.
void start_server_scaling(Display *display, Window canvas, Window target,
                          const Visual *target_visual);
// Sends the library's image and has it scaled into each of `pictures`.
void present_scaled_by_server(const std::vector<area> &pictures);
// Paints `bars` of the target black.
void paint_server_bars(const std::vector<XRectangle> &bars);
void stop_server_scaling();
