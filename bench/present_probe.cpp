// Preloaded into flame-demo by the demo benchmark (LD_PRELOAD): notes every
// blit to the screen, and every read of a socket (the X connection's), in a
// shared record, then forwards the call unchanged. The demo's behaviour is
// the same with and without it. Only with FLAME_PRESENT_CPU=1 does it time the
// blit's CPU, which costs two system calls a present that the demo itself
// does not make.
#include "present_probe.h"

#include <allegro.h>

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

present_record *record() {
   static present_record *shared = [] {
      const char *path = getenv("FLAME_PRESENT_RECORD");
      const int fd = path ? open(path, O_RDWR) : -1;
      void *p =
          fd >= 0 ? mmap(nullptr, sizeof(present_record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
      if (fd >= 0)
         close(fd);
      return p == MAP_FAILED ? nullptr : static_cast<present_record *>(p);
   }();
   return shared;
}

uint64_t now_ns(clockid_t clock) {
   timespec t;
   clock_gettime(clock, &t);
   return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

using blit_function = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int);

} // namespace

extern "C" void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x,
                     int dest_y, int width, int height) {
   static const auto library_blit = reinterpret_cast<blit_function>(dlsym(RTLD_NEXT, "blit"));
   static const bool timed = getenv("FLAME_PRESENT_CPU") && getenv("FLAME_PRESENT_CPU")[0] == '1';
   const uint64_t cpu_before = timed ? now_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
   library_blit(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   present_record *r = record();
   if (dest != screen || !r)
      return;
   if (timed)
      r->present_cpu_ns += now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
   const uint64_t t = now_ns(CLOCK_MONOTONIC);
   if (r->presents == 0)
      r->first_present_ns = t;
   r->last_present_ns = t;
   __atomic_store_n(&r->presents, r->presents + 1, __ATOMIC_RELEASE);
}

// Each read of the X connection is a system call (most find nothing to read).
extern "C" ssize_t recvmsg(int fd, msghdr *message, int flags) {
   using recvmsg_function = ssize_t (*)(int, msghdr *, int);
   static const auto library_recvmsg =
       reinterpret_cast<recvmsg_function>(dlsym(RTLD_NEXT, "recvmsg"));
   if (present_record *r = record())
      __atomic_add_fetch(&r->reads, 1, __ATOMIC_RELAXED);
   return library_recvmsg(fd, message, flags);
}
