#include "xvfb.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t start_xvfb_once(std::string *display, const char *screen,
                      const std::vector<std::string> &options) {
   // -displayfd picks a free display number and writes it once the server is ready.
   int ready[2];
   if (pipe(ready) != 0)
      return -1;
   const pid_t pid = fork();
   if (pid < 0)
      return -1;
   if (pid == 0) {
      close(ready[0]);
      // The server goes with the test program, even one killed for a timeout.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Parallel test programs race for display numbers; Xvfb retries, noisily.
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      const std::string fd = std::to_string(ready[1]);
      std::vector<const char *> argv{"Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                                     screen, "-nolisten",  "tcp",      "-noreset"};
      for (const std::string &option : options)
         argv.push_back(option.c_str());
      argv.push_back(nullptr);
      execvp("Xvfb", const_cast<char *const *>(argv.data()));
      _exit(127);
   }
   close(ready[1]);
   std::string number;
   char c;
   while (read(ready[0], &c, 1) == 1 && c != '\n')
      number += c;
   close(ready[0]);
   if (number.empty()) {
      waitpid(pid, nullptr, 0);
      return -1;
   }
   *display = ":" + number;
   return pid;
}

// Whether the server answering on `display` is the process `pid`: the X
// connection is a local socket, whose peer's credentials name the server.
bool answered_by(const std::string &display, pid_t pid) {
   Display *d = XOpenDisplay(display.c_str());
   if (!d)
      return false;
   ucred peer{};
   socklen_t size = sizeof peer;
   const bool ours = getsockopt(ConnectionNumber(d), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                     peer.pid == pid;
   XCloseDisplay(d);
   return ours;
}

} // namespace

pid_t start_private_xvfb(std::string *display, const char *screen) {
   return start_private_xvfb(display, screen, {});
}

pid_t start_private_xvfb(std::string *display, const char *screen,
                         const std::vector<std::string> &options) {
   // Servers started with -displayfd take no lock file, so another one (left
   // behind by a killed run, or shutting down) can still answer for the number
   // ours reports; then ours is stopped and a new one tried.
   for (int attempt = 0; attempt < 3; attempt++) {
      const pid_t pid = start_xvfb_once(display, screen, options);
      if (pid > 0 && answered_by(*display, pid)) {
         setenv("DISPLAY", display->c_str(), 1);
         return pid;
      }
      stop_private_xvfb(pid);
   }
   return -1;
}

void stop_private_xvfb(pid_t pid) {
   if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
   }
   unsetenv("DISPLAY");
}

void write_xvfb_reporting(const std::string &dir, const std::string &display) {
   const std::string path = dir + "/Xvfb";
   FILE *f = fopen(path.c_str(), "w");
   if (!f)
      return;
   fprintf(f,
           "#!/bin/bash\n"
           "while (($#)); do [[ $1 == -displayfd ]] && fd=$2; shift; done\n"
           "echo %s >&\"$fd\"\n"
           "exec sleep 600\n",
           display.substr(display.find(':') + 1).c_str());
   fclose(f);
   chmod(path.c_str(), 0755);
}

void XvfbEnvironment::SetUp() {
   std::string display;
   pid_ = start_private_xvfb(&display);
   ASSERT_GT(pid_, 0) << "Xvfb did not start (is the xvfb package installed?)";
}

void XvfbEnvironment::TearDown() { stop_private_xvfb(pid_); }
