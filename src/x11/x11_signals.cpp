// The library installs handlers of its own during allegro_init that crash
// when they fire, so the stop signals are held back until the demo's handlers
// replace them. A signal the demo was started ignoring (nohup, a background
// job of a script) stays ignored.
//
// A stopped or hung X server never answers a round trip, and Xlib waits for
// the answer without a time limit (restarting its wait after every signal).
// So a stop signal that comes while the demo waits on the server, or a wait
// that starts after one, sets a one-second alarm whose handler ends the
// process by the stop signal, from wherever it waits.
#include "x11_signals.h"

#include <csignal>
#include <sys/time.h>

namespace {

constexpr int stop_signal_numbers[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr long server_answer_limit_us = 1000000;

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t waiting_on_server = 0;
sigset_t ignored_stop_signals;

sigset_t stop_signal_set() {
   sigset_t set;
   sigemptyset(&set);
   for (int signal_number : stop_signal_numbers)
      sigaddset(&set, signal_number);
   return set;
}

// Async-signal-safe: setitimer is one system call.
void start_answer_limit() {
   itimerval limit{};
   limit.it_value.tv_sec = server_answer_limit_us / 1000000;
   limit.it_value.tv_usec = server_answer_limit_us % 1000000;
   setitimer(ITIMER_REAL, &limit, nullptr);
}

void stop_answer_limit() {
   const itimerval off{};
   setitimer(ITIMER_REAL, &off, nullptr);
}

void on_stop_signal(int signal_number) {
   const bool first = stop_signal == 0;
   stop_signal = signal_number;
   if (first && waiting_on_server)
      start_answer_limit();
}

// The server did not answer in time: the process ends as the signal asked.
void on_answer_limit(int) {
   const int signal_number = stop_signal;
   signal(signal_number, SIG_DFL);
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, signal_number);
   sigprocmask(SIG_UNBLOCK, &set, nullptr);
   raise(signal_number);
}

} // namespace

void hold_stop_signals() {
   sigemptyset(&ignored_stop_signals);
   for (int signal_number : stop_signal_numbers) {
      struct sigaction current {};
      sigaction(signal_number, nullptr, &current);
      if (current.sa_handler == SIG_IGN)
         sigaddset(&ignored_stop_signals, signal_number);
   }
   const sigset_t held = stop_signal_set();
   sigprocmask(SIG_BLOCK, &held, nullptr);
}

void catch_stop_signals() {
   struct sigaction action {};
   sigemptyset(&action.sa_mask);
   action.sa_handler = on_answer_limit;
   sigaction(SIGALRM, &action, nullptr);
   // While one handler runs, the others wait: the alarm is set once.
   action.sa_mask = stop_signal_set();
   for (int signal_number : stop_signal_numbers) {
      action.sa_handler =
          sigismember(&ignored_stop_signals, signal_number) ? SIG_IGN : on_stop_signal;
      sigaction(signal_number, &action, nullptr);
   }
   const sigset_t held = stop_signal_set();
   sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

int stop_signal_received() { return stop_signal; }

void begin_server_wait() {
   if (waiting_on_server++ == 0 && stop_signal)
      start_answer_limit();
}

void end_server_wait() {
   if (--waiting_on_server == 0 && stop_signal)
      stop_answer_limit();
}

void limit_the_way_out() {
   if (!stop_signal)
      return;
   waiting_on_server++;
   start_answer_limit();
}

void reraise_stop_signal() {
   if (!stop_signal)
      return;
   stop_answer_limit();
   signal(stop_signal, SIG_DFL);
   raise(stop_signal);
}
