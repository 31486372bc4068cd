// The whole demo under a private Xvfb, as a user runs it: frames presented per
// second, CPU use of every thread, time from start to the first present and
// from the last present to the process's exit after Esc is held; its wake-ups
// a second against the library's input thread, in the same run; and the same
// demo recording a GIF beside one that does not.
#include "present_probe.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double now_s() {
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// CPU time of each thread of `pid` in seconds, by thread id.
std::map<int, double> thread_cpu(pid_t pid) {
   std::map<int, double> cpu;
   const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
   DIR *d = opendir(tasks.c_str());
   if (!d)
      return cpu;
   while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
         continue;
      std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
      double on_cpu_ns = 0;
      if (stat >> on_cpu_ns)
         cpu[atoi(e->d_name)] = on_cpu_ns * 1e-9;
   }
   closedir(d);
   return cpu;
}

struct shared_record {
   explicit shared_record(const std::string &path) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0 && ftruncate(fd, sizeof(present_record)) == 0)
         map = mmap(nullptr, sizeof(present_record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (fd >= 0)
         close(fd);
   }
   ~shared_record() {
      if (map != MAP_FAILED)
         munmap(map, sizeof(present_record));
   }
   bool ok() const { return map != MAP_FAILED; }
   uint64_t presents() const {
      return __atomic_load_n(&static_cast<present_record *>(map)->presents, __ATOMIC_ACQUIRE);
   }
   double first_s() const { return static_cast<present_record *>(map)->first_present_ns * 1e-9; }
   double last_s() const { return static_cast<present_record *>(map)->last_present_ns * 1e-9; }
   double present_cpu_s() const {
      return static_cast<double>(static_cast<present_record *>(map)->present_cpu_ns) * 1e-9;
   }
   void *map = MAP_FAILED;
};

void demo_at_its_own_pace(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display);
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
   double fps = 0, cpu = 0, start_ms = 0, exit_ms = 0;
   std::map<std::string, double> by_thread;
   for (auto _ : state) {
      scratch_dir dir;
      dir.add_built_pictures();
      shared_record record(dir.file("presents"));
      if (!record.ok()) {
         state.SkipWithError("cannot map the present record");
         break;
      }
      const double spawned = now_s();
      demo_run demo(dir.path, nullptr,
                    {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                     "FLAME_PRESENT_RECORD=" + dir.file("presents")});
      const std::string window = demo.wait_for_window();
      while (record.presents() == 0 && now_s() - spawned < 10)
         sleep_s(0.001);
      if (window.empty() || record.presents() == 0) {
         state.SkipWithError(("the demo did not start: " + demo.error_output()).c_str());
         break;
      }
      start_ms = (record.first_s() - spawned) * 1000;
      shell("xdotool mousemove --window " + window + " 160 100");
      sleep_s(1.0); // past start-up

      const uint64_t p0 = record.presents();
      const double t0 = now_s();
      const auto c0 = thread_cpu(demo.pid());
      sleep_s(seconds);
      const uint64_t p1 = record.presents();
      const double t1 = now_s();
      const auto c1 = thread_cpu(demo.pid());
      fps = static_cast<double>(p1 - p0) / (t1 - t0);
      cpu = 0;
      by_thread.clear();
      int library_thread = 0;
      for (const auto &[tid, end] : c1) {
         const double share = 100 * (end - (c0.count(tid) ? c0.at(tid) : 0)) / (t1 - t0);
         cpu += share;
         by_thread[tid == demo.pid() ? "cpu%_main"
                                     : "cpu%_library_" + std::to_string(++library_thread)] = share;
      }

      demo.key_down(window, "Escape");
      const double waiting = now_s();
      const exit_result r = demo.wait_exit(5);
      demo.key_up("Escape");
      if (!r.exited) {
         state.SkipWithError("Esc did not end the demo");
         break;
      }
      exit_ms = (waiting + r.seconds - record.last_s()) * 1000;
      state.SetIterationTime(t1 - t0);
   }
   stop_private_xvfb(xvfb);
   state.counters["fps"] = fps;
   state.counters["cpu%"] = cpu;
   for (const auto &[name, share] : by_thread)
      state.counters[name] = share;
   state.counters["start_to_first_present_ms"] = start_ms;
   state.counters["last_present_to_exit_ms"] = exit_ms;
}

// Context switches of each thread of `pid` so far (voluntary and not), by thread id:
// each is a wake-up of that thread.
std::map<int, long> thread_switches(pid_t pid) {
   std::map<int, long> switches;
   const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
   DIR *d = opendir(tasks.c_str());
   if (!d)
      return switches;
   while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
         continue;
      std::ifstream status(tasks + "/" + e->d_name + "/status");
      std::string line;
      long sum = 0;
      while (std::getline(status, line))
         if (line.find("ctxt_switches:") != std::string::npos)
            sum += atol(line.c_str() + line.find(':') + 1);
      switches[atoi(e->d_name)] = sum;
   }
   closedir(d);
   return switches;
}

struct frugality {
   double fps = 0, cpu = 0, main_wakeups = 0, library_wakeups = 0;
};

// One 5-second look at the demo at 70 frames a second in its 560x420 window,
// with the library's input thread (`reference`) or without.
bool measure_frugality(bool reference, double seconds, frugality *f, std::string *error) {
   scratch_dir dir;
   dir.add_built_pictures();
   shared_record record(dir.file("presents"));
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   if (reference)
      environment.push_back("FLAME_DEMO_INPUT_THREAD=1");
   demo_run demo(dir.path, nullptr, environment);
   const std::string window = demo.wait_for_window();
   if (window.empty() || !record.ok()) {
      *error = "the demo did not start: " + demo.error_output();
      return false;
   }
   shell("xdotool mousemove --window " + window + " 160 100");
   sleep_s(1.0); // past start-up
   const uint64_t p0 = record.presents();
   const double t0 = now_s();
   const auto c0 = thread_cpu(demo.pid());
   const auto s0 = thread_switches(demo.pid());
   sleep_s(seconds);
   const uint64_t p1 = record.presents();
   const double t1 = now_s();
   const auto c1 = thread_cpu(demo.pid());
   const auto s1 = thread_switches(demo.pid());
   *f = frugality{};
   f->fps = static_cast<double>(p1 - p0) / (t1 - t0);
   for (const auto &[tid, end] : c1)
      f->cpu += 100 * (end - (c0.count(tid) ? c0.at(tid) : 0)) / (t1 - t0);
   for (const auto &[tid, end] : s1) {
      const double rate = static_cast<double>(end - (s0.count(tid) ? s0.at(tid) : 0)) / (t1 - t0);
      (tid == demo.pid() ? f->main_wakeups : f->library_wakeups) += rate;
   }
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(5);
   demo.key_up("Escape");
   if (!r.exited) {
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
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display);
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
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
   state.counters["reference_fps"] = before.fps;
   state.counters["reference_wakeups/s_main"] = before.main_wakeups;
   state.counters["reference_wakeups/s_library"] = before.library_wakeups;
   state.counters["reference_cpu%"] = before.cpu;
   state.counters["wakeups_vs_reference"] =
       (now_.main_wakeups + now_.library_wakeups) / (before.main_wakeups + before.library_wakeups);
   state.counters["cpu_vs_reference"] = now_.cpu / before.cpu;
}

double total(const std::map<int, double> &cpu) {
   double sum = 0;
   for (const auto &[tid, seconds] : cpu)
      sum += seconds;
   return sum;
}

// One way of showing the picture on a 1920x1080 screen, measured over `seconds`.
struct path_cost {
   double fps = 0, demo_cpu = 0, server_cpu = 0, present_us = 0;
};

enum class view { library_1to1, opening_window, fullscreen };

bool measure_path(view v, double seconds, pid_t xvfb, path_cost *cost, std::string *error) {
   scratch_dir dir, config;
   dir.add_built_pictures();
   shared_record record(dir.file("presents"));
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   if (v == view::library_1to1) {
      shell("printf '[graphics]\\ngfx_card = XWIN\\n' > '" + config.file("allegro.cfg") + "'");
      environment.push_back("ALLEGRO=" + config.path);
   }
   demo_run demo(dir.path, nullptr, environment);
   const std::string window = demo.wait_for_window();
   if (window.empty() || !record.ok()) {
      *error = "the demo did not start: " + demo.error_output();
      return false;
   }
   if (v == view::fullscreen)
      shell("xdotool mousemove --window " + window + " 100 100 key F11");
   shell("xdotool mousemove --window " + window + " 100 100");
   sleep_s(1.0); // past start-up and the resize
   const uint64_t p0 = record.presents();
   const double t0 = now_s(), present0 = record.present_cpu_s();
   const double demo0 = total(thread_cpu(demo.pid())), server0 = total(thread_cpu(xvfb));
   sleep_s(seconds);
   const uint64_t p1 = record.presents();
   const double t1 = now_s(), present1 = record.present_cpu_s();
   const double demo1 = total(thread_cpu(demo.pid())), server1 = total(thread_cpu(xvfb));
   cost->fps = static_cast<double>(p1 - p0) / (t1 - t0);
   cost->demo_cpu = 100 * (demo1 - demo0) / (t1 - t0);
   cost->server_cpu = 100 * (server1 - server0) / (t1 - t0);
   cost->present_us = 1e6 * (present1 - present0) / static_cast<double>(p1 - p0);
   demo.key_down(window, "Escape");
   demo.wait_exit(5);
   demo.key_up("Escape");
   return true;
}

// The library's own 320x200 window beside the scaled window at its opening
// size (1280x960) and fullscreen (1440x1080 between bars), in the same run:
// CPU of the demo (all threads) and of the X server, and the client's CPU
// time per present.
void scaled_window_against_the_library_window(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display, "1920x1080x24");
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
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

// Frames a second and CPU of the demo over `seconds`, recording into a GIF
// (FLAME_DEMO_RECORD) or not; the recording's size per recorded second.
struct run_cost {
   double fps = 0, cpu = 0, gif_mb_per_s = 0;
};

bool measure_demo(bool recording, double seconds, run_cost *cost, std::string *error) {
   scratch_dir dir;
   dir.add_built_pictures();
   shared_record record(dir.file("presents"));
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   if (recording) {
      environment.push_back("FLAME_DEMO_RECORD=" + dir.file("fire.gif"));
      environment.push_back("FLAME_DEMO_RECORD_SECONDS=3600");
   }
   demo_run demo(dir.path, nullptr, environment);
   const std::string window = demo.wait_for_window();
   if (window.empty() || !record.ok()) {
      *error = "the demo did not start: " + demo.error_output();
      return false;
   }
   shell("xdotool mousemove --window " + window + " 160 100");
   sleep_s(1.0); // past start-up
   const uint64_t p0 = record.presents();
   const double t0 = now_s(), cpu0 = total(thread_cpu(demo.pid()));
   sleep_s(seconds);
   const uint64_t p1 = record.presents();
   const double t1 = now_s(), cpu1 = total(thread_cpu(demo.pid()));
   cost->fps = static_cast<double>(p1 - p0) / (t1 - t0);
   cost->cpu = 100 * (cpu1 - cpu0) / (t1 - t0);
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(10);
   demo.key_up("Escape");
   if (!r.exited) {
      *error = "Esc did not end the demo";
      return false;
   }
   if (recording) {
      // Esc ends a recording early, complete: its length is the demo's run.
      std::ifstream gif(dir.file("fire.gif"), std::ios::binary | std::ios::ate);
      const double recorded = record.last_s() - record.first_s();
      cost->gif_mb_per_s = static_cast<double>(gif.tellg()) / 1e6 / recorded;
   }
   return true;
}

// The demo recording its frames into a GIF against the same demo showing them
// only, one after the other on the same X server: the frame loop must keep
// its 70 frames a second while the writer thread encodes.
void recording_against_showing_only(benchmark::State &state) {
   const double seconds = static_cast<double>(state.range(0));
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display);
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
   run_cost showing, recording;
   std::string error;
   for (auto _ : state) {
      if (!measure_demo(false, seconds, &showing, &error) ||
          !measure_demo(true, seconds, &recording, &error)) {
         state.SkipWithError(error.c_str());
         break;
      }
      state.SetIterationTime(2 * seconds);
   }
   stop_private_xvfb(xvfb);
   state.counters["fps_showing"] = showing.fps;
   state.counters["fps_recording"] = recording.fps;
   state.counters["fps_recording_vs_showing"] = recording.fps / showing.fps;
   state.counters["cpu%_showing"] = showing.cpu;
   state.counters["cpu%_recording"] = recording.cpu;
   state.counters["gif_MB_per_s"] = recording.gif_mb_per_s;
}

} // namespace

BENCHMARK(recording_against_showing_only)
    ->Arg(6)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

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

BENCHMARK(demo_at_its_own_pace)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
