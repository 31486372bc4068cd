#include "heif_reader.h"
#include "fit.h"
#include "image_reader.h"
#include "reader_module_entry.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct context_gone {
   void operator()(heif_context *c) const { heif_context_free(c); }
};
struct handle_gone {
   void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct image_gone {
   void operator()(heif_image *i) const { heif_image_release(i); }
};
using handle_ptr = std::unique_ptr<heif_image_handle, handle_gone>;

reason_code reason_of(const heif_error &e) {
   if (e.code == heif_error_Memory_allocation_error)
      return out_of_memory;
   if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype)
      return unknown_variant;
   if (e.subcode == heif_suberror_End_of_data)
      return cut_short;
   return corrupted;
}

// The smallest thumbnail not enlarged on the screen (each of its pixels at
// most one of the picture's columns), or null.
handle_ptr thumbnail_that_fills(heif_image_handle *primary) {
   const int n = heif_image_handle_get_number_of_thumbnails(primary);
   if (n <= 0)
      return nullptr;
   std::unique_ptr<heif_item_id[]> ids(new heif_item_id[size_t(n)]);
   heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.get(), n);
   handle_ptr best;
   for (int i = 0; i < n; i++) {
      heif_image_handle *thumbnail = nullptr;
      if (heif_image_handle_get_thumbnail(primary, ids[i], &thumbnail).code != heif_error_Ok)
         continue;
      handle_ptr t(thumbnail);
      const long w = heif_image_handle_get_width(thumbnail);
      const long h = heif_image_handle_get_height(thumbnail);
      if (w <= 0 || h <= 0 || fit_on_screen(w, h).across > 1)
         continue;
      if (!best || w < heif_image_handle_get_width(best.get()))
         best = std::move(t);
   }
   return best;
}

// One channel of the decoded picture, 8 bits or more a sample.
struct plane {
   const uint8_t *data = nullptr;
   int stride = 0, bits = 8;
   plane(const heif_image *image, heif_channel channel) {
      data = heif_image_get_plane_readonly(image, channel, &stride);
      bits = heif_image_get_bits_per_pixel_range(image, channel);
   }
   unsigned char at(long x, long y) const {
      const uint8_t *row = data + size_t(y) * size_t(stride);
      if (bits <= 8)
         return row[x];
      const uint16_t v = reinterpret_cast<const uint16_t *>(row)[x];
      return static_cast<unsigned char>((uint32_t(v) * 255 + ((1u << bits) - 1) / 2) /
                                        ((1u << bits) - 1));
   }
};

// The picture reduced by a whole factor, each pixel the mean of the block of
// k x k (fewer at the right and bottom edges) under it: red, green, blue,
// alpha, the top row first.
struct reduced {
   long w, h;
   std::vector<unsigned char> rgba;
};
reduced reduce(const plane (&channels)[4], long w, long h, long k) {
   reduced r{(w + k - 1) / k, (h + k - 1) / k, {}};
   r.rgba.resize(size_t(r.w) * size_t(r.h) * 4);
   std::vector<uint32_t> sums(size_t(r.w) * 4);
   for (long by = 0; by < r.h; by++) {
      std::fill(sums.begin(), sums.end(), 0);
      const long y1 = std::min(h, (by + 1) * k);
      for (long y = by * k; y < y1; y++)
         for (int c = 0; c < 4; c++)
            for (long x = 0; x < w; x++)
               sums[size_t(x / k) * 4 + size_t(c)] += channels[c].at(x, y);
      for (long bx = 0; bx < r.w; bx++) {
         const uint32_t n = uint32_t((std::min(w, (bx + 1) * k) - bx * k) * (y1 - by * k));
         for (int c = 0; c < 4; c++)
            r.rgba[(size_t(by) * size_t(r.w) + size_t(bx)) * 4 + size_t(c)] =
                static_cast<unsigned char>((sums[size_t(bx) * 4 + size_t(c)] + n / 2) / n);
      }
   }
   return r;
}

// The picture decoded into planes of red, green and blue (libheif's
// cheapest colour conversion, with no interleaved copy), turned as its file
// says, and reduced to at most twice the size it fills on the screen, for a
// smooth reduction there.
reason_code decode_to_heat(heif_image_handle *handle, BITMAP *heat) {
   heif_image *decoded = nullptr;
   const heif_error e =
       heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr);
   if (e.code != heif_error_Ok)
      return reason_of(e);
   std::unique_ptr<heif_image, image_gone> image(decoded);
   const long w = heif_image_get_primary_width(decoded), h = heif_image_get_primary_height(decoded);
   const plane channels[4] = {plane(decoded, heif_channel_R), plane(decoded, heif_channel_G),
                              plane(decoded, heif_channel_B),
                              plane(decoded, heif_image_has_channel(decoded, heif_channel_Alpha)
                                                 ? heif_channel_Alpha
                                                 : heif_channel_R)};
   const bool has_alpha = heif_image_has_channel(decoded, heif_channel_Alpha);
   if (!channels[0].data || !channels[1].data || !channels[2].data || w <= 0 || h <= 0)
      return corrupted;
   const fit f = fit_on_screen(w, h);
   const long k = std::max(1L, static_cast<long>(std::floor(1 / (2 * f.across))));
   reduced small = reduce(channels, w, h, k);
   image.reset();
   if (!has_alpha)
      for (size_t i = 3; i < small.rgba.size(); i += 4)
         small.rgba[i] = 255;
   return image_to_heat({small.w, small.h,
                         [&](long y, unsigned char *rgba) {
                            std::copy_n(&small.rgba[size_t(y) * size_t(small.w) * 4],
                                        size_t(small.w) * 4, rgba);
                         }},
                        heat);
}

} // namespace

void decode_heif(const bytes &data, report_writer &out, BITMAP *heat) {
   out.kind(kind_heif);
   const std::unique_ptr<heif_context, context_gone> context(heif_context_alloc());
   if (!context)
      return out.reason(out_of_memory);
   // Tiles decoded one after the other, on this thread: one malloc arena,
   // whatever the number of cores.
   heif_context_set_max_decoding_threads(context.get(), 0);
   heif_error e =
       heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
   if (e.code != heif_error_Ok)
      return out.reason(reason_of(e));
   heif_image_handle *primary = nullptr;
   e = heif_context_get_primary_image_handle(context.get(), &primary);
   if (e.code != heif_error_Ok)
      return out.reason(reason_of(e));
   const handle_ptr primary_handle(primary);
   const long w = heif_image_handle_get_width(primary), h = heif_image_handle_get_height(primary);
   if (w <= 0 || h <= 0)
      return out.reason(no_size);
   handle_ptr thumbnail = thumbnail_that_fills(primary);
   if (!thumbnail && w * h > heif_max_pixels)
      return out.reason(too_many_pixels, w, h);
   const reason_code converted = decode_to_heat(thumbnail ? thumbnail.get() : primary, heat);
   if (converted == no_reason)
      out.heat(heat);
   else
      out.reason(converted);
}

// (This reader is a module of its own: reader_modules.h.)
bool flame_image_read(const bytes &data, report_writer &out, BITMAP *heat) {
   decode_heif(data, out, heat);
   return true;
}
// libheif's decoders, and any plugin of theirs.
void flame_image_warm_up() { heif_init(nullptr); }
