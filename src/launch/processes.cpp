// Starting programs, hearing stop signals, and the guardian.
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t heard = 0;
const started *volatile passed_to = nullptr;

struct guardian_state {
   pid_t pid = -1;
   int pipe = -1; // our end: closing it, however we end, wakes the guardian
   std::string folder;
};
guardian_state guardian;

void on_stop_signal(int signal_number) {
   if (!heard)
      heard = signal_number;
   const started *program = passed_to;
   if (program && program->pid > 0 && program->status < 0)
      kill(program->pid, SIGTERM);
}

sigset_t stop_signal_set() {
   sigset_t set;
   sigemptyset(&set);
   for (int s : stop_signals)
      sigaddset(&set, s);
   return set;
}

// Tells the guardian something: a letter and a text, ending in a zero byte.
void tell_guardian(char what, const std::string &text) {
   if (guardian.pipe < 0)
      return;
   std::string message = what + text;
   message.push_back('\0');
   const sigset_t held = stop_signal_set();
   sigset_t before;
   sigprocmask(SIG_BLOCK, &held, &before);
   for (size_t at = 0; at < message.size();) {
      const ssize_t n = write(guardian.pipe, message.data() + at, message.size() - at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         break;
      at += static_cast<size_t>(n);
   }
   sigprocmask(SIG_SETMASK, &before, nullptr);
}

double seconds_now() {
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec + t.tv_nsec / 1e9;
}

// Whether a process of `group` still runs: one that has ended but is not yet
// reaped (a zombie, waiting for whoever inherited it) does not.
bool group_runs(pid_t group) {
   DIR *proc = opendir("/proc");
   if (!proc)
      return kill(-group, 0) == 0;
   bool runs = false;
   while (dirent *e = readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9')
         continue;
      char path[300], stat_line[512];
      snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
      FILE *f = fopen(path, "r");
      if (!f)
         continue;
      const size_t n = fread(stat_line, 1, sizeof stat_line - 1, f);
      fclose(f);
      stat_line[n] = '\0';
      // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
      const char *after = strrchr(stat_line, ')');
      char state = 0;
      int parent = 0, its_group = 0;
      if (after && sscanf(after + 1, " %c %d %d", &state, &parent, &its_group) == 3 &&
          its_group == group && state != 'Z' && state != 'X') {
         runs = true;
         break;
      }
   }
   closedir(proc);
   return runs;
}

// The guardian's life: it reads what the front door tells it until the
// front door's end of the pipe closes, then clears up what is left.
[[noreturn]] void guard(int from, const std::string &folder) {
   std::set<pid_t> groups;
   std::string partial, message;
   char buffer[4096];
   for (;;) {
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         break;
      for (ssize_t i = 0; i < n; i++) {
         if (buffer[i]) {
            message.push_back(buffer[i]);
            continue;
         }
         const std::string text = message.substr(1);
         if (message[0] == 'g')
            groups.insert(atoi(text.c_str()));
         else if (message[0] == 'r')
            groups.erase(atoi(text.c_str()));
         else if (message[0] == 'p')
            partial = text;
         message.clear();
      }
   }
   for (pid_t group : groups)
      kill(-group, SIGKILL);
   // Until they are gone (reaped by whoever inherits them), or two seconds.
   const double deadline = seconds_now() + 2;
   for (pid_t group : groups)
      while (group_runs(group) && seconds_now() < deadline)
         usleep(5000);
   if (!partial.empty())
      unlink(partial.c_str());
   remove_tree(folder);
   _exit(0);
}

bool start_guardian(const std::string &folder) {
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      return false;
   const pid_t pid = fork();
   if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      return false;
   }
   if (pid == 0) {
      // Out of the terminal's reach (Ctrl+C, a closed terminal, a kill of
      // the front door's process group), holding nothing of the caller's.
      setsid();
      for (int s : stop_signals)
         signal(s, SIG_IGN);
      const sigset_t none = {};
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; fd++)
         dup2(null, fd);
      const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
      for (int fd = 3; fd < most; fd++)
         if (fd != ends[0])
            close(fd);
      guard(ends[0], folder);
   }
   close(ends[0]);
   guardian.pid = pid;
   guardian.pipe = ends[1];
   guardian.folder = folder;
   return true;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
   remove(path);
   return 0;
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
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
         _exit(127);
      for (int s : stop_signals)
         signal(s, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      const sigset_t none = {};
      sigprocmask(SIG_SETMASK, &none, nullptr);
      put_descriptor(setup.input, 0);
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
   tell_guardian('g', std::to_string(pid));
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
   tell_guardian('r', std::to_string(program->pid));
}

bool running(const started &program) {
   if (program.pid <= 0 || program.status >= 0)
      return false;
   siginfo_t info = {};
   return waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0;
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
      kill(program->pid, SIGTERM);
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

bool make_private_folder(std::string *folder) {
   const char *tmpdir = getenv("TMPDIR");
   std::string path = std::string(tmpdir && tmpdir[0] ? tmpdir : "/tmp") + "/flame-demo.XXXXXX";
   if (!mkdtemp(&path[0]))
      return false;
   if (!start_guardian(path)) {
      const int error = errno;
      remove_tree(path);
      errno = error;
      return false;
   }
   *folder = path;
   return true;
}

void guard_partial_file(const std::string &path) { tell_guardian('p', path); }

void remove_private_folder() {
   if (guardian.folder.empty())
      return;
   remove_tree(guardian.folder);
   guardian.folder.clear();
   close(guardian.pipe);
   guardian.pipe = -1;
   while (waitpid(guardian.pid, nullptr, 0) < 0 && errno == EINTR) {
   }
   guardian.pid = -1;
}

void remove_tree(const std::string &path) {
   nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
