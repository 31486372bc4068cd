// The demo on two monitors against one monitor of the same total size: a
// 3840x1080 Xvfb (kept with -noreset, so that its RandR monitors stay between
// clients) split into two 1920x1080 monitors side by side with xrandr
// --setmonitor, or left as the one 3840x1080 monitor the server makes itself.
// For each way the demo shows the picture (its own window, that window full
// screen, the root window as the screen saver hack's -root has it) the demo
// (all threads) and the X server are measured in percent of a core, both
// layouts one after the other on the same server in the same run; the
// ratios are two monitors against one. Whatever the demo does with monitors
// is measured as it is: where its window opens, what full screen fills and
// what is drawn on the root window are reported beside the figures.
#include "shared_record.h"
#include "support/demo_run.h"
#include "support/xvfb.h"
#include "thread_cpu.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class layout { two_monitors, one_monitor };
enum class view { window, fullscreen, root };

const char *const layout_names[] = {"two", "one"};
const char *const view_names[] = {"window", "fullscreen", "root"};

// The server's monitors as `l` has them; false when xrandr could not set them.
bool set_layout(layout l) {
   shell("xrandr --delmonitor left 2>/dev/null; xrandr --delmonitor right 2>/dev/null");
   if (l == layout::two_monitors) {
      // The output goes to the left monitor, which takes the place of the
      // server's own monitor for it; the right one has no output.
      shell("xrandr --setmonitor left 1920/508x1080/286+0+0 screen && "
            "xrandr --setmonitor right 1920/508x1080/286+1920+0 none");
   }
   const std::string listed = shell("xrandr --listmonitors");
   return listed.rfind(l == layout::two_monitors ? "Monitors: 2" : "Monitors: 1", 0) == 0;
}

struct view_cost : machine_cost {
   int frame_x = 0, frame_w = 0, frame_h = 0; // the demo's window, where it has one
};

// The demo's top-level window: its position and size on the screen.
void read_geometry(const std::string &window, view_cost *cost) {
   const std::string text = shell("xdotool getwindowgeometry " + window);
   int x = 0, y = 0, w = 0, h = 0;
   const auto at = text.find("Position: ");
   if (at != std::string::npos)
      sscanf(text.c_str() + at, "Position: %d,%d", &x, &y);
   const auto size = text.find("Geometry: ");
   if (size != std::string::npos)
      sscanf(text.c_str() + size, "Geometry: %dx%d", &w, &h);
   cost->frame_x = x;
   cost->frame_w = w;
   cost->frame_h = h;
}

// One way of showing the picture, measured over `seconds` once the demo has
// settled. The pointer rests on the right half of the screen (the right
// monitor, when there are two) as the demo starts.
bool measure_view(view v, double seconds, pid_t xvfb, view_cost *cost, std::string *error) {
   // (xdotool waits for ever on a move that is already done: first the corner.)
   shell("xdotool mousemove --sync 0 0 mousemove --sync 2880 540");
   scratch_dir dir;
   dir.add_built_pictures();
   shared_record record(dir.file("presents"));
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   if (v == view::root)
      dir.ask_demo("window root\n");
   demo_run demo(dir.path, nullptr, environment);
   const double started = now();
   while (record.ok() && record.presents() < 10 && now() - started < 20)
      sleep_s(0.01);
   if (record.presents() < 10) {
      *error = "the demo did not start: " + demo.error_output();
      return false;
   }
   *cost = view_cost{};
   if (v != view::root) {
      const std::string window = demo.wait_for_window();
      if (window.empty()) {
         *error = "the demo's window did not show: " + demo.error_output();
         return false;
      }
      if (v == view::fullscreen)
         shell("xdotool mousemove --window " + window + " 100 100 key F11");
      // Past the resize and the first full-size frames.
      sleep_s(1.5);
      read_geometry(window, cost);
   } else {
      sleep_s(1.5);
   }
   static_cast<machine_cost &>(*cost) = cost_over(seconds, demo.pid(), xvfb, record);
   kill(demo.pid(), SIGTERM);
   if (demo.wait_exit(5).signal != SIGTERM) {
      *error = "SIGTERM did not end the demo";
      return false;
   }
   return true;
}

// Each view on two monitors and on one, the two layouts in turn for each.
void two_monitors_against_one(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display, "3840x1080x24", {"-noreset"});
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
   view_cost cost[3][2];
   std::string error;
   for (auto _ : state) {
      for (int v = 0; v < 3 && error.empty(); v++)
         for (int l = 0; l < 2 && error.empty(); l++) {
            if (!set_layout(static_cast<layout>(l)))
               error = std::string("xrandr could not make the layout: ") +
                       shell("xrandr --listmonitors");
            else
               measure_view(static_cast<view>(v), seconds, xvfb, &cost[v][l], &error);
         }
      if (!error.empty()) {
         state.SkipWithError(error.c_str());
         break;
      }
      state.SetIterationTime(6 * seconds);
   }
   set_layout(layout::one_monitor);
   stop_private_xvfb(xvfb);
   for (int v = 0; v < 3; v++) {
      for (int l = 0; l < 2; l++) {
         const std::string name = std::string(view_names[v]) + "_" + layout_names[l];
         const view_cost &c = cost[v][l];
         state.counters["fps_" + name] = c.fps;
         state.counters["cpu%_demo_" + name] = c.demo_cpu;
         state.counters["cpu%_xvfb_" + name] = c.server_cpu;
         state.counters["cpu%_sum_" + name] = c.sum();
         if (static_cast<view>(v) != view::root) {
            state.counters["frame_x_" + name] = c.frame_x;
            state.counters["frame_w_" + name] = c.frame_w;
            state.counters["frame_h_" + name] = c.frame_h;
         }
      }
      const view_cost &two = cost[v][0], &one = cost[v][1];
      const std::string name = view_names[v];
      state.counters[name + "_demo_two_vs_one"] = two.demo_cpu / one.demo_cpu;
      state.counters[name + "_xvfb_two_vs_one"] = two.server_cpu / one.server_cpu;
      state.counters[name + "_sum_two_vs_one"] = two.sum() / one.sum();
   }
}

} // namespace

BENCHMARK(two_monitors_against_one)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
