/*
 * Sends a helper's failure line to the descriptor taken from the arguments, or to standard error
 * while none is stored, so take_report_descriptor has to run before the first report_line.
 */
#include "helper_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int report_fd = -1;

} // namespace

void take_report_descriptor(int *argc, char ***argv) {
   if (*argc < 3 || strcmp((*argv)[1], report_fd_option) != 0)
      return;
   char *end = nullptr;
   const long fd = strtol((*argv)[2], &end, 10);
   // Numbers below 3 are the standard streams, and F_GETFD fails on one that is not open; the
   // arguments then stay as they were.
   if (*end || fd < 3 || fd > 1000 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
      return;
   report_fd = static_cast<int>(fd);
   fcntl(report_fd, F_SETFD, FD_CLOEXEC);
   (*argv)[2] = (*argv)[0];
   *argv += 2;
   *argc -= 2;
}

void report_line(const char *program, const std::string &line) {
   if (report_fd < 0) {
      fprintf(stderr, "%s: %s\n", program, line.c_str());
      return;
   }
   const std::string text = line + "\n";
   for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(report_fd, text.data() + at, text.size() - at);
      if (n <= 0)
         return;
      at += static_cast<size_t>(n);
   }
}
