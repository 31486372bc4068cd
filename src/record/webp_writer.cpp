// The WebP writer (libwebp's animation encoder): lossless, so every pixel is
// the palette's colour of the demo's frame, looping for ever. The encoder
// keeps each frame only as far as it differs from the one before, and puts
// the file together at the end; timestamps are whole milliseconds that
// follow the clock, as the GIF's hundredths do.
#include "frame_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lossless effort: its frames are few colours in large blocks, which the
// colour-indexing transform and back-references catch at any effort. A
// little more effort makes a small recording a tenth smaller (0.63 of the
// GIF's bytes rather than 0.70 at 320x240, a third of a core); from twice
// its pixels the fastest keeps up (about one core at 1280x960, a quarter of
// the GIF's bytes there).
constexpr int small_recording_pixels = 2 * 320 * 240;

void set_effort(WebPConfig *config, int pixels) {
   const bool small = pixels <= small_recording_pixels;
   config->method = small ? 2 : 0;
   config->quality = small ? 50 : 0;
}

class webp_writer : public frame_writer {
 public:
   explicit webp_writer(const record_request &request)
       : path(request.part), source_column(nearest_sources(request.width, flame_width)),
         source_row(nearest_sources(request.height, flame_height)) {
      // The file is made now, so that a folder that takes none is found at once.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
         fail(strerror(errno));
         return;
      }
      close(fd);
      WebPAnimEncoderOptions options;
      if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config) ||
          !WebPPictureInit(&picture)) {
         fail("the WebP library is not the version built against");
         return;
      }
      options.anim_params.loop_count = 0; // for ever
      options.kmax = 0;                   // one key frame, the first: the others are changes
      config.lossless = 1;
      set_effort(&config, request.width * request.height);
      picture.use_argb = 1;
      picture.width = request.width;
      picture.height = request.height;
      encoder = WebPAnimEncoderNew(request.width, request.height, &options);
      if (!encoder || !WebPPictureAlloc(&picture))
         fail("out of memory");
   }
   ~webp_writer() override {
      WebPPictureFree(&picture);
      if (encoder)
         WebPAnimEncoderDelete(encoder);
   }

   void write(const recorded_frame &f, double until) override {
      if (!failure().empty())
         return;
      enlarge(f);
      if (!WebPAnimEncoderAdd(encoder, &picture, milliseconds(f.time), &config))
         fail(WebPAnimEncoderGetError(encoder));
      end = until;
   }

   // The last frame's end, then the whole file at once.
   void finish() override {
      if (!failure().empty())
         return;
      WebPData data;
      WebPDataInit(&data);
      if (!WebPAnimEncoderAdd(encoder, nullptr, milliseconds(end), nullptr) ||
          !WebPAnimEncoderAssemble(encoder, &data)) {
         fail(WebPAnimEncoderGetError(encoder));
         return;
      }
      FILE *file = fopen(path.c_str(), "wbe");
      if (!file || fwrite(data.bytes, 1, data.size, file) != data.size)
         fail(strerror(errno));
      if (file && fclose(file) != 0)
         fail(strerror(errno));
      WebPDataClear(&data);
   }

 private:
   int milliseconds(double time) const { return static_cast<int>(std::lround(time * 1000)); }

   void enlarge(const recorded_frame &f) {
      uint32_t colour[256];
      for (int i = 0; i < 256; i++)
         colour[i] = 0xff000000u | f.palette[i][0] << 16 | f.palette[i][1] << 8 | f.palette[i][2];
      for (int y = 0; y < picture.height; y++) {
         uint32_t *line = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
         const uint8_t *row = f.pixels + source_row[y] * flame_width;
         for (int x = 0; x < picture.width; x++)
            line[x] = colour[row[source_column[x]]];
      }
   }

   std::string path;
   std::vector<int> source_column, source_row;
   WebPAnimEncoder *encoder = nullptr;
   WebPConfig config;
   WebPPicture picture;
   double end = 0;
};

} // namespace

std::unique_ptr<frame_writer> open_webp_writer(const record_request &request) {
   return std::make_unique<webp_writer>(request);
}
