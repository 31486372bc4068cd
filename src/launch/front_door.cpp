// The front door. Without an image, words, a window or a recording, it
// becomes the demo in the stock pictures' folder. Otherwise it makes a
// private folder in $TMPDIR with the three pictures and the demo's request
// file, runs the demo there and removes the folder however the demo ends,
// passing on its exit status (a signal as the same signal). A recording runs
// on a private X server, and the finished file is delivered to OUT; then the
// status is 0, also when Ctrl+C ended it early.
#include "front_door.h"
#include "common/demo_request.h"
#include "delivery.h"
#include "guardian.h"
#include "processes.h"
#include "xserver.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const stock_names[] = {"test.pcx", "rand1.pcx", "dapt.pcx"};

// Ends the way a stop signal asks, once what it started is cleared away.
void end_if_stopped() {
   if (const int s = stop_signal_heard()) {
      remove_private_folder();
      end_by_signal(s);
   }
}

[[noreturn]] void fail(const std::string &line) {
   if (!line.empty())
      say(line);
   remove_private_folder();
   if (const int s = stop_signal_heard())
      end_by_signal(s);
   exit(1);
}

bool need_display() {
   const char *display = getenv("DISPLAY");
   if (display && display[0])
      return true;
   say("no X display to show the fire on (DISPLAY is not set): run it in a desktop session, or "
       "record it without one: flame-demo --record fire.gif");
   return false;
}

bool copy_file(const std::string &from, const std::string &to) {
   const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
   if (in < 0)
      return false;
   const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
   bool ok = out >= 0;
   char buffer[1 << 15];
   for (ssize_t n; ok && (n = read(in, buffer, sizeof buffer)) != 0;)
      ok = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
   close(in);
   return out >= 0 && close(out) == 0 && ok;
}

// A helper program whose standard error is one line of its own, kept in a
// file of the private folder until it ends.
struct quiet_program {
   std::string command, said_path;
   int said = -1;
   started program;
};

bool start_quietly(const std::vector<std::string> &argv, int input, int output,
                   const std::string &folder, const char *name, quiet_program *q) {
   q->command = argv[0];
   q->said_path = folder + "/" + name;
   q->said = open(q->said_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   program_setup setup;
   setup.input = input;
   setup.output = output;
   setup.errors = q->said;
   return start_program(argv, setup, &q->program);
}

// Waits for it: "" when it succeeded, else its line.
std::string finish_quietly(quiet_program *q) {
   wait_for(&q->program);
   std::string words;
   char buffer[4096];
   lseek(q->said, 0, SEEK_SET);
   for (ssize_t n; (n = read(q->said, buffer, sizeof buffer)) > 0;)
      words.append(buffer, static_cast<size_t>(n));
   close(q->said);
   unlink(q->said_path.c_str());
   if (q->program.status == 0)
      return "";
   while (!words.empty() && words.back() == '\n')
      words.pop_back();
   return words.empty() ? q->command + " failed" : words;
}

std::string cannot_start(const std::string &command) {
   return "cannot start \"" + command + "\": " + strerror(errno);
}

// Runs one to its end, passing the stop signals on to it.
std::string run_quietly(const std::vector<std::string> &argv, const std::string &folder) {
   quiet_program q;
   if (!start_quietly(argv, -1, -1, folder, "said", &q)) {
      close(q.said);
      return cannot_start(argv[0]);
   }
   pass_stop_signals_to(&q.program);
   const std::string why = finish_quietly(&q);
   pass_stop_signals_to(nullptr);
   end_if_stopped();
   return why;
}

// The picture tool's one line, said as this command's.
std::string as_ours(std::string line, const char *prefix) {
   if (line.rfind(prefix, 0) == 0)
      line.erase(0, strlen(prefix));
   return line;
}

// The screen saver's grab: the picture XScreenSaver's helper gives, burnt;
// when there is none, or nothing in it stands out, the stock title burns
// and one line says why.
void make_grabbed_picture(const launch_request &r, const installed_places &places,
                          const std::string &folder) {
   // The grab's picture goes to the picture tool through a pipe, in memory
   // only; the grab's reason, when it has none, comes first.
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      fail(std::string("cannot make a pipe: ") + strerror(errno));
   quiet_program tool, grab;
   const bool tool_runs =
       start_quietly({places.picture_tool, "--convert", "-", folder + "/test.pcx"}, ends[0], -1,
                     folder, "tool-said", &tool);
   close(ends[0]);
   const bool grab_runs = tool_runs && start_quietly({places.grab, places.grab_helper,
                                                      r.window.empty() ? "root" : r.window},
                                                     -1, ends[1], folder, "grab-said", &grab);
   std::string why = tool_runs ? "" : cannot_start(places.picture_tool);
   if (!grab_runs && tool_runs)
      why = cannot_start(places.grab);
   close(ends[1]);
   if (grab_runs) {
      pass_stop_signals_to(&grab.program);
      why = as_ours(finish_quietly(&grab), "flame-grab: no picture: ");
      pass_stop_signals_to(nullptr);
   }
   if (tool_runs) {
      if (stop_signal_heard())
         kill(tool.program.pid, SIGTERM);
      const std::string converted = finish_quietly(&tool);
      if (why.empty() && converted.find("stands out to burn") != std::string::npos)
         why = "nothing stands out in the picture grabbed";
      else if (why.empty())
         why = as_ours(converted, "flame-pictures: ");
   }
   end_if_stopped();
   if (!why.empty()) {
      unlink((folder + "/test.pcx").c_str());
      say("the stock pictures burn: " + why);
   }
}

// The three pictures in the private folder: the user's (or the grab's) first.
void make_pictures(const launch_request &r, const installed_places &places,
                   const std::string &folder) {
   const std::string first = folder + "/test.pcx";
   if (r.picture == picture_kind::words || r.picture == picture_kind::image) {
      const std::string why =
          r.picture == picture_kind::words
              ? run_quietly({places.picture_tool, "--text", r.words, first}, folder)
              : run_quietly({places.picture_tool, "--convert", r.image, first}, folder);
      if (!why.empty())
         fail(as_ours(why, "flame-pictures: "));
   } else if (r.picture == picture_kind::grab) {
      make_grabbed_picture(r, places, folder);
   }
   for (const char *name : stock_names) {
      const std::string to = folder + "/" + name;
      if (access(to.c_str(), F_OK) != 0 && !copy_file(places.pictures + "/" + name, to))
         fail("cannot copy the stock pictures into \"" + folder + "\": " + strerror(errno));
   }
}

bool write_text(const std::string &path, const std::string &text) {
   const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   const bool written =
       fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
   return fd >= 0 && close(fd) == 0 && written;
}

const char *extension_of(record_format format) {
   switch (format) {
   case record_format::gif:
      return "gif";
   case record_format::webp:
      return "webp";
   case record_format::mp4:
      return "mp4";
   case record_format::webm:
      return "webm";
   }
   return "gif";
}

// The name as the request's one line can hold it: a line end (or any control
// character) in the user's OUT would start a line of the request's own.
std::string one_line(std::string name) {
   for (char &c : name)
      if (static_cast<unsigned char>(c) < ' ')
         c = '?';
   return name;
}

// The demo's request file, and its allegro.cfg for a recording.
std::string write_request(const launch_request &r, const std::string &folder,
                          const std::string &recording) {
   std::string request;
   if (!r.window.empty())
      request += std::string(request_window) + " " + r.window + "\n";
   if (!r.gentle.empty())
      request += std::string(request_gentle) + " " + r.gentle + "\n";
   if (!r.record.empty()) {
      request += std::string(request_record) + " " + recording + "\n";
      request += std::string(request_shown_name) + " " + one_line(r.record) + "\n";
      request += std::string(request_seconds) + " " + r.seconds + "\n";
      request += std::string(request_size) + " " + r.size + "\n";
      // The frames are taken from the demo's own window: a driver the
      // user's allegro.cfg names for the screen does not apply to the
      // private server.
      if (!write_text(folder + "/allegro.cfg", "[graphics]\ngfx_card = AUTODETECT\n"))
         return "cannot write into \"" + folder + "\"";
   }
   if (!write_text(folder + "/" + demo_request_file, request))
      return "cannot write into \"" + folder + "\"";
   return "";
}

// The end of a run: the demo's status passed on, a signal as the same signal.
[[noreturn]] void end_as(int status) {
   remove_private_folder();
   if (const int s = stop_signal_heard())
      end_by_signal(s);
   if (status > 128)
      end_by_signal(status - 128);
   exit(status);
}

} // namespace

void say(const std::string &line) { fprintf(stderr, "flame-demo: %s\n", line.c_str()); }

std::string program_folder() {
   char path[PATH_MAX];
   const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   if (n <= 0)
      return ".";
   path[n] = '\0';
   std::string here = path;
   return here.substr(0, here.rfind('/'));
}

int run_front_door(const launch_request &r, const installed_places &places) {
   const bool recording = !r.record.empty();
   // The stock title in a window of its own, asked nothing: the demo as it is.
   if (!recording && r.picture == picture_kind::stock && r.window.empty() && r.gentle.empty()) {
      if (!need_display())
         return 1;
      if (chdir(places.pictures.c_str()) != 0) {
         say("cannot enter \"" + places.pictures + "\": " + strerror(errno));
         return 1;
      }
      execl(places.demo.c_str(), places.demo.c_str(), static_cast<char *>(nullptr));
      say("cannot start \"" + places.demo + "\": " + strerror(errno));
      return 1;
   }
   if (!recording && r.picture == picture_kind::stock && !need_display())
      return 1;
   hear_stop_signals();
   std::string folder;
   if (!make_private_folder(&folder)) {
      say(std::string("cannot make a private folder in $TMPDIR: ") + strerror(errno));
      return 1;
   }
   end_if_stopped();
   make_pictures(r, places, folder);
   end_if_stopped();

   private_server server;
   program_setup setup;
   setup.folder = folder;
   const std::string recording_name = std::string("recording.") + extension_of(r.format);
   if (recording) {
      const std::string why = start_private_server(folder, &server);
      if (!why.empty())
         fail(stop_signal_heard() ? "" : why);
      setup.environment = {"ALLEGRO=" + folder, "DISPLAY=" + server.display,
                           "XAUTHORITY=" + server.cookie};
      setup.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
   } else if (!need_display()) {
      fail("");
   }
   const std::string why = write_request(r, folder, recording_name);
   if (!why.empty())
      fail(why);
   end_if_stopped();

   started demo;
   if (!start_program({places.demo}, setup, &demo))
      fail("cannot start \"" + places.demo + "\": " + strerror(errno));
   pass_stop_signals_to(&demo);
   wait_for(&demo);
   pass_stop_signals_to(nullptr);
   if (setup.input >= 0)
      close(setup.input);
   if (!recording)
      end_as(demo.status);

   stop_private_server(&server);
   // A demo that failed has said why; one stopped by a signal has completed
   // the recording with the frames it has shown.
   const std::string made = folder + "/" + recording_name;
   if (access(made.c_str(), F_OK) != 0) {
      if (demo.status == 0)
         fail("nothing was recorded");
      end_as(demo.status == 0 ? 1 : demo.status);
   }
   hold_stop_signals_back();
   const std::string undelivered = deliver_recording(made, r.target, r.record, r.force);
   if (!undelivered.empty())
      fail(undelivered);
   remove_private_folder();
   printf("Wrote %s\n", r.record.c_str());
   return 0;
}
