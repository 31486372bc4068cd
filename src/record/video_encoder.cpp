#include "video_encoder.h"

#include "common/forked_child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A pipe of 1 MB rather than 64 KB: reading a 1080p frame through the small
// one alone takes about a 9th of a second's worth of frames.
constexpr int pipe_bytes = 1 << 20;

} // namespace

std::string video_encoder::start(std::vector<std::string> args, bool fed) {
   std::vector<char *> argv;
   for (std::string &a : args)
      argv.push_back(a.data());
   argv.push_back(nullptr);

   int ends[2] = {-1, -1};
   if (fed) {
      if (pipe2(ends, O_CLOEXEC) != 0)
         return strerror(errno);
      // Where the kernel allows less, the pipe stays as it is.
      fcntl(ends[1], F_SETPIPE_SZ, pipe_bytes);
   }
   said = tmpfile();
   const int said_fd = said ? fileno(said) : -1;
   // Its own process group, every signal as by default and none held (the
   // demo holds the stop signals while it starts, and the writer all of
   // them), and killed should the demo die first: nothing else would end it,
   // stopped or not. The death signal follows the thread that forks, so the
   // encoders are started by threads that outlive them: the demo's main
   // thread and the writer's, which reaps every encoder before it ends.
   const pid_t demo = getpid();
   const pid_t started_as = fork();
   if (started_as == 0) {
      // (A stop that reaches the demo meanwhile is the demo's: it completes
      // the video on it.)
      if (!settle_forked_child(demo))
         _exit(127);
      const int input = fed ? ends[0] : open("/dev/null", O_RDONLY);
      if (input < 0 || dup2(input, 0) < 0)
         _exit(127);
      if (said_fd >= 0)
         dup2(said_fd, 2);
      execvp("ffmpeg", argv.data());
      dprintf(2, "cannot run ffmpeg: %s\n", strerror(errno));
      _exit(127);
   }
   const int error = started_as < 0 ? errno : 0;
   if (fed) {
      close(ends[0]);
      pipe_fd = ends[1];
   }
   if (error != 0)
      return std::string("cannot start ffmpeg: ") + strerror(error);
   std::lock_guard<std::mutex> lock(id_lock);
   running = started_as;
   taken = std::chrono::steady_clock::now();
   return "";
}

video_encoder::~video_encoder() {
   if (pipe_fd >= 0)
      close(pipe_fd);
   if (running > 0) {
      abandon();
      reap();
   }
   if (said)
      fclose(said);
}

bool video_encoder::send(const void *bytes, size_t size) {
   const char *at = static_cast<const char *>(bytes);
   while (size > 0) {
      const ssize_t n = ::write(pipe_fd, at, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return false;
      taken = std::chrono::steady_clock::now();
      at += n;
      size -= static_cast<size_t>(n);
   }
   return true;
}

std::string video_encoder::finish() {
   if (pipe_fd >= 0)
      close(pipe_fd);
   pipe_fd = -1;
   if (!ends_while_working()) {
      abandon();
      reap();
      return "ffmpeg hangs: it did nothing for " + std::to_string(finishing_patience) +
             " s after the last frame instead of completing the video" + last_words();
   }
   const int status = reap();
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "ffmpeg did not complete the video" + last_words();
   return "";
}

void video_encoder::abandon() {
   std::lock_guard<std::mutex> lock(id_lock);
   if (running > 0)
      kill(running, SIGKILL);
}

// Waits for the encoder's end, and only then takes its id from abandon():
// its status.
int video_encoder::reap() {
   if (running <= 0)
      return 0;
   siginfo_t ended;
   while (waitid(P_PID, static_cast<id_t>(running), &ended, WEXITED | WNOWAIT) != 0 &&
          errno == EINTR) {
   }
   std::lock_guard<std::mutex> lock(id_lock);
   int status = 0;
   waitpid(running, &status, 0);
   running = -1;
   return status;
}

// After the last frame: false once the encoder, still running, has used no
// time for `finishing_patience` seconds (completing a video, even moving an
// hour's index to its front, keeps it busy).
bool video_encoder::ends_while_working() {
   if (running <= 0)
      return true;
   auto last_work = std::chrono::steady_clock::now();
   long last_ticks = -1;
   for (;;) {
      siginfo_t ended{};
      if (waitid(P_PID, static_cast<id_t>(running), &ended, WEXITED | WNOWAIT | WNOHANG) == 0 &&
          ended.si_pid != 0)
         return true;
      const long ticks = cpu_ticks(running);
      const auto now = std::chrono::steady_clock::now();
      if (ticks != last_ticks) {
         last_ticks = ticks;
         last_work = now;
      } else if (now - last_work > std::chrono::seconds(finishing_patience)) {
         return false;
      }
      usleep(20000);
   }
}

std::string video_encoder::last_words() {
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

long cpu_ticks(pid_t pid) {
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
   if (!after_name || sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &user, &system) != 2)
      return -1;
   return static_cast<long>(user + system);
}
