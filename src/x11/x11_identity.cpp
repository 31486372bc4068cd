// The library names its window after the program's file and gives it its own
// icon, an alligator, in WM_HINTS only. The demo's window says whose it is
// instead: a class of its own that the desktop entry names, the fire icon
// that the install puts in the icon theme, at the same sizes, and the process
// behind it (which lets a window manager offer to end one that hangs).
#include "x11_identity.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// The library's icon, an XPM it turns into the WM_HINTS pixmap when it makes
// its window. Exported by the library, though its headers do not declare it.
extern "C" void *allegro_icon;

const char window_class[] = "flame-demo";

namespace {

const unsigned long *given_icon = nullptr;
size_t given_length = 0;

// The sizes that fit in one request to this server (without the big-requests
// extension, 256 kB), largest last as they are given: a prefix of the icon.
size_t icon_length_that_fits(Display *d) {
   long limit = XExtendedMaxRequestSize(d);
   if (limit == 0)
      limit = XMaxRequestSize(d);
   const size_t room = static_cast<size_t>(limit) - 64; // the request's header, and then some
   size_t length = 0;
   while (length + 2 <= given_length) {
      const size_t next = length + 2 + given_icon[length] * given_icon[length + 1];
      if (next > given_length || next > room)
         break;
      length = next;
   }
   return length;
}

// The icon's size nearest to 48 pixels, the usual size of a WM_HINTS icon.
const unsigned long *icon_for_hints() {
   const unsigned long *best = nullptr;
   for (size_t i = 0; i + 2 <= given_length; i += 2 + given_icon[i] * given_icon[i + 1]) {
      const long away = labs(static_cast<long>(given_icon[i]) - 48);
      if (!best || away < labs(static_cast<long>(best[0]) - 48))
         best = given_icon + i;
   }
   return best;
}

// An 8-bit channel into the bits of a true-colour visual's mask.
unsigned long into_mask(unsigned long channel, unsigned long mask) {
   if (!mask)
      return 0;
   int shift = 0;
   while (!((mask >> shift) & 1))
      shift++;
   const unsigned long top = mask >> shift;
   return ((channel * top + 127) / 255) << shift;
}

// The WM_HINTS icon: a pixmap of the screen's depth and a mask of the icon's
// opaque pixels. Only on true-colour screens; elsewhere none, rather than the
// library's.
void set_hints_icon(Display *d, int screen, Window frame) {
   XWMHints *hints = XGetWMHints(d, frame);
   if (!hints)
      hints = XAllocWMHints();
   hints->flags &= ~(IconPixmapHint | IconMaskHint);
   hints->icon_pixmap = hints->icon_mask = None;
   Visual *visual = DefaultVisual(d, screen);
   const unsigned long *icon = icon_for_hints();
   if (icon && visual->c_class == TrueColor) {
      const int side = static_cast<int>(icon[0]);
      const unsigned long *argb = icon + 2;
      const unsigned depth = static_cast<unsigned>(DefaultDepth(d, screen));
      const Window root = RootWindow(d, screen);
      XImage *image = XCreateImage(d, visual, depth, ZPixmap, 0, nullptr, side, side, 32, 0);
      image->data = static_cast<char *>(calloc(static_cast<size_t>(image->bytes_per_line), side));
      const int row_bytes = (side + 7) / 8;
      std::vector<char> mask(static_cast<size_t>(row_bytes * side), 0);
      for (int y = 0; y < side; y++)
         for (int x = 0; x < side; x++) {
            const unsigned long p = argb[y * side + x];
            XPutPixel(image, x, y,
                      into_mask(p >> 16 & 0xFF, visual->red_mask) |
                          into_mask(p >> 8 & 0xFF, visual->green_mask) |
                          into_mask(p & 0xFF, visual->blue_mask));
            if ((p >> 24) >= 128)
               mask[static_cast<size_t>(y * row_bytes + x / 8)] |= static_cast<char>(1 << (x % 8));
         }
      const unsigned s = static_cast<unsigned>(side);
      hints->icon_pixmap = XCreatePixmap(d, root, s, s, depth);
      GC gc = XCreateGC(d, hints->icon_pixmap, 0, nullptr);
      XPutImage(d, hints->icon_pixmap, gc, image, 0, 0, 0, 0, s, s);
      XFreeGC(d, gc);
      XDestroyImage(image);
      hints->icon_mask = XCreateBitmapFromData(d, root, mask.data(), s, s);
      hints->flags |= IconPixmapHint | IconMaskHint;
   }
   XSetWMHints(d, frame, hints);
   XFree(hints);
}

void set_process(Display *d, Window frame) {
   char host[HOST_NAME_MAX + 1] = "";
   if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
      char *names[] = {host};
      XTextProperty machine{};
      if (XStringListToTextProperty(names, 1, &machine)) {
         XSetWMClientMachine(d, frame, &machine);
         XFree(machine.value);
      }
   }
   const unsigned long pid = static_cast<unsigned long>(getpid());
   XChangeProperty(d, frame, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                   reinterpret_cast<const unsigned char *>(&pid), 1);
}

} // namespace

void give_window_icon(const unsigned long *icon, size_t length) {
   given_icon = icon;
   given_length = length;
   allegro_icon = nullptr;
}

void name_window(Display *d, int screen, Window frame) {
   XClassHint names{};
   names.res_name = const_cast<char *>(window_class);
   names.res_class = const_cast<char *>(window_class);
   XSetClassHint(d, frame, &names);
   const size_t length = icon_length_that_fits(d);
   if (length)
      XChangeProperty(d, frame, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char *>(given_icon),
                      static_cast<int>(length));
   set_hints_icon(d, screen, frame);
   set_process(d, frame);
}
