#include "pixbuf_loader.h"
#include "fit.h"
#include "image_reader.h"
#include "own_checks.h"
#include "reader_modules.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

struct loading {
   report_writer *out;
   bool refused = false, told = false;
   int rows_done = 0; // the lowest row decoded, plus one
};

image_kind kind_of_loader(GdkPixbufLoader *loader) {
   GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
   gchar *name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
   const image_kind kind = kind_of_format(name);
   g_free(name);
   return kind;
}

// The PNG reader, whose data stops short or does not inflate, quietly gives
// the rows it has: the rows decoded are counted.
void on_area_updated(GdkPixbufLoader *, int, int y, int, int h, gpointer data) {
   loading *state = static_cast<loading *>(data);
   state->rows_done = std::max(state->rows_done, y + h);
}

// The JPEG reader decodes at 1/1, 1/2, 1/4 or 1/8 of the size (libjpeg's
// scaling), the smallest that is still at least `wanted` both ways: the
// side it decodes for a side of `n`.
long jpeg_decoded_side(long n, int denominator) { return (n + denominator - 1) / denominator; }
int jpeg_denominator(long w, long h, long wanted_w, long wanted_h) {
   int d = 1;
   while (d < 8 && jpeg_decoded_side(w, 2 * d) >= wanted_w &&
          jpeg_decoded_side(h, 2 * d) >= wanted_h)
      d *= 2;
   return d;
}

// Told the size before any pixel is decoded: draws a vector image at the size
// it fills, has a JPEG decoded at a reduced size when it is larger than it
// will be seen (twice the screen's need, for a smooth reduction), and refuses
// an image above the pixel budget: a JPEG by what it would decode, the others
// by what the header claims.
void on_size_prepared(GdkPixbufLoader *loader, int w, int h, gpointer data) {
   loading *state = static_cast<loading *>(data);
   const image_kind kind = kind_of_loader(loader);
   // Some readers tell the size again as they go: once is enough.
   if (state->told)
      return;
   state->told = true;
   state->out->kind(kind);
   auto refuse = [&](reason_code why) {
      state->refused = true;
      state->out->reason(why, w, h);
      gdk_pixbuf_loader_set_size(loader, 0, 0);
   };
   if (w <= 0 || h <= 0)
      return refuse(no_size);
   const fit f = fit_on_screen(w, h);
   // Square pixels as many across as the picture's columns it fills.
   const int fill_w = std::max(1, static_cast<int>(std::ceil(w * f.across)));
   const int fill_h = std::max(1, static_cast<int>(std::ceil(h * f.across)));
   GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
   if (format && gdk_pixbuf_format_is_scalable(format))
      return gdk_pixbuf_loader_set_size(loader, fill_w, fill_h);
   if (kind == kind_jpeg && w > 2 * fill_w && h > 2 * fill_h) {
      const int d = jpeg_denominator(w, h, 2 * fill_w, 2 * fill_h);
      if (jpeg_decoded_side(w, d) * jpeg_decoded_side(h, d) > image_max_pixels)
         return refuse(too_many_pixels);
      return gdk_pixbuf_loader_set_size(loader, 2 * fill_w, 2 * fill_h);
   }
   if (long(w) * h > image_max_pixels)
      refuse(too_many_pixels);
}

reason_code reason_of(const GError *error) {
   if (error && error->domain == GDK_PIXBUF_ERROR) {
      if (error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE)
         return not_an_image;
      if (error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)
         return out_of_memory;
   }
   return corrupted;
}

pixel_rows pixbuf_rows(GdkPixbuf *pixbuf) {
   const int channels = gdk_pixbuf_get_n_channels(pixbuf);
   const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
   const int stride = gdk_pixbuf_get_rowstride(pixbuf);
   const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
   const int w = gdk_pixbuf_get_width(pixbuf);
   return {w, gdk_pixbuf_get_height(pixbuf), [=](long y, unsigned char *rgba) {
              const guchar *p = pixels + size_t(y) * stride;
              for (int x = 0; x < w; x++, p += channels, rgba += 4) {
                 rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2];
                 rgba[3] = alpha ? p[3] : 255;
              }
           }};
}

// As a viewer shows it: turned the way its camera says.
void report_pixbuf(GdkPixbuf *pixbuf, report_writer &out, BITMAP *heat) {
   GdkPixbuf *upright = gdk_pixbuf_apply_embedded_orientation(pixbuf);
   const reason_code converted = image_to_heat(pixbuf_rows(upright ? upright : pixbuf), heat);
   if (upright)
      g_object_unref(upright);
   if (converted == no_reason)
      out.heat(heat);
   else
      out.reason(converted);
}

} // namespace

void decode_with_loader(const bytes &data, report_writer &out, BITMAP *heat) {
   // The module of the kind the first bytes tell (compressed SVG is told as
   // gzip, which the SVG reader opens; an SVG whose <svg> comes late is told
   // here, not by the loader): the one the child warmed up. The loader tells
   // the others itself.
   const char *format = loader_format(sniff_kind(data));
   GdkPixbufLoader *loader = format ? gdk_pixbuf_loader_new_with_type(format, nullptr) : nullptr;
   if (!loader)
      loader = gdk_pixbuf_loader_new();
   loading state{&out};
   g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &state);
   g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &state);
   GError *error = nullptr;
   bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error);
   ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
   GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
   // (Rows of an interlaced PNG come pass by pass, the last ones early.)
   const bool png_whole = kind_of_data(data) != kind_png || data[28] != 0 || !pixbuf ||
                          state.rows_done >= gdk_pixbuf_get_height(pixbuf);
   if (state.refused) {
   } else if (!png_whole) {
      out.reason(corrupted);
   } else if (!ok || !pixbuf) {
      if (gdk_pixbuf_loader_get_format(loader))
         out.kind(kind_of_loader(loader));
      out.reason(reason_of(error));
   } else {
      // (The loader names the orientation of JPEG and TIFF only.)
      if (kind_of_data(data) == kind_webp && !gdk_pixbuf_get_option(pixbuf, "orientation"))
         if (const int orientation = webp_orientation_by_module(data))
            gdk_pixbuf_set_option(pixbuf, "orientation", std::to_string(orientation).c_str());
      report_pixbuf(pixbuf, out, heat);
   }
   if (error)
      g_error_free(error);
   g_object_unref(loader);
}

void decode_xpm(const bytes &data, int memory_file, report_writer &out, BITMAP *heat) {
   out.kind(kind_xpm);
   long w, h;
   if (const reason_code checked = check_text_size(data, corrupted, &w, &h); checked != no_reason)
      return out.reason(checked);
   if (w > image_max_pixels / h)
      return out.reason(too_many_pixels, w, h);
   const std::string path = "/proc/self/fd/" + std::to_string(memory_file);
   GError *error = nullptr;
   GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
   if (!pixbuf) {
      out.reason(reason_of(error));
      g_error_free(error);
      return;
   }
   report_pixbuf(pixbuf, out, heat);
   g_object_unref(pixbuf);
}
