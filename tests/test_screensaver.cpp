// The XScreenSaver hack: run as the daemon runs it, it draws the picture 4:3
// and centred into the window it is given (the daemon's full-screen window,
// its settings dialog's preview, or the root window), follows that window's
// size, shows no window of its own, leaves Esc to the daemon, and ends on
// SIGTERM leaving the window in place. Each case runs the real hack on a
// 1920x1080 Xvfb of its own, with a window made here standing in for the
// daemon's; one runs the real daemon.
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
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
class saver_screen {
 public:
   saver_screen() {
      xvfb_ = start_private_xvfb(&display_name_, "1920x1080x24");
      if (xvfb_ > 0)
         display_ = XOpenDisplay(display_name_.c_str());
   }
   ~saver_screen() {
      if (display_)
         XCloseDisplay(display_);
      stop_private_xvfb(xvfb_);
   }
   bool ready() const { return display_ != nullptr; }
   Display *display() const { return display_; }
   Window root() const { return DefaultRootWindow(display_); }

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

   std::set<Window> viewable_top_levels() {
      std::set<Window> viewable;
      Window root_seen, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display_, root(), &root_seen, &parent, &children, &count);
      for (unsigned i = 0; i < count; i++) {
         XWindowAttributes a{};
         if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
            viewable.insert(children[i]);
      }
      if (children)
         XFree(children);
      return viewable;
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

   const std::string &name() const { return display_name_; }

 private:
   pid_t xvfb_ = -1;
   std::string display_name_;
   Display *display_ = nullptr;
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

   const std::set<Window> before = screen.viewable_top_levels();
   process hack(argv, environment, dir.file("output"));
   // Until the picture is up, and once more after, nothing new is viewable
   // among the screen's own windows.
   std::set<Window> appeared;
   auto note_new_windows = [&] {
      for (Window w : screen.viewable_top_levels())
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
   EXPECT_TRUE(appeared.empty()) << appeared.size() << " new top-level window(s) viewable";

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

// The settings dialog reads the settings file: well-formed, named for the
// hack, and passing it only options the cases above give it.
TEST(Settings, FileIsWellFormedAndPassesTheOptionsTheHackTakes) {
   if (shell("command -v xmllint >/dev/null && echo found") != "found\n")
      GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
   const std::string settings = std::string(FLAME_SOURCE_DIR) + "/data/flame-demo.xml";
   int status = -1;
   const std::string errors = shell("xmllint --noout '" + settings + "' 2>&1", &status);
   ASSERT_EQ(status, 0) << errors;
   EXPECT_EQ(shell("xmllint --xpath 'string(/screensaver/@name)' '" + settings + "'"),
             "flame-demo\n");
   EXPECT_EQ(shell("xmllint --xpath '//@arg' '" + settings + "'"),
             " arg=\"-root\"\n arg=\"-image %\"\n arg=\"-text %\"\n");
}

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

TEST(RealDaemon, ActivatedShowsThePictureAndDeactivatedEndsTheHack) {
   if (shell("command -v xscreensaver >/dev/null && command -v xscreensaver-command >/dev/null && "
             "echo found") != "found\n")
      GTEST_SKIP() << "xscreensaver is not installed (scripts/install-deps test installs it)";
   std::string why_not;
   const passwd *user = user_for_the_daemon(&why_not);
   if (!why_not.empty())
      GTEST_SKIP() << why_not;

   // Installed into a prefix that the daemon's user can read, as a user installs it.
   scratch_dir prefix, home;
   chmod(prefix.path.c_str(), 0755);
   int status = -1;
   const std::string installed =
       shell(std::string("'") + CMAKE_COMMAND + "' --install '" + FLAME_PICTURES_DIR +
                 "' --prefix '" + prefix.path + "' 2>&1",
             &status);
   ASSERT_EQ(status, 0) << installed;
   const std::string hack = prefix.file("libexec/xscreensaver/flame-demo");
   const std::string demo = prefix.file("libexec/flame-demo/flame-demo");
   shell("printf 'mode: one\\nselected: 0\\ntimeout: 0:30:00\\nlock: False\\nfade: False\\n"
         "unfade: False\\nsplash: False\\nprograms: " +
         hack + " -root \\\\n\\n' > '" + home.file(".xscreensaver") + "'");
   if (user) {
      chmod(home.path.c_str(), 0755);
      shell("chown -R " + std::string(daemon_user) + " '" + home.path + "'");
   }

   saver_screen screen;
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   const std::vector<std::string> environment = {"HOME=" + home.path, "DISPLAY=" + screen.name()};
   process daemon({"xscreensaver", "-no-splash"}, environment, home.file("daemon.log"), user);
   auto command = [&](const char *what) {
      process c({"xscreensaver-command", what}, environment, home.file("command.log"), user);
      const exit_result r = c.wait_exit(20);
      return r.exited && r.status == 0;
   };
   ASSERT_TRUE(eventually([&] { return command("-version"); }, 30))
       << shell("cat '" + home.file("daemon.log") + "'");

   ASSERT_TRUE(command("-activate"));
   picture_area seen;
   EXPECT_TRUE(eventually(
       [&] {
          seen = screen.shown_in(screen.root());
          return same(seen, {240, 0, 1440, 1080});
       },
       30))
       << "on the screen: " << describe(seen) << "\n"
       << shell("cat '" + home.file("daemon.log") + "'");
   const std::vector<pid_t> running = processes_of(demo);
   EXPECT_EQ(running.size(), 1u) << "demo processes running from " << demo;

   ASSERT_TRUE(command("-deactivate"));
   if (!eventually([&] { return processes_of(demo).empty(); }, 3)) {
      // The daemon's helper sends the hack SIGTERM, then ends itself, when it
      // gets a SIGTERM of its own from the daemon; one that arrives while the
      // helper is busy with the deactivation's events waits for the helper's
      // next wake-up, seconds later (seen under load, the hack still its
      // child and sent nothing). The hack's part is what follows: from the
      // moment the helper lets it go, it must be gone within 3 s.
      ASSERT_TRUE(eventually([&] { return !held_by_the_daemons_helper(demo); }, 10))
          << "the daemon's helper still holds the hack 13 s after the deactivation";
      EXPECT_TRUE(eventually([&] { return processes_of(demo).empty(); }, 3))
          << "the hack still runs 3 s after the daemon let it go";
   }
   command("-exit");
   daemon.wait_exit(5);
}

} // namespace
