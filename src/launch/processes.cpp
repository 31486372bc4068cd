// Starting programs and hearing stop signals.
#include "processes.h"
#include "guardian.h"

#include "common/forked_child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t heard = 0;
const started *volatile passed_to = nullptr;

void on_stop_signal(int signal_number) {
   if (!heard)
      heard = signal_number;
   const started *program = passed_to;
   if (program && program->pid > 0 && program->status < 0)
      kill(-program->pid, SIGTERM);
}

sigset_t stop_signal_set() {
   sigset_t set;
   sigemptyset(&set);
   for (int s : stop_signals)
      sigaddset(&set, s);
   return set;
}

void put_descriptor(int from, int to) {
   if (from >= 0 && from != to)
      dup2(from, to);
}

} // namespace

bool start_program(const std::vector<std::string> &argv, const program_setup &setup,
                   started *program) {
   const pid_t parent = getpid();
   // The child says why exec failed through this pipe, which exec closes.
   int report[2];
   if (pipe2(report, O_CLOEXEC) != 0)
      return false;
   const sigset_t held = stop_signal_set();
   sigset_t before;
   sigprocmask(SIG_BLOCK, &held, &before);
   const pid_t pid = fork();
   if (pid == 0) {
      close(report[0]);
      if (!settle_forked_child(parent))
         _exit(127);
      // In a group of its own, the terminal would stop it (SIGTTIN, SIGTTOU)
      // the moment it touched it: no input is nothing to read.
      if (setup.input >= 0)
         put_descriptor(setup.input, 0);
      else if (const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC); nothing >= 0)
         put_descriptor(nothing, 0);
      put_descriptor(setup.output, 1);
      put_descriptor(setup.errors, 2);
      if (setup.extra == 3)
         fcntl(3, F_SETFD, 0);
      else
         put_descriptor(setup.extra, 3);
      int error = 0;
      if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)
         error = errno;
      for (const std::string &e : setup.environment)
         putenv(const_cast<char *>(e.c_str()));
      if (!error) {
         std::vector<char *> args;
         for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
         args.push_back(nullptr);
         execvp(args[0], args.data());
         error = errno;
      }
      if (write(report[1], &error, sizeof error) < 0)
         _exit(127);
      _exit(127);
   }
   close(report[1]);
   if (pid < 0) {
      const int error = errno;
      close(report[0]);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      errno = error;
      return false;
   }
   // Its own group, from here too, so that the guardian may kill it at once.
   setpgid(pid, pid);
   program->pid = pid;
   program->status = -1;
   guard_group(pid);
   sigprocmask(SIG_SETMASK, &before, nullptr);
   int error = 0;
   ssize_t n;
   while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
   }
   close(report[0]);
   if (n == static_cast<ssize_t>(sizeof error)) {
      wait_for(program);
      program->pid = -1;
      errno = error;
      return false;
   }
   return true;
}

void wait_for(started *program) {
   if (program->pid <= 0 || program->status >= 0)
      return;
   int status = 0;
   while (waitpid(program->pid, &status, 0) < 0)
      if (errno != EINTR) {
         program->status = 127;
         return;
      }
   program->status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
   // What it started in its group (the picture tool's decoding child, say)
   // ends with it.
   kill(-program->pid, SIGKILL);
   release_group(program->pid);
}

bool running(const started &program) {
   if (program.pid <= 0 || program.status >= 0)
      return false;
   siginfo_t info = {};
   return waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0;
}

bool ends_within(const started &program, int milliseconds) {
   for (int waited = 0; running(program); waited += 10) {
      if (waited >= milliseconds)
         return false;
      usleep(10000);
   }
   return true;
}

void hear_stop_signals() {
   struct sigaction action = {};
   action.sa_handler = on_stop_signal;
   sigemptyset(&action.sa_mask);
   action.sa_flags = 0; // no restart: a wait for a program wakes at once
   for (int s : stop_signals)
      sigaction(s, &action, nullptr);
   // A full disk or a file-size limit is a write's error, never the end.
   signal(SIGXFSZ, SIG_IGN);
   signal(SIGPIPE, SIG_IGN);
}

int stop_signal_heard() { return heard; }

void pass_stop_signals_to(const started *program) {
   passed_to = program;
   if (program && heard && program->pid > 0)
      kill(-program->pid, SIGTERM);
}

void hold_stop_signals_back() {
   const sigset_t held = stop_signal_set();
   sigprocmask(SIG_BLOCK, &held, nullptr);
}

void let_stop_signals_in() {
   const sigset_t held = stop_signal_set();
   sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void end_by_signal(int signal_number) {
   // Ctrl+\ ends it like Ctrl+C: without a core dump.
   const rlimit no_core = {0, 0};
   setrlimit(RLIMIT_CORE, &no_core);
   signal(signal_number, SIG_DFL);
   sigset_t just;
   sigemptyset(&just);
   sigaddset(&just, signal_number);
   sigprocmask(SIG_UNBLOCK, &just, nullptr);
   raise(signal_number);
   _exit(128 + signal_number);
}
