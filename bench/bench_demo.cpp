// The whole demo under a private Xvfb, as a user runs it: frames presented per
// second, CPU use of every thread, time from start to the first present and
// from the last present to the process's exit after Esc is held.
#include "present_probe.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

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

} // namespace

BENCHMARK(demo_at_its_own_pace)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
