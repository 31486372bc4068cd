/*
 * Probes descriptors 0 to 2 in rising order, so the lower ones are already filled when open picks
 * the number for the next.
 */
#include "standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void keep_standard_descriptors_open() {
   for (int fd = 0; fd < 3; fd++) {
      if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
         continue;
      // The lowest free number: this one.
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
         dup2(null, fd);
         close(null);
      }
   }
}
