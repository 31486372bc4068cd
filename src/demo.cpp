// flame-demo: shows "test.pcx" through a fire palette and burns it upwards,
// feeding the fire from three pictures, until Esc. This file is the story of
// start-up, the frame loop and shutdown, and owns the state the effect shares.
#include "demo.h"
#include "flame.h"
#include "picture_check.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

BITMAP *flame_buffers[2] = {nullptr, nullptr};
int32_t source_index = 0;
int32_t target_index = 1;
BITMAP *ignition_images[3] = {nullptr, nullptr, nullptr};
PALETTE flame_palette;

// Bitmaps can only have 8 bits per pixel.
BEGIN_COLOR_DEPTH_LIST
COLOR_DEPTH_8
END_COLOR_DEPTH_LIST

// The window's close button ends the demo like Esc, at the next frame boundary,
// and so do Ctrl+C, SIGTERM and SIGHUP (the library's own handlers for these
// crash while shutting down from inside the signal).
static std::atomic<bool> close_requested{false};
static volatile sig_atomic_t stop_signal = 0;

static void request_close() { close_requested = true; }

static void on_stop_signal(int signal_number) { stop_signal = signal_number; }

static void catch_stop_signals() {
   struct sigaction action {};
   action.sa_handler = on_stop_signal;
   sigemptyset(&action.sa_mask);
   for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      sigaction(signal_number, &action, nullptr);
}

// ---- The platform: graphics driver and retrace on X11 ------------------------

// The X11 system driver hands set_gfx_mode a driver list of its own and ignores
// a program's _gfx_driver_list. Its first choice, the fullscreen driver, never
// receives keys on a bare X server, so the demo gives it a copy of that list in
// which only the windowed driver (320x200 at 8 bits per pixel) may be picked
// automatically; the others stay listed so that allegro.cfg can still name one.
static _DRIVER_INFO demo_gfx_drivers[16];

static _DRIVER_INFO *list_demo_gfx_drivers() { return demo_gfx_drivers; }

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

// This platform has no retrace to wait for: the X11 driver's vsync only flushes
// the X connection unless the library's timer runs, and then it polls a counter
// that the timer thread advances at best every 27 ms (36 presents a second) with
// a wake-up every millisecond. So the driver's vsync is wrapped: it sleeps once
// until the next tick of a 70 Hz grid (the refresh of the VGA 320x200 mode the
// demo was made for), then lets the library flush. A frame that overruns a tick
// waits for the next one, as it would on a real display.
constexpr long retrace_period_ns = 1000000000L / 70;
static void (*library_vsync)() = nullptr;
static timespec next_retrace;

static void wait_for_retrace() {
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   do {
      next_retrace.tv_nsec += retrace_period_ns;
      if (next_retrace.tv_nsec >= 1000000000L) {
         next_retrace.tv_nsec -= 1000000000L;
         next_retrace.tv_sec++;
      }
   } while (next_retrace.tv_sec < now.tv_sec ||
            (next_retrace.tv_sec == now.tv_sec && next_retrace.tv_nsec <= now.tv_nsec));
   while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_retrace, nullptr) == EINTR) {
   }
   if (library_vsync)
      library_vsync();
}

static void emulate_retrace() {
   clock_gettime(CLOCK_MONOTONIC, &next_retrace);
   library_vsync = gfx_driver->vsync;
   gfx_driver->vsync = wait_for_retrace;
}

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
   catch_stop_signals();
}

void start_keyboard() {
   if (install_keyboard() != 0)
      fail_start_up("cannot install the keyboard", allegro_error);
}

// Each picture is checked before the library's reader sees it and again after
// loading; a refusal names the file and the reason.
static BITMAP *load_picture(const char *name) {
   char what[128];
   snprintf(what, sizeof what, "cannot use \"%s\"", name);
   if (const char *reason = check_picture_header(name))
      fail_start_up(what, reason);
   errno = 0;
   BITMAP *picture = load_bitmap(name, flame_palette);
   if (!picture)
      fail_start_up(what, errno ? strerror(errno) : "the PCX reader could not read it");
   if (const char *reason = check_loaded_picture(picture)) {
      destroy_bitmap(picture);
      fail_start_up(what, reason);
   }
   return picture;
}

void init_demo() {
   set_color_depth(8);
   if (set_gfx_mode(GFX_AUTODETECT, flame_width, flame_height, 0, 0) != 0)
      fail_start_up("cannot set the 320x200 mode at 8 bits per pixel", allegro_error);
   emulate_retrace();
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
      if (key[KEY_ESC] || close_requested || stop_signal)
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
   // Ended by a signal: report it the usual way, now that all is released.
   if (stop_signal) {
      signal(stop_signal, SIG_DFL);
      raise(stop_signal);
   }
   return 0;
}
END_OF_MAIN()
