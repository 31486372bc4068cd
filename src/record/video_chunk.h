// One chunk of a video: its encoder (one run of ffmpeg), and the thread that
// feeds it our frames, each as many times as it is shown, converted to YUV
// on that thread; the video writer runs several at once.
#pragma once

#include "frame_writer.h"
#include "video_encoder.h"
#include "yuv_frames.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// An encoder that has taken nothing and used no time for a second.
constexpr const char *hang_message = "ffmpeg hangs: it has taken nothing for over a second";

class video_chunk {
 public:
   // `args` encode our frames into `path`; `length` of them may wait.
   video_chunk(const record_request &request, std::string path_, std::vector<std::string> args,
               size_t length)
       : path(std::move(path_)), frames(request), queue_frames(length) {
      const std::string why = encoder.start(std::move(args), true);
      if (!why.empty()) {
         stop_with(why);
         return;
      }
      feeder = thread_without_signals(&video_chunk::feed, this);
   }
   ~video_chunk() {
      close_input();
      if (feeder.joinable())
         feeder.join();
   }

   // Waits while the chunk's queue is full.
   void add(const recorded_frame &f, int repeats) {
      std::unique_lock<std::mutex> lock(queue_lock);
      room.wait(lock, [this] { return queue.size() < queue_frames || !reason.empty(); });
      if (!reason.empty())
         return;
      queue.push_back({f, repeats});
      queued.notify_one();
   }

   void close_input() {
      std::lock_guard<std::mutex> lock(queue_lock);
      input_closed = true;
      queued.notify_one();
   }

   // The encoder's end, once every frame is in: empty when the chunk is complete.
   std::string end() {
      close_input();
      if (!feeder.joinable())
         return failure();
      // The frames still queued go in while the encoder works; one that has
      // taken nothing and used no time for a second hangs.
      auto last_work = std::chrono::steady_clock::now();
      long last_ticks = -1;
      while (!fed) {
         usleep(20000);
         const long ticks = cpu_ticks(encoder.id());
         const auto now = std::chrono::steady_clock::now();
         if (ticks != last_ticks) {
            last_ticks = ticks;
            last_work = now;
         }
         last_work = std::max(last_work, encoder.last_taken());
         if (now - last_work > std::chrono::seconds(1)) {
            encoder.abandon();
            feeder.join();
            return hang_message;
         }
      }
      feeder.join();
      const std::string why = failure();
      if (!why.empty())
         return why;
      return encoder.finish();
   }

   std::string failure() {
      std::lock_guard<std::mutex> lock(queue_lock);
      return reason;
   }

   const std::string path;
   video_encoder encoder;

 private:
   struct shown_frame {
      recorded_frame frame;
      int repeats;
   };

   void stop_with(const std::string &why) {
      std::lock_guard<std::mutex> lock(queue_lock);
      if (reason.empty())
         reason = why;
      queue.clear();
      room.notify_all();
   }

   void feed() {
      feed_frames();
      fed = true;
   }

   void feed_frames() {
      auto f = std::make_unique<shown_frame>();
      for (;;) {
         {
            std::unique_lock<std::mutex> lock(queue_lock);
            queued.wait(lock, [this] { return !queue.empty() || input_closed; });
            if (queue.empty())
               return;
            *f = queue.front();
            queue.pop_front();
            room.notify_one();
         }
         const std::vector<uint8_t> &image = frames.convert(f->frame);
         for (int i = 0; i < f->repeats; i++)
            if (!encoder.send(image.data(), image.size())) {
               stop_with("ffmpeg stopped taking frames" + encoder.last_words());
               return;
            }
      }
   }

   yuv_frames frames;
   const size_t queue_frames; // of ours that may wait for the feeding thread
   std::thread feeder;
   std::mutex queue_lock;
   std::condition_variable queued, room;
   std::deque<shown_frame> queue;
   bool input_closed = false;
   std::string reason;           // why the chunk failed, once it has
   std::atomic<bool> fed{false}; // the feeding thread is done
};
