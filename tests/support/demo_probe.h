// The test side of the probe preloaded into the demo (demo_probe.cpp): where
// the demo is in its start-up, how many frames it has presented, and what
// each showed, read from a shared file in the run's folder.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class demo_probe {
 public:
   // Files in `dir`; with `record_frames` > 0 the first that many presents are
   // kept, and the draws from random().
   explicit demo_probe(const std::string &dir, int record_frames = 0);
   ~demo_probe();
   demo_probe(const demo_probe &) = delete;
   demo_probe &operator=(const demo_probe &) = delete;

   // The demo's environment entries: the preload, and the start-up phase to
   // stop at once ("" for none; see demo_probe.cpp for the names).
   std::vector<std::string> environment(const std::string &stop_at = "") const;
   // Frames presented so far (the start-up present is the first).
   uint64_t presents() const;
   // Waits until `count` frames are presented; false if `demo` ended or
   // `seconds` passed first.
   bool wait_for_presents(uint64_t count, pid_t demo, double seconds = 60) const;
   // The demo stops itself (SIGSTOP) right after present number `present`.
   void stop_after(uint64_t present);
   // The recorded screens, 320x200 heat values each, in the order presented.
   std::vector<std::vector<uint8_t>> frames() const;
   // Recorded screen number `index` (0 is the start-up present); empty if not recorded yet.
   std::vector<uint8_t> frame(size_t index) const;
   // The values the demo drew from random(), each with the number of frames
   // presented before it, in order (kept whenever frames are).
   struct draw {
      uint64_t after_present;
      long value;
   };
   std::vector<draw> draws() const;

 private:
   std::string counter_path_, frames_path_, draws_path_;
   int record_frames_ = 0;
   void *shared_ = nullptr;
};
