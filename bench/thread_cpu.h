// CPU time and other per-thread figures of a process, read from /proc, for
// the benchmarks that measure the demo and the X server beside it.
#pragma once

#include "shared_record.h"
#include "support/demo_run.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/types.h>

// One number read from /proc/PID/task/TID/`file` by `read` for each thread of `pid`, by thread id.
template <typename number, typename reader>
inline std::map<int, number> per_thread(pid_t pid, const char *file, reader read) {
   std::map<int, number> values;
   const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
   DIR *d = opendir(tasks.c_str());
   if (!d)
      return values;
   while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
         continue;
      std::ifstream in(tasks + "/" + e->d_name + "/" + file);
      number value{};
      if (read(in, value))
         values[atoi(e->d_name)] = value;
   }
   closedir(d);
   return values;
}

// CPU time of each thread of `pid` in seconds, by thread id.
inline std::map<int, double> thread_cpu(pid_t pid) {
   return per_thread<double>(pid, "schedstat", [](std::ifstream &stat, double &seconds) {
      double on_cpu_ns = 0;
      if (!(stat >> on_cpu_ns))
         return false;
      seconds = on_cpu_ns * 1e-9;
      return true;
   });
}

inline double total(const std::map<int, double> &cpu) {
   double sum = 0;
   for (const auto &[tid, seconds] : cpu)
      sum += seconds;
   return sum;
}

// Frames a second and CPU in % of one core of the demo (all threads) and of
// the X server beside it.
struct machine_cost {
   double fps = 0, demo_cpu = 0, server_cpu = 0;
   double sum() const { return demo_cpu + server_cpu; }
};

// What the demo `demo` (its presents counted in `presents`) and the X server
// `server` cost over the next `seconds`.
inline machine_cost cost_over(double seconds, pid_t demo, pid_t server, shared_record &presents) {
   const uint64_t presents_before = presents.presents();
   const double t = now(), demo_s = total(thread_cpu(demo)), server_s = total(thread_cpu(server));
   sleep_s(seconds);
   const double span_s = now() - t;
   machine_cost cost;
   cost.fps = static_cast<double>(presents.presents() - presents_before) / span_s;
   cost.demo_cpu = 100 * (total(thread_cpu(demo)) - demo_s) / span_s;
   cost.server_cpu = 100 * (total(thread_cpu(server)) - server_s) / span_s;
   return cost;
}
