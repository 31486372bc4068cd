// Frames sent to the X server through shared memory: the server reads the
// shared image some time after the request, so the next frame must not be
// written into it before then. With events read on the demo's thread, the
// server paints each frame's number into a one-pixel pixmap in memory shared
// with it (the upload fence), so that no word from it has to be read; where it
// has no shared pixmaps, it says after every upload that it has read it
// (ShmCompletion). Every call must hold the library's X lock.
#pragma once

#include <X11/Xlib.h>

// For uploads to `drawable`'s screen at `depth` (images of `bits_per_pixel`).
void start_upload_tracking(Display *display, Drawable drawable, int depth, int bits_per_pixel,
                           bool shared_memory, bool events_on_demo_thread);
void stop_upload_tracking();
// Sends the w x h of `image` (in shared memory) from column image_x to x, y
// of `drawable`, and notes the frame.
void upload_shared_image(Drawable drawable, GC gc, XImage *image, int image_x, int x, int y,
                         unsigned w, unsigned h);
// Returns once the server has read the last frame sent.
void wait_for_upload();
// Whether `event` is the server's note that it read an upload (then taken into account).
bool take_upload_note(const XEvent &event);
// Whether the server paints the fence: then nothing else tells of the uploads.
bool upload_fence_in_use();
