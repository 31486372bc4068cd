// The video writer: MP4 (H.264) or WebM (VP9), encoded by the ffmpeg program,
// which reads our frames on a pipe, already enlarged (nearest neighbour, so
// the pixels stay sharp) and in the YUV 4:2:0 that browsers play. Each frame
// goes in as many 35ths of a second as it was shown, counted so that their
// running sum follows the clock: 35 frames a second, the demo's own, none
// made up (a frame the demo was late with is shown longer, as in the GIF).
//
// The program rather than its libraries: the same encoders, in a tenth of the
// code (no muxing, packet or timestamp loops of our own), and the demo needs
// it only when recording video, so the package can recommend it instead of
// depending on the libraries' large tree. It runs in a process group of its
// own, so that a Ctrl+C in the terminal reaches the demo only, which then
// completes the video.
#include "frame_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Seconds an encoder may do nothing after the last frame before it is taken
// to hang.
constexpr int finishing_patience = 10;

// Quality for a picture of few colours in large blocks: at 640x480 about
// 0.14 MB a second either way, encoding in real time up to 3840x2160 on a
// machine of a few cores (docs/recording.md has the figures). H.264's
// "veryfast" falls behind above 1920x1080, where "superfast" keeps up in
// half again the bytes.
constexpr int largest_veryfast_pixels = 1920 * 1080;

std::vector<std::string> encoder_options(const record_request &r) {
   if (r.format == record_format::mp4)
      return {"-c:v",      "libx264",
              "-preset",   r.width * r.height <= largest_veryfast_pixels ? "veryfast" : "superfast",
              "-crf",      "26",
              "-movflags", "+faststart",
              "-f",        "mp4"};
   return {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",  "-row-mt",
           "1",    "-crf",       "44",        "-b:v",     "0",         "-f", "webm"};
}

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

class video_writer : public frame_writer {
 public:
   explicit video_writer(const record_request &request)
       : width(request.width), height(request.height), left(request.picture_left),
         source_column(nearest_sources(request.picture_width, flame_width)),
         source_row(nearest_sources(request.height, flame_height)),
         image(static_cast<size_t>(width) * height * 3 / 2) {
      // Black bars: their luma and colour never change.
      std::fill(image.begin(), image.begin() + width * height, 16);
      std::fill(image.begin() + width * height, image.end(), 128);
      start_encoder(request);
   }
   ~video_writer() override {
      if (pipe_fd >= 0)
         close(pipe_fd);
      reap();
      if (said)
         fclose(said);
   }

   void write(const recorded_frame &f, double until) override {
      if (!failure().empty())
         return;
      convert(f);
      const long due = std::lround(until * recorded_frame_rate);
      do
         send();
      while (sent < due && failure().empty());
   }

   void finish() override {
      close(pipe_fd);
      pipe_fd = -1;
      if (!ends_while_working()) {
         abandon();
         reap();
         fail("ffmpeg hangs: it did nothing for " + std::to_string(finishing_patience) +
              " s after the last frame instead of completing the video" + last_words());
         return;
      }
      const int status = reap();
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
         fail("ffmpeg did not complete the video" + last_words());
   }

   const char *name() const override { return "ffmpeg"; }

   std::string hung() const override {
      const auto idle = std::chrono::steady_clock::now() - last_taken.load();
      if (idle < std::chrono::seconds(1))
         return "";
      return "ffmpeg hangs: it has taken nothing for over a second";
   }

   void abandon() override {
      std::lock_guard<std::mutex> lock(encoder_lock);
      if (encoder > 0)
         kill(encoder, SIGKILL);
   }

 private:
   // Waits for the encoder's end, and only then takes its id from abandon():
   // its status.
   int reap() {
      if (encoder <= 0)
         return 0;
      siginfo_t ended;
      while (waitid(P_PID, static_cast<id_t>(encoder), &ended, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      std::lock_guard<std::mutex> lock(encoder_lock);
      int status = 0;
      waitpid(encoder, &status, 0);
      encoder = -1;
      return status;
   }

   // After the last frame: false once the encoder, still running, has used no
   // time for `finishing_patience` seconds (completing a video, even moving
   // an hour's index to its front, keeps it busy).
   bool ends_while_working() {
      if (encoder <= 0)
         return true;
      auto last_work = std::chrono::steady_clock::now();
      long last_ticks = -1;
      for (;;) {
         siginfo_t ended{};
         if (waitid(P_PID, static_cast<id_t>(encoder), &ended, WEXITED | WNOWAIT | WNOHANG) == 0 &&
             ended.si_pid != 0)
            return true;
         const long ticks = cpu_ticks(encoder);
         const auto now = std::chrono::steady_clock::now();
         if (ticks != last_ticks) {
            last_ticks = ticks;
            last_work = now;
         } else if (now - last_work > std::chrono::seconds(finishing_patience)) {
            return false;
         }
         usleep(50000);
      }
   }

   // The clock ticks of CPU a process has used, from /proc/PID/stat.
   static long cpu_ticks(pid_t pid) {
      FILE *stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
      if (!stat)
         return -1;
      char text[1024] = "";
      const size_t n = fread(text, 1, sizeof text - 1, stat);
      fclose(stat);
      text[n] = '\0';
      const char *after_name = strrchr(text, ')');
      unsigned long user = 0, system = 0;
      // After the name: the state and eleven fields, then the user and system time.
      if (!after_name ||
          sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                 &system) != 2)
         return -1;
      return static_cast<long>(user + system);
   }

   // What ffmpeg said last, if anything: its error, for the failure's one line.
   std::string last_words() {
      if (!said)
         return "";
      rewind(said);
      std::string last;
      char buffer[512];
      while (fgets(buffer, sizeof buffer, said)) {
         std::string line = buffer;
         while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
         if (!line.empty())
            last = line;
      }
      return last.empty() ? "" : " (ffmpeg: " + last + ")";
   }

   void start_encoder(const record_request &request) {
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      // Our frames, raw, then the video tagged with the colours they were made in.
      std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
      append(&args, {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size});
      append(&args, {"-framerate", std::to_string(recorded_frame_rate), "-i", "pipe:0"});
      append(&args, {"-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_range", "tv"});
      append(&args, {"-color_primaries", "smpte170m", "-color_trc", "smpte170m"});
      append(&args, encoder_options(request));
      append(&args, {"-y", "file:" + request.part});
      std::vector<char *> argv;
      for (std::string &a : args)
         argv.push_back(a.data());
      argv.push_back(nullptr);

      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
         fail(strerror(errno));
         return;
      }
      // Its words are kept for the one line a failure gets.
      said = tmpfile();
      const int said_fd = said ? fileno(said) : -1;
      // Its own process group, every signal as by default and none held (the
      // demo holds the stop signals while it starts), and killed should the
      // demo die first: nothing else would end it.
      const pid_t demo = getpid();
      int error = 0;
      const pid_t started_as = fork();
      if (started_as == 0) {
         setpgid(0, 0);
         prctl(PR_SET_PDEATHSIG, SIGKILL);
         if (getppid() != demo)
            _exit(127);
         for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
         sigset_t none;
         sigemptyset(&none);
         sigprocmask(SIG_SETMASK, &none, nullptr);
         dup2(ends[0], 0);
         if (said_fd >= 0)
            dup2(said_fd, 2);
         execvp("ffmpeg", argv.data());
         dprintf(2, "cannot run ffmpeg: %s\n", strerror(errno));
         _exit(127);
      }
      if (started_as < 0)
         error = errno;
      close(ends[0]);
      pipe_fd = ends[1];
      if (error != 0)
         fail(std::string("cannot start ffmpeg: ") + strerror(error));
      else
         encoder = started_as;
   }

   // The frame at the video's size, picture between the bars.
   void convert(const recorded_frame &f) {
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
   }

   void send() {
      const uint8_t *at = image.data();
      size_t left_to_write = image.size();
      while (left_to_write > 0) {
         const ssize_t n = ::write(pipe_fd, at, left_to_write);
         if (n < 0 && errno == EINTR)
            continue;
         if (n <= 0) {
            fail("ffmpeg stopped taking frames" + last_words());
            return;
         }
         last_taken = std::chrono::steady_clock::now();
         at += n;
         left_to_write -= static_cast<size_t>(n);
      }
      sent++;
   }

   int width, height, left;
   std::vector<int> source_column, source_row;
   std::vector<uint8_t> image; // the three planes, YUV 4:2:0
   std::mutex encoder_lock;    // held while the encoder's id may change
   pid_t encoder = -1;
   FILE *said = nullptr; // the encoder's error output
   // When the encoder last took bytes of a frame (or was started).
   std::atomic<std::chrono::steady_clock::time_point> last_taken{std::chrono::steady_clock::now()};
   int pipe_fd = -1;
   long sent = 0;
};

} // namespace

std::unique_ptr<frame_writer> open_video_writer(const record_request &request) {
   return std::make_unique<video_writer>(request);
}
