#include "xvfb.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string current_display;
}

const std::string &XvfbEnvironment::display() {
   return current_display;
}

void XvfbEnvironment::SetUp() {
   // -displayfd picks a free display number and writes it once the server is ready.
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_ = fork();
   ASSERT_GE(pid_, 0);
   if (pid_ == 0) {
      close(ready[0]);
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
   ASSERT_FALSE(number.empty()) << "Xvfb did not start (is the xvfb package installed?)";
   current_display = ":" + number;
   setenv("DISPLAY", current_display.c_str(), 1);
}

void XvfbEnvironment::TearDown() {
   if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
   }
   unsetenv("DISPLAY");
}
