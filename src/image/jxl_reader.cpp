#include "jxl_reader.h"
#include "fit.h"
#include "image_reader.h"
#include "reader_module_entry.h"

#include <jxl/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct decoder_gone {
   void operator()(JxlDecoder *d) const { JxlDecoderDestroy(d); }
};

// Red, green, blue and alpha, 8 bits each, the top row first.
const JxlPixelFormat rgba8 = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

// Decodes until the first frame is whole: no_reason with `pixels` and the
// size, or the reason. The size is the picture's upright one: libjxl turns
// it as its orientation says (unless told to keep it as stored).
reason_code decode_first_frame(const bytes &data, std::vector<unsigned char> *pixels, long *w,
                               long *h) {
   const std::unique_ptr<JxlDecoder, decoder_gone> decoder(JxlDecoderCreate(nullptr));
   JxlDecoder *d = decoder.get();
   if (!d)
      return out_of_memory;
   // (No parallel runner: it decodes on this thread, whatever the cores.)
   if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
       JxlDecoderSetKeepOrientation(d, JXL_FALSE) != JXL_DEC_SUCCESS ||
       JxlDecoderSetInput(d, data.data(), data.size()) != JXL_DEC_SUCCESS)
      return corrupted;
   JxlDecoderCloseInput(d);
   for (;;) {
      switch (JxlDecoderProcessInput(d)) {
      case JXL_DEC_BASIC_INFO: {
         JxlBasicInfo info;
         if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
            return corrupted;
         *w = info.xsize, *h = info.ysize;
         if (*w <= 0 || *h <= 0)
            return no_size;
         if (*w * *h > image_max_pixels)
            return too_many_pixels;
         break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
         size_t size = 0;
         if (JxlDecoderImageOutBufferSize(d, &rgba8, &size) != JXL_DEC_SUCCESS ||
             size != size_t(*w) * size_t(*h) * 4)
            return corrupted;
         pixels->resize(size);
         if (JxlDecoderSetImageOutBuffer(d, &rgba8, pixels->data(), size) != JXL_DEC_SUCCESS)
            return corrupted;
         break;
      }
      case JXL_DEC_FULL_IMAGE:
         return no_reason;
      case JXL_DEC_NEED_MORE_INPUT:
         return cut_short;
      case JXL_DEC_SUCCESS: // (the end, with no frame)
      case JXL_DEC_ERROR:
      default:
         return corrupted;
      }
   }
}

} // namespace

void decode_jxl(const bytes &data, report_writer &out, BITMAP *heat) {
   out.kind(kind_jxl);
   std::vector<unsigned char> pixels;
   long w = 0, h = 0;
   const reason_code decoded = decode_first_frame(data, &pixels, &w, &h);
   if (decoded != no_reason)
      return out.reason(decoded, w, h);
   const reason_code converted =
       image_to_heat({w, h,
                      [&](long y, unsigned char *rgba) {
                         std::copy_n(&pixels[size_t(y) * size_t(w) * 4], size_t(w) * 4, rgba);
                      }},
                     heat);
   if (converted == no_reason)
      out.heat(heat);
   else
      out.reason(converted);
}

// (This reader is a module of its own: reader_modules.h.)
bool flame_image_read(const bytes &data, report_writer &out, BITMAP *heat) {
   decode_jxl(data, out, heat);
   return true;
}
void flame_image_warm_up() {}
