// The recording: each present copies the 8-bit screen and its palette into a
// slot of a bounded queue (every second frame, 35 a second); a writer thread
// of its own scales the frames to the GIF's 4:3 size by repeating pixels as
// the window's nearest-neighbour scaling does, and encodes them with giflib,
// so the frame loop never waits for the encoder while the queue has room.
//
// The GIF's one global colour table is the palette index for index, so a
// pixel's index in the file is its heat. After the first frame only the
// rectangle that changed is written, over the frame before (nothing is
// disposed). Delays are in hundredths of a second: each frame's is the real
// time until the next one, rounded so that their running sum follows the
// clock (3, 3, 3, 3, 3, 3, 2... at 35 frames a second), and never under 2,
// which browsers would slow down.
#include "x11_record.h"
#include "common/colour.h"

#include <allegro.h>
#include <xalleg.h>

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int source_width = 320;
constexpr int source_height = 200;
constexpr int longest_recording = 3600;
// Room for about two seconds of recorded frames (64 KB each).
constexpr int queue_slots = 64;
constexpr double retrace_period = 1.0 / 70;
// Browsers play shorter GIF delays slower than asked.
constexpr int shortest_delay = 2;

struct frame {
   uint8_t pixels[source_width * source_height];
   RGB palette[PAL_SIZE];
   double time; // when it was presented, seconds on the monotonic clock
};

// The request and the demo's side, touched only on the demo's thread.
struct recording_request {
   bool active = false;
   std::string path, part;
   int seconds = 6, width = 320, height = 240;
   pthread_t demo_thread{};
   bool presented = false; // since the last retrace
   long frames = 0;        // complete frames, recorded or not
   double first_time = 0, last_time = 0, latest_present = 0;
   frame *pending = nullptr; // the slot the current present fills, on even frames
};
recording_request request;
std::atomic<bool> done{false};

// The queue, under `queue_lock`: slots [head, head + count) wait for the
// writer; the one after them is the demo's to fill.
std::mutex queue_lock;
std::condition_variable frame_queued, slot_freed;
std::unique_ptr<frame[]> slots;
int head = 0, count = 0;
bool finishing = false;
double end_time = 0;
std::thread writer;

// The writer's own state.
struct gif_writer {
   GifFileType *gif = nullptr;
   const char *failure = nullptr;              // the first error; nothing more is written after it
   std::vector<int> source_column, source_row; // of each GIF column and row
   std::vector<GifPixelType> line;
   frame held{}; // the latest frame, written once the next one gives its delay
   bool holding = false;
   frame shown{}; // what the GIF shows after the frames written so far
   long written = 0;
   double start = 0;     // the first frame's time
   long elapsed_cs = 0;  // the delays written so far
   RGB global[PAL_SIZE]; // the palette of the global colour table
};
gif_writer out;

double monotonic_now() {
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void refuse(const char *what, const char *value) {
   fprintf(stderr, "Fatal error: %s, not \"%s\"\n", what, value);
   exit(1);
}

// ---- The GIF -----------------------------------------------------------------

void note_failure() {
   if (!out.failure)
      out.failure = GifErrorString(out.gif->Error);
}

ColorMapObject *colour_map(const RGB *palette) {
   GifColorType colours[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++)
      colours[i] = {static_cast<GifByteType>(eight_bit_channel(palette[i].r)),
                    static_cast<GifByteType>(eight_bit_channel(palette[i].g)),
                    static_cast<GifByteType>(eight_bit_channel(palette[i].b))};
   return GifMakeMapObject(PAL_SIZE, colours);
}

bool same_palette(const RGB *a, const RGB *b) {
   for (int i = 0; i < PAL_SIZE; i++)
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return false;
   return true;
}

// The screen: 4:3, the global colour table, and playing for ever.
void begin_gif(const frame &first) {
   EGifSetGifVersion(out.gif, true);
   ColorMapObject *map = colour_map(first.palette);
   if (EGifPutScreenDesc(out.gif, request.width, request.height, 8, 0, map) == GIF_ERROR)
      note_failure();
   GifFreeMapObject(map);
   memcpy(out.global, first.palette, sizeof out.global);
   const unsigned char forever[3] = {1, 0, 0};
   if (!out.failure && (EGifPutExtensionLeader(out.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                        EGifPutExtensionBlock(out.gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
                        EGifPutExtensionBlock(out.gif, 3, forever) == GIF_ERROR ||
                        EGifPutExtensionTrailer(out.gif) == GIF_ERROR))
      note_failure();
}

// The hundredths of a second from this frame to the next one at `until`.
int delay_until(double until) {
   const long target = std::lround((until - out.start) * 100);
   const long delay = std::max<long>(shortest_delay, target - out.elapsed_cs);
   out.elapsed_cs += delay;
   return static_cast<int>(std::min<long>(delay, 65535));
}

struct rectangle {
   int left, top, right, bottom; // inclusive, in source pixels
};

// Where `next` differs from what is shown; one pixel when nothing does.
rectangle changed_part(const uint8_t *shown, const uint8_t *next) {
   rectangle r{source_width, source_height, -1, -1};
   for (int y = 0; y < source_height; y++) {
      const uint8_t *a = shown + y * source_width, *b = next + y * source_width;
      if (memcmp(a, b, source_width) == 0)
         continue;
      int x0 = 0, x1 = source_width - 1;
      while (a[x0] == b[x0])
         x0++;
      while (a[x1] == b[x1])
         x1--;
      r = {std::min(r.left, x0), std::min(r.top, y), std::max(r.right, x1), y};
   }
   if (r.right < 0)
      return {0, 0, 0, 0};
   return r;
}

// The GIF columns (or rows) showing source pixels first..last.
void span_of(const std::vector<int> &source_of, int first, int last, int *from, int *to) {
   *from = static_cast<int>(std::lower_bound(source_of.begin(), source_of.end(), first) -
                            source_of.begin());
   *to = static_cast<int>(std::upper_bound(source_of.begin(), source_of.end(), last) -
                          source_of.begin()) -
         1;
}

void write_frame(const frame &f, int delay) {
   if (out.written == 0)
      begin_gif(f);
   if (out.failure)
      return;
   rectangle part{0, 0, source_width - 1, source_height - 1};
   ColorMapObject *local = nullptr;
   if (!same_palette(f.palette, out.global))
      local = colour_map(f.palette);
   else if (out.written > 0)
      part = changed_part(out.shown.pixels, f.pixels);
   int left, right, top, bottom;
   span_of(out.source_column, part.left, part.right, &left, &right);
   span_of(out.source_row, part.top, part.bottom, &top, &bottom);

   GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
   GifByteType extension[4];
   EGifGCBToExtension(&control, extension);
   const int w = right - left + 1, h = bottom - top + 1;
   if (EGifPutExtension(out.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR ||
       EGifPutImageDesc(out.gif, left, top, w, h, false, local) == GIF_ERROR)
      note_failure();
   for (int y = top; y <= bottom && !out.failure; y++) {
      const uint8_t *row = f.pixels + out.source_row[y] * source_width;
      for (int x = left; x <= right; x++)
         out.line[x - left] = row[out.source_column[x]];
      if (EGifPutLine(out.gif, out.line.data(), w) == GIF_ERROR)
         note_failure();
   }
   if (local)
      GifFreeMapObject(local);
   memcpy(out.shown.pixels, f.pixels, sizeof f.pixels);
   out.written++;
}

// A frame from the queue: the one held before it now knows its delay.
void take(const frame &f) {
   if (!out.holding && out.written == 0)
      out.start = f.time;
   if (out.holding)
      write_frame(out.held, delay_until(f.time));
   out.held = f;
   out.holding = true;
}

void write_queued_frames() {
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, nullptr);
   std::unique_lock<std::mutex> lock(queue_lock);
   for (;;) {
      frame_queued.wait(lock, [] { return count > 0 || finishing; });
      if (count == 0)
         break;
      const frame &f = slots[head];
      lock.unlock();
      take(f);
      lock.lock();
      head = (head + 1) % queue_slots;
      count--;
      slot_freed.notify_one();
   }
   if (out.holding)
      write_frame(out.held, delay_until(end_time));
}

// ---- The request -------------------------------------------------------------

int whole_seconds(const char *text) {
   char *end = nullptr;
   errno = 0;
   const long n = strtol(text, &end, 10);
   if (errno || end == text || *end || n < 1 || n > longest_recording)
      refuse("the recording's length (FLAME_DEMO_RECORD_SECONDS) must be a whole number of "
             "seconds from 1 to 3600",
             text);
   return static_cast<int>(n);
}

void four_by_three(const char *text, int *w, int *h) {
   int used = 0;
   if (sscanf(text, "%dx%d%n", w, h, &used) != 2 || text[used] || *w < 320 ||
       *w > largest_recording_width || *w * 3 != *h * 4)
      refuse("the recording's size (FLAME_DEMO_RECORD_SIZE) must be 4:3 from 320x240 to 1280x960",
             text);
}

// Nearest neighbour, sampled at each GIF pixel's centre.
std::vector<int> sources(int size, int source_size) {
   std::vector<int> source_of(static_cast<size_t>(size));
   for (int i = 0; i < size; i++)
      source_of[static_cast<size_t>(i)] = (2 * i + 1) * source_size / (2 * size);
   return source_of;
}

} // namespace

void prepare_recording() {
   const char *path = getenv("FLAME_DEMO_RECORD");
   if (!path || !path[0])
      return;
   if (const char *seconds = getenv("FLAME_DEMO_RECORD_SECONDS"))
      request.seconds = whole_seconds(seconds);
   if (const char *size = getenv("FLAME_DEMO_RECORD_SIZE"))
      four_by_three(size, &request.width, &request.height);
   request.path = path;
   request.part = request.path + ".part";
   // As any file the user writes: the umask decides who may read it.
   const int fd = open(request.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
   int error = 0;
   out.gif = fd >= 0 ? EGifOpenFileHandle(fd, &error) : nullptr;
   if (!out.gif) {
      fprintf(stderr, "Fatal error: cannot record into \"%s\": %s\n", path, strerror(errno));
      exit(1);
   }
   out.source_column = sources(request.width, source_width);
   out.source_row = sources(request.height, source_height);
   out.line.resize(static_cast<size_t>(request.width));
   slots.reset(new frame[queue_slots]);
   request.demo_thread = pthread_self();
   request.active = true;
   writer = std::thread(write_queued_frames);
   // Ended before the mode was left (no display, say): nothing is kept.
   atexit(finish_recording);
}

void record_present() {
   if (!request.active || done || !pthread_equal(pthread_self(), request.demo_thread))
      return;
   const double now = monotonic_now();
   request.presented = true;
   request.latest_present = now;
   if (request.frames % 2)
      return;
   if (!request.pending) {
      std::unique_lock<std::mutex> lock(queue_lock);
      slot_freed.wait(lock, [] { return count < queue_slots; });
      request.pending = &slots[(head + count) % queue_slots];
   }
   frame &f = *request.pending;
   for (int y = 0; y < source_height; y++)
      memcpy(f.pixels + y * source_width,
             _xwin.screen_line ? _xwin.screen_line[y] : screen->line[y], source_width);
   get_palette(f.palette);
   f.time = now;
}

void record_retrace() {
   if (!request.active || done)
      return;
   if (!request.presented) {
      if (request.frames == 0) {
         fputs("Fatal error: cannot record: the demo is not shown in its own window "
               "(does allegro.cfg name another driver?)\n",
               stderr);
         done = true;
      }
      return;
   }
   request.presented = false;
   const double shown_at = request.latest_present;
   if (request.frames == 0)
      request.first_time = shown_at;
   // Half a retrace early: a present a little before its time is the next second's.
   if (shown_at >= request.first_time + request.seconds - retrace_period / 2) {
      done = true;
      return;
   }
   request.last_time = shown_at;
   if (request.pending) {
      std::lock_guard<std::mutex> lock(queue_lock);
      count++;
      request.pending = nullptr;
      frame_queued.notify_one();
   }
   request.frames++;
}

bool recording_done() { return done; }

void finish_recording() {
   if (!request.active)
      return;
   request.active = false;
   {
      std::lock_guard<std::mutex> lock(queue_lock);
      finishing = true;
      // Cut short (a stop signal): the last frame stayed until the latest present.
      end_time = done ? request.first_time + request.seconds
                      : std::max(request.latest_present, request.last_time + retrace_period);
      frame_queued.notify_one();
   }
   writer.join();
   int error = 0;
   if (EGifCloseFile(out.gif, &error) == GIF_ERROR && !out.failure)
      out.failure = GifErrorString(error);
   out.gif = nullptr;
   if (out.written > 0 && !out.failure && rename(request.part.c_str(), request.path.c_str()) == 0)
      return;
   if (out.failure)
      fprintf(stderr, "Fatal error: cannot write the recording \"%s\": %s\n", request.path.c_str(),
              out.failure);
   remove(request.part.c_str());
}
