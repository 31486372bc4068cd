// The front door. Without an image, words or a recording, it becomes the
// demo in the stock pictures' folder (handing on the window to draw into,
// when one is named). Otherwise it makes a private folder in $TMPDIR, the
// three pictures in its folder of pictures, runs the demo there with its
// request handed on a pipe and removes the folder however the demo ends,
// passing on its exit status (a signal as the same signal). A recording runs
// on a private X server, and the finished file is delivered to OUT; then the
// status is 0, also when Ctrl+C ended it early.
#include "front_door.h"
#include "common/demo_request.h"
#include "common/helper_report.h"
#include "common/printable.h"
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

// A helper program (the picture tool, the grab) that says why it failed on
// a report pipe of its own and by its exit status; what else it writes to
// standard error reaches the user's.
struct helper_program {
   std::string command;
   int report = -1; // our end of its report pipe
   started program;
};

bool start_helper(std::vector<std::string> argv, int input, int output, helper_program *h) {
   h->command = argv[0];
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      return false;
   // Read once it has ended: what it said waits in the pipe.
   fcntl(ends[0], F_SETFL, O_NONBLOCK);
   argv.insert(argv.begin() + 1, {report_fd_option, std::to_string(report_descriptor)});
   program_setup setup;
   setup.input = input;
   setup.output = output;
   setup.extra = ends[1];
   const bool ran = start_program(argv, setup, &h->program);
   const int error = errno;
   close(ends[1]);
   h->report = ends[0];
   if (!ran) {
      close(h->report);
      h->report = -1;
   }
   errno = error;
   return ran;
}

std::string name_of_command(const std::string &command) {
   return command.substr(command.rfind('/') + 1);
}

// How a program that did not succeed ended, in words, when it said nothing.
std::string how_it_ended(const std::string &command, int status) {
   if (status > 128)
      return name_of_command(command) + " was ended by signal " + std::to_string(status - 128) +
             " (" + strsignal(status - 128) + ")";
   return name_of_command(command) + " failed with status " + std::to_string(status);
}

// Waits for it: "" when it succeeded, else its line, or how it ended.
std::string finish_helper(helper_program *h) {
   wait_for(&h->program);
   std::string words;
   char buffer[4096];
   for (ssize_t n; h->report >= 0 && (n = read(h->report, buffer, sizeof buffer)) > 0;)
      words.append(buffer, static_cast<size_t>(n));
   if (h->report >= 0)
      close(h->report);
   h->report = -1;
   if (h->program.status == 0)
      return "";
   words = words.substr(0, words.find('\n'));
   return words.empty() || h->program.status > 128 ? how_it_ended(h->command, h->program.status)
                                                   : words;
}

std::string cannot_start(const std::string &command) {
   return "cannot start \"" + printable(command) + "\": " + strerror(errno);
}

// Runs one to its end, passing the stop signals on to it.
std::string run_helper(const std::vector<std::string> &argv) {
   helper_program h;
   if (!start_helper(argv, -1, -1, &h))
      return cannot_start(argv[0]);
   pass_stop_signals_to(&h.program);
   const std::string why = finish_helper(&h);
   pass_stop_signals_to(nullptr);
   end_if_stopped();
   return why;
}

// The screen saver's grab: the picture XScreenSaver's helper gives, burnt;
// when there is none, or nothing in it stands out, the stock title burns
// and one line says why.
void make_grabbed_picture(const launch_request &r, const installed_places &places,
                          const std::string &pictures) {
   // The grab's picture goes to the picture tool through a pipe, in memory
   // only; the grab's reason, when it has none, comes first.
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      fail(std::string("cannot make a pipe: ") + strerror(errno));
   helper_program tool, grab;
   const bool tool_runs = start_helper(
       {places.picture_tool, "--convert", "-", pictures + "/test.pcx"}, ends[0], -1, &tool);
   close(ends[0]);
   const bool grab_runs = tool_runs && start_helper({places.grab, places.grab_helper,
                                                     r.window.empty() ? "root" : r.window},
                                                    -1, ends[1], &grab);
   std::string why = tool_runs ? "" : cannot_start(places.picture_tool);
   if (!grab_runs && tool_runs)
      why = cannot_start(places.grab);
   close(ends[1]);
   if (grab_runs) {
      pass_stop_signals_to(&grab.program);
      why = finish_helper(&grab);
      pass_stop_signals_to(nullptr);
   }
   if (tool_runs) {
      if (stop_signal_heard())
         kill(-tool.program.pid, SIGTERM);
      const std::string converted = finish_helper(&tool);
      if (why.empty() && tool.program.status == nothing_stands_out_status)
         why = "nothing stands out in the picture grabbed";
      else if (why.empty())
         why = converted;
   }
   end_if_stopped();
   if (!why.empty()) {
      unlink((pictures + "/test.pcx").c_str());
      say("the stock pictures burn: " + why);
   }
}

// The three pictures in the demo's folder: the user's (or the grab's) first.
void make_pictures(const launch_request &r, const installed_places &places,
                   const std::string &pictures) {
   const std::string first = pictures + "/test.pcx";
   if (r.picture == picture_kind::words || r.picture == picture_kind::image) {
      const std::string why = r.picture == picture_kind::words
                                  ? run_helper({places.picture_tool, "--text", r.words, first})
                                  : run_helper({places.picture_tool, "--convert", r.image, first});
      if (!why.empty())
         fail(why);
   } else if (r.picture == picture_kind::grab) {
      make_grabbed_picture(r, places, pictures);
   }
   for (const char *name : stock_names) {
      const std::string to = pictures + "/" + name;
      if (access(to.c_str(), F_OK) != 0 && !copy_file(places.pictures + "/" + name, to))
         fail("cannot copy the stock pictures into \"" + printable(pictures) +
              "\": " + strerror(errno));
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

// What the demo is asked: the window, and the recording into the private
// folder (`recording` there), by the name the user gave it.
demo_request request_for_demo(const launch_request &r, const std::string &recording) {
   demo_request asked;
   asked.window = r.window;
   asked.gentle = r.gentle;
   asked.classic = r.classic;
   if (!r.record.empty()) {
      asked.record = recording;
      asked.shown_name = r.record;
      asked.seconds = r.record_seconds;
      asked.width = r.width;
      asked.height = r.height;
   }
   return asked;
}

// The frames are taken from the demo's own window: a driver the user's
// allegro.cfg names for the screen does not apply to the private server.
std::string write_recording_settings(const std::string &folder) {
   if (!write_text(folder + "/allegro.cfg", "[graphics]\ngfx_card = AUTODETECT\n"))
      return "cannot write into \"" + printable(folder) + "\"";
   return "";
}

// Becomes the demo, in `pictures`, asked `request`.
[[noreturn]] void become_demo(const installed_places &places, const std::string &pictures,
                              const demo_request &request) {
   if (chdir(pictures.c_str()) != 0) {
      say("cannot enter \"" + printable(pictures) + "\": " + strerror(errno));
      exit(1);
   }
   const int reader = request_text(request).empty() ? -1 : request_reader(request);
   if (reader >= 0 && reader != request_descriptor) {
      dup2(reader, request_descriptor);
      close(reader);
   }
   if (reader >= 0)
      fcntl(request_descriptor, F_SETFD, 0);
   const std::string fd = std::to_string(request_descriptor);
   if (reader >= 0)
      execl(places.demo.c_str(), places.demo.c_str(), request_fd_option, fd.c_str(),
            static_cast<char *>(nullptr));
   else
      execl(places.demo.c_str(), places.demo.c_str(), static_cast<char *>(nullptr));
   say("cannot start \"" + printable(places.demo) + "\": " + strerror(errno));
   exit(1);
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
   if (!recording && r.picture == picture_kind::stock) {
      // Nothing to make: the demo runs on the stock pictures where they are.
      if (!need_display())
         return 1;
      become_demo(places, places.pictures, request_for_demo(r, ""));
   }
   hear_stop_signals();
   std::string folder;
   if (!make_private_folder(&folder)) {
      say("cannot make a private folder in \"" + printable(private_folders_home()) +
          "\": " + strerror(errno));
      return 1;
   }
   end_if_stopped();
   // The demo's folder holds its pictures and nothing else.
   const std::string pictures = folder + "/pictures";
   if (mkdir(pictures.c_str(), 0700) != 0)
      fail("cannot write into \"" + printable(folder) + "\": " + strerror(errno));
   make_pictures(r, places, pictures);
   end_if_stopped();

   private_server server;
   program_setup setup;
   setup.folder = pictures;
   const std::string made = folder + "/recording." + extension_of(r.format);
   if (recording) {
      const std::string why = start_private_server(folder, &server);
      if (!why.empty())
         fail(stop_signal_heard() ? "" : why);
      setup.environment = {"ALLEGRO=" + folder, "DISPLAY=" + server.display,
                           "XAUTHORITY=" + server.cookie};
      setup.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const std::string unwritten = write_recording_settings(folder);
      if (!unwritten.empty())
         fail(unwritten);
   } else if (!need_display()) {
      fail("");
   }
   setup.extra = request_reader(request_for_demo(r, made));
   if (setup.extra < 0)
      fail(std::string("cannot hand the demo its request: ") + strerror(errno));
   end_if_stopped();

   started demo;
   if (!start_program({places.demo, request_fd_option, std::to_string(request_descriptor)}, setup,
                      &demo))
      fail("cannot start \"" + printable(places.demo) + "\": " + strerror(errno));
   close(setup.extra);
   pass_stop_signals_to(&demo);
   wait_for(&demo);
   pass_stop_signals_to(nullptr);
   if (setup.input >= 0)
      close(setup.input);
   if (!recording)
      end_as(demo.status);

   // A server killed closes its clients' connections before it has ended:
   // a demo that failed on losing it may end first, so it is given a moment.
   const bool demo_failed = demo.status != 0 && demo.status <= 128 && !stop_signal_heard();
   const bool server_lost = demo_failed ? ends_within(server.xvfb, 2000) : !running(server.xvfb);
   stop_private_server(&server);
   if (server_lost && !stop_signal_heard())
      fail("the recording's X server ended while recording (" +
           how_it_ended("Xvfb", server.xvfb.status) + "): nothing is delivered");
   // A demo that failed has said why; one stopped by a signal has completed
   // the recording with the frames it has shown.
   if (demo.status != 0 && demo.status <= 128 && !stop_signal_heard())
      end_as(demo.status);
   if (access(made.c_str(), F_OK) != 0) {
      if (demo.status == 0)
         fail("nothing was recorded");
      // Killed from outside (a stop signal we passed on ends it as asked).
      if (!stop_signal_heard())
         fail(how_it_ended(places.demo, demo.status) + ": nothing was recorded");
      end_as(demo.status);
   }
   hold_stop_signals_back();
   const std::string undelivered = deliver_recording(made, r.target, printable(r.record), r.force);
   if (!undelivered.empty())
      fail(undelivered);
   remove_private_folder();
   printf("Wrote %s\n", printable(r.record).c_str());
   return 0;
}
