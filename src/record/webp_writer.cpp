// The WebP writer: lossless, so every pixel is the palette's colour of the
// demo's frame, looping for ever. Each frame is encoded as it comes (libwebp's
// WebPEncode, only the part that changed since the frame before) and written
// to the file at once as a frame of the animation, so that the writer holds
// one frame however long the recording: libwebpmux puts an animation together
// only in memory, the whole file at once. The container is RIFF: the header
// and the canvas first, then one ANMF chunk per frame, and at the end the
// file's length in the header. Durations are whole milliseconds that follow
// the clock, as the GIF's hundredths do.
#include "frame_writer.h"
#include "record_estimate.h"
#include "record_limits.h"

#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lossless effort: its frames are few colours in large blocks, which the
// colour-indexing transform and back-references catch at any effort. A
// little more effort makes a small recording a fifth smaller in 2.6 times the
// time; from twice its pixels only the fastest keeps up, and a writer that
// falls behind (a busy machine) takes the fastest until it has caught up.
constexpr int small_recording_pixels = 2 * 320 * 240;

void set_effort(WebPConfig *config, bool more) {
   config->method = more ? 2 : 0;
   config->quality = more ? 50 : 0;
}

// The container's fields, little-endian.
void put_le(std::string *to, uint32_t value, int bytes) {
   for (int i = 0; i < bytes; i++)
      to->push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void put_chunk_header(std::string *to, const char *fourcc, uint32_t length) {
   to->append(fourcc, 4);
   put_le(to, length, 4);
}

// The file up to its first frame: the RIFF header (its length written at the
// end), the canvas with its flags (an animation, frames with transparency), and the animation's
// background and loop count.
std::string file_header(int width, int height) {
   constexpr uint8_t animation_and_alpha = 0x02 | 0x10;
   std::string h;
   put_chunk_header(&h, "RIFF", 0);
   h += "WEBP";
   put_chunk_header(&h, "VP8X", 10);
   put_le(&h, animation_and_alpha, 4); // the flags, then three reserved bytes
   put_le(&h, static_cast<uint32_t>(width - 1), 3);
   put_le(&h, static_cast<uint32_t>(height - 1), 3);
   put_chunk_header(&h, "ANIM", 6);
   put_le(&h, 0xff000000u, 4); // opaque black, never shown: every frame covers what it changes
   put_le(&h, 0, 2);           // loops for ever
   return h;
}

// How far the RIFF header's length counts (the file past its first 8 bytes).
constexpr size_t riff_start = 8;

class webp_writer : public frame_writer {
 public:
   explicit webp_writer(const record_request &request)
       : path(request.part), source_column(nearest_sources(request.width, flame_width)),
         source_row(nearest_sources(request.height, flame_height)) {
      // As any file the user writes: the umask decides who may read it.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (!file) {
         fail(strerror(errno));
         if (fd >= 0)
            close(fd);
         return;
      }
      if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
         fail("the WebP library is not the version built against");
         return;
      }
      config.lossless = 1;
      small = request.width * request.height <= small_recording_pixels;
      set_effort(&config, small);
      picture.use_argb = 1;
      picture.width = request.width;
      picture.height = request.height;
      if (!WebPPictureAlloc(&picture)) {
         fail("out of memory");
         return;
      }
      put(file_header(request.width, request.height));
   }
   ~webp_writer() override {
      WebPPictureFree(&picture);
      if (file)
         fclose(file);
   }

   void write(const recorded_frame &f, double until) override {
      if (!failure().empty())
         return;
      // The first frame, and one in other colours, is whole; any other only
      // the part that changed, where what did not is transparent.
      int left = 0, right = picture.width - 1, top = 0, bottom = picture.height - 1;
      const bool keyed = written > 0 && memcmp(f.palette, shown_palette, sizeof shown_palette) == 0;
      if (keyed) {
         const screen_rectangle part = changed_part(shown, f.pixels);
         span_of(source_column, part.left, part.right, &left, &right);
         span_of(source_row, part.top, part.bottom, &top, &bottom);
         // A frame's place is counted in pairs of pixels.
         left &= ~1;
         top &= ~1;
      }
      enlarge(f, left, right, top, bottom, keyed);
      WebPPicture view;
      WebPMemoryWriter encoded;
      WebPMemoryWriterInit(&encoded);
      if (!WebPPictureView(&picture, left, top, right - left + 1, bottom - top + 1, &view)) {
         fail("out of memory");
         return;
      }
      view.writer = WebPMemoryWrite;
      view.custom_ptr = &encoded;
      if (!WebPEncode(&config, &view))
         fail("the WebP encoder failed (error " + std::to_string(view.error_code) + ")");
      else
         put_frame(encoded, left, top, right - left + 1, bottom - top + 1, duration_until(until),
                   keyed);
      WebPMemoryWriterClear(&encoded);
      memcpy(shown, f.pixels, sizeof shown);
      memcpy(shown_palette, f.palette, sizeof shown_palette);
      written++;
   }

   // The file's length into its header.
   void hurry(bool hurrying) override { set_effort(&config, small && !hurrying); }

   const char *name() const override { return "the WebP writer"; }

   void finish() override {
      if (!failure().empty())
         return;
      std::string length;
      put_le(&length, static_cast<uint32_t>(size - riff_start), 4);
      if (fseek(file, 4, SEEK_SET) != 0 || fwrite(length.data(), 1, 4, file) != 4)
         fail(strerror(errno));
      if (fclose(file) != 0)
         fail(strerror(errno));
      file = nullptr;
   }

 private:
   // The milliseconds from this frame to the next one at `until`, never
   // under the shortest a frame is shown.
   uint32_t duration_until(double until) {
      const long target = std::lround(until * 1000);
      const long duration = std::max<long>(shortest_frame_ms, target - elapsed_ms);
      elapsed_ms += duration;
      return static_cast<uint32_t>(std::min(duration, 0xffffffL));
   }

   // The columns left..right of rows top..bottom, in the palette's colours;
   // when `keyed`, transparent where the frame shows what is shown already
   // (a tenth fewer bytes at 1280x960, in the same time).
   void enlarge(const recorded_frame &f, int left, int right, int top, int bottom, bool keyed) {
      uint32_t colour[256];
      for (int i = 0; i < 256; i++)
         colour[i] = 0xff000000u | f.palette[i][0] << 16 | f.palette[i][1] << 8 | f.palette[i][2];
      for (int y = top; y <= bottom; y++) {
         uint32_t *line = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
         const uint8_t *row = f.pixels + source_row[y] * flame_width;
         const uint8_t *before = shown + source_row[y] * flame_width;
         if (!keyed)
            for (int x = left; x <= right; x++)
               line[x] = colour[row[source_column[x]]];
         else
            for (int x = left; x <= right; x++) {
               const int s = source_column[x];
               line[x] = row[s] == before[s] ? 0 : colour[row[s]];
            }
      }
   }

   // One frame: its place, size, duration, nothing disposed and, when
   // `keyed`, blended over what is shown (else replacing it), then the encoded
   // image's chunk (the simple WebP file WebPEncode makes is its RIFF header
   // and that one chunk).
   void put_frame(const WebPMemoryWriter &encoded, int left, int top, int width, int height,
                  uint32_t duration, bool keyed) {
      constexpr size_t riff_header = 12;
      constexpr uint8_t no_blending = 0x02;
      if (encoded.size <= riff_header || memcmp(encoded.mem + riff_header, "VP8L", 4) != 0) {
         fail("the WebP encoder made no lossless image");
         return;
      }
      const size_t image = encoded.size - riff_header;
      constexpr size_t frame_fields = 16;
      if (size + 8 + frame_fields + image + 1 > largest_webp_bytes) {
         fail("it has reached the largest a WebP file can be (" +
              bytes_in_words(largest_webp_bytes) + ")");
         return;
      }
      std::string chunk;
      put_chunk_header(&chunk, "ANMF", static_cast<uint32_t>(frame_fields + image));
      put_le(&chunk, static_cast<uint32_t>(left / 2), 3);
      put_le(&chunk, static_cast<uint32_t>(top / 2), 3);
      put_le(&chunk, static_cast<uint32_t>(width - 1), 3);
      put_le(&chunk, static_cast<uint32_t>(height - 1), 3);
      put_le(&chunk, duration, 3);
      chunk.push_back(static_cast<char>(keyed ? 0 : no_blending));
      put(chunk);
      if (fwrite(encoded.mem + riff_header, 1, image, file) != image)
         fail(strerror(errno));
      size += image;
      if (image % 2) // chunks start at even places
         put(std::string(1, '\0'));
   }

   void put(const std::string &bytes) {
      if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
         fail(strerror(errno));
      size += bytes.size();
   }

   std::string path;
   std::vector<int> source_column, source_row;
   FILE *file = nullptr;
   uint64_t size = 0; // written so far
   WebPConfig config;
   bool small = false;                        // a size where more effort keeps up
   WebPPicture picture{};                     // the recording's size, the frame last written
   uint8_t shown[flame_width * flame_height]; // the screen as the frames so far show it
   uint8_t shown_palette[256][3];
   long written = 0;
   long elapsed_ms = 0; // the durations written so far
};

} // namespace

std::unique_ptr<frame_writer> open_webp_writer(const record_request &request) {
   return std::make_unique<webp_writer>(request);
}
