#include "xvfb.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

pid_t start_private_xvfb(std::string *display) {
   // -displayfd picks a free display number and writes it once the server is ready.
   int ready[2];
   if (pipe(ready) != 0)
      return -1;
   const pid_t pid = fork();
   if (pid < 0)
      return -1;
   if (pid == 0) {
      close(ready[0]);
      // Parallel test programs race for display numbers; Xvfb retries, noisily.
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", "-noreset", static_cast<char *>(nullptr));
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
   setenv("DISPLAY", display->c_str(), 1);
   return pid;
}

void stop_private_xvfb(pid_t pid) {
   if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
   }
   unsetenv("DISPLAY");
}

void XvfbEnvironment::SetUp() {
   std::string display;
   pid_ = start_private_xvfb(&display);
   ASSERT_GT(pid_, 0) << "Xvfb did not start (is the xvfb package installed?)";
}

void XvfbEnvironment::TearDown() { stop_private_xvfb(pid_); }
