// The large 4:3 window: the VGA mode showed 320x200 on a 4:3 monitor, each
// row 1.2 times as tall as a pixel is wide, and this window shows the
// library's 320x200 screen that way on today's screens, through the library's
// X11 header and hooks: as large as the window allows, centred between black
// bars, at any window size.
//
// The 8-bit screen is converted into the library's own 320x200 image in the
// window's pixel format by a converter of the demo's (x11_pixels.cpp; the
// library's gives wrong colours on 15-bit screens); the presenter that
// replaces the library's window redrawer copies that image into a pixmap and
// lets the X server scale it into the window with XRender (nearest neighbour:
// see the README for why).
//
// Given a window of another program's to draw into (a screen saver's), the
// library's window is kept out of sight and the picture is composited straight
// into that window, 4:3 between black bars, following its size; the keys and
// the pointer stay with that program.
#include "x11_window.h"
#include "x11_pixels.h"
#include "x11_record.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr int picture_width = 320;
constexpr int picture_height = 200;

#ifdef ALLEGRO_LITTLE_ENDIAN
constexpr int host_byte_order = LSBFirst;
#else
constexpr int host_byte_order = MSBFirst;
#endif

struct area {
   int x, y, w, h;
};

// Where the library's window waits, unmapped, while the picture is drawn into
// another program's window: far outside any window's area.
constexpr int hidden_x = -4096, hidden_y = -4096;

// Touched only under the library's X lock: by the presenter, and by the event
// hooks below, which run while the library's input handler reads events.
struct scaled_window {
   Display *display = nullptr;
   Window frame = 0;  // the library's top-level window, the one a window manager sees
   Window canvas = 0; // the library's child window, drawn into; kept as large as the frame
   Window host = 0;   // another program's window drawn into instead, or 0
   Pixmap frame_pixmap = 0;
   GC upload_gc = nullptr;
   Picture frame_picture = 0, window_picture = 0;
   area canvas_size{0, 0, picture_width, picture_height};
   area picture{0, 0, picture_width, picture_height};
   bool bars_dirty = true;
   // The frame's (or the host's) size from its last ConfigureNotify.
   int frame_w = picture_width, frame_h = picture_height;
   // With events read on the demo's thread, the server shows when it has read
   // an uploaded frame, before the library's image is overwritten: it paints
   // the frame's number into a one-pixel pixmap in memory shared with it, right
   // after the upload, so that no word from the server has to be read...
   XShmSegmentInfo fence_memory{};
   Pixmap fence = 0;
   GC fence_gc = nullptr;
   unsigned long frames_sent = 0, frame_number_mask = 0;
   // ...or, where the server has no shared pixmaps, it says so after every
   // upload (ShmCompletion), read at the start of the next frame.
   bool note_every_upload = false;
   unsigned long upload_request = 0; // the last upload's request number, 0 once read
   // The type of those notes wherever uploads are shared (0 elsewhere), and the
   // last upload a note was asked for although the fence was there (see ask_for_note).
   int note_event = 0;
   unsigned long noted_request = 0;
   bool answering_events = false;
   // Fullscreen on a bare X server: the frame's geometry before it covered the screen.
   bool covering_screen = false;
   area saved_geometry{};
   bool toggle_requested = false;
   bool f11_held = false, enter_held = false;
   pthread_t demo_thread{};
   void (*library_redrawer)(int, int, int, int) = nullptr;
   void (*library_screen_to_buffer)(int, int, int, int) = nullptr;
   void (*library_set_colors)(const PALETTE, int, int) = nullptr;
   Bool (*library_configure_wire)(Display *, XEvent *, xEvent *) = nullptr;
   XErrorHandler library_error_handler = nullptr;
};
scaled_window window;
// Kept past the window's end: the demo ends on it.
bool host_destroyed = false;

bool error_seen = false;

int note_error(Display *, XErrorEvent *) {
   error_seen = true;
   return 0;
}

// The largest 4:3 area of a w x h window, centred.
area fit_picture(int w, int h) {
   area a{0, 0, w, h};
   if (w * 3 > h * 4)
      a.w = (h * 4 + 1) / 3;
   else
      a.h = (w * 3 + 2) / 4;
   a.x = (w - a.w) / 2;
   a.y = (h - a.h) / 2;
   return a;
}

// About 90 % of the screen's height (or width), in steps of 40x30 so that
// common screens get round sizes: 1280x960 on 1920x1080.
area opening_area(int screen_w, int screen_h) {
   int h = screen_h * 9 / 10;
   if (screen_w * 9 / 10 * 3 / 4 < h)
      h = screen_w * 9 / 10 * 3 / 4;
   h -= h % 30;
   if (h < 240)
      h = 240;
   const int w = h * 4 / 3;
   return {(screen_w - w) / 2, (screen_h - h) / 2, w, h};
}

// The palette in the window's pixels, for the converter (x11_pixels.cpp).
void learn_colors(const RGB *palette, int from, int to) {
   const Visual *v = _xwin.visual;
   learn_palette(palette, from, to,
                 {_xwin.ximage->bits_per_pixel, v->red_mask, v->green_mask, v->blue_mask});
}

// set_palette reaches the window through here; the library then redraws the
// whole screen, which converts it again.
void set_colors(const PALETTE palette, int from, int to) {
   window.library_set_colors(palette, from, to);
   learn_colors(palette, from, to);
}

// Every event carries the number of the last request the server has
// handled, so once the upload's note (or anything later) has been read, by
// whichever reader, the shared image is free again.
bool upload_read() {
   if (window.upload_request &&
       static_cast<long>(LastKnownRequestProcessed(window.display) - window.upload_request) >= 0)
      window.upload_request = 0;
   return window.upload_request == 0;
}

Bool is_upload_done(Display *, XEvent *, XPointer) { return upload_read(); }

// The number the server last painted into the fence.
unsigned long fence_number() {
   const void *memory = window.fence_memory.shmaddr;
   const unsigned long painted =
       _xwin.ximage->bits_per_pixel == 32
           ? __atomic_load_n(static_cast<const uint32_t *>(memory), __ATOMIC_ACQUIRE)
           : __atomic_load_n(static_cast<const uint16_t *>(memory), __ATOMIC_ACQUIRE);
   return painted & window.frame_number_mask;
}

// The server reads the shared image some time after the request: almost
// always long before the next frame, so the fence shows the last frame's
// number (or its note has been read) already; otherwise a round trip waits.
void wait_for_upload() {
   if (window.fence) {
      if (fence_number() != window.frames_sent)
         XSync(window.display, False);
      return;
   }
   if (upload_read())
      return;
   XEvent event;
   XIfEvent(window.display, &event, is_upload_done, nullptr);
   // The note itself is not kept for anyone.
   if (event.type != window.note_event)
      XPutBackEvent(window.display, &event);
}

// Once the server has answered a request (the library's input handler makes a
// round trip each time it runs), Xlib asks the connection about that request
// again at every flush, with a read of its own, until something numbered
// later comes from the server; with the fence nothing does. So the upload
// after any answer asks for a note: one read a frame instead of two.
bool ask_for_note() {
   if (!window.fence)
      return window.note_every_upload;
   const unsigned long answered = LastKnownRequestProcessed(window.display);
   return static_cast<long>(answered - window.noted_request) > 0;
}

// The rows the library has changed on the 8-bit screen, into its image.
void screen_to_image(int sx, int sy, int sw, int sh) {
   wait_for_upload();
   convert_screen(_xwin.screen_line, _xwin.buffer_line, sx, sy, sw, sh);
}

// The window's size reaches the demo with the events the library reads anyway:
// a hook on Xlib's conversion of ConfigureNotify, with no round trip per frame.
Bool on_configure_wire(Display *display, XEvent *event, xEvent *wire) {
   const Bool keep = window.library_configure_wire(display, event, wire);
   if (event->type == ConfigureNotify && event->xconfigure.window == window.frame) {
      window.frame_w = event->xconfigure.width;
      window.frame_h = event->xconfigure.height;
   }
   return keep;
}

void set_scale(const area &picture) {
   XTransform scale{};
   scale.matrix[0][0] = XDoubleToFixed(static_cast<double>(picture_width) / picture.w);
   scale.matrix[1][1] = XDoubleToFixed(static_cast<double>(picture_height) / picture.h);
   scale.matrix[2][2] = XDoubleToFixed(1);
   XRenderSetPictureTransform(window.display, window.frame_picture, &scale);
}

void paint_bars() {
   const area &p = window.picture;
   const area &c = window.canvas_size;
   XRectangle bars[4];
   int n = 0;
   auto add = [&](int x, int y, int w, int h) {
      if (w > 0 && h > 0)
         bars[n++] = {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                      static_cast<unsigned short>(h)};
   };
   add(0, 0, c.w, p.y);                       // above
   add(0, p.y + p.h, c.w, c.h - p.y - p.h);   // below
   add(0, p.y, p.x, p.h);                     // left
   add(p.x + p.w, p.y, c.w - p.x - p.w, p.h); // right
   const XRenderColor black{0, 0, 0, 0xFFFF};
   XRenderFillRectangles(window.display, PictOpSrc, window.window_picture, &black, bars, n);
   window.bars_dirty = false;
}

// The canvas follows the frame, and the picture the canvas (or the host).
void follow_frame_size() {
   const int w = window.frame_w, h = window.frame_h;
   if (w == window.canvas_size.w && h == window.canvas_size.h)
      return;
   if (!window.host)
      XResizeWindow(window.display, window.canvas, static_cast<unsigned>(w),
                    static_cast<unsigned>(h));
   window.canvas_size = {0, 0, w, h};
   window.picture = fit_picture(w, h);
   set_scale(window.picture);
   window.bars_dirty = true;
}

void free_upload_fence() {
   Display *d = window.display;
   XFreeGC(d, window.fence_gc);
   XFreePixmap(d, window.fence);
   XShmDetach(d, &window.fence_memory);
   XSync(d, False);
   shmdt(window.fence_memory.shmaddr);
}

// The one-pixel pixmap in shared memory, at the image's depth; false (and
// nothing left) where the server cannot make one.
bool make_upload_fence() {
   Display *d = window.display;
   int major, minor;
   Bool shared_pixmaps = False;
   if (!XShmQueryVersion(d, &major, &minor, &shared_pixmaps) || !shared_pixmaps ||
       XShmPixmapFormat(d) != ZPixmap)
      return false;
   XShmSegmentInfo &memory = window.fence_memory;
   memory.shmid = shmget(IPC_PRIVATE, 64, IPC_CREAT | 0600);
   if (memory.shmid < 0)
      return false;
   memory.shmaddr = static_cast<char *>(shmat(memory.shmid, nullptr, 0));
   memory.readOnly = False;
   if (memory.shmaddr == reinterpret_cast<char *>(-1)) {
      shmctl(memory.shmid, IPC_RMID, nullptr);
      memory = {};
      return false;
   }
   memset(memory.shmaddr, 0, 64);
   const unsigned depth = static_cast<unsigned>(_xwin.ximage->depth);
   error_seen = false;
   const XErrorHandler previous = XSetErrorHandler(note_error);
   XShmAttach(d, &memory);
   window.fence = XShmCreatePixmap(d, window.canvas, memory.shmaddr, &memory, 1, 1, depth);
   window.fence_gc = XCreateGC(d, window.fence, 0, nullptr);
   XSync(d, False);
   // Once the server has it, the segment goes when both sides let go of it.
   shmctl(memory.shmid, IPC_RMID, nullptr);
   window.frame_number_mask = depth >= 24 ? 0xFFFFFFul : (1ul << depth) - 1;
   window.frames_sent = 0;
   if (!error_seen) {
      XSetErrorHandler(previous);
      return true;
   }
   // What the server did make goes again, its complaints about the rest unheard.
   free_upload_fence();
   XSetErrorHandler(previous);
   window.fence = 0;
   window.fence_gc = nullptr;
   memory = {};
   return false;
}

Atom atom(const char *name) { return XInternAtom(window.display, name, False); }

// A window manager that follows the EWMH conventions names its check window on the root.
bool window_manager_running() {
   Atom type;
   int format;
   unsigned long count, left;
   unsigned char *data = nullptr;
   const int status = XGetWindowProperty(window.display, RootWindow(window.display, _xwin.screen),
                                         atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                                         &type, &format, &count, &left, &data);
   const bool found = status == Success && type == XA_WINDOW && count == 1;
   if (data)
      XFree(data);
   return found;
}

// With a window manager, through its fullscreen state; on a bare X server the
// frame covers the screen itself and goes back to where it was.
void toggle_fullscreen() {
   Display *d = window.display;
   const Window root = RootWindow(d, _xwin.screen);
   if (window_manager_running()) {
      XEvent message{};
      message.xclient.type = ClientMessage;
      message.xclient.window = window.frame;
      message.xclient.message_type = atom("_NET_WM_STATE");
      message.xclient.format = 32;
      message.xclient.data.l[0] = 2; // toggle
      message.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
      message.xclient.data.l[3] = 1; // asked by an application
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
      return;
   }
   if (!window.covering_screen) {
      Window ignored_root;
      int x, y;
      unsigned w, h, border, depth;
      XGetGeometry(d, window.frame, &ignored_root, &x, &y, &w, &h, &border, &depth);
      window.saved_geometry = {x, y, static_cast<int>(w), static_cast<int>(h)};
      XMoveResizeWindow(d, window.frame, 0, 0, static_cast<unsigned>(DisplayWidth(d, _xwin.screen)),
                        static_cast<unsigned>(DisplayHeight(d, _xwin.screen)));
      XRaiseWindow(d, window.frame);
   } else {
      const area &g = window.saved_geometry;
      XMoveResizeWindow(d, window.frame, g.x, g.y, static_cast<unsigned>(g.w),
                        static_cast<unsigned>(g.h));
   }
   window.covering_screen = !window.covering_screen;
}

// F11 or Alt+Enter, seen by the library's keyboard handler on its input thread;
// the toggle itself happens at the next present. Held keys repeat: only a fresh
// press counts.
void on_key_event(int scancode) {
   const bool pressed = !(scancode & 0x80);
   const int code = scancode & 0x7F;
   bool *held = code == KEY_F11     ? &window.f11_held
                : code == KEY_ENTER ? &window.enter_held
                                    : nullptr;
   if (!held)
      return;
   const bool fresh = pressed && !*held;
   *held = pressed;
   if (fresh && (code == KEY_F11 || (key_shifts & KB_ALT_FLAG)))
      window.toggle_requested = true;
}

// Replaces the library's window redrawer, under the library's X lock. Called
// with screen coordinates after every change to the screen (the demo's blits,
// set_palette), and with window coordinates on Expose from the input thread:
// either way the whole picture is shown again.
void present(int, int, int, int) {
   if (window.toggle_requested) {
      window.toggle_requested = false;
      if (!window.host)
         toggle_fullscreen();
   }
   follow_frame_size();
   Display *d = window.display;
   if (_xwin.use_shm) {
      const unsigned long request = NextRequest(d);
      const bool note = ask_for_note();
      XShmPutImage(d, window.frame_pixmap, window.upload_gc, _xwin.ximage, 0, 0, 0, 0,
                   picture_width, picture_height, note);
      if (window.note_every_upload)
         window.upload_request = request;
      else if (note)
         window.noted_request = request;
      if (window.fence) {
         window.frames_sent = (window.frames_sent + 1) & window.frame_number_mask;
         XSetForeground(d, window.fence_gc, window.frames_sent);
         XFillRectangle(d, window.fence, window.fence_gc, 0, 0, 1, 1);
      }
   } else
      XPutImage(d, window.frame_pixmap, window.upload_gc, _xwin.ximage, 0, 0, 0, 0, picture_width,
                picture_height);
   const area &p = window.picture;
   XRenderComposite(d, PictOpSrc, window.frame_picture, None, window.window_picture, 0, 0, 0, 0,
                    p.x, p.y, static_cast<unsigned>(p.w), static_cast<unsigned>(p.h));
   // Bars whenever the layout changed, and on every Expose (which comes from
   // the library's input handler, blits from the demo's frame loop).
   if (window.bars_dirty || window.answering_events ||
       !pthread_equal(pthread_self(), window.demo_thread))
      paint_bars();
   XFlush(d);
   record_present();
}

// ---- The host window -----------------------------------------------------------------

constexpr long host_events = StructureNotifyMask | ExposureMask;

void take_host_event(const XEvent &event) {
   if (event.type == ConfigureNotify) {
      window.frame_w = event.xconfigure.width;
      window.frame_h = event.xconfigure.height;
   } else if (event.type == Expose) {
      window.bars_dirty = true;
   } else if (event.type == DestroyNotify) {
      host_destroyed = true;
   }
}

// FLAME_DEMO_WINDOW: "root", or a window id in decimal or 0x-hex; false when it is neither.
bool named_host(Display *d, Window *host) {
   const char *name = getenv("FLAME_DEMO_WINDOW");
   *host = 0;
   if (!name || !name[0])
      return true;
   if (strcmp(name, "root") == 0) {
      *host = RootWindow(d, _xwin.screen);
      return true;
   }
   char *end = nullptr;
   *host = strtoul(name, &end, 0);
   return *end == '\0' && *host != 0;
}

bool window_exists(Display *d, Window w) {
   error_seen = false;
   const XErrorHandler previous = XSetErrorHandler(note_error);
   XWindowAttributes attributes;
   const Status found = XGetWindowAttributes(d, w, &attributes);
   XSync(d, False);
   XSetErrorHandler(previous);
   return found && !error_seen;
}

// Drawing into a window its owner has just destroyed fails on the server;
// those errors end the demo like the window's DestroyNotify, any other goes
// to the handler before.
int on_x_error(Display *d, XErrorEvent *error) {
   if (window.host &&
       (error->resourceid == window.host || error->resourceid == window.window_picture)) {
      host_destroyed = true;
      return 0;
   }
   return window.library_error_handler ? window.library_error_handler(d, error) : 0;
}

// The library's window leaves the host, unmapped, so that whatever the host's
// owner does with its window later does not reach it; the picture goes
// straight into the host, at the host's size.
void draw_into_host() {
   Display *d = window.display;
   XUnmapWindow(d, window.frame);
   XReparentWindow(d, window.frame, RootWindow(d, _xwin.screen), hidden_x, hidden_y);
   window.library_error_handler = XSetErrorHandler(on_x_error);
   XSelectInput(d, window.host, host_events);
   XWindowAttributes host{};
   XGetWindowAttributes(d, window.host, &host);
   XRenderPictFormat *format = XRenderFindVisualFormat(d, host.visual);
   if (!format)
      format = XRenderFindVisualFormat(d, _xwin.visual);
   window.window_picture = XRenderCreatePicture(d, window.host, format, 0, nullptr);
   window.frame_w = host.width;
   window.frame_h = host.height;
   // Whatever the host's size, the first present lays the picture out.
   window.canvas_size = {};
}

} // namespace

bool hide_in_host_window() {
   Display *d = _xwin.display;
   Window host;
   if (!d || !named_host(d, &host))
      return false;
   window.host = host;
   if (!host)
      return true;
   if (!window_exists(d, host))
      return false;
   // Mapped by the mode, it sits inside the host far outside its area: never
   // seen, never a window of the screen's own, never handed keys or the
   // pointer. On the root window it is a top-level one, which no window
   // manager takes over.
   const Window frame = _xwin.wm_window ? _xwin.wm_window : _xwin.window;
   XSetWindowAttributes unmanaged{};
   unmanaged.override_redirect = True;
   XChangeWindowAttributes(d, frame, CWOverrideRedirect, &unmanaged);
   XReparentWindow(d, frame, host, hidden_x, hidden_y);
   XFlush(d);
   return true;
}

// The scaled window needs a true-colour visual (on an 8-bit PseudoColor screen
// the X server's scaling cannot use the palette's colours) and XRender; the
// library's own 1:1 window stays when either is missing, or when allegro.cfg
// asks for it by name (gfx_card = XWIN).
bool can_scale_window() {
   int event_base, error_base;
   return get_config_id("graphics", "gfx_card", GFX_AUTODETECT) != GFX_XWINDOWS &&
          gfx_driver->id == GFX_XWINDOWS && _xwin.visual && _xwin.visual->c_class == TrueColor &&
          _xwin.ximage && _xwin.screen_line && _xwin.buffer_line &&
          (_xwin.ximage->bits_per_pixel == 32 || _xwin.ximage->bits_per_pixel == 16) &&
          _xwin.ximage->byte_order == host_byte_order &&
          XRenderQueryExtension(_xwin.display, &event_base, &error_base) &&
          XRenderFindVisualFormat(_xwin.display, _xwin.visual);
}

void open_scaled_window(bool events_on_demo_thread) {
   window.display = _xwin.display;
   window.frame = _xwin.wm_window ? _xwin.wm_window : _xwin.window;
   window.canvas = _xwin.window;
   window.demo_thread = pthread_self();
   Display *d = window.display;
   XRenderPictFormat *format = XRenderFindVisualFormat(d, _xwin.visual);
   window.frame_pixmap = XCreatePixmap(d, window.canvas, picture_width, picture_height,
                                       static_cast<unsigned>(_xwin.ximage->depth));
   window.upload_gc = XCreateGC(d, window.frame_pixmap, 0, nullptr);
   window.frame_picture = XRenderCreatePicture(d, window.frame_pixmap, format, 0, nullptr);
   XRenderSetPictureFilter(d, window.frame_picture, FilterNearest, nullptr, 0);
   if (_xwin.use_shm)
      window.note_event = XShmGetEventBase(d) + ShmCompletion;
   if (events_on_demo_thread && _xwin.use_shm && !make_upload_fence())
      window.note_every_upload = true;

   window.library_configure_wire = XESetWireToEvent(d, ConfigureNotify, on_configure_wire);
   PALETTE current;
   get_palette(current);
   learn_colors(current, 0, PAL_SIZE - 1);
   window.library_set_colors = _xwin.set_colors;
   _xwin.set_colors = set_colors;
   window.library_screen_to_buffer = _xwin.screen_to_buffer;
   _xwin.screen_to_buffer = screen_to_image;
   window.library_redrawer = _xwin_window_redrawer;
   _xwin_window_redrawer = present;
   keyboard_lowlevel_callback = on_key_event;
   if (window.host) {
      draw_into_host();
      XFlush(d);
      return;
   }
   window.window_picture = XRenderCreatePicture(d, window.canvas, format, 0, nullptr);

   // The library fixes the window at 320x200 (minimum = maximum size), which
   // stops a window manager from resizing it or making it fullscreen.
   const area opening = opening_area(DisplayWidth(d, _xwin.screen), DisplayHeight(d, _xwin.screen));
   XSizeHints *hints = XAllocSizeHints();
   hints->flags = PMinSize | PPosition | PSize;
   hints->min_width = picture_width / 4;
   hints->min_height = picture_height / 4;
   hints->x = opening.x;
   hints->y = opening.y;
   hints->width = opening.w;
   hints->height = opening.h;
   XSetWMNormalHints(d, window.frame, hints);
   XFree(hints);
   XMoveResizeWindow(d, window.frame, opening.x, opening.y, static_cast<unsigned>(opening.w),
                     static_cast<unsigned>(opening.h));
   // The first present already fills the new size; a window manager that
   // chooses another says so with a ConfigureNotify.
   window.frame_w = opening.w;
   window.frame_h = opening.h;
   XFlush(d);
}

void close_scaled_window() {
   Display *d = window.display;
   keyboard_lowlevel_callback = nullptr;
   _xwin_window_redrawer = window.library_redrawer;
   _xwin.screen_to_buffer = window.library_screen_to_buffer;
   _xwin.set_colors = window.library_set_colors;
   XESetWireToEvent(d, ConfigureNotify, window.library_configure_wire);
   XRenderFreePicture(d, window.window_picture);
   XRenderFreePicture(d, window.frame_picture);
   XFreeGC(d, window.upload_gc);
   XFreePixmap(d, window.frame_pixmap);
   if (window.fence)
      free_upload_fence();
   if (window.host) {
      // Errors about a host destroyed meanwhile arrive with this round trip.
      XSelectInput(d, window.host, NoEventMask);
      XSync(d, False);
      XSetErrorHandler(window.library_error_handler);
   }
   window = scaled_window{};
}

bool take_window_events() {
   Display *d = window.display;
   // Whatever the server has sent reaches the queue with each present's flush
   // (Xlib reads before it writes); only the upload notes, and the library's
   // own window, need a read of their own. It is one non-blocking read.
   if (!window.fence)
      XEventsQueued(d ? d : _xwin.display, QueuedAfterReading);
   if (!d)
      return XQLength(_xwin.display) > 0;
   // From the queue: the upload notes (one a frame, or now and then with the fence)
   // and the host's changes that lead them.
   XEvent event;
   while (XQLength(d) > 0) {
      XPeekEvent(d, &event);
      if (window.note_event && event.type == window.note_event)
         upload_read();
      else if (window.host && event.xany.window == window.host)
         take_host_event(event);
      else
         break;
      XNextEvent(d, &event);
   }
   if (XQLength(d) == 0)
      return false;
   // Something for the library: the host's changes behind it are taken out first.
   while (window.host && XCheckWindowEvent(d, window.host, host_events, &event))
      take_host_event(event);
   return XQLength(d) > 0;
}

void begin_library_input() { window.answering_events = true; }
void end_library_input() { window.answering_events = false; }

bool host_window_gone() { return host_destroyed; }
