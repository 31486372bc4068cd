// flame-demo: shows "test.pcx" through a fire palette and burns it upwards,
// feeding the fire from three pictures, until Esc. This file is the story of
// start-up, the frame loop and shutdown, and owns the state the effect shares.
#include "demo.h"
#include "common/demo_request.h"
#include "common/fatal.h"
#include "common/standard_descriptors.h"
#include "flame.h"
#include "icon/window_icon.h"
#include "picture_check.h"
#include "x11/x11_display.h"
#include "x11/x11_settings.h"
#include "x11/x11_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

BITMAP *flame_buffers[2] = {nullptr, nullptr};
int32_t source_index = 0;
int32_t target_index = 1;
BITMAP *ignition_images[3] = {nullptr, nullptr, nullptr};
PALETTE flame_palette;
// The gentle feed instead of the classic random one (flame.h says why).
static bool gentle_fire = false;

// Bitmaps can only have 8 bits per pixel.
BEGIN_COLOR_DEPTH_LIST
COLOR_DEPTH_8
END_COLOR_DEPTH_LIST

// ---- Start-up failures -------------------------------------------------------

static void release(BITMAP *&bitmap) {
   if (bitmap)
      destroy_bitmap(bitmap);
   bitmap = nullptr;
}

// By slot, buffers first, whichever roles the indices give them now.
static void release_bitmaps() {
   for (BITMAP *&buffer : flame_buffers)
      release(buffer);
   for (BITMAP *&picture : ignition_images)
      release(picture);
}

// Closes the window first so the line lands on a text screen, then releases
// what start-up made and leaves with status 1.
[[noreturn]] static void fail_start_up(const char *what, const char *reason) {
   set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
   if (reason && reason[0])
      print_fatal("%s: %s", what, reason);
   else
      print_fatal("%s", what);
   release_bitmaps();
   allegro_exit();
   exit(1);
}

// ---- Start-up ----------------------------------------------------------------

void start_library(const demo_request &request) {
   // The window carries the fire icon, not the library's.
   give_window_icon(flame_window_icon, flame_window_icon_length);
   prepare_library_init(request);
   if (allegro_init() != 0) {
      const std::string no_display = why_no_display();
      if (!no_display.empty()) {
         print_fatal("%s", no_display.c_str());
         exit(1);
      }
      print_fatal("unable to activate the Allegro system");
      if (allegro_error[0])
         fprintf(stderr, "%s\n", allegro_error);
      exit(1);
   }
   complete_library_init();
}

void start_keyboard() {
   if (install_keyboard() != 0)
      fail_start_up("cannot install the keyboard", allegro_error);
}

// A picture the demo cannot use ends the start-up with the file and the reason.
static BITMAP *load_picture(const char *name) {
   BITMAP *picture = nullptr;
   const std::string reason = load_checked_picture(name, flame_palette, &picture);
   if (!reason.empty()) {
      char what[128];
      snprintf(what, sizeof what, "cannot use \"%s\"", name);
      fail_start_up(what, reason.c_str());
   }
   return picture;
}

void init_demo() {
   set_color_depth(8);
   if (set_gfx_mode(GFX_AUTODETECT, flame_width, flame_height, 0, 0) != 0)
      fail_start_up("cannot set the 320x200 mode at 8 bits per pixel", allegro_error);
   take_over_display();
   flame_buffers[0] = load_picture("test.pcx");
   ignition_images[0] = load_picture("rand1.pcx");
   ignition_images[1] = load_picture("dapt.pcx");
   ignition_images[2] = load_picture("test.pcx");
   flame_buffers[1] = create_bitmap(flame_width, flame_height);
   if (!flame_buffers[1])
      fail_start_up("cannot create the blank flame buffer", "out of memory");
   clear_to_color(flame_buffers[1], 0);
}

// Gentle when the launcher asks for it, classic when it asks for that, and
// otherwise as the desktop says: gentle where it asks for fewer animations.
void choose_feed(const demo_request &request) {
   gentle_fire = request.gentle || (!request.classic && desktop_reduces_animations());
}

// Two seconds of the gentle fire, burnt before it is shown.
constexpr int gentle_warm_frames = 2 * retrace_rate;

// The fire's seed. On a display, one of each run's own: the screen saver
// starts one demo on each monitor within the same second, and each burns a
// fire of its own. A recording's is the clock's second, so that recordings
// started together (a GIF and a WebP of one fire) hold the same frames.
static unsigned fire_seed(const demo_request &request) {
   timespec now;
   clock_gettime(CLOCK_REALTIME, &now);
   if (!request.record.empty())
      return static_cast<unsigned>(now.tv_sec);
   return static_cast<unsigned>(now.tv_sec) ^ static_cast<unsigned>(now.tv_nsec) ^
          static_cast<unsigned>(getpid()) << 16;
}

void show_first_frame(const demo_request &request) {
   build_flame_palette();
   set_palette(flame_palette);
   if (gentle_fire)
      warm_gently(gentle_warm_frames);
   // All 200 rows: the bottom one stays on screen for the whole run.
   blit(flame_buffers[0], screen, 0, 0, 0, 0, flame_width, flame_height);
   srandom(fire_seed(request));
}

// ---- Frame loop and shutdown -------------------------------------------------

void run_frame_loop() {
   for (;;) {
      if (keyboard_needs_poll())
         poll_keyboard();
      // Held, or tapped since the last look: a tap within one frame counts too.
      if (esc_pressed() || end_requested())
         return;
      burn_step();
      // Every frame, hotter while Space is held.
      if (gentle_fire)
         feed_gently(space_pressed());
      // Space feeds every frame without a draw; otherwise one frame in eight.
      else if (space_pressed())
         ignite();
      else if (random() % 8 == 0)
         ignite();
   }
}

void shut_down() {
   release_bitmaps();
   allegro_exit();
}

// The demo has no options of its own: the launcher hands it its request
// (common/demo_request.h), and any other arguments are ignored.
int main(int argc, char **argv) {
   keep_standard_descriptors_open();
   demo_request request;
   const std::string unreadable = take_demo_request(argc, argv, &request);
   if (!unreadable.empty()) {
      print_fatal("%s", unreadable.c_str());
      return 1;
   }
   start_library(request);
   start_keyboard();
   init_demo();
   choose_feed(request);
   show_first_frame(request);
   run_frame_loop();
   shut_down();
   // Ended by a signal: report it the usual way, now that all is released.
   reraise_stop_signal();
   return 0;
}
END_OF_MAIN()
