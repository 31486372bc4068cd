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

// An encoder that has taken nothing and used no time for a second.
const char *const hang_message = "ffmpeg hangs: it has taken nothing for over a second";

void append(std::vector<std::string> *to, const std::vector<std::string> &more) {
   to->insert(to->end(), more.begin(), more.end());
}

// BT.601 studio range, which the file is tagged with.
void yuv_of(const uint8_t *rgb, uint8_t *y, uint8_t *u, uint8_t *v) {
   const double r = rgb[0], g = rgb[1], b = rgb[2];
   *y = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
   *u = static_cast<uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
   *v = static_cast<uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
}

// Our frames at the video's size: the three planes, picture between the bars.
class yuv_frames {
 public:
   explicit yuv_frames(const record_request &request)
       : width(request.width), height(request.height), left(request.picture_left),
         source_column(nearest_sources(request.picture_width, flame_width)),
         source_row(nearest_sources(request.height, flame_height)),
         image(static_cast<size_t>(width) * height * 3 / 2) {
      // Black bars: their luma and colour never change.
      std::fill(image.begin(), image.begin() + width * height, 16);
      std::fill(image.begin() + width * height, image.end(), 128);
   }

   const std::vector<uint8_t> &convert(const recorded_frame &f) {
      uint8_t y_of[256], u_of[256], v_of[256];
      for (int i = 0; i < 256; i++)
         yuv_of(f.palette[i], &y_of[i], &u_of[i], &v_of[i]);
      const int pw = static_cast<int>(source_column.size());
      for (int y = 0; y < height; y++) {
         uint8_t *line = image.data() + static_cast<size_t>(y) * width + left;
         if (y > 0 && source_row[y] == source_row[y - 1]) {
            memcpy(line, line - width, static_cast<size_t>(pw));
            continue;
         }
         const uint8_t *row = f.pixels + source_row[y] * flame_width;
         for (int x = 0; x < pw; x++)
            line[x] = y_of[row[source_column[x]]];
      }
      // Each colour sample is the mean of the four pixels it covers.
      uint8_t *u_plane = image.data() + static_cast<size_t>(width) * height;
      uint8_t *v_plane = u_plane + static_cast<size_t>(width / 2) * (height / 2);
      for (int cy = 0; cy < height / 2; cy++) {
         if (cy > 0 && source_row[2 * cy] == source_row[2 * cy - 2] &&
             source_row[2 * cy + 1] == source_row[2 * cy - 1]) {
            const size_t line = static_cast<size_t>(cy) * (width / 2) + left / 2;
            memcpy(u_plane + line, u_plane + line - width / 2, static_cast<size_t>(pw / 2));
            memcpy(v_plane + line, v_plane + line - width / 2, static_cast<size_t>(pw / 2));
            continue;
         }
         const uint8_t *top = f.pixels + source_row[2 * cy] * flame_width;
         const uint8_t *bottom = f.pixels + source_row[2 * cy + 1] * flame_width;
         uint8_t *u = u_plane + static_cast<size_t>(cy) * (width / 2) + left / 2;
         uint8_t *v = v_plane + static_cast<size_t>(cy) * (width / 2) + left / 2;
         for (int cx = 0; cx < pw / 2; cx++) {
            const int a = top[source_column[2 * cx]], b = top[source_column[2 * cx + 1]];
            const int c = bottom[source_column[2 * cx]], d = bottom[source_column[2 * cx + 1]];
            u[cx] = static_cast<uint8_t>((u_of[a] + u_of[b] + u_of[c] + u_of[d] + 2) / 4);
            v[cx] = static_cast<uint8_t>((v_of[a] + v_of[b] + v_of[c] + v_of[d] + 2) / 4);
         }
      }
      return image;
   }

 private:
   int width, height, left;
   std::vector<int> source_column, source_row;
   std::vector<uint8_t> image;
};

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

// One chunk: its encoder, and the thread that feeds it our frames, each as
// many times as it is shown.
class video_chunk {
 public:
   video_chunk(const record_request &request, std::string path_, bool whole_file, int threads,
               size_t length)
       : path(std::move(path_)), frames(request), queue_frames(length) {
      const std::string why =
          encoder.start(encoding_arguments(request, path, whole_file, threads), true);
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

class video_writer : public frame_writer {
 public:
   explicit video_writer(const record_request &r)
       : request(r), encoders(std::max(1, cores_to_use() / cores_per_encoder)),
         // One encoder alone has the machine to itself.
         threads_each(encoders > 1 ? cores_per_encoder : 0) {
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
      auto c = std::make_unique<video_chunk>(request, path, whole_file, threads_each,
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
