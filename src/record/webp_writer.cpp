// The WebP writer: lossless, so every pixel is the palette's colour of the
// demo's frame, looping for ever. Each frame is encoded on its own (libwebp's
// WebPEncode, only the part that changed since the frame before), several at
// once on threads of their own, and written to the file in order as a frame
// of the animation, so that the writer holds a few frames however long the
// recording: libwebpmux puts an animation together only in memory, the whole
// file at once. The container is RIFF: the header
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
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Lossless effort: its frames are few colours in large blocks, which the
// colour-indexing transform and back-references catch at any effort. A
// little more effort makes a small recording a fifth smaller in 2.6 times the
// time; from twice its pixels the fastest is worth its bytes.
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

// One frame to encode: the frame shown before it (none for the first) and
// what it becomes, the frame itself, its place on the canvas and its bytes.
struct webp_job {
   recorded_frame before, frame;
   bool first = false;
   uint32_t duration = 0;
   bool done = false;
   std::string reason; // why it could not be encoded
   int left = 0, top = 0, width = 0, height = 0;
   bool keyed = false;
   std::string image; // the VP8L chunk
};

// What a thread encodes frames with: the recording's size, one frame.
struct webp_canvas {
   WebPPicture picture;
   bool ready = false;
   webp_canvas() { ready = WebPPictureInit(&picture); }
   ~webp_canvas() {
      if (ready)
         WebPPictureFree(&picture);
   }
};

class webp_writer : public frame_writer {
 public:
   explicit webp_writer(const record_request &request)
       : path(request.part), width(request.width), height(request.height),
         source_column(nearest_sources(request.width, flame_width)),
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
      if (!WebPConfigInit(&config)) {
         fail("the WebP library is not the version built against");
         return;
      }
      config.lossless = 1;
      set_effort(&config, request.width * request.height <= small_recording_pixels);
      // A thread a core: the demo's and the writer's own mostly wait for them.
      const int threads = cores_to_use();
      jobs.resize(2 * static_cast<size_t>(threads));
      for (auto &j : jobs)
         j = std::make_unique<webp_job>();
      for (int i = 0; i < threads; i++)
         encoders.push_back(thread_without_signals(&webp_writer::encode_jobs, this));
      put(file_header(request.width, request.height));
   }
   ~webp_writer() override {
      {
         std::lock_guard<std::mutex> lock(jobs_lock);
         closing = true;
         job_given.notify_all();
      }
      for (std::thread &t : encoders)
         t.join();
      if (file)
         fclose(file);
   }

   void write(const recorded_frame &f, double until) override {
      if (!failure().empty())
         return;
      // Its slot, once the frame that had it is in the file.
      webp_job &j = *jobs[given % jobs.size()];
      if (given >= jobs.size())
         write_out(given - jobs.size());
      if (!failure().empty())
         return;
      j.first = given == 0;
      if (!j.first)
         j.before = last;
      j.frame = f;
      j.duration = duration_until(until);
      last = f;
      std::lock_guard<std::mutex> lock(jobs_lock);
      j.done = false;
      given++;
      job_given.notify_one();
   }

   const char *name() const override { return "the WebP writer"; }

   // The frames still encoding, then the file's length into its header.
   void finish() override {
      for (size_t n = given >= jobs.size() ? given - jobs.size() : 0; n < given; n++)
         write_out(n);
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

   // Frame `n`, once encoded, into the file.
   void write_out(size_t n) {
      webp_job &j = *jobs[n % jobs.size()];
      {
         std::unique_lock<std::mutex> lock(jobs_lock);
         job_done.wait(lock, [&j] { return j.done; });
      }
      if (!failure().empty())
         return;
      if (!j.reason.empty())
         fail(j.reason);
      else
         put_frame(j);
   }

   // A thread's part: the next frame not yet taken, until the writer closes.
   void encode_jobs() {
      webp_canvas canvas;
      bool allocated = false;
      if (canvas.ready) {
         canvas.picture.use_argb = 1;
         canvas.picture.width = width;
         canvas.picture.height = height;
         allocated = WebPPictureAlloc(&canvas.picture);
      }
      std::unique_lock<std::mutex> lock(jobs_lock);
      for (;;) {
         job_given.wait(lock, [this] { return taken < given || closing; });
         if (taken == given)
            return;
         webp_job &j = *jobs[taken++ % jobs.size()];
         lock.unlock();
         if (allocated)
            encode(j, &canvas.picture);
         else
            j.reason = "out of memory";
         lock.lock();
         j.done = true;
         job_done.notify_all();
      }
   }

   void encode(webp_job &j, WebPPicture *picture) const {
      j.reason.clear();
      // The first frame, and one in other colours, is whole; any other only
      // the part that changed, where what did not is transparent.
      int left = 0, right = width - 1, top = 0, bottom = height - 1;
      j.keyed = !j.first && memcmp(j.frame.palette, j.before.palette, sizeof j.frame.palette) == 0;
      if (j.keyed) {
         const screen_rectangle part = changed_part(j.before.pixels, j.frame.pixels);
         span_of(source_column, part.left, part.right, &left, &right);
         span_of(source_row, part.top, part.bottom, &top, &bottom);
         // A frame's place is counted in pairs of pixels.
         left &= ~1;
         top &= ~1;
      }
      enlarge(j, picture, left, right, top, bottom);
      j.left = left;
      j.top = top;
      j.width = right - left + 1;
      j.height = bottom - top + 1;
      WebPPicture view;
      WebPMemoryWriter encoded;
      WebPMemoryWriterInit(&encoded);
      if (!WebPPictureView(picture, left, top, j.width, j.height, &view)) {
         j.reason = "out of memory";
         return;
      }
      view.writer = WebPMemoryWrite;
      view.custom_ptr = &encoded;
      constexpr size_t riff_header = 12;
      if (!WebPEncode(&config, &view))
         j.reason = "the WebP encoder failed (error " + std::to_string(view.error_code) + ")";
      else if (encoded.size <= riff_header || memcmp(encoded.mem + riff_header, "VP8L", 4) != 0)
         j.reason = "the WebP encoder made no lossless image";
      else
         // The simple WebP file WebPEncode makes is its RIFF header and that one chunk.
         j.image.assign(reinterpret_cast<const char *>(encoded.mem) + riff_header,
                        encoded.size - riff_header);
      WebPMemoryWriterClear(&encoded);
   }

   // The columns left..right of rows top..bottom, in the palette's colours;
   // when keyed, transparent where the frame shows what is shown already
   // (a tenth fewer bytes at 1280x960, in the same time).
   void enlarge(const webp_job &j, WebPPicture *picture, int left, int right, int top,
                int bottom) const {
      const recorded_frame &f = j.frame;
      uint32_t colour[256];
      for (int i = 0; i < 256; i++)
         colour[i] = 0xff000000u | f.palette[i][0] << 16 | f.palette[i][1] << 8 | f.palette[i][2];
      for (int y = top; y <= bottom; y++) {
         uint32_t *line = picture->argb + static_cast<size_t>(y) * picture->argb_stride;
         const uint8_t *row = f.pixels + source_row[y] * flame_width;
         const uint8_t *before = j.before.pixels + source_row[y] * flame_width;
         if (!j.keyed)
            for (int x = left; x <= right; x++)
               line[x] = colour[row[source_column[x]]];
         else
            for (int x = left; x <= right; x++) {
               const int s = source_column[x];
               line[x] = row[s] == before[s] ? 0 : colour[row[s]];
            }
      }
   }

   // One frame: its place, size, duration, nothing disposed and, when keyed,
   // blended over what is shown (else replacing it), then the encoded image.
   void put_frame(const webp_job &j) {
      constexpr uint8_t no_blending = 0x02;
      const size_t image = j.image.size();
      constexpr size_t frame_fields = 16;
      if (size + 8 + frame_fields + image + 1 > largest_webp_bytes) {
         fail("it has reached the largest a WebP file can be (" +
              bytes_in_words(largest_webp_bytes) + ")");
         return;
      }
      std::string chunk;
      put_chunk_header(&chunk, "ANMF", static_cast<uint32_t>(frame_fields + image));
      put_le(&chunk, static_cast<uint32_t>(j.left / 2), 3);
      put_le(&chunk, static_cast<uint32_t>(j.top / 2), 3);
      put_le(&chunk, static_cast<uint32_t>(j.width - 1), 3);
      put_le(&chunk, static_cast<uint32_t>(j.height - 1), 3);
      put_le(&chunk, j.duration, 3);
      chunk.push_back(static_cast<char>(j.keyed ? 0 : no_blending));
      put(chunk);
      put(j.image);
      if (image % 2) // chunks start at even places
         put(std::string(1, '\0'));
   }

   void put(const std::string &bytes) {
      if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
         fail(strerror(errno));
      size += bytes.size();
   }

   std::string path;
   int width, height;
   std::vector<int> source_column, source_row;
   FILE *file = nullptr;
   uint64_t size = 0; // written so far
   WebPConfig config;
   recorded_frame last; // the frame given last
   long elapsed_ms = 0; // the durations given so far
   // The frames being encoded, by their number modulo the slots: given to
   // the threads in order, written out in order.
   std::vector<std::unique_ptr<webp_job>> jobs;
   std::vector<std::thread> encoders;
   std::mutex jobs_lock;
   std::condition_variable job_given, job_done;
   size_t given = 0, taken = 0;
   bool closing = false;
};

} // namespace

std::unique_ptr<frame_writer> open_webp_writer(const record_request &request) {
   return std::make_unique<webp_writer>(request);
}
