// The video writer: MP4 (H.264) or WebM (VP9), encoded by the ffmpeg program,
// which reads our frames on a pipe, already enlarged (nearest neighbour, so
// the pixels stay sharp) and in the YUV 4:2:0 that browsers play. Each frame
// goes in as many 35ths of a second as it was shown, counted so that their
// running sum follows the recording's clock: 35 frames a second, the demo's
// own, none made up.
//
// One ffmpeg encodes well below what the recording's clock can give it, so a
// long recording is cut into chunks of a few seconds, each encoded by an
// ffmpeg of its own (several at once, by the machine's cores) from a feeding
// thread of its own that makes the chunk's YUV frames; each chunk starts with
// a key frame, and once all are complete one more ffmpeg joins them, in
// order, without encoding again (its concat reader, streams copied). A short
// recording, or one on a machine of few cores, is one chunk, written straight
// into the file. Memory stays flat: each chunk holds a few of our frames,
// and a new chunk starts only once the oldest of those running has ended.
//
// The program rather than its libraries: the same encoders, in a tenth of the
// code (no muxing, packet or timestamp loops of our own), and the demo needs
// it only when recording video, so the package can recommend it instead of
// depending on the libraries' large tree.
#include "frame_writer.h"
#include "video_chunk.h"
#include "video_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Quality for a picture of few colours in large blocks: at 640x480 about
// 0.14 MB a second either way (docs/recording.md has the figures). H.264's
// "veryfast" is slow above 1920x1080, where "superfast" is 2.3 times as fast
// in half again the bytes.
constexpr int largest_veryfast_pixels = 1920 * 1080;

// A chunk is 2 to 5 seconds, each a key frame and an ffmpeg start-up (about
// a tenth of a second of a core) apart, and the chunks as many as the
// encoders running at once, or a multiple of them, all of one length, so
// that the last ones end together. A chunk takes all its frames at once, so
// that the next one can start: at most 11 MB of our frames for each encoder.
constexpr int shortest_chunk_frames = 2 * recorded_frame_rate;
constexpr int longest_chunk_frames = 5 * recorded_frame_rate;

// Cores for each encoder running at once: libx264 and libvpx spread one
// frame over a few cores well, not over 15, and two threads each take less
// time in all than one or many (docs/performance.md has the figures).
constexpr int cores_per_encoder = 2;

// Encoders at once, and the threads of each (0: as many as ffmpeg likes).
// Below two encoders' worth of cores, one encoder a core on one thread: a
// frame spread over two threads keeps only about 1.6 of them busy, where
// two chunks at once keep both (at 3840x2160 on two cores, 0.98 times real
// time against 0.85).
struct encoder_share {
   int encoders, threads_each;
};
encoder_share share_cores(int cores) {
   if (cores < 2 * cores_per_encoder)
      return {std::max(1, cores), cores > 1 ? 1 : 0};
   return {cores / cores_per_encoder, cores_per_encoder};
}

const char *preset_of(const record_request &r) {
   return r.width * r.height <= largest_veryfast_pixels ? "veryfast" : "superfast";
}

std::vector<std::string> encoder_options(const record_request &r, bool whole_file) {
   if (r.format == record_format::mp4) {
      // The lightest sub-pixel search and no partitions of the macroblocks:
      // 45 % less time than the preset alone, in a twentieth more bytes at
      // crf 25 (the preset's own way at 26 looks no better).
      std::vector<std::string> o{"-c:v", "libx264", "-preset",      preset_of(r),
                                 "-crf", "25",      "-x264-params", "subme=1:partitions=none"};
      if (whole_file)
         o.insert(o.end(), {"-movflags", "+faststart"});
      o.insert(o.end(), {"-f", "mp4"});
      return o;
   }
   // Real time looks at no frames ahead: none held for it (0.7 GB rather
   // than 1.1 GB an encoder at 3840x2160, the same file).
   return {"-c:v", "libvpx-vp9", "-deadline",      "realtime", "-cpu-used", "8", "-row-mt", "1",
           "-crf", "44",         "-lag-in-frames", "0",        "-b:v",      "0", "-f",      "webm"};
}

void append(std::vector<std::string> *to, const std::vector<std::string> &more) {
   to->insert(to->end(), more.begin(), more.end());
}

// The ffmpeg arguments that encode our raw frames into `path`.
std::vector<std::string> encoding_arguments(const record_request &r, const std::string &path,
                                            bool whole_file, int threads) {
   const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
   // Our frames, raw, then the video tagged with the colours they were made in.
   std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
   append(&args, {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size});
   append(&args, {"-framerate", std::to_string(recorded_frame_rate), "-i", "pipe:0"});
   append(&args, {"-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_range", "tv"});
   append(&args, {"-color_primaries", "smpte170m", "-color_trc", "smpte170m"});
   append(&args, encoder_options(r, whole_file));
   if (threads > 0)
      append(&args, {"-threads", std::to_string(threads)});
   append(&args, {"-y", "file:" + path});
   return args;
}

class video_writer : public frame_writer {
 public:
   explicit video_writer(const record_request &r) : video_writer(r, share_cores(cores_to_use())) {}
   video_writer(const record_request &r, encoder_share share)
       : request(r), encoders(share.encoders), threads_each(share.threads_each) {
      const long total = static_cast<long>(r.seconds) * recorded_frame_rate;
      const long rounds = (total + encoders * longest_chunk_frames - 1) /
                          (static_cast<long>(encoders) * longest_chunk_frames);
      const long chunks =
          std::min<long>(encoders * std::max(1L, rounds), total / shortest_chunk_frames);
      if (chunks > 1)
         chunk_frames = (total + chunks - 1) / chunks;
      else
         chunk_frames = total + 1; // one chunk, whatever the clock gives it
      start_chunk();
   }
   ~video_writer() override {
      abandon();
      {
         std::lock_guard<std::mutex> lock(running_lock);
         running.clear();
      }
      remove_chunks();
   }

   void write(const recorded_frame &f, double until) override {
      note_chunk_failures();
      if (!failure().empty())
         return;
      const long due = std::lround(until * recorded_frame_rate);
      long repeats = std::max(1L, due - sent);
      while (repeats > 0 && failure().empty()) {
         if (in_chunk == chunk_frames) {
            start_chunk();
            if (!failure().empty())
               return;
         }
         const long here = std::min(repeats, chunk_frames - in_chunk);
         current()->add(f, static_cast<int>(here));
         in_chunk += here;
         sent += here;
         repeats -= here;
      }
   }

   void finish() override {
      note_chunk_failures();
      while (failure().empty() && end_oldest_chunk()) {
      }
      // Joined even when it was cut short after one chunk: the file is the join's.
      if (!failure().empty() || !chunked())
         return;
      join_chunks();
   }

   const char *name() const override { return "ffmpeg"; }

   // Hangs when, for over a second, no encoder has taken a byte or used any
   // time: one still completing a chunk, its input closed, is busy.
   std::string hung() const override {
      std::lock_guard<std::mutex> lock(running_lock);
      const auto now = std::chrono::steady_clock::now();
      long ticks = 0;
      for (const auto &c : running) {
         ticks += std::max(0L, cpu_ticks(c->encoder.id()));
         last_progress = std::max(last_progress, c->encoder.last_taken());
      }
      if (ticks != ticks_seen) {
         ticks_seen = ticks;
         last_progress = now;
      }
      if (now - last_progress < std::chrono::seconds(1))
         return "";
      return hang_message;
   }

   void abandon() override {
      std::lock_guard<std::mutex> lock(running_lock);
      for (const auto &c : running)
         c->encoder.abandon();
      joiner.abandon();
   }

 private:
   // Chunks, or one ffmpeg writing the file itself.
   bool chunked() const {
      return chunk_frames <= static_cast<long>(request.seconds) * recorded_frame_rate;
   }

   video_chunk *current() {
      std::lock_guard<std::mutex> lock(running_lock);
      return running.back().get();
   }

   // A new chunk once fewer than `encoders` run.
   void start_chunk() {
      bool full;
      {
         std::lock_guard<std::mutex> lock(running_lock);
         if (!running.empty())
            running.back()->close_input();
         full = static_cast<int>(running.size()) == encoders;
      }
      if (full && !end_oldest_chunk())
         return;
      if (!failure().empty())
         return;
      const bool whole_file = !chunked();
      const std::string path =
          whole_file ? request.part
                     : request.path + "." + std::to_string(chunk_paths.size()) + ".part";
      chunk_paths.push_back(path);
      // A chunk written straight into the file has no other to wait for.
      auto c = std::make_unique<video_chunk>(
          request, path, encoding_arguments(request, path, whole_file, threads_each),
          whole_file ? 4 : static_cast<size_t>(chunk_frames));
      const std::string why = c->failure();
      {
         std::lock_guard<std::mutex> lock(running_lock);
         running.push_back(std::move(c));
      }
      in_chunk = 0;
      if (!why.empty())
         fail(why);
   }

   // Waits for the oldest chunk still running to be complete; false when none runs.
   bool end_oldest_chunk() {
      video_chunk *oldest;
      {
         std::lock_guard<std::mutex> lock(running_lock);
         if (running.empty())
            return false;
         oldest = running.front().get();
      }
      const std::string why = oldest->end();
      {
         std::lock_guard<std::mutex> lock(running_lock);
         running.pop_front();
      }
      if (!why.empty())
         fail(why);
      return true;
   }

   void note_chunk_failures() {
      std::lock_guard<std::mutex> lock(running_lock);
      for (const auto &c : running) {
         const std::string why = c->failure();
         if (!why.empty()) {
            fail(why);
            return;
         }
      }
   }

   // The chunks, in order, into the file: their streams copied, not encoded again.
   void join_chunks() {
      const std::string list = request.path + ".chunks.part";
      FILE *listed = fopen(list.c_str(), "we");
      if (!listed) {
         fail(std::string("cannot list the video's chunks: ") + strerror(errno));
         return;
      }
      for (const std::string &p : chunk_paths) {
         // Names beside the list, each in quotes, a quote in it ended, escaped and begun again.
         std::string name = p.substr(p.rfind('/') + 1), quoted;
         for (char c : name)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
         fprintf(listed, "file '%s'\n", quoted.c_str());
      }
      if (fclose(listed) != 0) {
         fail(std::string("cannot list the video's chunks: ") + strerror(errno));
         return;
      }
      std::vector<std::string> args{
          "ffmpeg", "-nostdin", "-hide_banner", "-loglevel",    "error", "-f",  "concat",
          "-safe",  "0",        "-i",           "file:" + list, "-c",    "copy"};
      if (request.format == record_format::mp4)
         append(&args, {"-movflags", "+faststart", "-f", "mp4"});
      else
         append(&args, {"-f", "webm"});
      append(&args, {"-y", "file:" + request.part});
      std::string why = joiner.start(args, false);
      if (why.empty())
         why = joiner.finish();
      if (!why.empty())
         fail(why);
   }

   void remove_chunks() {
      if (!chunked())
         return;
      for (const std::string &p : chunk_paths)
         remove(p.c_str());
      remove((request.path + ".chunks.part").c_str());
   }

   const record_request request;
   const int encoders;     // chunks encoded at once
   const int threads_each; // each encoder's, or 0 for as many as it likes
   long chunk_frames = 0, in_chunk = 0, sent = 0;
   std::vector<std::string> chunk_paths;
   // The chunks still running, oldest first: the writer's thread changes
   // them, hung() and abandon() look from another.
   mutable std::mutex running_lock;
   std::deque<std::unique_ptr<video_chunk>> running;
   mutable std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
   mutable long ticks_seen = -1;
   video_encoder joiner;
};

} // namespace

std::unique_ptr<frame_writer> open_video_writer(const record_request &request) {
   return std::make_unique<video_writer>(request);
}
