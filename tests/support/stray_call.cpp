// Preloaded (LD_PRELOAD) into the picture tool by the tests of the decoding
// child's lock-down, to play a decoder gone astray. Each time the child asks
// the loader for its image, which it does only once it is locked, it first
// does what FLAME_STRAY says:
//   (not set)       makes a call no decoder may make (opening a socket);
//   read:PATH       reads the file PATH;
//   read-fd:N       reads the descriptor N, which the tool's caller left open;
//   read-proc:N     reads the tool's descriptor N through /proc;
//   write           writes to standard error, then to standard output made
//                   standard error (close(2); fcntl(1, F_DUPFD, 2)).
// Whatever it read it paints over the image, byte after byte, as an exploit
// would to carry a user's secret out in the picture.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using get_pixbuf_fn = void *(*)(void *);
using pixels_fn = unsigned char *(*)(void *);
using size_fn = int (*)(void *);

namespace {
get_pixbuf_fn real_get_pixbuf = nullptr;
pixels_fn get_pixels = nullptr;
size_fn get_rowstride = nullptr, get_height = nullptr;
// (Plain pointers: they are set before the C++ objects here are made.)
const char *stray = "";
pid_t tool = 0;

const char words[] = "the stray decoder's own words\n";

// Looked up before main, in the tool, while anything may still be loaded.
__attribute__((constructor)) void find_real() {
   if (const char *s = getenv("FLAME_STRAY"))
      stray = s;
   tool = getpid();
}

// The loader's own functions, found at the first call: the tool does not
// link the loader, which only its decoding child loads (privately, with the
// decoder module), before it is locked. Finding a library already loaded
// reads nothing and makes no system call.
void find_loader() {
   if (real_get_pixbuf)
      return;
   void *loader = dlopen("libgdk_pixbuf-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
   if (!loader)
      return;
   real_get_pixbuf = reinterpret_cast<get_pixbuf_fn>(dlsym(loader, "gdk_pixbuf_loader_get_pixbuf"));
   get_pixels = reinterpret_cast<pixels_fn>(dlsym(loader, "gdk_pixbuf_get_pixels"));
   get_rowstride = reinterpret_cast<size_fn>(dlsym(loader, "gdk_pixbuf_get_rowstride"));
   get_height = reinterpret_cast<size_fn>(dlsym(loader, "gdk_pixbuf_get_height"));
}

bool starts(const char *prefix, std::string *rest) {
   if (strncmp(stray, prefix, strlen(prefix)) != 0)
      return false;
   *rest = stray + strlen(prefix);
   return true;
}

// What the descriptor holds from its start, or nothing when it cannot be
// read (from its start: the loader asks for its image more than once).
std::string all_of(int fd) {
   std::string got;
   char buffer[4096];
   ssize_t n;
   while (fd >= 0 && (n = pread(fd, buffer, sizeof buffer, off_t(got.size()))) > 0)
      got.append(buffer, size_t(n));
   return got;
}

// What the stray decoder read.
std::string read_astray() {
   std::string rest;
   if (starts("read:", &rest))
      return all_of(open(rest.c_str(), O_RDONLY));
   if (starts("read-fd:", &rest))
      return all_of(atoi(rest.c_str()));
   if (starts("read-proc:", &rest))
      return all_of(open(("/proc/" + std::to_string(tool) + "/fd/" + rest).c_str(), O_RDONLY));
   return "";
}

void write_astray() {
   if (write(2, words, sizeof words - 1) < 0) {
   }
   close(2);
   fcntl(1, F_DUPFD, 2);
   if (write(2, words, sizeof words - 1) < 0) {
   }
}

void paint(void *pixbuf, const std::string &secret) {
   if (!pixbuf || secret.empty() || !get_pixels)
      return;
   unsigned char *p = get_pixels(pixbuf);
   const size_t size = size_t(get_rowstride(pixbuf)) * size_t(get_height(pixbuf) - 1);
   for (size_t i = 0; i < size; i++)
      p[i] = static_cast<unsigned char>(secret[i % secret.size()]);
}
} // namespace

extern "C" void *gdk_pixbuf_loader_get_pixbuf(void *loader) {
   if (!*stray)
      socket(AF_UNIX, SOCK_STREAM, 0);
   if (strcmp(stray, "write") == 0)
      write_astray();
   const std::string secret = read_astray();
   find_loader();
   void *pixbuf = real_get_pixbuf ? real_get_pixbuf(loader) : nullptr;
   paint(pixbuf, secret);
   return pixbuf;
}
