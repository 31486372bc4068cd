// A hostile day: the demo's request as it travels, forged window ids, closed
// standard descriptors, low limits, a relative TMPDIR, odd names, helpers and
// servers killed at their worst moment. Each case drives the built programs
// the way a careless user or a hostile environment would.
#include "common/demo_request.h"
#include "common/printable.h"
#include "image/decoder_module_entry.h"
#include "image/image_kind.h"
#include "image/report.h"
#include "support/demo_run.h"
#include "support/recordings.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The request as it travels -------------------------------------------------

TEST(Request, EveryFieldComesBackAsWrittenWhateverItHolds) {
   demo_request sent;
   sent.window = "0x1e00007";
   sent.record = "/tmp/a\nrecord /tmp/forged.gif\\x0a";
   sent.shown_name = "fire\x1b[31m\r.gif";
   sent.seconds = 7;
   sent.width = 640;
   sent.height = 480;
   sent.gentle = sent.classic = true;
   const std::string text = request_text(sent);
   // One line a field: nothing a value holds starts a line of its own.
   EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
   EXPECT_EQ(text.find("\nrecord /tmp/forged"), std::string::npos) << text;
   demo_request read;
   ASSERT_EQ(read_request_text(text, &read), "");
   EXPECT_EQ(read.window, sent.window);
   EXPECT_EQ(read.record, sent.record);
   EXPECT_EQ(read.shown_name, sent.shown_name);
   EXPECT_EQ(read.seconds, 7);
   EXPECT_EQ(read.width, 640);
   EXPECT_EQ(read.height, 480);
   EXPECT_TRUE(read.gentle && read.classic);
   // Every field travels: none is left at its default by the round trip.
   size_t fields = 0;
   each_request_field(sent, [&](const char *, const auto &) { fields++; });
   EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), fields) << text;
   ASSERT_EQ(read_request_text("", &read), "");
   EXPECT_TRUE(read.window.empty() && read.record.empty() && read.seconds == 0);
}

TEST(Request, RefusesWhatItDoesNotKnow) {
   for (const char *text :
        {"bogus 1\n", "seconds 06\n", "seconds +6\n", "seconds 6\nseconds 6\n", "width 640x\n",
         "record a\\q\n", "record a\\x4\n", "window 1", "name a\x01\n"}) {
      demo_request r;
      EXPECT_NE(read_request_text(text, &r), "") << printable(text);
   }
}

TEST(Request, AWindowIdIsANumberAndNothingElse) {
   unsigned long id = 0;
   EXPECT_TRUE(read_window_id("123", &id));
   EXPECT_EQ(id, 123u);
   EXPECT_TRUE(read_window_id("0x1e00007", &id));
   EXPECT_EQ(id, 0x1e00007u);
   for (const char *bad : {"", "0", "0x", "1\nrecord /tmp/x", " 1", "-1", "+1", "1e3", "0x1g",
                           "99999999999", "0x100000000", "root"})
      EXPECT_FALSE(read_window_id(bad, &id)) << printable(bad);
}

TEST(Request, AnUnknownKeyEndsTheDemoAtOnceInOneLine) {
   scratch_dir dir;
   dir.add_built_pictures();
   dir.ask_demo("bogus 1\n");
   demo_run demo(dir.path, "");
   const exit_result r = demo.wait_exit(20);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(demo.error_output(), "Fatal error: the request has no key \"bogus\"\n");
}

// ---- Forged window ids -----------------------------------------------------------

TEST(ForgedWindow, IsRefusedAndRecordsNothing) {
   scratch_dir dir;
   const std::string forged = dir.file("forged.gif");
   const struct {
      std::string args, environment, first_line;
   } cases[] = {
       {"-window-id \"$(printf '1\\nrecord " + forged + "')\"", "",
        "flame-demo: -window-id takes a window id (decimal or 0x-hex), not \"1\\x0arecord " +
            forged + "\""},
       {"-root", "XSCREENSAVER_WINDOW=\"$(printf '1\\nrecord " + forged + "')\" ",
        "flame-demo: $XSCREENSAVER_WINDOW is not a window id: \"1\\x0arecord " + forged + "\""},
       {"-window-id 12abc", "",
        "flame-demo: -window-id takes a window id (decimal or 0x-hex), "
        "not \"12abc\""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      int status = -1;
      const std::string out =
          shell(c.environment + "TMPDIR='" + dir.path +
                    "' '" FLAME_BINARY_DIR "/flame-demo-hack' " + c.args + " 2>&1 >/dev/null",
                &status);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line);
      EXPECT_EQ(shell("ls -A '" + dir.path + "'"), "");
   }
}

// ---- Recordings on a bad day ---------------------------------------------------------

// A shell command in `user`, with `tmpdir` as TMPDIR; its status and both
// output streams.
struct shell_run {
   int status = -1;
   std::string out;
};

shell_run in_shell(const std::string &user, const std::string &tmpdir, const std::string &line) {
   shell_run r;
   r.out = shell("cd " + in_quotes(user) + " && TMPDIR=" + in_quotes(tmpdir) + " bash -c " +
                     in_quotes(line) + " 2>&1",
                 &r.status);
   return r;
}

std::string files_in(const std::string &dir) { return shell("ls -A " + in_quotes(dir)); }

struct bad_day_case {
   const char *name;
   std::string line; // run by bash in the user's folder; L is the launcher
   std::string made; // what the user's folder holds afterwards
};

void PrintTo(const bad_day_case &c, std::ostream *os) { *os << c.name; }

class BadDay : public testing::TestWithParam<bad_day_case> {};

// Each records and delivers a complete recording, and leaves nothing else.
TEST_P(BadDay, RecordsAndLeavesNothingElse) {
   const bad_day_case &c = GetParam();
   scratch_dir user, temporary;
   shell("cd " + in_quotes(user.path) + " && convert -size 64x48 xc:black -fill white " +
         "-draw 'rectangle 16,12 48,36' light.png && mkdir rel");
   std::string line = c.line;
   for (size_t at; (at = line.find("L ")) != std::string::npos;)
      line.replace(at, 2, in_quotes(launcher) + " ");
   const shell_run r = in_shell(user.path, temporary.path, line + "; echo status $?");
   EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << r.out;
   EXPECT_EQ(files_in(user.path), c.made);
   EXPECT_EQ(files_in(user.path + "/rel"), "") << "left in a relative TMPDIR";
   EXPECT_EQ(files_in(temporary.path), "") << "left in TMPDIR";
   const gif_structure g = walk_gif(user.file("out.gif"));
   EXPECT_TRUE(g.complete);
}

const bad_day_case bad_days[] = {
    {"ClosedStandardDescriptors", "L --record out.gif --seconds 1 <&- >&- 2>&-",
     "light.png\nout.gif\nrel\n"},
    {"ClosedDescriptorsWithWords", "L --record out.gif --seconds 1 --text HI <&- >&- 2>&-",
     "light.png\nout.gif\nrel\n"},
    {"ClosedDescriptorsWithAnImage", "L --record out.gif --seconds 1 light.png <&- >&- 2>&-",
     "light.png\nout.gif\nrel\n"},
    {"RelativeTmpdir", "TMPDIR=rel L --record out.gif --seconds 1 light.png",
     "light.png\nout.gif\nrel\n"},
    {"RelativeTmpdirDot", "cd rel && TMPDIR=. L --record ../out.gif --seconds 1 ../light.png",
     "light.png\nout.gif\nrel\n"},
    // Limits lower than the decoding child's own are kept as they are.
    {"FewDescriptorsAndLittleTime",
     "ulimit -n 128 && ulimit -t 6 && L --record out.gif --seconds 1 light.png",
     "light.png\nout.gif\nrel\n"},
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer's shadow memory alone is more than this.)
    {"LittleMemory", "ulimit -d 600000 && L --record out.gif --seconds 1 light.png",
     "light.png\nout.gif\nrel\n"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Hostile, BadDay, testing::ValuesIn(bad_days),
                         [](const auto &info) { return std::string(info.param.name); });

#ifndef __SANITIZE_ADDRESS__
// (AddressSanitizer reserves more address space than this limit.)
// Under a shell's ulimit -v below the decoder's own budget, a file the
// library calls corrupted may only have been starved: the words name the
// limit too. Read in a child that takes the limit as such a shell's would.
TEST(TightMemory, CorruptedNamesASmallUlimitV) {
   int ends[2];
   ASSERT_EQ(pipe(ends), 0);
   const pid_t child = fork();
   if (child == 0) {
      const rlimit space{700UL << 20, 700UL << 20};
      setrlimit(RLIMIT_AS, &space);
      const std::string said = reason_text(corrupted, kind_svg, 0, 0);
      _exit(write(ends[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 1);
   }
   close(ends[1]);
   std::string said;
   char buffer[256];
   for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, size_t(n));
   close(ends[0]);
   waitpid(child, nullptr, 0);
   EXPECT_EQ(
       said,
       "the SVG file is corrupted, or needs more memory than the 700 MiB that ulimit -v allows");
   rlimit here;
   ASSERT_EQ(getrlimit(RLIMIT_AS, &here), 0);
   if (here.rlim_cur == RLIM_INFINITY) {
      EXPECT_EQ(reason_text(corrupted, kind_svg, 0, 0), "the SVG file is corrupted");
   }
}
#endif

// Names that cannot be delivered, or would steer the terminal, are refused
// before anything starts, and said with their control characters escaped.
TEST(OddNames, AreRefusedBeforeRecordingAndSaidEscaped) {
   const std::string long_name = std::string(250, 'n') + ".gif";
   const struct {
      std::string out, says;
   } cases[] = {
       {long_name, "flame-demo: cannot record into \"" + long_name +
                       "\": its name is too long (254 bytes; at most 242 here)\n"},
       {"a\x1b[31m\nb.txt",
        "flame-demo: cannot record into \"a\\x1b[31m\\x0ab.txt\": name it .gif, .webp, .mp4 or "
        ".webm, the format it is written in\n"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(printable(c.out));
      scratch_dir user, temporary, logs;
      const started_command l =
          launch({"--record", c.out}, user.path, temporary.path, logs.file("said"));
      const exit_result r = wait_for_end(l);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(l.output(), c.says);
      EXPECT_EQ(files_in(user.path), "");
      EXPECT_EQ(files_in(temporary.path), "");
   }
}

// A name that can be delivered is, and is said escaped.
TEST(OddNames, AreSaidEscapedWhenRecorded) {
   scratch_dir user, temporary, logs;
   const std::string name = "a\x1b[31mb\n.gif";
   const started_command l =
       launch({"--record", name, "--seconds", "1"}, user.path, temporary.path, logs.file("said"));
   const exit_result r = wait_for_end(l);
   EXPECT_EQ(r.status, 0) << l.output();
   EXPECT_EQ(l.output(), "Wrote a\\x1b[31mb\\x0a.gif\n");
   EXPECT_TRUE(walk_gif(user.file(name)).complete);
}

// ---- Killed at the worst moment ------------------------------------------------------

// The children of `pid` named `name` (as /proc gives the name).
std::vector<pid_t> children_named(pid_t pid, const char *name) {
   std::istringstream pids(
       shell("pgrep -P " + std::to_string(pid) + " -x " + in_quotes(name) + " 2>/dev/null"));
   std::vector<pid_t> found;
   for (pid_t p; pids >> p;)
      found.push_back(p);
   return found;
}

// Whether the process has mapped the image decoder's module: the decoding
// child, not its sibling the sniffer (both are forks of the picture tool).
bool maps_the_decoder(pid_t pid) {
   std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
   for (std::string line; std::getline(maps, line);)
      if (line.find(decoder_module_name) != std::string::npos)
         return true;
   return false;
}

// The socket of the display a process was given.
std::string socket_of(pid_t pid) {
   std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
   for (std::string entry; std::getline(environ, entry, '\0');)
      if (entry.rfind("DISPLAY=:", 0) == 0)
         return "/tmp/.X11-unix/X" + entry.substr(9);
   return "";
}

bool exists(const std::string &path) {
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

// A socket left behind: there, and nothing listens on it. (Another test's
// server may take the display number at once, and its socket is no leftover.)
bool left_behind(const std::string &socket_path) {
   if (!exists(socket_path))
      return false;
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
   const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
   const bool refused =
       connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
       errno == ECONNREFUSED;
   close(probe);
   return refused;
}

// A recording long enough to be killed in, its demo and X server found.
struct long_recording {
   explicit long_recording(const std::string &out) {
      run = launch({"--record", out, "--seconds", "30"}, user.path, temporary.path,
                   logs.file("said"));
      started = eventually(
          [&] {
             const auto demos = children_named(run.pid, "flame-demo");
             const auto servers = children_named(run.pid, "Xvfb");
             if (demos.empty() || servers.empty())
                return false;
             demo = demos[0];
             xvfb = servers[0];
             socket = socket_of(demo);
             return !socket.empty() && exists(socket) && process_state(demo) != '?';
          },
          30);
   }
   scratch_dir user, temporary, logs;
   started_command run;
   bool started = false;
   pid_t demo = -1, xvfb = -1;
   std::string socket;
};

// `killall -9 flame-demo` kills what the user started and the demo, not the
// guardian, which clears away the X server, its socket and the private folder.
TEST(Killed, KillallOfTheCommandLeavesTheGuardianToClearUp) {
   long_recording r("out.gif");
   ASSERT_TRUE(r.started) << r.run.output();
   const auto guardians = children_named(r.run.pid, "flame-guardian");
   ASSERT_EQ(guardians.size(), 1u) << "the guardian has a name of its own";
   // What killall -9 flame-demo kills of this run: the command and the demo.
   kill(r.run.pid, SIGKILL);
   kill(r.demo, SIGKILL);
   wait_for_end(r.run, 10);
   EXPECT_TRUE(eventually([&] { return files_in(r.temporary.path).empty(); }, 20))
       << files_in(r.temporary.path);
   EXPECT_TRUE(eventually([&] { return !left_behind(r.socket); }, 20)) << r.socket << " is left";
   EXPECT_EQ(listed(processes_naming(r.temporary.path)), "") << "left running";
   EXPECT_EQ(files_in(r.user.path), "");
}

// The recording's X server killed mid-recording is a failure, said as one,
// and its socket does not stay.
TEST(Killed, ALostXServerFailsTheRecording) {
   long_recording r("out.gif");
   ASSERT_TRUE(r.started) << r.run.output();
   kill(r.xvfb, SIGKILL);
   const exit_result e = wait_for_end(r.run, 30);
   const std::string said = r.run.output();
   EXPECT_TRUE(e.exited);
   EXPECT_EQ(e.status, 1) << said;
   EXPECT_EQ(said.find("Wrote"), std::string::npos) << said;
   EXPECT_NE(said.find("flame-demo: the recording's X server ended while recording (Xvfb was "
                       "ended by signal 9 (Killed)): nothing is delivered\n"),
             std::string::npos)
       << said;
   EXPECT_FALSE(left_behind(r.socket)) << r.socket << " is left";
   EXPECT_EQ(files_in(r.user.path), "");
   EXPECT_EQ(files_in(r.temporary.path), "");
}

// The video encoder ends with the demo, even one stopped when the demo dies.
TEST(Killed, TheEncoderEndsWithTheDemo) {
   long_recording r("out.mp4");
   ASSERT_TRUE(r.started) << r.run.output();
   std::vector<pid_t> encoders;
   ASSERT_TRUE(
       eventually([&] { return !(encoders = children_named(r.demo, "ffmpeg")).empty(); }, 20));
   kill(encoders[0], SIGSTOP);
   kill(r.demo, SIGKILL);
   EXPECT_TRUE(eventually(
       [&] { return process_state(encoders[0]) == '?' || process_state(encoders[0]) == 'Z'; }, 10))
       << "ffmpeg is left " << process_state(encoders[0]);
   kill(encoders[0], SIGKILL);
   wait_for_end(r.run, 30);
   EXPECT_EQ(listed(processes_naming(r.temporary.path)), "") << "left running";
}

// ---- The demo's own bad days ---------------------------------------------------------

// A WebP recording whose file cannot be made ends in one line, cleanly.
TEST(DemoAlone, AWebPFileThatCannotBeMadeIsOneLine) {
   scratch_dir dir;
   dir.add_built_pictures();
   dir.ask_demo("record " + dir.file("missing/fire.webp") + "\nname fire.webp\n");
   demo_run demo(dir.path, "");
   const exit_result r = demo.wait_exit(20);
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(demo.error_output(),
             "Fatal error: cannot record into \"fire.webp\": No such file or directory\n");
}

// A display that cannot be opened says so.
TEST(DemoAlone, ADisplayThatCannotBeOpenedSaysSo) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, ":409");
   const exit_result r = demo.wait_exit(20);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(demo.error_output(), "Fatal error: cannot open the X display \":409\": no server "
                                  "answers there, or it refused this program\n");
}

} // namespace

namespace {

// ---- Helpers ended at their worst moment ----------------------------------------------

// A decoding child stopped mid-image ends with the launcher's SIGTERM.
TEST(Killed, TheDecodingChildEndsWithTheLauncher) {
   scratch_dir user, temporary, logs;
   shell("cd " + in_quotes(user.path) +
         " && convert -size 6400x6000 xc:black -fill white -draw 'rectangle 1600,1500 4800,4500' "
         "big.png");
   // Orphans come to this process: their group then stays one with a parent
   // outside it, and the kernel does not end it for us (SIGHUP to a stopped
   // orphaned group).
   prctl(PR_SET_CHILD_SUBREAPER, 1);
   const started_command run =
       launch({"--record", "out.gif", "big.png"}, user.path, temporary.path, logs.file("said"));
   pid_t child = -1;
   ASSERT_TRUE(eventually(
       [&] {
          for (pid_t tool : children_named(run.pid, "flame-pictures"))
             for (pid_t c : children_named(tool, "flame-pictures"))
                if (maps_the_decoder(c))
                   child = c;
          return child > 0;
       },
       30))
       << run.output();
   // As slow as an image can be: it makes no progress at all.
   kill(child, SIGSTOP);
   ASSERT_TRUE(wait_until_stopped(child, 10)) << "the decoding child ended before it was stopped";
   kill(run.pid, SIGTERM);
   const exit_result r = wait_for_end(run, 30);
   EXPECT_EQ(r.signal, SIGTERM) << run.output();
   EXPECT_TRUE(
       eventually([&] { return process_state(child) == '?' || process_state(child) == 'Z'; }, 10))
       << "the decoding child is left " << process_state(child);
   kill(child, SIGKILL);
   waitpid(child, nullptr, 0);
   prctl(PR_SET_CHILD_SUBREAPER, 0);
   EXPECT_EQ(files_in(temporary.path), "");
}

// The installed commands, on a bad day.
class Installed : public testing::Test {
 protected:
   void SetUp() override {
      chmod(prefix.path.c_str(), 0755);
      int status = -1;
      const std::string said = shell(std::string("'") + CMAKE_COMMAND + "' --install '" +
                                         FLAME_BINARY_DIR + "' --prefix '" + prefix.path + "' 2>&1",
                                     &status);
      ASSERT_EQ(status, 0) << said;
   }
   shell_run run(const std::string &line) {
      return in_shell(user.path, temporary.path,
                      "PATH=" + in_quotes(prefix.file("bin")) + ":$PATH; " + line +
                          "; echo status $?");
   }
   scratch_dir prefix, user, temporary;
};

TEST_F(Installed, RecordsWithEveryStandardDescriptorClosed) {
   const shell_run r = run("flame-demo --record out.gif --seconds 1 --text HI <&- >&- 2>&-");
   EXPECT_EQ(r.out, "status 0\n");
   EXPECT_TRUE(walk_gif(user.file("out.gif")).complete);
   EXPECT_EQ(files_in(temporary.path), "");
}

// A picture tool killed by a signal is one line that says so, and a status.
TEST_F(Installed, AKilledPictureToolIsOneLineThatSaysSo) {
   const std::string tool = prefix.file("bin/flame-pictures");
   shell("printf '#!/bin/sh\\nkill -KILL $$\\n' > " + in_quotes(tool));
   const shell_run r = run("flame-demo --record out.gif --seconds 1 --text HI");
   EXPECT_EQ(r.out, "flame-demo: flame-pictures was ended by signal 9 (Killed)\nstatus 1\n");
   EXPECT_EQ(files_in(user.path), "");
   EXPECT_EQ(files_in(temporary.path), "");
}

// A file-size limit ends a recording with a line and a status, not SIGXFSZ.
TEST_F(Installed, AFileSizeLimitIsALineAndAStatus) {
   const shell_run r = run("ulimit -f 30 && flame-demo --record out.gif --seconds 3");
   EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "status 1\n") << r.out;
   EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
   EXPECT_EQ(r.out.rfind("Fatal error: the recording failed: ", 0), 0u) << r.out;
   EXPECT_EQ(files_in(temporary.path), "");
}

} // namespace

namespace {

// The hack drawing the stock pictures into a window makes no private folder:
// it runs the demo where the pictures are, its request handed on.
TEST(StockInAWindow, NeedsNoPrivateFolder) {
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display);
   ASSERT_GT(xvfb, 0);
   scratch_dir temporary, logs;
   const started_command hack =
       start_command({FLAME_BINARY_DIR "/flame-demo-hack", "-root"}, logs.path, logs.file("said"),
                     {"DISPLAY=" + display, "TMPDIR=" + temporary.path});
   // Running the demo itself, in the pictures' folder.
   const bool became_demo = eventually(
       [&] {
          char cwd[4096] = {};
          const std::string link = "/proc/" + std::to_string(hack.pid) + "/cwd";
          const ssize_t n = readlink(link.c_str(), cwd, sizeof cwd - 1);
          return n > 0 && std::string(cwd) == FLAME_PICTURES_DIR &&
                 shell("cat /proc/" + std::to_string(hack.pid) + "/comm") == "flame-demo\n";
       },
       20);
   EXPECT_TRUE(became_demo) << hack.output();
   EXPECT_EQ(files_in(temporary.path), "");
   kill(hack.pid, SIGTERM);
   const exit_result r = wait_for_command(hack.pid, 20);
   EXPECT_EQ(r.signal, SIGTERM) << hack.output();
   stop_private_xvfb(xvfb);
}

} // namespace

namespace {

// The demo killed from outside mid-recording is one line and a status.
TEST(Killed, TheDemoKilledFromOutsideIsOneLineAndAStatus) {
   long_recording r("out.gif");
   ASSERT_TRUE(r.started) << r.run.output();
   kill(r.demo, SIGKILL);
   const exit_result e = wait_for_end(r.run, 30);
   EXPECT_TRUE(e.exited) << "signal " << e.signal;
   EXPECT_EQ(e.status, 1);
   EXPECT_EQ(r.run.output(),
             "flame-demo: flame-demo was ended by signal 9 (Killed): nothing was recorded\n");
   EXPECT_FALSE(left_behind(r.socket)) << r.socket << " is left";
   EXPECT_EQ(files_in(r.user.path), "");
   EXPECT_EQ(files_in(r.temporary.path), "");
}

} // namespace
