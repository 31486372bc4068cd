/*
 * Starts the demo and other commands as child processes, drives the demo's window through xdotool
 * and Xlib, and turns screenshots into pictures the tests can compare. A demo_run owns its child:
 * pid_ is set to -1 as soon as the child is reaped, and later calls rely on that to leave the
 * number alone. Waiting is done by polling against a steady clock, so a hung program ends in a
 * failed result instead of a hung test. For pixels, screenshot() feeds find_picture(), and
 * picture_pixels() scales what was found back to 320x200.
 */
#include "demo_run.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

scratch_dir::scratch_dir() {
   // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
   // pointer to a literal.
   char name[] = "/tmp/flame-test-XXXXXX";
   path = mkdtemp(name);
}

scratch_dir::~scratch_dir() { shell("rm -rf '" + path + "'"); }

void scratch_dir::add_built_pictures() const {
   shell(std::string("cp '") + FLAME_PICTURES_DIR + "'/test.pcx '" + FLAME_PICTURES_DIR +
         "'/rand1.pcx '" + FLAME_PICTURES_DIR + "'/dapt.pcx '" + path + "'");
}

void scratch_dir::ask_demo(const std::string &lines) const {
   FILE *f = fopen(file(".demo-request").c_str(), "w");
   if (f) {
      fputs(lines.c_str(), f);
      fclose(f);
   }
}

// Only standard output is collected. The status is -1 when popen fails or the shell did not exit
// normally.
std::string shell(const std::string &command, int *status) {
   std::string out;
   FILE *p = popen(command.c_str(), "r");
   if (!p) {
      if (status)
         *status = -1;
      return out;
   }
   char buf[4096];
   size_t n;
   // The pipe is read to its end before pclose, since a command with much output would otherwise
   // block on a full pipe or be ended by SIGPIPE.
   while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
   const int st = pclose(p);
   if (status)
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
   return out;
}

demo_run::demo_run(const std::string &dir, const char *display,
                   const std::vector<std::string> &environment,
                   const std::vector<std::string> &launcher) {
   output_path_ = dir + "/.demo-output";
   // The child leaves only by execv or _exit, so it never runs the test's destructors or flushes
   // its copied buffers. Status 126 means the folder could not be entered, 127 that the program
   // could not be started.
   pid_ = fork();
   if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0)
         _exit(126);
      const int out = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      // Three cases: null keeps the inherited DISPLAY, "" removes it, and other text replaces it.
      if (display && !display[0])
         unsetenv("DISPLAY");
      else if (display)
         setenv("DISPLAY", display, 1);
      // putenv keeps the pointer itself, which is enough here: the caller's strings stay in place
      // until execv copies them.
      for (const std::string &entry : environment)
         putenv(const_cast<char *>(entry.c_str()));
      std::vector<char *> argv;
      for (const std::string &word : launcher)
         argv.push_back(const_cast<char *>(word.c_str()));
      // Run directly, this word is just the demo's argv[0]. Under a launcher it is an argument
      // naming the program to run, so it must be the real path.
      argv.push_back(const_cast<char *>(launcher.empty() ? "flame-demo" : FLAME_DEMO_PATH));
      // The request asked of the demo, on the descriptor the launcher hands it.
      const int request = open(".demo-request", O_RDONLY);
      // The name is relative and found in `dir` because of the chdir above, so ask_demo() must be
      // called before the demo_run is made. Without a request file the demo gets no --request-fd
      // at all.
      if (request >= 0) {
         dup2(request, 3);
         argv.push_back(const_cast<char *>("--request-fd"));
         argv.push_back(const_cast<char *>("3"));
      }
      argv.push_back(nullptr);
      // execv does not search PATH, so launcher[0] has to be a path.
      execv(launcher.empty() ? FLAME_DEMO_PATH : launcher[0].c_str(), argv.data());
      _exit(127);
   }
}

demo_run::~demo_run() {
   // After a reap pid_ is -1. Without this test the kill could reach an unrelated process that was
   // given the same number, or, with -1, every process the user may signal.
   if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
   }
}

std::string demo_run::wait_for_window(double seconds) {
   const double deadline = now() + seconds;
   while (now() < deadline) {
      // xdotool prints one window id a line; the first is taken.
      std::string id = shell("xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null");
      if (!id.empty())
         return id.substr(0, id.find('\n'));
      int status;
      // The demo ended without a window. It is reaped here, so a later wait_exit() returns at once
      // with a default result and its exit status is lost.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
         pid_ = -1;
         return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return "";
}

void demo_run::key_down(const std::string &window, const char *keysym) {
   // The library's X11 keyboard hears keys while the pointer is in its window:
   // the key goes down once the pointer is seen there. (xdotool waits for ever
   // on a move that is already done, so the pointer first goes to the corner.)
   shell("xdotool mousemove --sync 0 0 mousemove --sync --window " + window + " 160 100 keydown " +
         keysym);
}

void demo_run::key_up(const char *keysym) { shell(std::string("xdotool keyup ") + keysym); }

void demo_run::tap(const std::string &window, const char *keysym) {
   shell("xdotool mousemove --sync 0 0 mousemove --sync --window " + window + " 160 100 key " +
         keysym);
}

exit_result demo_run::wait_exit(double seconds) {
   exit_result r;
   const double start = now(), deadline = start + seconds;
   int status = 0;
   while (pid_ > 0) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
         r.seconds = now() - start;
         pid_ = -1;
         if (WIFEXITED(status)) {
            r.exited = true;
            r.status = WEXITSTATUS(status);
         } else if (WIFSIGNALED(status)) {
            r.signal = WTERMSIG(status);
         }
         return r;
      }
      if (now() > deadline) {
         // The kill is not recorded in r.signal: a timeout gives exited false and signal 0, while
         // a crash gives exited false and the signal's number.
         kill(pid_, SIGKILL);
         waitpid(pid_, nullptr, 0);
         pid_ = -1;
         r.seconds = now() - start;
         return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return r;
}

bool demo_run::still_running() const {
   // WNOWAIT leaves an ended child to be reaped later. waitid also returns 0 when nothing has
   // ended, and then si_pid is 0, which is what tells the two apart.
   siginfo_t info{};
   return pid_ > 0 &&
          waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0;
}

std::string demo_run::error_output() const {
   std::ifstream in(output_path_);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

std::vector<unsigned char> screenshot(const std::string &window, int *w, int *h) {
   const std::string geometry = shell("xdotool getwindowgeometry " + window);
   const auto at = geometry.find("Geometry: ");
   *w = *h = 0;
   // The size and the pixels come from two separate commands, so they can disagree if the window
   // changes between them. Callers compare rgb.size() with 3 * w * h.
   if (at != std::string::npos)
      sscanf(geometry.c_str() + at, "Geometry: %dx%d", w, h);
   const std::string raw = shell("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
   return std::vector<unsigned char>(raw.begin(), raw.end());
}

picture_area find_picture(const std::vector<unsigned char> &rgb, int w, int h) {
   // The bounds start inside out, so the first lit pixel sets all four. If none is lit, right
   // stays -1 and an empty area is returned.
   int left = w, right = -1, top = h, bottom = -1;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(w) + x);
         if (i + 2 < rgb.size() && (rgb[i] | rgb[i + 1] | rgb[i + 2])) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
         }
      }
   if (right < 0)
      return {};
   return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<unsigned char> picture_pixels(const std::vector<unsigned char> &rgb, int w, int h,
                                          const picture_area *where) {
   std::vector<unsigned char> picture(320 * 200 * 3, 0);
   const picture_area a = where ? *where : find_picture(rgb, w, h);
   if (rgb.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
      return picture;
   if (a.w == 0)
      return picture;
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
         // The centre of picture pixel x is (x + 0.5) * a.w / 320, kept in integers. At a.w = 640,
         // x = 0 reads column 1 and x = 319 reads column 639, so the sample stays inside the area.
         const long sx = a.x + (2L * x + 1) * a.w / 640, sy = a.y + (2L * y + 1) * a.h / 400;
         const size_t from = 3 * (static_cast<size_t>(sy) * static_cast<size_t>(w) + sx);
         std::copy(rgb.begin() + from, rgb.begin() + from + 3, picture.begin() + 3 * (y * 320 + x));
      }
   return picture;
}

std::vector<std::string> holding_first_present() {
   // The preload comes before the sanitizer runtime in a sanitizer build,
   // which that runtime refuses unless told the order is fine.
   const char *asan = getenv("ASAN_OPTIONS");
   return {std::string("LD_PRELOAD=") + FLAME_FIRST_PRESENT_HOLD,
           std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
               "verify_asan_link_order=0"};
}

char process_state(pid_t pid) {
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string line;
   std::getline(stat, line);
   // The name in brackets may hold spaces; the state follows its closing one.
   const size_t name_end = line.rfind(')');
   // The line reads like "12 (a) b) T 1". Searching from the end finds the right bracket even when
   // the name holds one, and the state is two characters on. A process that is gone gives an empty
   // line and so '?'.
   return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

bool wait_until_stopped(pid_t pid, double seconds) {
   const double deadline = now() + seconds;
   for (;;) {
      const char state = process_state(pid);
      if (state == 'T')
         return true;
      // 'Z' is a process that has ended but is not yet reaped, so it can no longer stop.
      if (state == '?' || state == 'Z' || now() > deadline)
         return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
}

std::vector<unsigned char> first_present_seen(pid_t demo, const std::string &window, int *w,
                                              int *h) {
   std::vector<unsigned char> rgb;
   *w = *h = 0;
   if (!wait_until_stopped(demo, 30))
      return rgb;
   // Black bars beside a picture of heat 0 are not yet the present: the
   // picture itself must show more than one colour.
   auto picture_flat = [&] {
      const auto picture = picture_pixels(rgb, *w, *h);
      // Each component is compared with the same one of the first pixel: index 7 is a green, and
      // so is index 1.
      for (size_t i = 3; i < picture.size(); i++)
         if (picture[i] != picture[i % 3])
            return false;
      return true;
   };
   // If no try succeeds, the last screenshot is returned as it is, so the caller still has to
   // check what it shows.
   for (int tries = 0; tries < 400; tries++) {
      rgb = screenshot(window, w, h);
      if (*w > 0 && rgb.size() == size_t(3) * *w * *h && !picture_flat())
         break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   // Reached whether or not a picture was found, since the demo would otherwise stay stopped.
   kill(demo, SIGCONT);
   return rgb;
}

void send_close_request(const std::string &window) {
   Display *d = XOpenDisplay(nullptr);
   if (!d)
      return;
   XEvent e{};
   e.xclient.type = ClientMessage;
   // The id is the decimal text wait_for_window() returns; std::stoul throws on an empty one.
   e.xclient.window = std::stoul(window);
   e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
   e.xclient.format = 32;
   e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
   e.xclient.data.l[1] = CurrentTime;
   // With an empty event mask the server sends the event to the client that created the window,
   // which decides itself whether to close.
   XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
   // Closing the connection also flushes the event, which until then may only be queued in this
   // process.
   XCloseDisplay(d);
}

std::string read_whole(const std::string &path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

started_command start_command(const std::vector<std::string> &argv, const std::string &cwd,
                              const std::string &output_path,
                              const std::vector<std::string> &environment) {
   started_command s;
   s.output_path = output_path;
   s.pid = fork();
   if (s.pid == 0) {
      setpgid(0, 0);
      if (chdir(cwd.c_str()) != 0)
         _exit(126);
      // Not the terminal: a group of its own that touches it is stopped
      // (SIGTTIN, SIGTTOU) when the tests are typed in one.
      const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
      // The copy on descriptor 0 does not inherit O_CLOEXEC, so it survives execv while the
      // original is closed.
      dup2(nothing, 0);
      const int out = open(s.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      for (const std::string &entry : environment)
         putenv(const_cast<char *>(entry.c_str()));
      std::vector<char *> args;
      for (const std::string &word : argv)
         args.push_back(const_cast<char *>(word.c_str()));
      args.push_back(nullptr);
      // argv must not be empty, and its first word must be a path, as PATH is not searched.
      execv(args[0], args.data());
      _exit(127);
   }
   // Set on both sides of the fork: whichever runs first, the group exists before
   // wait_for_command() can signal it. If the child has already called execv this fails, but by
   // then the child has done it.
   setpgid(s.pid, s.pid);
   return s;
}

exit_result wait_for_command(pid_t pid, double seconds, const std::function<void()> &meanwhile) {
   using clock = std::chrono::steady_clock;
   const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
   exit_result r;
   int status;
   while (waitpid(pid, &status, WNOHANG) != pid) {
      if (clock::now() > deadline) {
         // A launcher stops what it started (its X server is in a session of
         // its own) on SIGTERM; SIGKILL only when it does not.
         kill(-pid, SIGTERM);
         const auto grace = clock::now() + std::chrono::seconds(5);
         while (waitpid(pid, nullptr, WNOHANG) != pid)
            if (clock::now() > grace) {
               kill(-pid, SIGKILL);
               waitpid(pid, nullptr, 0);
               break;
            } else
               std::this_thread::sleep_for(std::chrono::milliseconds(5));
         // The result keeps its defaults, even when the command ended on SIGTERM within the five
         // seconds of grace.
         return r;
      }
      // With `meanwhile` there is no sleep, so the callback sets the pace of the polling.
      if (meanwhile)
         meanwhile();
      else
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   if (WIFEXITED(status))
      r.exited = true, r.status = WEXITSTATUS(status);
   else if (WIFSIGNALED(status))
      r.signal = WTERMSIG(status);
   return r;
}

double now() {
   using namespace std::chrono;
   return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

bool eventually(const std::function<bool()> &condition, double seconds) {
   const double deadline = now() + seconds;
   while (now() < deadline) {
      if (condition())
         return true;
      sleep_s(0.01);
   }
   // One more look, since the condition may have come true during the last sleep. It also gives
   // one check when `seconds` is 0.
   return condition();
}

void allow_every_processor() {
   cpu_set_t every;
   CPU_ZERO(&every);
   // CPU_SETSIZE is the number of processors a cpu_set_t can hold.
   for (int cpu = 0; cpu < get_nprocs_conf() && cpu < CPU_SETSIZE; cpu++)
      CPU_SET(cpu, &every);
   // Process id 0 means the calling thread; threads and children it starts afterwards inherit the
   // mask.
   sched_setaffinity(0, sizeof every, &every);
}
