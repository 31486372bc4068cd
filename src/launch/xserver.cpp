// The server writes its display number once it is ready. A server that
// answers for that number without the cookie, or refuses it, is another one
// (shutting down, or left behind by a killed run): ours is then stopped and
// started again. -noreset: a server resets whenever its last client leaves,
// and a client connecting in that moment (the demo, right after the
// readiness check) is sometimes turned away.
#include "xserver.h"
#include "guardian.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int attempts = 3;
constexpr int ready_within_ms = 30000;

// One entry for any address and display number, holding 16 random bytes.
bool write_cookie(const std::string &path) {
   unsigned char secret[16];
   const int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
   const bool read_all = random >= 0 && read(random, secret, sizeof secret) == sizeof secret;
   if (random >= 0)
      close(random);
   if (!read_all)
      return false;
   std::string entry("\377\377\0\0\0\0\0\022MIT-MAGIC-COOKIE-1\0\020", 28);
   entry.append(reinterpret_cast<const char *>(secret), sizeof secret);
   const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   const bool written =
       fd >= 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
   return fd >= 0 && close(fd) == 0 && written;
}

// Whether xwininfo, with the authority file given, reaches the display.
bool answers(const std::string &display, const std::string &authority) {
   const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
   program_setup setup;
   setup.input = setup.output = setup.errors = null;
   setup.environment = {"XAUTHORITY=" + authority};
   started probe;
   const bool ran = start_program({"xwininfo", "-root", "-display", display}, setup, &probe);
   close(null);
   if (!ran)
      return false;
   wait_for(&probe);
   return probe.status == 0;
}

// The display number the server writes once ready, or "" when it ends or
// takes too long.
std::string display_when_ready(int from, const started &xvfb) {
   std::string number;
   for (int waited = 0; waited < ready_within_ms;) {
      pollfd p = {from, POLLIN, 0};
      const int n = poll(&p, 1, 50);
      if (stop_signal_heard())
         return "";
      if (n > 0) {
         char buffer[32];
         const ssize_t got = read(from, buffer, sizeof buffer);
         if (got <= 0)
            return "";
         number.append(buffer, static_cast<size_t>(got));
         if (number.find('\n') != std::string::npos)
            return ":" + number.substr(0, number.find('\n'));
      } else if (n == 0) {
         waited += 50;
      }
      if (!running(xvfb))
         return "";
   }
   return "";
}

} // namespace

std::string start_private_server(const std::string &folder, private_server *s) {
   s->cookie = folder + "/auth";
   if (!write_cookie(s->cookie))
      return "cannot write the X server's cookie";
   std::string why = "Xvfb did not start a display of its own";
   for (int attempt = 0; attempt < attempts && !stop_signal_heard(); attempt++) {
      int ready[2];
      if (pipe2(ready, O_CLOEXEC) != 0)
         return std::string("cannot make a pipe for Xvfb: ") + strerror(errno);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      program_setup setup;
      setup.input = setup.output = setup.errors = null;
      setup.extra = ready[1];
      const bool ran = start_program({"Xvfb", "-displayfd", "3", "-auth", s->cookie, "-screen", "0",
                                      "320x240x24", "-nolisten", "tcp", "-noreset"},
                                     setup, &s->xvfb);
      const int error = errno;
      close(null);
      close(ready[1]);
      if (!ran) {
         close(ready[0]);
         return std::string("cannot start Xvfb: ") + strerror(error);
      }
      s->display = display_when_ready(ready[0], s->xvfb);
      close(ready[0]);
      if (!s->display.empty() && running(s->xvfb) && !answers(s->display, "/dev/null") &&
          answers(s->display, s->cookie)) {
         guard_server(s->display, s->xvfb.pid);
         return "";
      }
      const bool ended = !running(s->xvfb);
      stop_private_server(s);
      if (ended && s->display.empty())
         why = "Xvfb ended as it started, " +
               (s->xvfb.status > 128 ? "by signal " + std::to_string(s->xvfb.status - 128)
                                     : "with status " + std::to_string(s->xvfb.status)) +
               " (the limits of this shell, ulimit -n or -u, may be too low for it)";
   }
   return why;
}

void stop_private_server(private_server *s) {
   if (s->xvfb.pid <= 0)
      return;
   if (s->xvfb.status < 0)
      kill(s->xvfb.pid, SIGTERM);
   wait_for(&s->xvfb);
   // One killed outside (SIGKILL) could not remove its socket and lock.
   if (!s->display.empty())
      remove_server_leftovers(s->display, s->xvfb.pid);
   guard_server("", 0);
   s->xvfb.pid = -1;
}
