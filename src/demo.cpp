// flame-demo: shows "test.pcx" through a fire palette and burns it upwards,
// feeding the fire from three pictures, until Esc. This file is the story of
// start-up, the frame loop and shutdown, and owns the state the effect shares.
#include "demo.h"
#include "flame.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

BITMAP *flame_buffers[2] = {nullptr, nullptr};
int32_t source_index = 0;
int32_t target_index = 1;
BITMAP *ignition_images[3] = {nullptr, nullptr, nullptr};
PALETTE flame_palette;

// Bitmaps can only have 8 bits per pixel.
BEGIN_COLOR_DEPTH_LIST
COLOR_DEPTH_8
END_COLOR_DEPTH_LIST

// The window's close button ends the demo like Esc, at the next frame boundary.
static std::atomic<bool> close_requested{false};

static void request_close() {
   close_requested = true;
}

// ---- The platform: graphics driver and retrace on X11 ------------------------

// The X11 system driver hands set_gfx_mode a driver list of its own and ignores
// a program's _gfx_driver_list. Its first choice, the fullscreen driver, never
// receives keys on a bare X server, so the demo gives it a copy of that list in
// which only the windowed driver (320x200 at 8 bits per pixel) may be picked
// automatically; the others stay listed so that allegro.cfg can still name one.
static _DRIVER_INFO demo_gfx_drivers[16];

static _DRIVER_INFO *list_demo_gfx_drivers() {
   return demo_gfx_drivers;
}

static void restrict_gfx_drivers() {
   if (!system_driver->gfx_drivers)
      return;
   const _DRIVER_INFO *offered = system_driver->gfx_drivers();
   for (int i = 0; offered[i].id && i < 15; i++) {
      demo_gfx_drivers[i] = offered[i];
      demo_gfx_drivers[i].autodetect = offered[i].id == GFX_XWINDOWS;
   }
   system_driver->gfx_drivers = list_demo_gfx_drivers;
}

// The library emulates the 70 Hz retrace of the VGA 320x200 mode with its timer
// thread, which counts a retrace each time it wakes after 1/70 s, but sleeps up
// to 27 ms between wakes unless a timer needs it sooner: vsync then returns only
// about 36 times a second. A timer at the retrace rate wakes the thread on every
// retrace; it has nothing else to do.
static void on_retrace_tick() {}
END_OF_FUNCTION(on_retrace_tick)

// ---- Start-up failures -------------------------------------------------------

static void release_bitmaps() {
   for (BITMAP *&buffer : flame_buffers) {
      if (buffer)
         destroy_bitmap(buffer);
      buffer = nullptr;
   }
   for (BITMAP *&picture : ignition_images) {
      if (picture)
         destroy_bitmap(picture);
      picture = nullptr;
   }
}

// Closes the window first so the line lands on a text screen, then releases
// what start-up made and leaves with status 1.
[[noreturn]] static void fail_start_up(const char *what, const char *reason) {
   set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
   if (reason && reason[0])
      fprintf(stderr, "Fatal error: %s: %s\n", what, reason);
   else
      fprintf(stderr, "Fatal error: %s\n", what);
   release_bitmaps();
   allegro_exit();
   exit(1);
}

// ---- Start-up ----------------------------------------------------------------

void start_library() {
   if (allegro_init() != 0) {
      fputs("Fatal error: unable to activate the Allegro system\n", stderr);
      if (allegro_error[0])
         fprintf(stderr, "%s\n", allegro_error);
      exit(1);
   }
   restrict_gfx_drivers();
   LOCK_FUNCTION(on_retrace_tick);
   if (install_timer() != 0 || install_int_ex(on_retrace_tick, BPS_TO_TIMER(70)) != 0)
      fail_start_up("cannot start the retrace timer", allegro_error);
}

void start_keyboard() {
   if (install_keyboard() != 0)
      fail_start_up("cannot install the keyboard", allegro_error);
}

// A picture the effect can use: 8 bits per pixel and at least 320x200, since
// the flame operations read and write its top-left 320x200 without checks.
static BITMAP *load_picture(const char *name) {
   char what[128];
   errno = 0;
   BITMAP *picture = load_bitmap(name, flame_palette);
   if (!picture) {
      snprintf(what, sizeof what, "cannot load \"%s\"", name);
      fail_start_up(what, errno ? strerror(errno) : "not a readable PCX picture");
   }
   const int depth = bitmap_color_depth(picture);
   if (depth != 8 || picture->w < flame_width || picture->h < flame_height) {
      snprintf(what, sizeof what, "\"%s\" is %dx%d at %d bits per pixel", name, picture->w,
               picture->h, depth);
      destroy_bitmap(picture);
      fail_start_up(what, "the demo needs 8 bits per pixel and at least 320x200");
   }
   return picture;
}

void init_demo() {
   set_color_depth(8);
   if (set_gfx_mode(GFX_AUTODETECT, flame_width, flame_height, 0, 0) != 0)
      fail_start_up("cannot set the 320x200 mode at 8 bits per pixel", allegro_error);
   set_close_button_callback(request_close);
   flame_buffers[0] = load_picture("test.pcx");
   ignition_images[0] = load_picture("rand1.pcx");
   ignition_images[1] = load_picture("dapt.pcx");
   ignition_images[2] = load_picture("test.pcx");
   flame_buffers[1] = create_bitmap(flame_width, flame_height);
   if (!flame_buffers[1])
      fail_start_up("cannot create the blank flame buffer", "out of memory");
   clear_to_color(flame_buffers[1], 0);
}

void show_first_frame() {
   build_flame_palette();
   set_palette(flame_palette);
   // All 200 rows: the bottom one stays on screen for the whole run.
   blit(flame_buffers[0], screen, 0, 0, 0, 0, flame_width, flame_height);
   srandom(static_cast<unsigned>(time(nullptr)));
}

// ---- Frame loop and shutdown -------------------------------------------------

void run_frame_loop() {
   for (;;) {
      if (keyboard_needs_poll())
         poll_keyboard();
      if (key[KEY_ESC] || close_requested)
         return;
      burn_step();
      // Space feeds every frame without a draw; otherwise one frame in eight.
      if (key[KEY_SPACE])
         ignite();
      else if (random() % 8 == 0)
         ignite();
   }
}

void shut_down() {
   release_bitmaps();
   allegro_exit();
}

// Arguments are ignored: the demo has no options.
int main(int, char **) {
   start_library();
   start_keyboard();
   init_demo();
   show_first_frame();
   run_frame_loop();
   shut_down();
   return 0;
}
END_OF_MAIN()
