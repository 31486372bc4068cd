// What the recorder hands each format's writer: the demo's own frames, the
// 320x200 screen with its palette, each with the time it was presented, and
// the nearest-neighbour enlargement they all share. A writer runs on the
// recorder's thread only.
#pragma once

#include "common/screen.h"
#include "record_request.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Every second frame the demo presents is recorded: 35 a second at the
// screen's 70, as many as a video shows.
constexpr int presents_per_recorded_frame = 2;
constexpr int recorded_frame_rate = retrace_rate / presents_per_recorded_frame;
static_assert(retrace_rate % presents_per_recorded_frame == 0, "a whole number of frames a second");

// The shortest a GIF's or a WebP's frame is shown: browsers show shorter
// ones slower than asked (a WebP's of 10 ms or less for 100 ms), and readers
// that look at each frame halfway may miss one of a millisecond.
constexpr int shortest_frame_ms = 20;

struct recorded_frame {
   uint8_t pixels[flame_width * flame_height];
   uint8_t palette[256][3]; // 8-bit red, green, blue
   double time;             // when it was presented on the recording's clock, from its first frame
};

class frame_writer {
 public:
   virtual ~frame_writer() = default;
   // `frame` is shown from its time until `until` (the next frame's time, or
   // the recording's end), both counted from the first frame, which is at 0.
   virtual void write(const recorded_frame &frame, double until) = 0;
   // Completes the file after the last frame.
   virtual void finish() = 0;
   // What messages call it: "the GIF writer", "ffmpeg".
   virtual const char *name() const = 0;
   // From another thread, while the demo waits for the writer: why, when an
   // encoder it waits for has stopped (it hangs); empty when it is only busy.
   virtual std::string hung() const { return ""; }
   // From another thread, once the recording has failed: stops whatever the
   // writer may be waiting for, so that its thread can end.
   virtual void abandon() {}
   // The first thing that went wrong; nothing more is written after it.
   const std::string &failure() const { return failed; }

 protected:
   void fail(const std::string &why) {
      if (failed.empty())
         failed = why;
   }

 private:
   std::string failed;
};

// Each opens `request.part` and writes the format its name says; on failure
// it says why in failure() and writes nothing.
std::unique_ptr<frame_writer> open_gif_writer(const record_request &request);
std::unique_ptr<frame_writer> open_webp_writer(const record_request &request);
std::unique_ptr<frame_writer> open_video_writer(const record_request &request);

// The source pixel under the centre of each of `size` pixels enlarging
// `source_size` ones: the window's nearest-neighbour scaling.
std::vector<int> nearest_sources(int size, int source_size);

struct screen_rectangle {
   int left, top, right, bottom; // inclusive, in screen pixels
};
// Where `next` differs from what is shown; one pixel when nothing does.
screen_rectangle changed_part(const uint8_t *shown, const uint8_t *next);
// The recording's columns (or rows) showing screen pixels first..last, given
// the screen pixel each shows (nearest_sources).
void span_of(const std::vector<int> &source_of, int first, int last, int *from, int *to);

// The cores this process may run on: how many encoders or threads a writer
// keeps busy at once.
int cores_to_use();

// A writer's thread of its own, with every signal held: stop signals are the
// demo's to take, and a pipe whose reader has gone fails a write instead.
template <typename... Args> std::thread thread_without_signals(Args &&...args) {
   sigset_t all, before;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, &before);
   std::thread started(std::forward<Args>(args)...);
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
   return started;
}
