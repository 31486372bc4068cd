// flame-grab: the screen saver's picture from XScreenSaver's image helper,
// xscreensaver-getimage. The helper paints what the user's saver settings
// allow (a snapshot of the desktop as it was before the screen blanked, an
// image from their picture folder, or colour bars) into a pixmap it is given
// beside the window it is for; this reads the pixmap back and hands it on as a
// binary PPM, in memory only.
//
//   flame-grab HELPER WINDOW    the PPM on standard output; when no picture
//                               can be had, one line says why, and status 1
//                               (the screen-saver hack then burns the stock
//                               pictures)
//
// WINDOW is a window id (decimal or 0x-hex) or "root". The helper's own
// folder goes first on its PATH, where it looks for its file chooser.
#include "common/helper_report.h"
#include "common/standard_descriptors.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The helper reads a folder of images, maybe a large one, on a busy machine;
// past this it is ended and the stock pictures burn.
constexpr double helper_seconds = 20;

// The helper's process group, for the SIGTERM handler: the daemon ends the
// hack with SIGTERM, and the helper (with its file chooser) ends with it.
volatile sig_atomic_t helper_group = 0;

void end_with_the_helper(int signal_number) {
   if (helper_group > 0)
      kill(-helper_group, SIGKILL);
   ::signal(signal_number, SIG_DFL);
   raise(signal_number);
}

double seconds_now() {
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec + t.tv_nsec / 1e9;
}

struct grabbed {
   int width = 0, height = 0;
   std::vector<unsigned char> rgb; // width x height RGB triples, row by row
};

// The last line `text` holds that is not blank, for a one-line reason.
std::string last_line(const std::string &text) {
   size_t end = text.find_last_not_of(" \t\r\n");
   if (end == std::string::npos)
      return "";
   const size_t start = text.find_last_of('\n', end);
   return text.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Adds what can be read from `fd` to `words` (up to a limit); false at its end.
bool keep_what_is_said(int fd, std::string *words) {
   char buffer[4096];
   const ssize_t n = read(fd, buffer, sizeof buffer);
   if (n > 0 && words->size() < 65536)
      words->append(buffer, static_cast<size_t>(n));
   return n > 0 || (n < 0 && errno == EINTR);
}

std::string hex(unsigned long id) {
   char text[32];
   snprintf(text, sizeof text, "0x%lx", id);
   return text;
}

// Runs the helper on `window` and `pixmap` and waits for it, with a time
// limit; empty, or why it did not paint.
std::string run_helper(const std::string &helper, const char *display_name, Window window,
                       Pixmap pixmap) {
   if (access(helper.c_str(), X_OK) != 0)
      return "cannot run \"" + helper + "\": " + strerror(errno);
   int said[2];
   if (pipe2(said, O_CLOEXEC) != 0)
      return strerror(errno);
   const std::string folder = helper.substr(0, helper.find_last_of('/'));
   const char *path = getenv("PATH");
   const std::string helper_path = folder + ":" + (path ? path : "/usr/bin:/bin");
   const std::string window_id = hex(window), pixmap_id = hex(pixmap);
   // No SIGTERM between the fork and the note of the helper's group.
   sigset_t ending, before;
   sigemptyset(&ending);
   sigaddset(&ending, SIGTERM);
   sigaddset(&ending, SIGINT);
   sigaddset(&ending, SIGHUP);
   sigprocmask(SIG_BLOCK, &ending, &before);
   const pid_t child = fork();
   if (child < 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      return strerror(errno);
   }
   if (child == 0) {
      setpgid(0, 0);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      const int nothing = open("/dev/null", O_RDWR);
      dup2(nothing, 0);
      dup2(nothing, 1);
      dup2(said[1], 2);
      setenv("PATH", helper_path.c_str(), 1);
      if (display_name)
         setenv("DISPLAY", display_name, 1);
      execl(helper.c_str(), helper.c_str(), window_id.c_str(), pixmap_id.c_str(),
            static_cast<char *>(nullptr));
      dprintf(2, "cannot run it: %s\n", strerror(errno));
      _exit(127);
   }
   setpgid(child, child);
   helper_group = child;
   sigprocmask(SIG_SETMASK, &before, nullptr);
   close(said[1]);

   // Until it ends (or the time is up), what it says on standard error is
   // kept for the reason. Whatever it left running may hold that pipe open,
   // so its end is watched, not the pipe's.
   std::string words;
   const double deadline = seconds_now() + helper_seconds;
   int status = 0;
   bool ended = false, in_time = true, said_all = false;
   while (!ended) {
      const double left = deadline - seconds_now();
      if (left <= 0) {
         in_time = false;
         kill(-child, SIGKILL);
         while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
         }
         break;
      }
      // A pipe at its end is not polled (a negative descriptor).
      pollfd p{said_all ? -1 : said[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1) > 0)
         said_all = !keep_what_is_said(said[0], &words);
      ended = waitpid(child, &status, WNOHANG) == child;
   }
   // Its last words, already in the pipe.
   for (pollfd p{said[0], POLLIN, 0}; !said_all && poll(&p, 1, 0) > 0;)
      said_all = !keep_what_is_said(said[0], &words);
   close(said[0]);
   helper_group = 0;
   // What it left running (its file chooser) goes too.
   kill(-child, SIGKILL);

   const std::string name = helper.substr(helper.find_last_of('/') + 1);
   const std::string line = last_line(words);
   if (!in_time)
      return name + " took longer than " + std::to_string(int(helper_seconds)) + " s";
   if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      return "";
   std::string why = name + (WIFSIGNALED(status)
                                 ? " was ended by signal " + std::to_string(WTERMSIG(status))
                                 : " failed (status " + std::to_string(WEXITSTATUS(status)) + ")");
   if (!line.empty())
      why += ": " + line;
   return why;
}

// A channel of a TrueColor pixel, widened to 8 bits.
unsigned char channel(unsigned long pixel, unsigned long mask) {
   if (mask == 0)
      return 0;
   int shift = 0, bits = 0;
   while (!((mask >> shift) & 1))
      shift++;
   while ((mask >> (shift + bits)) & 1)
      bits++;
   const unsigned long value = (pixel & mask) >> shift, top = (1ul << bits) - 1;
   return static_cast<unsigned char>((value * 255 + top / 2) / top);
}

// The pixmap's pixels as RGB, through the window's visual: the masks of a
// TrueColor or DirectColor visual, the colormap's entries otherwise.
bool read_back(Display *display, Pixmap pixmap, const XWindowAttributes &a, grabbed *out) {
   XImage *image = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(a.width),
                             static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
   if (!image)
      return false;
   out->width = a.width;
   out->height = a.height;
   out->rgb.resize(size_t(3) * a.width * a.height);
   const Visual *v = a.visual;
   const bool masks = v->c_class == TrueColor || v->c_class == DirectColor;
   std::map<unsigned long, XColor> colours;
   unsigned char *p = out->rgb.data();
   for (int y = 0; y < a.height; y++)
      for (int x = 0; x < a.width; x++, p += 3) {
         const unsigned long pixel = XGetPixel(image, x, y);
         if (masks) {
            p[0] = channel(pixel, v->red_mask);
            p[1] = channel(pixel, v->green_mask);
            p[2] = channel(pixel, v->blue_mask);
            continue;
         }
         auto known = colours.find(pixel);
         if (known == colours.end()) {
            XColor c{};
            c.pixel = pixel;
            XQueryColor(display, a.colormap, &c);
            known = colours.emplace(pixel, c).first;
         }
         p[0] = static_cast<unsigned char>(known->second.red >> 8);
         p[1] = static_cast<unsigned char>(known->second.green >> 8);
         p[2] = static_cast<unsigned char>(known->second.blue >> 8);
      }
   XDestroyImage(image);
   return true;
}

// Ignores the X errors of a window that went away while it was looked at;
// the calls that met them say so by what they return.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The picture the helper paints for `target`; empty, or why there is none.
std::string grab(const std::string &helper, const char *target, grabbed *out) {
   const char *display_name = getenv("DISPLAY");
   Display *display = XOpenDisplay(nullptr);
   if (!display)
      return std::string("cannot open the display \"") + (display_name ? display_name : "") + "\"";
   XSetErrorHandler(ignore_x_error);
   char *end = nullptr;
   const Window window = strcmp(target, "root") == 0
                             ? DefaultRootWindow(display)
                             : static_cast<Window>(strtoul(target, &end, 0));
   XWindowAttributes a{};
   if (window == 0 || (end && *end) || !XGetWindowAttributes(display, window, &a)) {
      XCloseDisplay(display);
      return std::string("there is no window \"") + target + "\"";
   }
   // Black where the helper leaves the pixmap unpainted.
   const Pixmap pixmap =
       XCreatePixmap(display, window, static_cast<unsigned>(a.width),
                     static_cast<unsigned>(a.height), static_cast<unsigned>(a.depth));
   GC gc = XCreateGC(display, pixmap, 0, nullptr);
   XSetForeground(display, gc, BlackPixelOfScreen(a.screen));
   XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(a.width),
                  static_cast<unsigned>(a.height));
   XFreeGC(display, gc);
   XSync(display, False);
   std::string why = run_helper(helper, DisplayString(display), window, pixmap);
   if (why.empty() && !read_back(display, pixmap, a, out))
      why = "cannot read back the picture xscreensaver-getimage painted";
   XFreePixmap(display, pixmap);
   XCloseDisplay(display);
   return why;
}

std::string ppm_header(const grabbed &g) {
   return "P6\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
}

bool write_all(int fd, const unsigned char *data, size_t size) {
   while (size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return false;
      data += n;
      size -= static_cast<size_t>(n);
   }
   return true;
}

bool write_ppm(int fd, const grabbed &g) {
   const std::string header = ppm_header(g);
   return write_all(fd, reinterpret_cast<const unsigned char *>(header.data()), header.size()) &&
          write_all(fd, g.rgb.data(), g.rgb.size());
}

} // namespace

int main(int argc, char **argv) {
   keep_standard_descriptors_open();
   take_report_descriptor(&argc, &argv);
   if (argc != 3) {
      fputs("usage: flame-grab HELPER WINDOW\n", stderr);
      return 2;
   }
   signal(SIGTERM, end_with_the_helper);
   signal(SIGINT, end_with_the_helper);
   signal(SIGHUP, end_with_the_helper);
   grabbed picture;
   const std::string why = grab(argv[1], argv[2], &picture);
   signal(SIGTERM, SIG_DFL);
   signal(SIGINT, SIG_DFL);
   signal(SIGHUP, SIG_DFL);
   if (!why.empty()) {
      report_line("flame-grab", why);
      return 1;
   }
   return write_ppm(1, picture) ? 0 : 1;
}
