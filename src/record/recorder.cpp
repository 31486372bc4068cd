// The recorder: each present copies the 8-bit screen and its palette into a
// slot of a bounded queue (every second frame, frame_writer.h); a writer thread
// of its own hands them to the format's writer. A recording has no display to
// keep pace with, so the demo runs on a clock of its own: each retrace is one
// 70th of a second later than the one before, at once, and the demo waits
// only while the queue is full. The file is the demo as it would have run,
// made as fast as the encoders take it; an encoder that hangs fails the
// recording rather than stop the demo for ever.
#include "recorder.h"
#include "common/fatal.h"
#include "common/screen.h"
#include "frame_writer.h"
#include "progress_line.h"
#include "record_estimate.h"
#include "record_limits.h"
#include "record_request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Room for two seconds of recorded frames (64 KB each).
constexpr int queue_slots = 2 * recorded_frame_rate;
constexpr double retrace_period = 1.0 / retrace_rate;

// The request and the demo's side, touched only on the demo's thread.
struct demo_side {
   bool active = false;
   record_request request;
   pthread_t demo_thread{};
   bool presented = false;            // since the last retrace
   long frames = 0;                   // complete frames, recorded or not: the clock's retraces
   recorded_frame *pending = nullptr; // the slot the current present fills, on even frames
};
demo_side demo;
std::atomic<bool> done{false};

// The queue, under `queue_lock`: slots [head, head + count) wait for the
// writer; the one after them is the demo's to fill.
std::mutex queue_lock;
std::condition_variable frame_queued, room_made;
std::unique_ptr<recorded_frame[]> slots;
int head = 0, count = 0;
bool finishing = false;
double end_time = 0; // the last frame's end, from the first frame
std::string failure; // why the recording failed, once it has
std::thread writer_thread;
std::unique_ptr<frame_writer> writer;

// The recording's time of the present at retrace `frame`.
double clock_time(long frame) { return static_cast<double>(frame) * retrace_period; }

// Under `queue_lock`: the first failure stays, and the demo ends at once.
void fail_recording(const std::string &why) {
   if (failure.empty())
      failure = why;
   done = true;
}

// The writer's thread: each frame is written once the next one gives its end.
void write_queued_frames() {
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, nullptr);
   auto held = std::make_unique<recorded_frame>();
   bool holding = false;
   std::unique_lock<std::mutex> lock(queue_lock);
   for (;;) {
      frame_queued.wait(lock, [] { return count > 0 || finishing || !failure.empty(); });
      if (count == 0 || !failure.empty())
         break;
      const recorded_frame &f = slots[head];
      lock.unlock();
      if (holding)
         writer->write(*held, f.time);
      show_progress(f.time);
      *held = f;
      holding = true;
      lock.lock();
      head = (head + 1) % queue_slots;
      count--;
      room_made.notify_one();
      if (!writer->failure().empty())
         fail_recording(writer->failure());
   }
   const bool failed = !failure.empty();
   lock.unlock();
   if (failed)
      return;
   if (holding)
      writer->write(*held, end_time);
   writer->finish();
   if (!writer->failure().empty()) {
      std::lock_guard<std::mutex> relock(queue_lock);
      fail_recording(writer->failure());
   }
}

std::unique_ptr<frame_writer> open_writer(const record_request &r) {
   switch (r.format) {
   case record_format::gif:
      return open_gif_writer(r);
   case record_format::webp:
      return open_webp_writer(r);
   case record_format::mp4:
   case record_format::webm:
      break;
   }
   return open_video_writer(r);
}

} // namespace

void prepare_recording(const demo_request &asked) {
   if (asked.record.empty())
      return;
   // A file-size limit is a write's error, said as such, never the end.
   signal(SIGXFSZ, SIG_IGN);
   const std::string refused = record_request_from(asked, &demo.request);
   const record_request &r = demo.request;
   if (!refused.empty()) {
      print_fatal("cannot record into \"%s\": %s", r.shown_name.c_str(), refused.c_str());
      exit(1);
   }
   writer = open_writer(demo.request);
   if (!writer->failure().empty()) {
      print_fatal("cannot record into \"%s\": %s", r.shown_name.c_str(), writer->failure().c_str());
      writer.reset();
      remove(demo.request.part.c_str());
      exit(1);
   }
   slots.reset(new recorded_frame[queue_slots]);
   demo.demo_thread = pthread_self();
   demo.active = true;
   start_progress(demo.request);
   writer_thread = std::thread(write_queued_frames);
   // Ended before the mode was left (no display, say): nothing is kept.
   atexit(finish_recording);
}

recorded_frame *frame_to_record() {
   if (!demo.active || done || !pthread_equal(pthread_self(), demo.demo_thread))
      return nullptr;
   demo.presented = true;
   if (demo.frames % presents_per_recorded_frame)
      return nullptr;
   if (!demo.pending) {
      // The retrace before waited for room.
      std::lock_guard<std::mutex> lock(queue_lock);
      if (count == queue_slots)
         return nullptr;
      demo.pending = &slots[(head + count) % queue_slots];
   }
   demo.pending->time = clock_time(demo.frames);
   return demo.pending;
}

bool recording_keeps_its_own_clock() { return demo.active; }

void record_retrace(bool (*stopped)()) {
   if (!demo.active || done)
      return;
   if (!demo.presented) {
      if (demo.frames == 0) {
         print_fatal("cannot record: the demo is not shown in its own window (does allegro.cfg "
                     "name another driver?)");
         done = true;
      }
      return;
   }
   demo.presented = false;
   if (demo.frames == static_cast<long>(demo.request.seconds) * retrace_rate) {
      done = true;
      return;
   }
   std::unique_lock<std::mutex> lock(queue_lock);
   if (demo.pending) {
      count++;
      demo.pending = nullptr;
      frame_queued.notify_one();
   }
   demo.frames++;
   // The next recorded frame needs a slot: the demo waits for the writer,
   // looking a few times a second whether it was stopped or the writer hangs.
   while (count == queue_slots && failure.empty() &&
          demo.frames % presents_per_recorded_frame == 0) {
      if (room_made.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::no_timeout)
         continue;
      if (stopped())
         return;
      const std::string hang = writer->hung();
      if (!hang.empty())
         fail_recording(hang);
   }
   if (!failure.empty())
      done = true;
}

bool recording_done() { return done; }

void finish_recording() {
   if (!demo.active)
      return;
   demo.active = false;
   {
      std::lock_guard<std::mutex> lock(queue_lock);
      finishing = true;
      // Cut short (a stop signal): the last frame is shown until the next retrace.
      end_time = clock_time(demo.frames);
      frame_queued.notify_one();
   }
   bool failed;
   {
      std::lock_guard<std::mutex> lock(queue_lock);
      failed = !failure.empty();
   }
   if (failed)
      writer->abandon();
   writer_thread.join();
   erase_progress();
   const bool written = demo.frames > 0;
   writer.reset();
   const record_request &r = demo.request;
   if (failure.empty() && written && rename(r.part.c_str(), r.path.c_str()) == 0)
      return;
   remove(r.part.c_str());
   if (failure.empty())
      return;
   print_fatal("the recording failed: %s", failure.c_str());
   // Whatever called this (leaving the mode, the exit handlers) has nothing
   // left to do for a recording that is lost.
   _exit(1);
}
