/*
 * Copies the library's image into a pixmap on the X server once per present, then has XRender
 * stretch that pixmap into each picture rectangle of the target window. One static record holds
 * the handles: starting fills it, presenting and bar painting draw with it, and stopping frees and
 * clears it. The check for server scaling has to succeed before a start, because the start uses
 * the visuals' formats without testing them again.
 */
#include "x11_server_scale.h"
#include "common/screen.h"
#include "x11_host.h"
#include "x11_pixels.h"
#include "x11_upload.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/extensions/Xrender.h>

namespace {

struct server_scaling {
   Display *display = nullptr;
   Pixmap frame_pixmap = 0;
   GC upload_gc = nullptr;
   Picture frame_picture = 0, window_picture = 0;
   // Zero until a transform is set; presenting skips empty pictures, so the first one drawn always
   // sets it.
   int scaled_w = 0, scaled_h = 0; // the size the frame picture's transform scales to
};
server_scaling scaling;

// The library's image, in the window's pixels, as the converter writes them.
bool library_image_fits() {
   // The pointers are tested before anything is read through them. The upload converts nothing, so
   // pixel size and byte order must already suit the server.
   return _xwin.visual && _xwin.visual->c_class == TrueColor && _xwin.ximage && _xwin.screen_line &&
          _xwin.buffer_line &&
          (_xwin.ximage->bits_per_pixel == 32 || _xwin.ximage->bits_per_pixel == 16) &&
          _xwin.ximage->byte_order == host_byte_order;
}

} // namespace

bool can_scale_on_server(Display *d, const Visual *target_visual) {
   int event_base, error_base;
   return library_image_fits() && XRenderQueryExtension(d, &event_base, &error_base) &&
          XRenderFindVisualFormat(d, _xwin.visual) && XRenderFindVisualFormat(d, target_visual);
}

void start_server_scaling(Display *d, Window canvas, Window target, const Visual *target_visual) {
   scaling = server_scaling{};
   scaling.display = d;
   XRenderPictFormat *format = XRenderFindVisualFormat(d, _xwin.visual);
   // An image can only be put into a drawable of its own depth, so the pixmap takes the image's
   // depth, not the target's.
   scaling.frame_pixmap = XCreatePixmap(d, canvas, flame_width, flame_height,
                                        static_cast<unsigned>(_xwin.ximage->depth));
   scaling.upload_gc = XCreateGC(d, scaling.frame_pixmap, 0, nullptr);
   scaling.frame_picture = XRenderCreatePicture(d, scaling.frame_pixmap, format, 0, nullptr);
   XRenderSetPictureFilter(d, scaling.frame_picture, FilterNearest, nullptr, 0);
   scaling.window_picture =
       XRenderCreatePicture(d, target, XRenderFindVisualFormat(d, target_visual), 0, nullptr);
   note_host_resource(scaling.window_picture);
}

namespace {

// The scale into a picture of this size; pictures of one size share it.
void scale_to(const area &picture) {
   if (picture.w == scaling.scaled_w && picture.h == scaling.scaled_h)
      return;
   scaling.scaled_w = picture.w;
   scaling.scaled_h = picture.h;
   XTransform scale{};
   // XRender's transform maps window coordinates back to the source, hence source size over
   // picture size: a picture 640 wide gives 320 / 640 = 0.5, so two window pixels read one image
   // pixel.
   scale.matrix[0][0] = XDoubleToFixed(static_cast<double>(flame_width) / picture.w);
   scale.matrix[1][1] = XDoubleToFixed(static_cast<double>(flame_height) / picture.h);
   scale.matrix[2][2] = XDoubleToFixed(1);
   XRenderSetPictureTransform(scaling.display, scaling.frame_picture, &scale);
}

} // namespace

void present_scaled_by_server(const std::vector<area> &pictures) {
   Display *d = scaling.display;
   if (_xwin.use_shm)
      upload_shared_image(scaling.frame_pixmap, scaling.upload_gc, _xwin.ximage, 0, 0, 0,
                          flame_width, flame_height);
   else
      XPutImage(d, scaling.frame_pixmap, scaling.upload_gc, _xwin.ximage, 0, 0, 0, 0, flame_width,
                flame_height);
   // The frame is uploaded once, however many monitors show it; each further picture costs only a
   // composite request, plus a new transform when its size differs from the last.
   for (const area &p : pictures) {
      // An empty picture would make scale_to divide by zero.
      if (p.w <= 0 || p.h <= 0)
         continue;
      scale_to(p);
      XRenderComposite(d, PictOpSrc, scaling.frame_picture, None, scaling.window_picture, 0, 0, 0,
                       0, p.x, p.y, static_cast<unsigned>(p.w), static_cast<unsigned>(p.h));
   }
}

void paint_server_bars(const std::vector<XRectangle> &bars) {
   const XRenderColor black{0, 0, 0, 0xFFFF};
   XRenderFillRectangles(scaling.display, PictOpSrc, scaling.window_picture, &black, bars.data(),
                         static_cast<int>(bars.size()));
}

void stop_server_scaling() {
   Display *d = scaling.display;
   // A null display means nothing was started or it was stopped already, so a repeated stop does
   // nothing.
   if (!d)
      return;
   XRenderFreePicture(d, scaling.window_picture);
   XRenderFreePicture(d, scaling.frame_picture);
   XFreeGC(d, scaling.upload_gc);
   XFreePixmap(d, scaling.frame_pixmap);
   scaling = server_scaling{};
}
