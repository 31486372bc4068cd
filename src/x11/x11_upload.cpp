#include "x11_upload.h"
#include "x11_error_trap.h"
#include "x11_signals.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

struct upload_state {
   Display *display = nullptr;
   XShmSegmentInfo fence_memory{};
   Pixmap fence = 0;
   GC fence_gc = nullptr;
   int fence_bits = 0;
   unsigned long frames_sent = 0, frame_number_mask = 0;
   // Without the fence: the server notes every upload, read at the start of the next frame.
   bool note_every_upload = false;
   unsigned long upload_request = 0; // the last upload's request number, 0 once read
   // The type of those notes wherever uploads are shared (0 elsewhere), and the
   // last upload a note was asked for although the fence was there (see ask_for_note).
   int note_event = 0;
   unsigned long noted_request = 0;
};
upload_state uploads;

// Every event carries the number of the last request the server has
// handled, so once the upload's note (or anything later) has been read, by
// whichever reader, the shared image is free again.
bool upload_read() {
   if (uploads.upload_request &&
       static_cast<long>(LastKnownRequestProcessed(uploads.display) - uploads.upload_request) >= 0)
      uploads.upload_request = 0;
   return uploads.upload_request == 0;
}

Bool is_upload_done(Display *, XEvent *, XPointer) { return upload_read(); }

// The number the server last painted into the fence.
unsigned long fence_number() {
   const void *memory = uploads.fence_memory.shmaddr;
   unsigned long painted;
   if (uploads.fence_bits == 32)
      painted = __atomic_load_n(static_cast<const uint32_t *>(memory), __ATOMIC_ACQUIRE);
   else if (uploads.fence_bits == 16)
      painted = __atomic_load_n(static_cast<const uint16_t *>(memory), __ATOMIC_ACQUIRE);
   else
      painted = __atomic_load_n(static_cast<const uint8_t *>(memory), __ATOMIC_ACQUIRE);
   return painted & uploads.frame_number_mask;
}

// Once the server has answered a request (the library's input handler makes a
// round trip each time it runs), Xlib asks the connection about that request
// again at every flush, with a read of its own, until something numbered
// later comes from the server; with the fence nothing does. So the upload
// after any answer asks for a note: one read a frame instead of two.
bool ask_for_note() {
   if (!uploads.fence)
      return uploads.note_every_upload;
   const unsigned long answered = LastKnownRequestProcessed(uploads.display);
   return static_cast<long>(answered - uploads.noted_request) > 0;
}

void free_upload_fence() {
   Display *d = uploads.display;
   XFreeGC(d, uploads.fence_gc);
   XFreePixmap(d, uploads.fence);
   XShmDetach(d, &uploads.fence_memory);
   begin_server_wait();
   XSync(d, False);
   end_server_wait();
   shmdt(uploads.fence_memory.shmaddr);
   uploads.fence = 0;
   uploads.fence_gc = nullptr;
   uploads.fence_memory = {};
}

// The one-pixel pixmap in shared memory, at the images' depth; false (and
// nothing left) where the server cannot make one.
bool make_upload_fence(Drawable drawable, int depth, int bits_per_pixel) {
   Display *d = uploads.display;
   int major, minor;
   Bool shared_pixmaps = False;
   if (!XShmQueryVersion(d, &major, &minor, &shared_pixmaps) || !shared_pixmaps ||
       XShmPixmapFormat(d) != ZPixmap)
      return false;
   XShmSegmentInfo &memory = uploads.fence_memory;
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
   begin_error_trap(d);
   XShmAttach(d, &memory);
   uploads.fence =
       XShmCreatePixmap(d, drawable, memory.shmaddr, &memory, 1, 1, static_cast<unsigned>(depth));
   uploads.fence_gc = XCreateGC(d, uploads.fence, 0, nullptr);
   const bool refused = end_error_trap(d);
   // Once the server has it, the segment goes when both sides let go of it.
   shmctl(memory.shmid, IPC_RMID, nullptr);
   uploads.fence_bits = bits_per_pixel;
   uploads.frame_number_mask = depth >= 24 ? 0xFFFFFFul : (1ul << depth) - 1;
   uploads.frames_sent = 0;
   if (!refused)
      return true;
   // What the server did make goes again, its complaints about the rest unheard.
   begin_error_trap(d);
   free_upload_fence();
   end_error_trap(d);
   return false;
}

} // namespace

void start_upload_tracking(Display *display, Drawable drawable, int depth, int bits_per_pixel,
                           bool shared_memory, bool events_on_demo_thread) {
   uploads = upload_state{};
   uploads.display = display;
   if (!shared_memory)
      return;
   uploads.note_event = XShmGetEventBase(display) + ShmCompletion;
   if (events_on_demo_thread && !make_upload_fence(drawable, depth, bits_per_pixel))
      uploads.note_every_upload = true;
}

void stop_upload_tracking() {
   if (uploads.fence)
      free_upload_fence();
   uploads = upload_state{};
}

void upload_shared_image(Drawable drawable, GC gc, XImage *image, int image_x, int x, int y,
                         unsigned w, unsigned h) {
   Display *d = uploads.display;
   const unsigned long request = NextRequest(d);
   const bool note = ask_for_note();
   XShmPutImage(d, drawable, gc, image, image_x, 0, x, y, w, h, note);
   if (uploads.note_every_upload)
      uploads.upload_request = request;
   else if (note)
      uploads.noted_request = request;
   if (uploads.fence) {
      uploads.frames_sent = (uploads.frames_sent + 1) & uploads.frame_number_mask;
      XSetForeground(d, uploads.fence_gc, uploads.frames_sent);
      XFillRectangle(d, uploads.fence, uploads.fence_gc, 0, 0, 1, 1);
   }
}

// Almost always the server has read the frame long before the next one, so
// the fence shows its number (or its note has been read) already; otherwise
// a round trip waits.
void wait_for_upload() {
   if (!uploads.display)
      return;
   if (uploads.fence) {
      if (fence_number() != uploads.frames_sent) {
         begin_server_wait();
         XSync(uploads.display, False);
         end_server_wait();
      }
      return;
   }
   if (upload_read())
      return;
   XEvent event;
   begin_server_wait();
   XIfEvent(uploads.display, &event, is_upload_done, nullptr);
   end_server_wait();
   // The note itself is not kept for anyone.
   if (event.type != uploads.note_event)
      XPutBackEvent(uploads.display, &event);
}

bool take_upload_note(const XEvent &event) {
   if (!uploads.note_event || event.type != uploads.note_event)
      return false;
   upload_read();
   return true;
}

bool upload_fence_in_use() { return uploads.fence != 0; }
