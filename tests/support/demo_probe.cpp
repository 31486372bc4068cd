// Preloaded (LD_PRELOAD) into the demo by tests that need to know where it is
// and what it showed, without changing what it does. Every call reaches the
// library unchanged; around them, as the environment asks:
//
// FLAME_PROBE_STOP_AT=PHASE   the demo stops itself (SIGSTOP) once, at one
//     start-up phase: "before_main", "allegro_init" (on entry),
//     "allegro_init_returned", "install_keyboard", "set_gfx_mode",
//     "load_bitmap" (the first), "first_present" (after it), "first_retrace"
//     (after the first frame's retrace wait, which sends the start-up present
//     to the X server even when the library's own window shows it) or
//     "frame_loop" (after the tenth present), until the test sends SIGCONT.
// FLAME_PROBE_COUNTER=FILE    a file of at least 16 bytes, shared: the number of
//     presents (blits to the screen) so far is kept in its first 8 bytes; a
//     non-zero number written to the next 8 makes the demo stop itself right
//     after that present.
// FLAME_PROBE_FRAMES=FILE     the 320x200 screen after each present is appended
//     to FILE, up to FLAME_PROBE_FRAME_LIMIT frames (600 by default).
// FLAME_PROBE_DRAWS=FILE      every value the demo draws from random() is
//     appended to FILE with the number of presents before it, as two 64-bit
//     numbers, up to 4096 draws.
//
// The whole process tree a test starts inherits the preload, so nothing here
// links the library: its functions are looked up when the demo calls them.
#include <allegro.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char *stop_phase() {
   static const char *const phase = getenv("FLAME_PROBE_STOP_AT");
   return phase ? phase : "";
}

// Stops at `phase` if that is the one asked for, only the first time.
void stop_at(const char *phase) {
   static bool stopped = false;
   if (!stopped && strcmp(stop_phase(), phase) == 0) {
      stopped = true;
      raise(SIGSTOP);
   }
}

struct shared_counter {
   std::atomic<uint64_t> presents;
   std::atomic<uint64_t> stop_after;
};

shared_counter *counter() {
   static shared_counter *const mapped = []() -> shared_counter * {
      const char *path = getenv("FLAME_PROBE_COUNTER");
      if (!path)
         return nullptr;
      const int fd = open(path, O_RDWR);
      if (fd < 0)
         return nullptr;
      void *p = mmap(nullptr, sizeof(shared_counter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      return p == MAP_FAILED ? nullptr : static_cast<shared_counter *>(p);
   }();
   return mapped;
}

uint64_t presents_so_far();

void record_draw(long value) {
   static const int fd = [] {
      const char *path = getenv("FLAME_PROBE_DRAWS");
      return path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644) : -1;
   }();
   static long recorded = 0;
   if (fd < 0 || recorded >= 4096)
      return;
   const uint64_t draw[2] = {presents_so_far(), static_cast<uint64_t>(value)};
   if (write(fd, draw, sizeof draw) == static_cast<ssize_t>(sizeof draw))
      recorded++;
}

void record_screen(BITMAP *shown) {
   static const int fd = [] {
      const char *path = getenv("FLAME_PROBE_FRAMES");
      return path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644) : -1;
   }();
   static const long limit = [] {
      const char *text = getenv("FLAME_PROBE_FRAME_LIMIT");
      return text ? atol(text) : 600L;
   }();
   static long recorded = 0;
   if (fd < 0 || recorded >= limit)
      return;
   unsigned char frame[320 * 200];
   for (int y = 0; y < 200; y++)
      memcpy(frame + 320 * y, shown->line[y], 320);
   if (write(fd, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame))
      recorded++;
}

// Counted here when no shared counter is given.
uint64_t own_count = 0;

uint64_t presents_so_far() {
   if (shared_counter *c = counter())
      return c->presents.load();
   return own_count;
}

__attribute__((constructor)) void before_main() { stop_at("before_main"); }

template <typename function> function next(const char *name) {
   return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// What allegro_init() calls, with the autodetected system.
extern "C" int _install_allegro_version_check(int system_id, int *errno_ptr,
                                              int (*atexit_ptr)(void (*)(void)), int version) {
   static const auto library = next<int (*)(int, int *, int (*)(void (*)(void)), int)>(__func__);
   stop_at("allegro_init");
   const int result = library(system_id, errno_ptr, atexit_ptr, version);
   stop_at("allegro_init_returned");
   return result;
}

extern "C" int install_keyboard() {
   static const auto library = next<int (*)()>(__func__);
   stop_at("install_keyboard");
   return library();
}

extern "C" int set_gfx_mode(int card, int w, int h, int v_w, int v_h) {
   static const auto library = next<int (*)(int, int, int, int, int)>(__func__);
   stop_at("set_gfx_mode");
   return library(card, w, h, v_w, v_h);
}

extern "C" BITMAP *load_bitmap(const char *filename, RGB *pal) {
   static const auto library = next<BITMAP *(*)(const char *, RGB *)>(__func__);
   stop_at("load_bitmap");
   return library(filename, pal);
}

extern "C" void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x,
                     int dest_y, int width, int height) {
   static const auto library =
       next<void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int)>(__func__);
   static BITMAP **const screen_pointer = static_cast<BITMAP **>(dlsym(RTLD_DEFAULT, "screen"));
   library(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   if (!screen_pointer || !*screen_pointer || dest != *screen_pointer)
      return;
   record_screen(dest);
   uint64_t presents = 1;
   if (shared_counter *c = counter()) {
      presents = c->presents.fetch_add(1) + 1;
      if (c->stop_after.load() == presents)
         raise(SIGSTOP);
   } else {
      presents = ++own_count;
   }
   if (presents == 1)
      stop_at("first_present");
   if (presents == 10)
      stop_at("frame_loop");
}

extern "C" void vsync() {
   static const auto library = next<void (*)()>(__func__);
   library();
   stop_at("first_retrace");
}

extern "C" long random() noexcept {
   static const auto library = next<long (*)()>(__func__);
   const long value = library();
   record_draw(value);
   return value;
}
