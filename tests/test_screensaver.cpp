// The XScreenSaver hack: run as the daemon runs it, it draws the picture 4:3
// and centred into the window it is given (the daemon's full-screen window,
// its settings dialog's preview, or the root window), follows that window's
// size, shows no window of its own, leaves Esc to the daemon, and ends on
// SIGTERM leaving the window in place. With -grab it burns what XScreenSaver's
// image helper gives (the desktop, or an image from the user's folder), and
// the stock pictures, with one line said, when the helper is missing or
// fails. Each case runs the real hack on a 1920x1080 Xvfb of its own, with a
// window made here standing in for the daemon's; some run the real daemon.
#include "support/bitmaps.h"
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/room.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

// After gtest: it includes Xlib, whose macros gtest's names must not meet.
#include "support/windows.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string describe(const picture_area &a) {
   return std::to_string(a.w) + "x" + std::to_string(a.h) + "+" + std::to_string(a.x) + "+" +
          std::to_string(a.y);
}

bool same(const picture_area &a, const picture_area &b) {
   return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// A 1920x1080 X server of the test's own, with a connection for its windows.
class saver_screen : public private_screen {
 public:
   saver_screen() : private_screen("1920x1080x24") {}

   // A black window as the daemon makes one: unmanaged, mapped, at x,y.
   Window stand_in(int x, int y, int w, int h) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = BlackPixel(display_, DefaultScreen(display_));
      const Window window = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(w),
                                          static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapRaised(display_, window);
      XSync(display_, False);
      return window;
   }

   // The desktop shows white on black where `white` (its areas, each a disc
   // when `round`) says: the root window's background, which the server
   // itself keeps drawn.
   struct area {
      bool round;
      int x, y, w, h;
   };
   void show_on_the_desktop(const std::vector<area> &white) {
      const int screen = DefaultScreen(display_);
      const Pixmap desktop =
          XCreatePixmap(display_, root(), static_cast<unsigned>(DisplayWidth(display_, screen)),
                        static_cast<unsigned>(DisplayHeight(display_, screen)),
                        static_cast<unsigned>(DefaultDepth(display_, screen)));
      GC gc = XCreateGC(display_, desktop, 0, nullptr);
      XSetForeground(display_, gc, BlackPixel(display_, screen));
      XFillRectangle(display_, desktop, gc, 0, 0, 1920, 1080);
      XSetForeground(display_, gc, WhitePixel(display_, screen));
      for (const area &a : white)
         if (a.round)
            XFillArc(display_, desktop, gc, a.x, a.y, static_cast<unsigned>(a.w),
                     static_cast<unsigned>(a.h), 0, 360 * 64);
         else
            XFillRectangle(display_, desktop, gc, a.x, a.y, static_cast<unsigned>(a.w),
                           static_cast<unsigned>(a.h));
      XFreeGC(display_, gc);
      XSetWindowBackgroundPixmap(display_, root(), desktop);
      XFreePixmap(display_, desktop);
      XClearWindow(display_, root());
      XSync(display_, False);
   }

   bool exists(Window window) {
      Window root_seen, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display_, root(), &root_seen, &parent, &children, &count);
      const bool found = std::find(children, children + count, window) != children + count;
      if (children)
         XFree(children);
      return found;
   }

   // Where `window` shows the picture (the root window: the whole screen).
   picture_area shown_in(Window window) {
      XWindowAttributes a{};
      XGetWindowAttributes(display_, window, &a);
      const std::string id = window == root() ? "root" : std::to_string(window);
      const std::string raw = shell("import -window " + id + " -depth 8 rgb:- 2>/dev/null");
      const std::vector<unsigned char> rgb(raw.begin(), raw.end());
      last_shot_ = rgb;
      if (rgb.size() != size_t(3) * a.width * a.height)
         return {};
      return find_picture(rgb, a.width, a.height);
   }
   const std::vector<unsigned char> &last_shot() const { return last_shot_; }

 private:
   std::vector<unsigned char> last_shot_;
};

// A command in a process group of its own, as a given user when `uid` is set;
// the whole group is killed at the end.
class process {
 public:
   process(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
           const std::string &output, const passwd *user = nullptr) {
      pid_ = fork();
      if (pid_ != 0)
         return;
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Not the terminal, which stops a group of its own that touches it.
      const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(nothing, 0);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      unsetenv("XSCREENSAVER_WINDOW");
      for (const std::string &entry : environment)
         putenv(const_cast<char *>(entry.c_str()));
      if (user && (initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 ||
                   setuid(user->pw_uid) != 0))
         _exit(126);
      std::vector<char *> args;
      for (const std::string &word : argv)
         args.push_back(const_cast<char *>(word.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
   }
   ~process() {
      if (pid_ > 0) {
         kill(-pid_, SIGKILL);
         waitpid(pid_, nullptr, 0);
      }
   }
   process(const process &) = delete;
   process &operator=(const process &) = delete;

   pid_t pid() const { return pid_; }
   bool running() const {
      return pid_ > 0 && process_state(pid_) != 'Z' && process_state(pid_) != '?';
   }
   exit_result wait_exit(double seconds) {
      exit_result r;
      const double start = now();
      int status = 0;
      while (pid_ > 0) {
         if (waitpid(pid_, &status, WNOHANG) == pid_) {
            r.seconds = now() - start;
            r.exited = WIFEXITED(status);
            r.status = r.exited ? WEXITSTATUS(status) : -1;
            r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            pid_ = -1;
            return r;
         }
         if (now() - start > seconds) {
            r.seconds = now() - start;
            return r;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return r;
   }

 private:
   pid_t pid_ = -1;
};

enum class given { daemon_window, preview, root_window };

// An image of the user's for the settings' "-image": a white disc, made here.
constexpr const char *users_image = "@disc.png";

struct saver_case {
   const char *name;
   given window;
   std::vector<std::string> options; // after the window option; users_image is made here
   picture_area picture;             // in the given window
   picture_area resized;             // after a resize to 800x600, when w > 0
};

void PrintTo(const saver_case &c, std::ostream *os) { *os << c.name; }

class Hack : public testing::TestWithParam<saver_case> {};

// What the daemon does: the window, -root or -window-id, and the settings' options.
TEST_P(Hack, ShowsThePictureInTheGivenWindowAloneAndEndsOnSigterm) {
   const saver_case &c = GetParam();
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   Window window = screen.root();
   std::vector<std::string> argv = {FLAME_HACK_PATH}, environment;
   if (c.window == given::daemon_window) {
      window = screen.stand_in(0, 0, 1920, 1080);
      environment.push_back("XSCREENSAVER_WINDOW=0x" + [&] {
         char hex[32];
         snprintf(hex, sizeof hex, "%lx", window);
         return std::string(hex);
      }());
      argv.push_back("-root");
   } else if (c.window == given::preview) {
      window = screen.stand_in(100, 100, 400, 300);
      argv.insert(argv.end(), {"-window-id", std::to_string(window)});
   } else {
      // A desktop whose root window shows a colour: the bars are black all the same.
      XSetWindowBackground(screen.display(), window, WhitePixel(screen.display(), 0));
      XClearWindow(screen.display(), window);
      XSync(screen.display(), False);
      argv.push_back("-root");
   }
   scratch_dir dir;
   for (const std::string &option : c.options) {
      if (option != users_image) {
         argv.push_back(option);
         continue;
      }
      int status = -1;
      const std::string drawn = shell("convert -size 400x400 xc:black -fill white -draw "
                                      "'circle 200,200 200,60' '" +
                                          dir.file("disc.png") + "' 2>&1",
                                      &status);
      ASSERT_EQ(status, 0) << drawn;
      argv.push_back(dir.file("disc.png"));
   }
   environment.push_back("DISPLAY=" + screen.name());

   const std::set<Window> before = screen.top_levels_on_screen();
   process hack(argv, environment, dir.file("output"));
   // Until the picture is up, and once more after, nothing new is viewable
   // among the screen's own windows.
   std::set<Window> appeared;
   auto note_new_windows = [&] {
      for (Window w : screen.top_levels_on_screen())
         if (!before.count(w))
            appeared.insert(w);
   };
   picture_area seen;
   const bool shown = eventually([&] {
      note_new_windows();
      seen = screen.shown_in(window);
      return same(seen, c.picture) || !hack.running();
   });
   EXPECT_TRUE(shown && same(seen, c.picture))
       << "picture " << describe(seen) << ", expected " << describe(c.picture) << "\n"
       << shell("cat '" + dir.file("output") + "'");
   ASSERT_TRUE(hack.running()) << shell("cat '" + dir.file("output") + "'");

   if (c.resized.w > 0) {
      XResizeWindow(screen.display(), window, 800, 600);
      XSync(screen.display(), False);
      EXPECT_TRUE(eventually([&] {
         seen = screen.shown_in(window);
         return same(seen, c.resized);
      })) << "after the resize: picture "
          << describe(seen) << ", expected " << describe(c.resized);
   }
   note_new_windows();
   EXPECT_TRUE(appeared.empty()) << appeared.size() << " new top-level window(s) on the screen";

   // Esc, held over the picture while frames go by, belongs to the daemon.
   shell("xdotool mousemove 960 540 keydown Escape");
   std::vector<unsigned char> last = screen.last_shot();
   int changes = 0;
   const bool burning = eventually([&] {
      screen.shown_in(window);
      changes += screen.last_shot() != last;
      last = screen.last_shot();
      return changes >= 3 || !hack.running();
   });
   shell("xdotool keyup Escape");
   EXPECT_TRUE(burning && hack.running()) << "with Esc held: " << changes << " new frames seen";
   EXPECT_TRUE(eventually([&] {
      screen.shown_in(window);
      return screen.last_shot() != last;
   })) << "the picture stopped burning after Esc";
   ASSERT_TRUE(hack.running()) << "Esc ended the hack";

   ASSERT_EQ(kill(hack.pid(), SIGTERM), 0);
   const exit_result r = hack.wait_exit(2);
   EXPECT_EQ(r.signal, SIGTERM) << "after SIGTERM: exited " << r.exited << " status " << r.status
                                << " in " << r.seconds << " s\n"
                                << shell("cat '" + dir.file("output") + "'");
   EXPECT_TRUE(window == screen.root() || screen.exists(window)) << "the given window is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Hack,
    testing::Values(saver_case{"DaemonWindow", given::daemon_window, {}, {240, 0, 1440, 1080}, {}},
                    saver_case{"Preview", given::preview, {}, {0, 0, 400, 300}, {0, 0, 800, 600}},
                    saver_case{
                        "PreviewOfWords", given::preview, {"-text", "HOT"}, {0, 0, 400, 300}, {}},
                    saver_case{"DaemonWindowWithAnImage",
                               given::daemon_window,
                               {"-image", users_image},
                               {240, 0, 1440, 1080},
                               {}},
                    saver_case{"RootWindow", given::root_window, {}, {240, 0, 1440, 1080}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// What the hack refuses says first what was wrong, then the usage, and starts
// nothing.
TEST(HackUsage, SaysWhatIsWrongFirst) {
   const struct {
      std::vector<std::string> args;
      const char *first_line;
   } cases[] = {
       {{"-bogus"}, "flame-demo: unknown option \"-bogus\""},
       {{"-root", "-image"}, "flame-demo: -image needs the image to burn"},
       {{"-text"}, "flame-demo: -text needs the words to burn"},
       {{"-window-id"}, "flame-demo: -window-id needs the window's id"},
       {{"--", "a.png", "b.png"}, "flame-demo: -- goes before one image"},
   };
   const std::string usage = shell("'" FLAME_HACK_PATH "' -help");
   ASSERT_EQ(usage.rfind("usage: flame-demo ", 0), 0u) << usage;
   for (const auto &c : cases) {
      std::string command = "DISPLAY= '" FLAME_HACK_PATH "'";
      for (const std::string &arg : c.args)
         command += " '" + arg + "'";
      int status = -1;
      const std::string out = shell(command + " 2>&1 >/dev/null", &status);
      SCOPED_TRACE(command);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out, std::string(c.first_line) + "\n" + usage);
   }
}

// The settings dialog reads the settings file: well-formed, named for the
// hack, labelled as the dialog shows it, and passing it only options the
// cases here give it, the grab last so that it outweighs an image or words.
TEST(Settings, FileIsWellFormedAndPassesTheOptionsTheHackTakes) {
   if (shell("command -v xmllint >/dev/null && echo found") != "found\n")
      GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
   const std::string settings = std::string(FLAME_SOURCE_DIR) + "/data/flame-demo.xml";
   int status = -1;
   const std::string errors = shell("xmllint --noout '" + settings + "' 2>&1", &status);
   ASSERT_EQ(status, 0) << errors;
   EXPECT_EQ(shell("xmllint --xpath 'string(/screensaver/@name)' '" + settings + "'"),
             "flame-demo\n");
   EXPECT_EQ(shell("xmllint --xpath 'string(/screensaver/@_label)' '" + settings + "'"),
             "Flame Demo\n");
   EXPECT_EQ(shell("xmllint --xpath '//@arg | //@arg-set' '" + settings + "'"),
             " arg=\"-root\"\n arg=\"-image %\"\n arg=\"-text %\"\n arg-set=\"-gentle\"\n "
             "arg-set=\"-classic\"\n arg-set=\"-grab\"\n");
}

// ---- The picture a run burns, as the demo first showed it ----

// An area of the 320x200 picture, in heat pixels: its centre and half-axes.
struct ellipse {
   double cx, cy, rx, ry;
};

// A disc of radius r at x,y on the 1920x1080 screen, where the fire shows it:
// the screen, 16:9, fills the rows above the floor, centred, its pixels 1.2
// times as wide in the picture's columns as in its rows.
ellipse on_the_picture_of_the_screen(double x, double y, double r) {
   const double down = double(rows_above_floor) / 1080, across = 1.2 * down;
   return {160 + (x - 960) * across, rows_above_floor / 2.0 + (y - 540) * down, r * across,
           r * down};
}

// Where a frame's hot pixels (heat 128 and more) differ from `e`: all of it
// but a band of two pixels along its edge must be hot, and nothing outside
// that band; 2 % of its area may differ (a photo's noise). "" when they agree.
std::string hot_area_differs(const std::vector<uint8_t> &frame, const ellipse &e) {
   if (frame.size() != size_t(320) * 200)
      return "no frame was shown";
   auto within = [&](double x, double y, double grown) {
      const double dx = (x - e.cx) / (e.rx + grown), dy = (y - e.cy) / (e.ry + grown);
      return dx * dx + dy * dy <= 1;
   };
   int inside = 0, cold_inside = 0, hot_outside = 0;
   // Down to the stock title's floor, which every picture burns over.
   for (int y = 0; y < 186; y++)
      for (int x = 0; x < 320; x++) {
         const bool hot = frame[size_t(y) * 320 + x] >= 128;
         if (within(x + 0.5, y + 0.5, -2)) {
            inside++;
            cold_inside += !hot;
         } else if (!within(x + 0.5, y + 0.5, 2)) {
            hot_outside += hot;
         }
      }
   if (cold_inside + hot_outside <= inside / 50)
      return "";
   return std::to_string(cold_inside) + " of " + std::to_string(inside) +
          " pixels inside are cold, " + std::to_string(hot_outside) + " outside are hot";
}

// The stock title the build drew, the first picture of the stock pictures.
std::vector<uint8_t> stock_title() {
   start_library_without_display();
   PALETTE palette;
   BITMAP *title = load_bitmap((std::string(FLAME_PICTURES_DIR) + "/test.pcx").c_str(), palette);
   if (!title)
      return {};
   std::vector<uint8_t> heat = pixels_of(title);
   destroy_bitmap(title);
   return heat;
}

// What a run of the hack into a 400x300 preview window did: the first
// picture it showed, what it said, and how it ended on SIGTERM.
struct hack_run {
   std::vector<uint8_t> first_frame; // 320x200 heat; empty if none came
   std::string said;                 // standard output and error
   exit_result ended;
};

hack_run run_the_hack(const std::vector<std::string> &command,
                      const std::vector<std::string> &environment = {}) {
   hack_run run;
   saver_screen screen;
   if (!screen.ready()) {
      run.said = "Xvfb did not start";
      return run;
   }
   const Window preview = screen.stand_in(100, 100, 400, 300);
   scratch_dir dir;
   demo_probe probe(dir.path, 1);
   std::vector<std::string> argv = {command.front(), "-window-id", std::to_string(preview)};
   argv.insert(argv.end(), command.begin() + 1, command.end());
   std::vector<std::string> env = probe.environment();
   env.push_back("DISPLAY=" + screen.name());
   env.insert(env.end(), environment.begin(), environment.end());
   process hack(argv, env, dir.file("output"));
   eventually([&] { return !probe.frame(0).empty() || !hack.running(); }, 60);
   run.first_frame = probe.frame(0);
   kill(hack.pid(), SIGTERM);
   run.ended = hack.wait_exit(10);
   run.said = read_whole(dir.file("output"));
   return run;
}

// A square image of a white disc, 400x400, the disc's radius 140: as tall as
// the 4:3 picture, three quarters of its width, centred.
constexpr ellipse square_disc = {160, rows_above_floor / 2.0, 1.2 * rows_above_floor * 140 / 400,
                                 double(rows_above_floor) * 140 / 400};

std::string draw_square_disc(const std::string &path) {
   int status = -1;
   const std::string said = shell("convert -size 400x400 xc:black -fill white -draw "
                                  "'circle 200,200 200,60' '" +
                                      path + "' 2>&1",
                                  &status);
   return status == 0 ? "" : said + " (status " + std::to_string(status) + ")";
}

// ---- "~/" in the hack's arguments: the daemon passes it as it is ----

class HomeFolder : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HomeFolder, ImageNamedFromTheHomeFolderBurns) {
   scratch_dir home;
   ASSERT_EQ(draw_square_disc(home.file("image.png")), "");
   std::vector<std::string> command = {FLAME_HACK_PATH};
   command.insert(command.end(), GetParam().begin(), GetParam().end());
   const hack_run run = run_the_hack(command, {"HOME=" + home.path});
   EXPECT_EQ(hot_area_differs(run.first_frame, square_disc), "") << run.said;
   EXPECT_EQ(run.said, "");
   EXPECT_EQ(run.ended.signal, SIGTERM) << run.said;
}

INSTANTIATE_TEST_SUITE_P(Arguments, HomeFolder,
                         testing::Values(std::vector<std::string>{"~/image.png"},
                                         std::vector<std::string>{"-image", "~/image.png"},
                                         std::vector<std::string>{"-text", "COLD", "-image",
                                                                  "~/image.png"}),
                         [](const auto &info) {
                            return std::string(info.index == 0   ? "Alone"
                                               : info.index == 1 ? "AfterImage"
                                                                 : "AfterWords");
                         });

// ---- -grab without a helper that paints ----

// The build installed into `prefix`, as a user installs it: "" or what went wrong.
std::string install_into(const scratch_dir &prefix) {
   chmod(prefix.path.c_str(), 0755);
   int status = -1;
   const std::string installed =
       shell(std::string("'") + CMAKE_COMMAND + "' --install '" + FLAME_PICTURES_DIR +
                 "' --prefix '" + prefix.path + "' 2>&1",
             &status);
   return status == 0 ? "" : installed + " (status " + std::to_string(status) + ")";
}

// The installed hack, its grab tool given `helper` for the image helper it
// is given: the installed grab tool moves aside, and a script in its place
// starts it with that helper (after the report descriptor the hack names).
std::string hack_with_helper(const scratch_dir &prefix, const std::string &helper) {
   const std::string grab = prefix.file("libexec/flame-demo/flame-grab");
   int status = -1;
   shell("mv '" + grab + "' '" + grab +
             ".installed' && printf '#!/bin/sh\\nexec \"$0.installed\" \"$1\" \"$2\" " + helper +
             " \"$4\"\\n' > '" + grab + "' && chmod 755 '" + grab + "'",
         &status);
   return status == 0 ? prefix.file("libexec/xscreensaver/flame-demo") : "";
}

struct helper_case {
   const char *name;
   const char *script; // the helper's; null: there is none
   const char *reason; // in the one line said
};

void PrintTo(const helper_case &c, std::ostream *os) { *os << c.name; }

class Unhelped : public testing::TestWithParam<helper_case> {};

TEST_P(Unhelped, GrabBurnsTheStockPicturesAndSaysWhyOnce) {
   const helper_case &c = GetParam();
   scratch_dir prefix, helpers;
   ASSERT_EQ(install_into(prefix), "");
   const std::string helper = helpers.file("xscreensaver-getimage");
   if (c.script) {
      std::ofstream(helper) << "#!/bin/sh\n" << c.script;
      chmod(helper.c_str(), 0755);
   }
   const std::string hack = hack_with_helper(prefix, helper);
   ASSERT_NE(hack, "") << "the hack names its helper on no line of its own";

   const hack_run run = run_the_hack({hack, "-grab"});
   const std::vector<uint8_t> stock = stock_title();
   ASSERT_FALSE(stock.empty());
   EXPECT_TRUE(run.first_frame == stock) << "the first picture is not the stock title\n"
                                         << run.said;
   EXPECT_EQ(std::count(run.said.begin(), run.said.end(), '\n'), 1) << run.said;
   EXPECT_EQ(run.said.rfind("flame-demo: the stock pictures burn: ", 0), 0u) << run.said;
   EXPECT_NE(run.said.find(c.reason), std::string::npos) << run.said;
   EXPECT_EQ(run.ended.signal, SIGTERM) << run.said;
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, Unhelped,
    testing::Values(helper_case{"Missing", nullptr, "No such file or directory"},
                    helper_case{"Failing",
                                "echo 'xscreensaver-getimage: reading the settings' >&2\n"
                                "echo 'xscreensaver-getimage: no image to give' >&2\n"
                                "exit 3\n",
                                "failed (status 3): xscreensaver-getimage: no image to give"},
                    helper_case{"Crashing", "kill -SEGV $$\n", "was ended by signal 11"}),
    [](const auto &info) { return std::string(info.param.name); });

// The daemon's SIGTERM while the helper still works (a large folder, a busy
// machine) ends the hack, the helper and what the helper started, at once.
TEST(Grab, SigtermWhileTheHelperWorksEndsItAndTheHelper) {
   scratch_dir prefix, helpers;
   ASSERT_EQ(install_into(prefix), "");
   const std::string helper = helpers.file("xscreensaver-getimage");
   std::ofstream(helper) << "#!/bin/sh\n"
                         << "sleep 60 &\n"
                         << "echo $! > '" << helpers.file("chooser") << "'\n"
                         << "echo $$ > '" << helpers.file("helper") << "'\n"
                         << "wait\n";
   chmod(helper.c_str(), 0755);
   const std::string hack = hack_with_helper(prefix, helper);
   ASSERT_NE(hack, "");
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   const Window preview = screen.stand_in(100, 100, 400, 300);
   process run({hack, "-window-id", std::to_string(preview), "-grab"}, {"DISPLAY=" + screen.name()},
               helpers.file("output"));
   ASSERT_TRUE(eventually([&] {
      return !read_whole(helpers.file("helper")).empty() &&
             !read_whole(helpers.file("chooser")).empty();
   })) << read_whole(helpers.file("output"));
   const pid_t started[] = {atoi(read_whole(helpers.file("helper")).c_str()),
                            atoi(read_whole(helpers.file("chooser")).c_str())};

   ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
   const exit_result r = run.wait_exit(2);
   EXPECT_EQ(r.signal, SIGTERM) << "exited " << r.exited << " status " << r.status << " in "
                                << r.seconds << " s\n"
                                << read_whole(helpers.file("output"));
   for (const pid_t p : started)
      EXPECT_TRUE(eventually(
          [&] {
             const char state = process_state(p);
             return state == '?' || state == 'Z';
          },
          2))
          << "process " << p << " of the helper still runs";
}

// ---- The real daemon ----

// The real daemon, with only this hack in its programs: list. It refuses to
// run hacks as root, so as root it runs as a user made for it.
constexpr const char *daemon_user = "flame-saver";

const passwd *user_for_the_daemon(std::string *why_not) {
   if (geteuid() != 0)
      return nullptr; // this user will do
   if (const passwd *user = getpwnam(daemon_user))
      return user;
   int status = -1;
   shell(std::string("useradd --system --no-create-home --home-dir /nonexistent "
                     "--shell /usr/sbin/nologin ") +
             daemon_user + " 2>&1",
         &status);
   if (const passwd *user = getpwnam(daemon_user))
      return user;
   *why_not = "running as root, and useradd could not make a user for the daemon (status " +
              std::to_string(status) + ")";
   return nullptr;
}

// The demo processes started from `demo`, by their executable.
std::vector<pid_t> processes_of(const std::string &demo) {
   std::vector<pid_t> found;
   DIR *proc = opendir("/proc");
   while (dirent *e = proc ? readdir(proc) : nullptr) {
      char exe[4096];
      const std::string link = std::string("/proc/") + e->d_name + "/exe";
      const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
      if (n > 0 && std::string(exe, static_cast<size_t>(n)) == demo)
         found.push_back(atoi(e->d_name));
   }
   if (proc)
      closedir(proc);
   found.erase(std::remove_if(found.begin(), found.end(),
                              [](pid_t p) {
                                 const char s = process_state(p);
                                 return s == 'Z' || s == '?';
                              }),
               found.end());
   return found;
}

// Whether a demo process started from `demo` is still the child of the
// daemon's helper (xscreensaver-gfx), which runs the hacks.
bool held_by_the_daemons_helper(const std::string &demo) {
   for (pid_t p : processes_of(demo))
      if (shell("ps -o comm= -p \"$(ps -o ppid= -p " + std::to_string(p) + ")\"") ==
          "xscreensaver-gf\n")
         return true;
   return false;
}

// The build installed into a prefix that the daemon's user can read, as a
// user installs it, and a home folder of the daemon's user's own.
class RealDaemon : public testing::Test {
 protected:
   void SetUp() override {
      if (shell("command -v xscreensaver >/dev/null && command -v xscreensaver-command "
                ">/dev/null && echo found") != "found\n")
         GTEST_SKIP() << "xscreensaver is not installed (scripts/install-deps test installs it)";
      std::string why_not;
      user_ = user_for_the_daemon(&why_not);
      if (!why_not.empty())
         GTEST_SKIP() << why_not;
      ASSERT_EQ(install_into(prefix_), "");
      hack_ = prefix_.file("libexec/xscreensaver/flame-demo");
      demo_ = prefix_.file("libexec/flame-demo/flame-demo");
   }
   void TearDown() override {
      if (daemon_) {
         command("-exit");
         daemon_->wait_exit(5);
      }
   }

   // ~/.xscreensaver: `program` the one in its programs: list, and `more`.
   void write_settings(const std::string &program, const std::string &more = "") {
      std::ofstream(home_.file(".xscreensaver"))
          << "mode: one\nselected: 0\ntimeout: 0:30:00\nlock: False\nfade: False\n"
             "unfade: False\nsplash: False\n"
          << more << "programs: " << program << " \\n\n";
   }
   // The probe's environment with its preloaded library copied into `dir`:
   // the build's may lie under a folder the daemon's user cannot enter (a
   // checkout in a 0700 folder, root's home).
   std::vector<std::string> reachable(std::vector<std::string> environment,
                                      const scratch_dir &dir) {
      for (std::string &entry : environment) {
         const std::string preload = "LD_PRELOAD=";
         if (entry.rfind(preload, 0) != 0)
            continue;
         const std::string library = entry.substr(preload.size());
         const std::string copy = dir.file(library.substr(library.rfind('/') + 1));
         shell("cp '" + library + "' '" + copy + "' && chmod 755 '" + copy + "'");
         entry = preload + copy;
      }
      return environment;
   }
   // Gives the daemon's user what is in its home folder (and in `also`).
   void hand_over(const std::string &also = "") {
      if (!user_)
         return;
      for (const std::string &dir : {home_.path, also})
         if (!dir.empty()) {
            chmod(dir.c_str(), 0755);
            shell("chown -R " + std::string(daemon_user) + " '" + dir + "'");
         }
   }
   // Starts the daemon on `screen`, with `more` environment, and waits until it answers.
   void start(const saver_screen &screen, const std::vector<std::string> &more = {}) {
      environment_ = {"HOME=" + home_.path, "DISPLAY=" + screen.name()};
      std::vector<std::string> env = environment_;
      env.insert(env.end(), more.begin(), more.end());
      daemon_ = std::make_unique<process>(std::vector<std::string>{"xscreensaver", "-no-splash"},
                                          env, home_.file("daemon.log"), user_);
      ASSERT_TRUE(eventually([&] { return command("-version"); }, 30)) << daemon_log();
   }
   bool command(const char *what) {
      process c({"xscreensaver-command", what}, environment_, home_.file("command.log"), user_);
      const exit_result r = c.wait_exit(20);
      return r.exited && r.status == 0;
   }
   std::string daemon_log() const { return read_whole(home_.file("daemon.log")); }

   // The daemon started on `screen` with the probe's preload reachable from
   // `frames`, and activated, until the hack's first picture has come.
   void activate_until_the_first_picture(const saver_screen &screen, const demo_probe &probe,
                                         const scratch_dir &frames) {
      const std::vector<std::string> probing = reachable(probe.environment(), frames);
      hand_over(frames.path);
      ASSERT_NO_FATAL_FAILURE(start(screen, probing));
      ASSERT_TRUE(command("-activate"));
      EXPECT_TRUE(eventually([&] { return !probe.frame(0).empty(); }, 30))
          << "no picture was shown\n"
          << daemon_log();
   }

   // Deactivates, and expects the hack gone once the daemon lets it go.
   void deactivate_and_expect_the_hack_gone() {
      ASSERT_TRUE(command("-deactivate"));
      if (!eventually([&] { return processes_of(demo_).empty(); }, 3)) {
         // The daemon's helper sends the hack SIGTERM, then ends itself, when it
         // gets a SIGTERM of its own from the daemon; one that arrives while the
         // helper is busy with the deactivation's events waits for the helper's
         // next wake-up, seconds later (seen under load, the hack still its
         // child and sent nothing). The hack's part is what follows: from the
         // moment the helper lets it go, it must be gone within 3 s.
         ASSERT_TRUE(eventually([&] { return !held_by_the_daemons_helper(demo_); }, 10))
             << "the daemon's helper still holds the hack 13 s after the deactivation";
         EXPECT_TRUE(eventually([&] { return processes_of(demo_).empty(); }, 3))
             << "the hack still runs 3 s after the daemon let it go";
      }
   }

   const passwd *user_ = nullptr;
   scratch_dir prefix_, home_;
   std::string hack_, demo_;
   std::vector<std::string> environment_;
   std::unique_ptr<process> daemon_;
};

TEST_F(RealDaemon, ActivatedShowsThePictureAndDeactivatedEndsTheHack) {
   write_settings(hack_ + " -root");
   hand_over();
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   start(screen);

   ASSERT_TRUE(command("-activate"));
   picture_area seen;
   EXPECT_TRUE(eventually(
       [&] {
          seen = screen.shown_in(screen.root());
          return same(seen, {240, 0, 1440, 1080});
       },
       30))
       << "on the screen: " << describe(seen) << "\n"
       << daemon_log();
   const std::vector<pid_t> running = processes_of(demo_);
   EXPECT_EQ(running.size(), 1u) << "demo processes running from " << demo_;
   deactivate_and_expect_the_hack_gone();
}

// The picture the picture tool draws of `words`, as 320x200 heat.
std::vector<uint8_t> words_picture(const std::string &words, const scratch_dir &dir) {
   const std::string pcx = dir.file("words.pcx");
   shell(std::string(FLAME_PICTURES_TOOL) + " --text '" + words + "' " + pcx);
   start_library_without_display();
   PALETTE palette;
   BITMAP *picture = load_bitmap(pcx.c_str(), palette);
   if (!picture)
      return {};
   std::vector<uint8_t> heat = pixels_of(picture);
   destroy_bitmap(picture);
   return heat;
}

// Words on two lines, written in ~/.xscreensaver as the README and
// docs/screensaver.md give them: the daemon reads \\n as \n (a bare \n would
// end the programs: entry inside the quotes), and the words burn on two lines.
TEST_F(RealDaemon, WordsOnTwoLinesAsDocumentedBurnOnTwoLines) {
   write_settings(hack_ + " -root -text 'HAPPY\\\\nNEW YEAR'");
   scratch_dir frames;
   demo_probe probe(frames.path, 1);
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   ASSERT_NO_FATAL_FAILURE(activate_until_the_first_picture(screen, probe, frames));
   scratch_dir drawn;
   const std::vector<uint8_t> two_lines = words_picture("HAPPY\\nNEW YEAR", drawn);
   ASSERT_FALSE(two_lines.empty());
   EXPECT_TRUE(probe.frame(0) == two_lines) << "the first picture is not the words on two lines\n"
                                            << daemon_log();
   deactivate_and_expect_the_hack_gone();
}

// -grab under the daemon: the image helper paints what the user's settings
// allow, and that is the first picture that burns.
struct grab_case {
   const char *name;
   const char *settings; // the image settings in ~/.xscreensaver; @HOME@ is the home folder
   std::vector<saver_screen::area> desktop; // white on the desktop before activation
   bool photo;    // ~/pictures holds a 1920x1080 photo of a white disc at 1300,540, radius 250
   ellipse burns; // the hot area of the first picture
};

void PrintTo(const grab_case &c, std::ostream *os) { *os << c.name; }

class RealDaemonGrab : public RealDaemon, public testing::WithParamInterface<grab_case> {};

TEST_P(RealDaemonGrab, FirstPictureIsWhatTheImageSettingsAllow) {
   const grab_case &c = GetParam();
   std::string settings = c.settings;
   const size_t at = settings.find("@HOME@");
   if (at != std::string::npos)
      settings.replace(at, 6, home_.path);
   write_settings(hack_ + " -root -grab", settings);
   if (c.photo) {
      mkdir(home_.file("pictures").c_str(), 0755);
      int status = -1;
      const std::string drawn =
          shell("convert -size 1920x1080 xc:black -fill white -draw 'circle 1300,540 1300,290' "
                "-quality 90 '" +
                    home_.file("pictures/disc.jpg") + "' 2>&1",
                &status);
      ASSERT_EQ(status, 0) << drawn;
   }
   scratch_dir frames;
   demo_probe probe(frames.path, 1);
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   screen.show_on_the_desktop(c.desktop);
   ASSERT_NO_FATAL_FAILURE(activate_until_the_first_picture(screen, probe, frames));
   EXPECT_EQ(hot_area_differs(probe.frame(0), c.burns), "") << daemon_log();
   EXPECT_EQ(daemon_log().find("flame-demo:"), std::string::npos) << daemon_log();
   deactivate_and_expect_the_hack_gone();
}

// The lines the README gives for ~/.xscreensaver: the code block after the
// words "choose it", its `flame-demo` the installed hack's whole path (the
// daemon finds the package's on its PATH).
std::string readme_settings(const std::string &hack) {
   std::ifstream readme(std::string(FLAME_SOURCE_DIR) + "/README.md");
   std::string line, block;
   bool after = false, in_block = false;
   while (std::getline(readme, line)) {
      if (!after) {
         after = line.find("choose it") != std::string::npos;
         continue;
      }
      if (line.rfind("```", 0) == 0) {
         if (in_block)
            break;
         in_block = true;
         continue;
      }
      if (in_block)
         block += line + "\n";
   }
   const size_t at = block.find(" flame-demo ");
   if (at != std::string::npos)
      block.replace(at + 1, 10, hack);
   return block;
}

// The README's lines as they are, on a desktop with a white disc: the
// desktop burns, as the README's picture shows (not colour bars).
TEST_F(RealDaemon, TheReadmesSettingsBurnTheDesktop) {
   const std::string settings = readme_settings(hack_);
   ASSERT_NE(settings.find("programs:"), std::string::npos) << settings;
   ASSERT_NE(settings.find(hack_ + " -root -grab"), std::string::npos) << settings;
   std::ofstream(home_.file(".xscreensaver"))
       << "timeout: 0:30:00\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
       << settings;
   scratch_dir frames;
   demo_probe probe(frames.path, 1);
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   screen.show_on_the_desktop({{true, 960 - 300, 540 - 300, 600, 600}});
   ASSERT_NO_FATAL_FAILURE(activate_until_the_first_picture(screen, probe, frames));
   EXPECT_EQ(hot_area_differs(probe.frame(0), on_the_picture_of_the_screen(960, 540, 300)), "")
       << settings << daemon_log();
   deactivate_and_expect_the_hack_gone();
}

// -grab of a plain dark desktop, where nothing stands out: the stock title
// burns, one line says why, and the hack stays until the daemon ends it.
TEST_F(RealDaemon, GrabOfAPlainDesktopBurnsTheStockTitleAndStays) {
   write_settings(hack_ + " -root -grab", "grabDesktopImages: True\nchooseRandomImages: False\n");
   scratch_dir frames;
   demo_probe probe(frames.path, 1);
   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   screen.show_on_the_desktop({});
   ASSERT_NO_FATAL_FAILURE(activate_until_the_first_picture(screen, probe, frames));
   const std::vector<uint8_t> stock = stock_title();
   ASSERT_FALSE(stock.empty());
   EXPECT_TRUE(probe.frame(0) == stock) << "the first picture is not the stock title\n"
                                        << daemon_log();
   const std::string log = daemon_log();
   const std::string said = "flame-demo: the stock pictures burn: ";
   EXPECT_NE(log.find(said), std::string::npos) << log;
   EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once: " << log;
   const uint64_t presents = probe.presents();
   EXPECT_TRUE(eventually([&] { return probe.presents() > presents + 35; }, 20))
       << "the fire stopped\n"
       << log;
   EXPECT_EQ(processes_of(demo_).size(), 1u) << "the hack did not stay";
   deactivate_and_expect_the_hack_gone();
}

INSTANTIATE_TEST_SUITE_P(Settings, RealDaemonGrab,
                         testing::Values(
                             // A disc of radius 300 in the middle of the desktop.
                             grab_case{"Desktop",
                                       "grabDesktopImages: True\nchooseRandomImages: False\n",
                                       {{true, 960 - 300, 540 - 300, 600, 600}},
                                       false,
                                       on_the_picture_of_the_screen(960, 540, 300)},
                             // The photo; the desktop shows a square, which must not burn.
                             grab_case{"PictureFolder",
                                       "grabDesktopImages: False\nchooseRandomImages: True\n"
                                       "imageDirectory: @HOME@/pictures\n",
                                       {{false, 0, 0, 400, 400}},
                                       true,
                                       on_the_picture_of_the_screen(1300, 540, 250)}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
