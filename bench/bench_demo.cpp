// The whole demo under a private Xvfb, as a user runs it: frames presented per
// second, CPU use of every thread, time from start to the first present and
// from the last present to the process's exit after Esc is held; its wake-ups
// a second against the library's input thread, in the same run; and the whole
// machine's CPU drawing into a window like the screen saver daemon's against
// a plain one. (Recording is measured in bench_record.)
#include "present_probe.h"
#include "shared_record.h"
#include "support/demo_run.h"
#include "support/xvfb.h"
#include "thread_cpu.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Context switches of each thread of `pid` so far (voluntary and not), by thread id:
// each is a wake-up of that thread.
std::map<int, long> thread_switches(pid_t pid) {
   return per_thread<long>(pid, "status", [](std::ifstream &status, long &sum) {
      std::string line;
      while (std::getline(status, line))
         if (line.find("ctxt_switches:") != std::string::npos)
            sum += atol(line.c_str() + line.find(':') + 1);
      return true;
   });
}

// A demo started in a folder of its own with the stock pictures and the
// present probe (plus `extra` environment), its pointer over the window.
struct probed_demo {
   explicit probed_demo(const std::vector<std::string> &extra = {}, const std::string &config = "")
       : record(dir.file("presents")) {
      dir.add_built_pictures();
      std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                              "FLAME_PRESENT_RECORD=" + dir.file("presents")};
      environment.insert(environment.end(), extra.begin(), extra.end());
      if (!config.empty()) {
         shell("printf '" + config + "' > '" + config_dir.file("allegro.cfg") + "'");
         environment.push_back("ALLEGRO=" + config_dir.path);
      }
      spawned_s = now();
      demo = std::make_unique<demo_run>(dir.path, nullptr, environment);
      window = demo->wait_for_window();
      if (!window.empty())
         shell("xdotool mousemove --window " + window + " 160 100");
   }
   // The demo's words when it did not come up.
   std::string failure() const {
      return window.empty() || !record.ok() ? "the demo did not start: " + demo->error_output()
                                            : "";
   }
   // Holds Esc until the demo ends; false when it does not within `seconds`.
   bool end_with_esc(double seconds, double *esc_s = nullptr) {
      demo->key_down(window, "Escape");
      const double pressed = now();
      const exit_result r = demo->wait_exit(seconds);
      demo->key_up("Escape");
      if (esc_s)
         *esc_s = pressed + r.seconds;
      return r.exited;
   }

   scratch_dir dir, config_dir;
   shared_record record;
   double spawned_s = 0;
   std::unique_ptr<demo_run> demo;
   std::string window;
};

// What a running demo did over a span: presents, and CPU seconds and
// context switches by thread, of the demo and of `server` when given.
struct span {
   uint64_t presents = 0, reads = 0;
   double seconds = 0, present_cpu_s = 0, server_cpu_s = 0;
   std::map<int, double> cpu;
   std::map<int, long> switches;

   double fps() const { return static_cast<double>(presents) / seconds; }
   double cpu_percent() const { return 100 * total(cpu) / seconds; }
};

struct snapshot {
   uint64_t presents, reads;
   double t, present_cpu_s, server_cpu_s;
   std::map<int, double> cpu;
   std::map<int, long> switches;
};

snapshot take_snapshot(probed_demo &p, pid_t server) {
   return {p.record.presents(),
           p.record.reads(),
           now(),
           p.record.present_cpu_s(),
           server > 0 ? total(thread_cpu(server)) : 0,
           thread_cpu(p.demo->pid()),
           thread_switches(p.demo->pid())};
}

// Waits a second past start-up (and any resize), then measures `seconds`.
span measure_span(probed_demo &p, double seconds, pid_t server = -1) {
   sleep_s(1.0);
   const snapshot a = take_snapshot(p, server);
   sleep_s(seconds);
   const snapshot b = take_snapshot(p, server);
   span s;
   s.presents = b.presents - a.presents;
   s.reads = b.reads - a.reads;
   s.seconds = b.t - a.t;
   s.present_cpu_s = b.present_cpu_s - a.present_cpu_s;
   s.server_cpu_s = b.server_cpu_s - a.server_cpu_s;
   for (const auto &[tid, end] : b.cpu)
      s.cpu[tid] = end - (a.cpu.count(tid) ? a.cpu.at(tid) : 0);
   for (const auto &[tid, end] : b.switches)
      s.switches[tid] = end - (a.switches.count(tid) ? a.switches.at(tid) : 0);
   return s;
}

// Starts the private server every benchmark below runs its demos on.
pid_t start_server(benchmark::State &state, const char *screen = nullptr) {
   std::string display;
   const pid_t xvfb = screen ? start_private_xvfb(&display, screen) : start_private_xvfb(&display);
   if (xvfb < 0)
      state.SkipWithError("Xvfb did not start");
   return xvfb;
}

void demo_at_its_own_pace(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   const pid_t xvfb = start_server(state);
   if (xvfb < 0)
      return;
   double fps = 0, cpu = 0, start_ms = 0, exit_ms = 0;
   std::map<std::string, double> by_thread;
   for (auto _ : state) {
      probed_demo p;
      while (p.record.ok() && p.record.presents() == 0 && now() - p.spawned_s < 10)
         sleep_s(0.001);
      if (!p.failure().empty() || p.record.presents() == 0) {
         state.SkipWithError(("the demo did not start: " + p.demo->error_output()).c_str());
         break;
      }
      start_ms = (p.record.first_s() - p.spawned_s) * 1000;
      const span s = measure_span(p, seconds);
      fps = s.fps();
      cpu = s.cpu_percent();
      by_thread.clear();
      int library_thread = 0;
      for (const auto &[tid, used] : s.cpu)
         by_thread[tid == p.demo->pid() ? "cpu%_main"
                                        : "cpu%_library_" + std::to_string(++library_thread)] =
             100 * used / s.seconds;
      double ended = 0;
      if (!p.end_with_esc(5, &ended)) {
         state.SkipWithError("Esc did not end the demo");
         break;
      }
      exit_ms = (ended - p.record.last_s()) * 1000;
      state.SetIterationTime(s.seconds);
   }
   stop_private_xvfb(xvfb);
   state.counters["fps"] = fps;
   state.counters["cpu%"] = cpu;
   for (const auto &[name, share] : by_thread)
      state.counters[name] = share;
   state.counters["start_to_first_present_ms"] = start_ms;
   state.counters["last_present_to_exit_ms"] = exit_ms;
}

struct frugality {
   double fps = 0, cpu = 0, main_wakeups = 0, library_wakeups = 0, reads_per_frame = 0;
};

// One 5-second look at the demo at 70 frames a second in its 560x420 window,
// with the library's input thread (`reference`) or without.
bool measure_frugality(bool reference, double seconds, frugality *f, std::string *error) {
   probed_demo p(reference ? std::vector<std::string>{"FLAME_DEMO_INPUT_THREAD=1"}
                           : std::vector<std::string>{});
   if (!(*error = p.failure()).empty())
      return false;
   const span s = measure_span(p, seconds);
   *f = frugality{};
   f->fps = s.fps();
   f->cpu = s.cpu_percent();
   f->reads_per_frame = static_cast<double>(s.reads) / static_cast<double>(s.presents);
   for (const auto &[tid, count] : s.switches)
      (tid == p.demo->pid() ? f->main_wakeups : f->library_wakeups) +=
          static_cast<double>(count) / s.seconds;
   if (!p.end_with_esc(5)) {
      *error = "Esc did not end the demo";
      return false;
   }
   return true;
}

// Wake-ups a second of each thread and CPU of the whole process at 70 frames
// a second, the demo as it is against its reference path
// (FLAME_DEMO_INPUT_THREAD=1: the library's input thread polling under a 10 ms
// timer slack, and the library's round trip to the server in every vsync), one
// after the other in the same run on the same server.
void wakeups_against_the_library_input_thread(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   const pid_t xvfb = start_server(state);
   if (xvfb < 0)
      return;
   frugality now_, before;
   std::string error;
   for (auto _ : state) {
      if (!measure_frugality(true, seconds, &before, &error) ||
          !measure_frugality(false, seconds, &now_, &error)) {
         state.SkipWithError(error.c_str());
         break;
      }
      state.SetIterationTime(2 * seconds);
   }
   stop_private_xvfb(xvfb);
   state.counters["fps"] = now_.fps;
   state.counters["wakeups/s"] = now_.main_wakeups + now_.library_wakeups;
   state.counters["wakeups/s_main"] = now_.main_wakeups;
   state.counters["wakeups/s_library"] = now_.library_wakeups;
   state.counters["cpu%"] = now_.cpu;
   state.counters["reads/frame"] = now_.reads_per_frame;
   state.counters["reference_fps"] = before.fps;
   state.counters["reference_wakeups/s_main"] = before.main_wakeups;
   state.counters["reference_wakeups/s_library"] = before.library_wakeups;
   state.counters["reference_cpu%"] = before.cpu;
   state.counters["reference_reads/frame"] = before.reads_per_frame;
   state.counters["wakeups_vs_reference"] =
       (now_.main_wakeups + now_.library_wakeups) / (before.main_wakeups + before.library_wakeups);
   state.counters["cpu_vs_reference"] = now_.cpu / before.cpu;
}

// A full-screen 1920x1080 window of the benchmark's own, as the screen saver
// daemon makes one (backing store Always) or plain (none), and the demo
// drawing into it (the request's window) with `scaling` (FLAME_DEMO_SCALING, ""
// for the demo's own choice); with `keep_backing_store` the benchmark turns
// the window's backing store back on once the demo has turned it off, as it
// was before the demo did. CPU of the demo (all threads) and of the X server.
struct hosted_way {
   const char *name;
   bool daemon_like;
   const char *scaling;
   bool keep_backing_store;
};

bool measure_hosted(const hosted_way &way, double seconds, pid_t xvfb, machine_cost *cost,
                    std::string *error) {
   Display *d = XOpenDisplay(nullptr);
   if (!d) {
      *error = "no display";
      return false;
   }
   XSetWindowAttributes a{};
   a.override_redirect = True;
   a.background_pixel = BlackPixel(d, DefaultScreen(d));
   a.backing_store = way.daemon_like ? Always : NotUseful;
   const Window window =
       XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                     CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBackingStore, &a);
   XMapRaised(d, window);
   XSync(d, False);
   scratch_dir dir;
   dir.add_built_pictures();
   shared_record record(dir.file("presents"));
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   dir.ask_demo("window " + std::to_string(window) + "\n");
   if (way.scaling[0])
      environment.push_back(std::string("FLAME_DEMO_SCALING=") + way.scaling);
   bool ok = false;
   {
      demo_run demo(dir.path, nullptr, environment);
      const double started = now();
      while (record.ok() && record.presents() < 10 && now() - started < 20)
         sleep_s(0.01);
      if (record.presents() < 10) {
         *error = "the demo did not start: " + demo.error_output();
      } else {
         if (way.keep_backing_store) {
            XChangeWindowAttributes(d, window, CWBackingStore, &a);
            XSync(d, False);
         }
         // Past the start-up, when the server is busiest.
         sleep_s(5.5);
         *cost = cost_over(seconds, demo.pid(), xvfb, record);
         kill(demo.pid(), SIGTERM);
         ok = demo.wait_exit(5).signal == SIGTERM;
         if (!ok)
            *error = "SIGTERM did not end the demo";
      }
   }
   XDestroyWindow(d, window);
   XCloseDisplay(d);
   return ok;
}

// The whole machine's CPU (the demo and the X server) while the demo draws
// into a window like the screen saver daemon's (backing store Always), as it
// is, against the reference: the X server's scaling into a plain window of
// the same size. Beside them in the same run: the daemon-like window with
// its backing store kept on (as before the demo turned it off), and each way
// of scaling on its own.
void daemon_window_against_a_plain_window(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   const pid_t xvfb = start_server(state, "1920x1080x24");
   if (xvfb < 0)
      return;
   const hosted_way ways[] = {
       {"reference", false, "server", false},
       {"daemon", true, "", false},
       {"daemon_backing_store_kept", true, "server", true},
       {"daemon_server_scaling", true, "server", false},
       {"daemon_client_scaling", true, "client", false},
       {"plain_client_scaling", false, "client", false},
   };
   constexpr int count = sizeof ways / sizeof ways[0];
   machine_cost cost[count];
   std::string error;
   for (auto _ : state) {
      for (int i = 0; i < count; i++)
         if (!measure_hosted(ways[i], seconds, xvfb, &cost[i], &error)) {
            state.SkipWithError(error.c_str());
            break;
         }
      state.SetIterationTime(count * seconds);
   }
   stop_private_xvfb(xvfb);
   for (int i = 0; i < count; i++) {
      const std::string name = ways[i].name;
      state.counters["fps_" + name] = cost[i].fps;
      state.counters["cpu%_demo_" + name] = cost[i].demo_cpu;
      state.counters["cpu%_xvfb_" + name] = cost[i].server_cpu;
      state.counters["cpu%_sum_" + name] = cost[i].sum();
   }
   state.counters["daemon_vs_reference"] = cost[1].sum() / cost[0].sum();
   state.counters["backing_store_kept_vs_reference"] = cost[2].sum() / cost[0].sum();
   state.counters["client_vs_server_scaling"] = cost[4].sum() / cost[3].sum();
}

// One way of showing the picture on a 1920x1080 screen, measured over `seconds`.
struct path_cost {
   double fps = 0, demo_cpu = 0, server_cpu = 0, present_us = 0;
};

enum class view { library_1to1, opening_window, fullscreen };

bool measure_path(view v, double seconds, pid_t xvfb, path_cost *cost, std::string *error) {
   probed_demo p({"FLAME_PRESENT_CPU=1"},
                 v == view::library_1to1 ? "[graphics]\\ngfx_card = XWIN\\n" : "");
   if (!(*error = p.failure()).empty())
      return false;
   if (v == view::fullscreen)
      shell("xdotool mousemove --window " + p.window + " 100 100 key F11");
   const span s = measure_span(p, seconds, xvfb);
   cost->fps = s.fps();
   cost->demo_cpu = s.cpu_percent();
   cost->server_cpu = 100 * s.server_cpu_s / s.seconds;
   cost->present_us = 1e6 * s.present_cpu_s / static_cast<double>(s.presents);
   p.end_with_esc(5);
   return true;
}

// The library's own 320x200 window beside the scaled window at its opening
// size (1280x960) and fullscreen (1440x1080 between bars), in the same run:
// CPU of the demo (all threads) and of the X server, and the client's CPU
// time per present.
void scaled_window_against_the_library_window(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   const pid_t xvfb = start_server(state, "1920x1080x24");
   if (xvfb < 0)
      return;
   path_cost cost[3];
   std::string error;
   for (auto _ : state) {
      for (int v = 0; v < 3; v++)
         if (!measure_path(static_cast<view>(v), seconds, xvfb, &cost[v], &error)) {
            state.SkipWithError(error.c_str());
            break;
         }
      state.SetIterationTime(3 * seconds);
   }
   stop_private_xvfb(xvfb);
   const char *names[3] = {"1to1", "opening", "fullscreen"};
   for (int v = 0; v < 3; v++) {
      state.counters[std::string("fps_") + names[v]] = cost[v].fps;
      state.counters[std::string("cpu%_demo_") + names[v]] = cost[v].demo_cpu;
      state.counters[std::string("cpu%_xvfb_") + names[v]] = cost[v].server_cpu;
      state.counters[std::string("present_us_") + names[v]] = cost[v].present_us;
   }
   state.counters["demo_cpu_opening_vs_1to1"] = cost[1].demo_cpu / cost[0].demo_cpu;
   state.counters["present_opening_vs_1to1"] = cost[1].present_us / cost[0].present_us;
   state.counters["present_fullscreen_vs_1to1"] = cost[2].present_us / cost[0].present_us;
}

} // namespace

BENCHMARK(scaled_window_against_the_library_window)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(wakeups_against_the_library_input_thread)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(daemon_window_against_a_plain_window)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(demo_at_its_own_pace)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
