// Preloaded (LD_PRELOAD) into the picture tool by the test of the decoding
// child's filter: the first time the child asks the loader for its image,
// which it does only once the filter is on, it first makes a call no decoder
// may make (opening a socket), as a decoder gone astray would.
#include <dlfcn.h>
#include <sys/socket.h>

using get_pixbuf_fn = void *(*)(void *);

namespace {
get_pixbuf_fn real_get_pixbuf = nullptr;

// Looked up before main, while anything may still be loaded.
__attribute__((constructor)) void find_real() {
   real_get_pixbuf =
       reinterpret_cast<get_pixbuf_fn>(dlsym(RTLD_NEXT, "gdk_pixbuf_loader_get_pixbuf"));
}
} // namespace

extern "C" void *gdk_pixbuf_loader_get_pixbuf(void *loader) {
   socket(AF_UNIX, SOCK_STREAM, 0);
   return real_get_pixbuf ? real_get_pixbuf(loader) : nullptr;
}
