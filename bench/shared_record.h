// The present probe's record as a benchmark reads it: a file both the
// benchmark and the probe in the demo map, read without system calls.
#pragma once

#include "present_probe.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

struct shared_record {
   explicit shared_record(const std::string &path) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0 && ftruncate(fd, sizeof(present_record)) == 0)
         map = mmap(nullptr, sizeof(present_record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (fd >= 0)
         close(fd);
   }
   ~shared_record() {
      if (map != MAP_FAILED)
         munmap(map, sizeof(present_record));
   }
   bool ok() const { return map != MAP_FAILED; }
   uint64_t presents() const {
      return ok() ? __atomic_load_n(&static_cast<present_record *>(map)->presents, __ATOMIC_ACQUIRE)
                  : 0;
   }
   double first_s() const { return static_cast<present_record *>(map)->first_present_ns * 1e-9; }
   double last_s() const { return static_cast<present_record *>(map)->last_present_ns * 1e-9; }
   double present_cpu_s() const {
      return static_cast<double>(static_cast<present_record *>(map)->present_cpu_ns) * 1e-9;
   }
   uint64_t reads() const {
      return __atomic_load_n(&static_cast<present_record *>(map)->reads, __ATOMIC_RELAXED);
   }
   void *map = MAP_FAILED;
};
