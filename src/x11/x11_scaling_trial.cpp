// The trial: after a settling span scaled by the server, short spans of
// each way in turn for a few seconds, so that a machine growing busier or
// calmer meanwhile weighs on both ways alike. Whichever cost the machine less
// stays; where they cost about the same (a software server, where both ways
// do the same work in different processes), either is as good.
#include "x11_scaling_trial.h"
#include "common/screen.h"

#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/socket.h>

namespace {

// About half a second to settle, then eight spans of a quarter of a second
// each way: 4.6 seconds in all.
constexpr int settling_frames = retrace_rate / 2;
constexpr int span_frames = retrace_rate / 4;
constexpr int spans = 16;

struct trial {
   pid_t server = 0;
   int frame = 0, span = -1; // -1 while settling
   double span_start_s = 0;
   double server_cost_s = 0, demo_cost_s = 0; // CPU seconds of the spans, by way
   bool over = true, scaled_by_the_demo = false;
};
trial state;

// CPU seconds of every thread of `pid`, from the scheduler's counts; -1 when unreadable.
double process_cpu_s(pid_t pid) {
   const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
   DIR *d = opendir(tasks.c_str());
   if (!d)
      return -1;
   double sum = 0;
   while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
         continue;
      FILE *f = fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
      unsigned long long on_cpu_ns = 0;
      if (f && fscanf(f, "%llu", &on_cpu_ns) == 1)
         sum += static_cast<double>(on_cpu_ns) * 1e-9;
      if (f)
         fclose(f);
   }
   closedir(d);
   return sum;
}

double demo_cpu_s() {
   timespec t;
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
   return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the machine has spent on the picture so far: the demo and the server.
double machine_cpu_s() { return demo_cpu_s() + process_cpu_s(state.server); }

void finish() {
   state.over = true;
   state.scaled_by_the_demo = state.demo_cost_s < state.server_cost_s;
}

} // namespace

bool begin_scaling_trial(Display *display) {
   state = trial{};
   // A local connection's peer is the server's process.
   ucred peer{};
   socklen_t size = sizeof peer;
   if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
       peer.pid <= 0 || process_cpu_s(peer.pid) < 0)
      return false;
   state.server = peer.pid;
   state.over = false;
   return true;
}

// Odd spans are the demo's.
bool next_frame_scaled_by_the_demo(bool *over) {
   *over = state.over;
   if (state.over)
      return state.scaled_by_the_demo;
   state.frame++;
   if (state.frame < (state.span < 0 ? settling_frames : span_frames))
      return state.span % 2 == 1;
   // A span ends: its cost goes to its way, and the next begins.
   const double now_s = machine_cpu_s();
   if (state.span >= 0)
      (state.span % 2 == 1 ? state.demo_cost_s : state.server_cost_s) += now_s - state.span_start_s;
   state.span_start_s = now_s;
   state.frame = 0;
   if (++state.span == spans) {
      finish();
      *over = true;
      return state.scaled_by_the_demo;
   }
   return state.span % 2 == 1;
}
