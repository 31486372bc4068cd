// One run of the ffmpeg program, in a process group of its own (a Ctrl+C in
// the terminal reaches the demo only, which then completes the video), every
// signal as by default: it reads raw frames on a pipe of 1 MB, or, with no
// pipe, only the files its arguments name. Its error output is kept for the
// one line a failure gets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// Seconds an encoder may do nothing after its last frame before it is taken
// to hang.
constexpr int finishing_patience = 10;

class video_encoder {
 public:
   // Starts `args` (args[0] is "ffmpeg"); with `fed`, its standard input is
   // our pipe, else /dev/null. A reason when it cannot start, else empty.
   std::string start(std::vector<std::string> args, bool fed);
   ~video_encoder();

   // All of `bytes`, blocking while the encoder is busy; false once it has
   // stopped taking them.
   bool send(const void *bytes, size_t size);
   // The end of the input, then its end: empty when it completed its file,
   // else why not. Waits while it works, however long.
   std::string finish();
   // From any thread: ends it at once.
   void abandon();

   pid_t id() const { return running; }
   // When it last took bytes (or was started).
   std::chrono::steady_clock::time_point last_taken() const { return taken.load(); }
   // What ffmpeg said last, if anything, as " (ffmpeg: ...)".
   std::string last_words();

 private:
   int reap();
   bool ends_while_working();

   std::mutex id_lock; // held while the id may change
   pid_t running = -1;
   FILE *said = nullptr;
   int pipe_fd = -1;
   std::atomic<std::chrono::steady_clock::time_point> taken{std::chrono::steady_clock::now()};
};

// The clock ticks of CPU a process has used, from /proc/PID/stat; -1 when
// it is gone.
long cpu_ticks(pid_t pid);
