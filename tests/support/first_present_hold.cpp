// Preloaded (LD_PRELOAD) into the demo by tests that look at its first frame:
// right after the first blit to the screen returns, the demo stops itself with
// SIGSTOP, so that frame stays on show however busy the machine is, until the
// test sends SIGCONT. Every blit reaches the library unchanged.
//
// The whole process tree a test starts (shells, converters) inherits the
// preload, so nothing here links the library: it is looked up when a blit
// comes, which only the library's programs make.
#include <csignal>
#include <dlfcn.h>

struct BITMAP;

namespace {

using blit_function = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int);

bool held = false;

} // namespace

extern "C" void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x,
                     int dest_y, int width, int height) {
   static const auto library_blit = reinterpret_cast<blit_function>(dlsym(RTLD_NEXT, "blit"));
   static BITMAP **const screen = static_cast<BITMAP **>(dlsym(RTLD_DEFAULT, "screen"));
   library_blit(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   if (!held && screen && *screen && dest == *screen) {
      held = true;
      raise(SIGSTOP);
   }
}
