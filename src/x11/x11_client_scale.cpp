#include "x11_client_scale.h"
#include "common/colour.h"
#include "common/screen.h"
#include "x11_error_trap.h"
#include "x11_pixels.h"
#include "x11_upload.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace {

// One size the picture is shown at: its columns of the image, and the screen
// pixel each of its pixels shows.
struct band {
   int w = 0, h = 0, image_x = 0;
   std::vector<int> source_column, source_row;
};

struct client_scaling {
   Display *display = nullptr;
   Window target = 0;
   Visual *visual = nullptr;
   int depth = 0, bits_per_pixel = 0;
   bool indexed = false; // PseudoColor: the pixels are the colormap's entries
   bool shared = false;  // the server reads the image from shared memory
   GC gc = nullptr;
   XImage *image = nullptr;
   XShmSegmentInfo memory{};
   // The image holds one band for each size the pictures are shown at, side
   // by side: pictures of one size (two alike monitors) are scaled once.
   std::vector<band> bands;
   std::vector<unsigned char> row; // one screen row in the window's pixels
   // PseudoColor: the palette as a colormap of the demo's own, on these windows.
   Colormap colormap = 0;
   Window colormap_windows[2] = {};
   Colormap their_colormaps[2] = {};
   int colormap_window_count = 0;
   // Kept whole, because a change to a few colours renumbers the PseudoColor pixels from the full
   // palette.
   RGB palette[PAL_SIZE] = {};
   uint8_t pixel_of[PAL_SIZE] = {}; // PseudoColor: each palette index's pixel
   unsigned long bar_pixel = 0;
};
client_scaling scaling;

// Depth is not storage size: a depth of 24 is commonly stored in 32 bits. A depth the server does
// not list gives 0, which can_scale_on_client turns down.
int pixmap_bits_per_pixel(Display *d, int depth) {
   int count = 0, bits = 0;
   XPixmapFormatValues *formats = XListPixmapFormats(d, &count);
   for (int i = 0; i < count; i++)
      if (formats[i].depth == depth)
         bits = formats[i].bits_per_pixel;
   if (formats)
      XFree(formats);
   return bits;
}

// These two classes have colormaps whose entries a client may write, which XStoreColors needs.
bool is_indexed(const Visual *visual) {
   return visual->c_class == PseudoColor || visual->c_class == GrayScale;
}

void free_image() {
   if (!scaling.image)
      return;
   // The server may still be reading the shared pixels of the last frame.
   wait_for_upload();
   if (scaling.shared) {
      XShmDetach(scaling.display, &scaling.memory);
      // The pixels belong to the segment, not to the XImage, so the pointer is cleared first and
      // shmdt lets go of the memory separately. A plain image's pixels came from malloc, and
      // XDestroyImage frees them with it.
      scaling.image->data = nullptr;
      XDestroyImage(scaling.image);
      shmdt(scaling.memory.shmaddr);
   } else {
      XDestroyImage(scaling.image);
   }
   scaling.image = nullptr;
   scaling.memory = {};
}

// An image of w x h window pixels in memory shared with the server; null
// where it has none to give.
XImage *make_shared_image(int w, int h) {
   Display *d = scaling.display;
   XShmSegmentInfo &memory = scaling.memory;
   XImage *image =
       XShmCreateImage(d, scaling.visual, static_cast<unsigned>(scaling.depth), ZPixmap, nullptr,
                       &memory, static_cast<unsigned>(w), static_cast<unsigned>(h));
   if (!image)
      return nullptr;
   // The size comes from bytes_per_line, which includes any padding at a row's end, rather than
   // from w.
   memory.shmid =
       shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
   memory.shmaddr = memory.shmid < 0 ? reinterpret_cast<char *>(-1)
                                     : static_cast<char *>(shmat(memory.shmid, nullptr, 0));
   if (memory.shmaddr == reinterpret_cast<char *>(-1)) {
      if (memory.shmid >= 0)
         shmctl(memory.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      memory = {};
      return nullptr;
   }
   image->data = memory.shmaddr;
   memory.readOnly = True;
   // A server on another machine (or behind a tunnel) cannot attach it.
   begin_error_trap(d);
   // Attaching is a request without a reply, so a refusal comes back later as an X error; the trap
   // turns it into a result. The segment is marked for removal only after that, when the server
   // has attached it or refused.
   XShmAttach(d, &memory);
   const bool refused = end_error_trap(d);
   // Gone once both sides let go of it.
   shmctl(memory.shmid, IPC_RMID, nullptr);
   if (!refused)
      return image;
   image->data = nullptr;
   XDestroyImage(image);
   shmdt(memory.shmaddr);
   memory = {};
   return nullptr;
}

// Passing 0 for the bytes per line lets Xlib work them out with rows padded to 32 bits: 3 pixels
// of 16 bits take 6 bytes, padded to 8. When malloc fails the image comes back with null data,
// which the caller checks.
XImage *make_plain_image(int w, int h) {
   XImage *image =
       XCreateImage(scaling.display, scaling.visual, static_cast<unsigned>(scaling.depth), ZPixmap,
                    0, nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
   if (!image)
      return nullptr;
   image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
   // The pixels are written in this machine's order; Xlib reorders them for the server.
   image->byte_order = host_byte_order;
   return image;
}

// The bands for pictures of these sizes, in the order first shown.
std::vector<band> bands_for(const std::vector<area> &pictures) {
   std::vector<band> bands;
   int image_x = 0;
   for (const area &p : pictures) {
      bool known = p.w <= 0 || p.h <= 0;
      for (const band &b : bands)
         known = known || (b.w == p.w && b.h == p.h);
      if (known)
         continue;
      bands.push_back({p.w, p.h, image_x, {}, {}});
      image_x += p.w;
   }
   return bands;
}

bool same_sizes(const std::vector<band> &a, const std::vector<band> &b) {
   if (a.size() != b.size())
      return false;
   for (size_t i = 0; i < a.size(); i++)
      if (a[i].w != b[i].w || a[i].h != b[i].h)
         return false;
   return true;
}

// The image and the scaling maps for pictures of these sizes.
bool follow_picture_sizes(const std::vector<area> &pictures) {
   std::vector<band> bands = bands_for(pictures);
   if (scaling.image && same_sizes(bands, scaling.bands))
      return true;
   free_image();
   scaling.bands.clear();
   if (bands.empty())
      return false;
   int w = 0, h = 0;
   for (const band &b : bands) {
      w += b.w;
      h = b.h > h ? b.h : h;
   }
   scaling.image = scaling.shared ? make_shared_image(w, h) : nullptr;
   if (!scaling.image) {
      scaling.shared = false;
      scaling.image = make_plain_image(w, h);
   }
   if (!scaling.image || !scaling.image->data)
      return false;
   for (band &b : bands) {
      b.source_column.resize(static_cast<size_t>(b.w));
      b.source_row.resize(static_cast<size_t>(b.h));
      nearest_sources(flame_width, b.w, b.source_column.data());
      nearest_sources(flame_height, b.h, b.source_row.data());
   }
   scaling.bands = std::move(bands);
   return true;
}

const band *band_of(const area &picture) {
   for (const band &b : scaling.bands)
      if (b.w == picture.w && b.h == picture.h)
         return &b;
   return nullptr;
}

// The pixel type must match the window's bytes per pixel, and each entry of source_of must lie
// within the source row.
template <typename pixel>
void stretch_row(const unsigned char *from, unsigned char *to, const int *source_of, int w) {
   const pixel *in = reinterpret_cast<const pixel *>(from);
   pixel *out = reinterpret_cast<pixel *>(to);
   for (int x = 0; x < w; x++)
      out[x] = in[source_of[x]];
}

// One screen row in the window's pixels, then stretched across the band;
// rows that show the same screen row are copies of the one above.
void scale_screen(const unsigned char *const *screen_rows, const band &b) {
   XImage *image = scaling.image;
   const int bytes = scaling.bits_per_pixel / 8;
   scaling.row.resize(static_cast<size_t>(flame_width) * 4);
   unsigned char *row = scaling.row.data();
   unsigned char *const row_list[1] = {row};
   for (int y = 0; y < b.h; y++) {
      unsigned char *out = reinterpret_cast<unsigned char *>(image->data) +
                           static_cast<size_t>(image->bytes_per_line) * y +
                           static_cast<size_t>(b.image_x) * bytes;
      const int source = b.source_row[y];
      if (y > 0 && source == b.source_row[y - 1]) {
         memcpy(out, out - image->bytes_per_line, static_cast<size_t>(b.w) * bytes);
         continue;
      }
      const unsigned char *const source_list[1] = {screen_rows[source]};
      if (bytes != 1)
         convert_screen(source_list, row_list, 0, 0, flame_width, 1);
      else
         for (int x = 0; x < flame_width; x++)
            row[x] = scaling.pixel_of[source_list[0][x]];
      const unsigned char *screen_row = row;
      const int *columns = b.source_column.data();
      if (bytes == 4)
         stretch_row<uint32_t>(screen_row, out, columns, b.w);
      else if (bytes == 2)
         stretch_row<uint16_t>(screen_row, out, columns, b.w);
      else
         stretch_row<uint8_t>(screen_row, out, columns, b.w);
   }
}

// AllocAll makes all the entries writable, so the pixel numbers can be chosen here instead of
// being allocated one by one. Each window's former colormap is noted before it is replaced, for
// give_colormaps_back.
void install_own_colormap(const Window *windows, int count) {
   Display *d = scaling.display;
   scaling.colormap = XCreateColormap(d, scaling.target, scaling.visual, AllocAll);
   scaling.colormap_window_count = count < 2 ? count : 2;
   for (int i = 0; i < scaling.colormap_window_count; i++) {
      XWindowAttributes a{};
      XGetWindowAttributes(d, windows[i], &a);
      scaling.colormap_windows[i] = windows[i];
      scaling.their_colormaps[i] = a.colormap;
      XSetWindowColormap(d, windows[i], scaling.colormap);
   }
   // No window manager installs it for the root or a screen saver's window.
   XInstallColormap(d, scaling.colormap);
}

// PseudoColor: the colormap holds the palette's distinct colours, so that a
// palette that repeats one (the fire's ends in 51 whites) leaves a pixel for
// the bars' black. A palette of 256 distinct colours without black has its
// darkest show the bars.
void store_palette_in_colormap() {
   // Multiplying by 257 repeats the byte in both halves of X's 16-bit channel: 255 becomes 65535
   // and 0 stays 0.
   const auto wide = [](int six) {
      return static_cast<unsigned short>(eight_bit_channel(six) * 257);
   };
   const auto same = [](const RGB &a, const RGB &b) {
      return a.r == b.r && a.g == b.g && a.b == b.b;
   };
   XColor colours[PAL_SIZE];
   int first_index[PAL_SIZE];
   // Three channels of at most 63 add up to 189, below this start of 192, so the first colour
   // always becomes the darkest so far.
   int used = 0, darkest = 0, least = 3 * 64;
   for (int i = 0; i < PAL_SIZE; i++) {
      const RGB &c = scaling.palette[i];
      int pixel = 0;
      // Pixels are numbered in the order their colours first appear: black, red, black gives
      // pixels 0, 1, 0 and leaves used at 2.
      while (pixel < used && !same(scaling.palette[first_index[pixel]], c))
         pixel++;
      if (pixel == used) {
         first_index[used] = i;
         colours[used++] = {static_cast<unsigned long>(pixel), wide(c.r), wide(c.g), wide(c.b),
                            DoRed | DoGreen | DoBlue,          0};
      }
      scaling.pixel_of[i] = static_cast<uint8_t>(pixel);
      if (c.r + c.g + c.b < least) {
         least = c.r + c.g + c.b;
         darkest = pixel;
      }
   }
   scaling.bar_pixel = static_cast<unsigned long>(darkest);
   // A least of 0 means the palette has black itself, and the bars share its pixel. Otherwise
   // black takes the next free entry: 205 distinct colours followed by 51 whites, none black, use
   // pixels 0 to 205, and the bars get 206.
   if (least > 0 && used < PAL_SIZE) {
      colours[used] = {static_cast<unsigned long>(used), 0, 0, 0, DoRed | DoGreen | DoBlue, 0};
      scaling.bar_pixel = static_cast<unsigned long>(used++);
   }
   XStoreColors(scaling.display, scaling.colormap, colours, used);
}

} // namespace

// The visual must suit the code that writes the pixels: 16 or 32 bits with colour masks, or 8 bits
// with a colormap large enough for a pixel number up to PAL_SIZE - 1.
bool can_scale_on_client(Display *d, const Visual *visual, int depth) {
   if (!visual)
      return false;
   const int bits = pixmap_bits_per_pixel(d, depth);
   if (is_indexed(visual))
      return depth == 8 && bits == 8 && visual->map_entries >= PAL_SIZE;
   return (visual->c_class == TrueColor || visual->c_class == DirectColor) &&
          (bits == 16 || bits == 32) && visual->red_mask && visual->green_mask && visual->blue_mask;
}

void start_client_scaling(Display *d, Window target, Visual *visual, int depth,
                          const Window *colormap_windows, int colormap_window_count) {
   // This forgets any handles still held without freeing them, so a running scaling has to be
   // stopped first.
   scaling = client_scaling{};
   scaling.display = d;
   scaling.target = target;
   scaling.visual = visual;
   scaling.depth = depth;
   scaling.bits_per_pixel = pixmap_bits_per_pixel(d, depth);
   scaling.indexed = is_indexed(visual);
   // The server reads shared pixels as they lie in memory, with no Xlib in between to swap bytes,
   // so both byte orders must agree.
   scaling.shared = XShmQueryExtension(d) && ImageByteOrder(d) == host_byte_order;
   scaling.gc = XCreateGC(d, target, 0, nullptr);
   if (scaling.indexed)
      install_own_colormap(colormap_windows, colormap_window_count);
}

int client_scaling_bits_per_pixel() { return scaling.bits_per_pixel; }
// Can change from true to false at a present, when a shared image cannot be made.
bool client_scaling_shares_memory() { return scaling.shared; }

// Both ends of the range are included.
void learn_client_colors(const RGB *palette, int from, int to) {
   for (int i = from; i <= to; i++)
      scaling.palette[i] = palette[i];
   if (!scaling.indexed) {
      const Visual *v = scaling.visual;
      learn_palette(palette, from, to,
                    {scaling.bits_per_pixel, v->red_mask, v->green_mask, v->blue_mask});
      return;
   }
   store_palette_in_colormap();
}

void present_scaled_on_client(const unsigned char *const *screen_rows,
                              const std::vector<area> &pictures) {
   // The image is about to be written again: the server must have read the last frame.
   wait_for_upload();
   if (!follow_picture_sizes(pictures))
      return;
   for (const band &b : scaling.bands)
      scale_screen(screen_rows, b);
   for (const area &p : pictures) {
      const band *b = band_of(p);
      if (!b)
         continue;
      const unsigned w = static_cast<unsigned>(p.w), h = static_cast<unsigned>(p.h);
      if (scaling.shared)
         upload_shared_image(scaling.target, scaling.gc, scaling.image, b->image_x, p.x, p.y, w, h);
      else
         XPutImage(scaling.display, scaling.target, scaling.gc, scaling.image, b->image_x, 0, p.x,
                   p.y, w, h);
   }
}

void paint_client_bars(const std::vector<XRectangle> &bars) {
   XSetForeground(scaling.display, scaling.gc, scaling.bar_pixel);
   XFillRectangles(scaling.display, scaling.target, scaling.gc,
                   const_cast<XRectangle *>(bars.data()), static_cast<int>(bars.size()));
}

// The windows get their former colormaps before ours is freed, since freeing one still in use
// would leave them with none. Clearing the id makes a second call do nothing, so
// stop_client_scaling can call this again.
void give_colormaps_back() {
   Display *d = scaling.display;
   if (!d || !scaling.colormap)
      return;
   for (int i = 0; i < scaling.colormap_window_count; i++)
      XSetWindowColormap(d, scaling.colormap_windows[i], scaling.their_colormaps[i]);
   if (scaling.colormap_window_count)
      XInstallColormap(d, scaling.their_colormaps[0]);
   XFreeColormap(d, scaling.colormap);
   scaling.colormap = 0;
}

// The display and the GC are needed until the last step; the reset then makes a repeated call
// return at once.
void stop_client_scaling() {
   if (!scaling.display)
      return;
   give_colormaps_back();
   free_image();
   XFreeGC(scaling.display, scaling.gc);
   scaling = client_scaling{};
}
