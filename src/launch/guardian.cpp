// The guardian: a child of the front door in a session of its own, told
// through a pipe what to clear up (the process groups started, a partial file
// beside OUT), which it does once the front door's end of the pipe closes.
#include "guardian.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int signals_ignored[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct guardian_state {
   pid_t pid = -1;
   int pipe = -1; // our end: closing it, however we end, wakes the guardian
   std::string folder;
};
guardian_state guardian;

// Tells the guardian something: a letter and a text, ending in a zero byte.
void tell_guardian(char what, const std::string &text) {
   if (guardian.pipe < 0)
      return;
   std::string message = what + text;
   message.push_back('\0');
   // Whole, never cut by a signal handler's return.
   sigset_t all, before;
   sigfillset(&all);
   sigprocmask(SIG_BLOCK, &all, &before);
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
   std::string partial, server, message;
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
         else if (message[0] == 's')
            server = text;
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
   if (!server.empty()) {
      const size_t space = server.find(' ');
      remove_server_leftovers(server.substr(0, space), atoi(server.c_str() + space + 1));
   }
   remove_tree(folder);
   _exit(0);
}

// Starts the guardian, which makes the private folder from `pattern` (as
// mkdtemp does) and says its name: made by the guardian, the folder is in its
// care from the moment it exists, however soon the front door is killed.
bool start_guardian(const std::string &pattern, std::string *folder) {
   int ends[2], named[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      return false;
   if (pipe2(named, O_CLOEXEC) != 0) {
      close(ends[0]);
      close(ends[1]);
      return false;
   }
   const pid_t pid = fork();
   if (pid < 0) {
      const int error = errno;
      for (int fd : {ends[0], ends[1], named[0], named[1]})
         close(fd);
      errno = error;
      return false;
   }
   if (pid == 0) {
      // Out of the terminal's reach (Ctrl+C, a closed terminal, a kill of
      // the front door's process group), holding nothing of the caller's.
      setsid();
      // A name of its own: `killall flame-demo` is meant for what the user
      // started, and the guardian is what clears up after it.
      prctl(PR_SET_NAME, "flame-guardian", 0, 0, 0);
      for (int s : signals_ignored)
         signal(s, SIG_IGN);
      const sigset_t none = {};
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Should the front door be gone before it reads the name, the folder
      // is cleared all the same, when its pipe is found closed.
      signal(SIGPIPE, SIG_IGN);
      close(named[0]);
      std::string path = pattern;
      // The name, or a zero byte and why not.
      const bool made = mkdtemp(&path[0]) != nullptr;
      const std::string said = made ? path : std::string(1, '\0') + std::to_string(errno);
      const ssize_t told = write(named[1], said.data(), said.size());
      if (!made)
         _exit(told < 0 ? 1 : 0);
      close(named[1]);
      const int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; fd++)
         dup2(null, fd);
      const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
      for (int fd = 3; fd < most; fd++)
         if (fd != ends[0])
            close(fd);
      guard(ends[0], path);
   }
   close(ends[0]);
   close(named[1]);
   std::string said;
   char buffer[4096];
   for (ssize_t n; (n = read(named[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         break;
      said.append(buffer, static_cast<size_t>(n));
   }
   close(named[0]);
   if (said.empty() || said[0] == '\0') {
      // The guardian ends when its pipe closes, with nothing to clear.
      close(ends[1]);
      waitpid(pid, nullptr, 0);
      errno = said.size() > 1 ? atoi(said.c_str() + 1) : EIO;
      return false;
   }
   guardian.pid = pid;
   guardian.pipe = ends[1];
   guardian.folder = said;
   *folder = said;
   return true;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
   remove(path);
   return 0;
}

} // namespace

void guard_group(pid_t group) { tell_guardian('g', std::to_string(group)); }
void release_group(pid_t group) { tell_guardian('r', std::to_string(group)); }

std::string private_folders_home() {
   const char *tmpdir = getenv("TMPDIR");
   if (!tmpdir || !tmpdir[0])
      return "/tmp";
   if (tmpdir[0] == '/')
      return tmpdir;
   // Relative to the folder the command started in, which the demo and the
   // X server leave: the names handed to them must hold wherever they are.
   char here[PATH_MAX];
   if (!getcwd(here, sizeof here))
      return tmpdir;
   return std::string(here) + "/" + tmpdir;
}

void guard_server(const std::string &display, pid_t pid) {
   tell_guardian('s', display.empty() ? "" : display + " " + std::to_string(pid));
}

void remove_server_leftovers(const std::string &display, pid_t pid) {
   if (display.size() < 2 || display[0] != ':' ||
       display.find_first_not_of("0123456789", 1) != std::string::npos || pid <= 0)
      return;
   const std::string number = display.substr(1);
   const std::string socket_path = "/tmp/.X11-unix/X" + number;
   // Only a socket nothing listens on: another server may own that number by now.
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   if (socket_path.size() >= sizeof address.sun_path)
      return;
   memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
   const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (probe < 0)
      return;
   const bool refused =
       connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
       errno == ECONNREFUSED;
   close(probe);
   if (refused)
      unlink(socket_path.c_str());
   // Its lock, when it made one and it names the server.
   const std::string lock = "/tmp/.X" + number + "-lock";
   FILE *f = fopen(lock.c_str(), "r");
   long locked_by = 0;
   if (!f)
      return;
   const bool read = fscanf(f, "%ld", &locked_by) == 1;
   fclose(f);
   if (read && locked_by == pid)
      unlink(lock.c_str());
}

bool make_private_folder(std::string *folder) {
   return start_guardian(private_folders_home() + "/flame-demo.XXXXXX", folder);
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
