// The demo on this platform: the library's X11 system, which has no VGA driver,
// no retrace and no full-screen 320x200 mode. Everything here and in the
// window (x11_window.cpp) goes through the library's public hooks (its driver
// tables, its X11 header) and leaves the demo's own calls (set_gfx_mode, blit
// to screen, set_palette, vsync) as they are.
#include "x11_display.h"
#include "common/demo_request.h"
#include "common/fatal.h"
#include "common/printable.h"
#include "common/screen.h"
#include "x11_error_trap.h"
#include "x11_host.h"
#include "x11_identity.h"
#include "x11_keys.h"
#include "x11_record.h"
#include "x11_scaling_choice.h"
#include "x11_signals.h"
#include "x11_window.h"

#include <allegro.h>
#include <xalleg.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>

// The library's X lock: every Xlib call must hold it, because the library never
// calls XInitThreads and its input thread talks to the server at any moment.
// Exported by the library, though its header does not declare it. Recursive.
extern "C" void _xwin_lock(void);
extern "C" void _xwin_unlock(void);

namespace {

// The window's close button, pressed on the library's input thread.
std::atomic<bool> close_requested{false};

void request_close() { close_requested = true; }

// ---- Losing the X server ------------------------------------------------------

// When the X server goes away (the session ends, the server is killed), Xlib's
// own handler calls exit, and the library's exit handler then draws on the
// lost connection, where a wait for the server's note that it has read an
// upload spins at full speed for ever. Instead the demo says so in one line,
// completes a recording (which needs no server) and leaves at once.
int on_lost_server(Display *display) {
   print_fatal("lost the connection to the X server \"%s\"", DisplayString(display));
   finish_recording();
   _exit(1);
}

// ---- Input ------------------------------------------------------------------------

// The library's background manager starts a thread that wakes every
// millisecond (every 10 ms or so under a 10 ms timer slack) to call the X
// input handler, which makes a round trip to the server each time: about 200
// wake-ups a second while nothing happens, and waits on the X lock for the
// demo's thread. Instead, the manager's methods are replaced before
// allegro_init: no thread is started, and the one function the library
// registers (its X input handler; the demo installs no timer, mouse or sound)
// runs on the demo's thread once a frame, after the retrace wait, and only when
// the X connection has brought events (which each present's flush reads).
// Keys are seen at the next frame or the one after; a tap that comes and goes
// within one frame is kept for the loop by x11_keys.cpp. FLAME_DEMO_INPUT_THREAD=1
// keeps the library's thread (with the timer slack) and its per-frame round
// trip, the reference the benchmark measures.
bool input_on_demo_thread = true;
bg_func background_functions[8];
int background_count = 0;
int interrupts_held = 0;

int start_without_thread() { return 0; }
void stop_without_thread() { background_count = 0; }

int keep_background_function(bg_func function) {
   if (background_count == 8)
      return -1;
   background_functions[background_count++] = function;
   return 0;
}

int drop_background_function(bg_func function) {
   for (int i = 0; i < background_count; i++)
      if (background_functions[i] == function) {
         background_functions[i] = background_functions[--background_count];
         return 0;
      }
   return -1;
}

void hold_interrupts() { interrupts_held++; }
void release_interrupts() { interrupts_held--; }
int interrupts_are_held() { return interrupts_held > 0; }

// The library picks this manager during allegro_init.
void run_background_on_demo_thread() {
   _bg_man_pthreads.init = start_without_thread;
   _bg_man_pthreads.exit = stop_without_thread;
   _bg_man_pthreads.register_func = keep_background_function;
   _bg_man_pthreads.unregister_func = drop_background_function;
   _bg_man_pthreads.enable_interrupts = release_interrupts;
   _bg_man_pthreads.disable_interrupts = hold_interrupts;
   _bg_man_pthreads.interrupts_disabled = interrupts_are_held;
}

// The library's handler (and its round trip) only runs when the server has
// sent events other than the window's own (see take_window_events).
void handle_pending_input() {
   if (!background_count || interrupts_held || !_xwin.display)
      return;
   _xwin_lock();
   const bool pending = take_window_events();
   _xwin_unlock();
   if (!pending)
      return;
   begin_library_input();
   begin_server_wait();
   for (int i = 0; i < background_count; i++)
      background_functions[i](1);
   end_server_wait();
   end_library_input();
   _xwin_lock();
   reread_host_after_library_input(_xwin.display);
   _xwin_unlock();
}

// ---- Graphics driver -------------------------------------------------------------

// The X11 system driver hands set_gfx_mode a driver list of its own and ignores
// a program's _gfx_driver_list. Its first choice, the fullscreen driver, never
// receives keys on a bare X server, so the demo gives it a copy of that list in
// which only the windowed driver (320x200 at 8 bits per pixel) may be picked
// automatically; the others stay listed so that allegro.cfg can still name one.
_DRIVER_INFO demo_gfx_drivers[16];

_DRIVER_INFO *list_demo_gfx_drivers() { return demo_gfx_drivers; }

void restrict_gfx_drivers() {
   if (!system_driver->gfx_drivers)
      return;
   const _DRIVER_INFO *offered = system_driver->gfx_drivers();
   for (int i = 0; offered[i].id && i < 15; i++) {
      demo_gfx_drivers[i] = offered[i];
      demo_gfx_drivers[i].autodetect = offered[i].id == GFX_XWINDOWS;
   }
   system_driver->gfx_drivers = list_demo_gfx_drivers;
}

// ---- Retrace ------------------------------------------------------------------

// The X11 driver's vsync only flushes the X connection unless the library's
// timer runs, and then it polls a counter that the timer thread advances at
// best every 27 ms (36 presents a second) with a wake-up every millisecond. So
// the driver's vsync is wrapped: it sleeps once until the next tick of a 70 Hz
// grid (the refresh of the VGA 320x200 mode the demo was made for), then lets
// the library flush. A frame that overruns a tick waits for the next one, as it
// would on a real display. A recording has no display to wait for: its own
// clock moves a retrace on at once, as soon as its writer has room.
constexpr long retrace_period_ns = 1000000000L / retrace_rate;
GFX_DRIVER *wrapped_driver = nullptr;
void (*library_vsync)() = nullptr;
void (*library_exit)(BITMAP *) = nullptr;
timespec next_retrace;
bool window_scaled = false;

void sleep_until_next_tick() {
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
}

bool asked_to_end() { return close_requested || stop_signal_received() != 0; }

void wait_for_retrace() {
   if (recording_keeps_its_own_clock())
      record_retrace(asked_to_end);
   else
      sleep_until_next_tick();
   // The scaled window's present has sent the frame already; the library's
   // vsync would add a round trip to the server.
   if (library_vsync && !(window_scaled && input_on_demo_thread))
      library_vsync();
   if (input_on_demo_thread)
      handle_pending_input();
}

// Leaving the mode (set_gfx_mode to text, or allegro_exit) undoes everything
// above before the library closes the window, and leaves its driver as it was.
void leave_display(BITMAP *bitmap) {
   stop_watching_keys();
   finish_recording();
   // After a stop signal, an X server that does not answer within a second
   // ends the process there (the recording is complete already).
   limit_the_way_out();
   if (window_scaled) {
      _xwin_lock();
      close_scaled_window();
      _xwin_unlock();
      window_scaled = false;
   }
   GFX_DRIVER *driver = wrapped_driver;
   void (*exit)(BITMAP *) = library_exit;
   driver->vsync = library_vsync;
   driver->exit = library_exit;
   wrapped_driver = nullptr;
   library_vsync = nullptr;
   library_exit = nullptr;
   if (exit)
      exit(bitmap);
}

} // namespace

void prepare_library_init(const demo_request &request) {
   hold_stop_signals();
   ask_for_host_window(request.window);
   prepare_recording(request);
   XSetIOErrorHandler(on_lost_server);
   const char *thread = getenv("FLAME_DEMO_INPUT_THREAD");
   input_on_demo_thread = !(thread && thread[0] == '1');
   if (input_on_demo_thread) {
      run_background_on_demo_thread();
      return;
   }
   // The library's input thread, started by allegro_init, polls for X events
   // every millisecond; a 10 ms timer slack inherited from here lets the kernel
   // batch those wake-ups (about 100 a second instead of 900).
   prctl(PR_SET_TIMERSLACK, 10000000UL, 0, 0, 0);
}

void complete_library_init() {
   // Back to the default slack for this thread, whose retrace sleep must be on time.
   if (!input_on_demo_thread)
      prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0);
   restrict_gfx_drivers();
   _xwin_lock();
   pass_over_errors();
   const bool host_found = hide_in_host_window();
   if (host_found && !host_window())
      hide_library_window();
   _xwin_unlock();
   if (!host_found) {
      print_fatal("no window \"%s\" to draw into", printable(asked_host_window()).c_str());
      allegro_exit();
      exit(1);
   }
   catch_stop_signals();
}

void take_over_display() {
   set_close_button_callback(request_close);
   watch_keys();
   clock_gettime(CLOCK_MONOTONIC, &next_retrace);
   wrapped_driver = gfx_driver;
   library_vsync = gfx_driver->vsync;
   library_exit = gfx_driver->exit;
   gfx_driver->vsync = wait_for_retrace;
   gfx_driver->exit = leave_display;
   _xwin_lock();
   if (!host_window())
      name_window(_xwin.display, _xwin.screen, _xwin.wm_window ? _xwin.wm_window : _xwin.window);
   const scaling how = gfx_driver->id == GFX_XWINDOWS ? choose_scaling() : scaling::none;
   window_scaled = how != scaling::none;
   if (window_scaled)
      open_scaled_window(how, input_on_demo_thread);
   else if (!host_window())
      show_library_window();
   _xwin_unlock();
}

std::string why_no_display() {
   const char *name = getenv("DISPLAY");
   if (!name || !name[0])
      return ""; // the library's own line says it
   Display *d = XOpenDisplay(name);
   if (d) {
      XCloseDisplay(d);
      return "";
   }
   return "cannot open the X display \"" + printable(name) +
          "\": no server answers there, or it refused this program";
}

bool end_requested() {
   return close_requested || stop_signal_received() != 0 || recording_done() || host_window_gone();
}
