// The decoding child: forked with the file in memory, given a deadline, and
// how it ended turned into the reason the user reads.
#include "image_reader.h"
#include "report.h"
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Files beyond this are refused unread.
constexpr long max_file_bytes = 512L << 20;
// The reason for a file beyond it, in MiB as the limit is written.
std::string too_large_text() {
   return "larger than " + std::to_string(max_file_bytes >> 20) + " MiB";
}
// The child is given this long, in all, before it is ended. Its CPU time
// bounds its work (the sandbox's limit); this ends one that waits instead,
// and is long enough that a busy machine, which gives a child a share of a
// processor, does not end one working within its CPU time.
constexpr int max_wall_seconds = 4 * image_max_cpu_seconds;
// The longest report: the kinds, then the heat.
constexpr size_t max_report = 64 + size_t(flame_width) * flame_height;

double monotonic_now() {
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return now.tv_sec + now.tv_nsec / 1e9;
}

// Reads a whole report from `fd`, at most `limit` bytes, until the writer
// closes it or `deadline` (a monotonic time) passes; false on the deadline.
bool read_report(int fd, std::vector<unsigned char> *report, size_t limit, double deadline) {
   unsigned char buffer[4096];
   for (;;) {
      const double left = deadline - monotonic_now();
      if (left <= 0)
         return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
      if (ready <= 0)
         continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return true;
      if (report->size() < limit)
         report->insert(report->end(), buffer,
                        buffer + std::min(size_t(n), limit - report->size()));
   }
}

// What the user is told, from the report and how the child ended.
std::string outcome(const child_report &r, bool in_time, int status) {
   const std::string kind = kind_name(r.kind);
   if (r.stray_call >= 0)
      return stray_call_text(r.stray_call);
   if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || !in_time))
      return "the " + kind + " file takes too long to decode";
   if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
      return stray_call_text(-1);
   const bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
   if (r.well_formed && (ended_well || !r.has_heat))
      return reason_text(r.reason, r.kind, r.w, r.h);
   return "the " + kind + " decoder failed on it";
}

} // namespace

std::string read_stream(FILE *f, std::vector<unsigned char> *data) {
   unsigned char buffer[1 << 16];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
      if (data->size() + n > size_t(max_file_bytes))
         return too_large_text();
      data->insert(data->end(), buffer, buffer + n);
   }
   if (ferror(f))
      return strerror(errno);
   return data->empty() ? "the file is empty" : "";
}

std::string read_file(const char *name, std::vector<unsigned char> *data) {
   struct stat info;
   if (stat(name, &info) != 0)
      return strerror(errno);
   if (S_ISDIR(info.st_mode))
      return "it is a folder";
   if (!S_ISREG(info.st_mode))
      return "not a regular file";
   if (info.st_size > max_file_bytes)
      return too_large_text();
   FILE *f = fopen(name, "rb");
   if (!f)
      return strerror(errno);
   data->reserve(static_cast<size_t>(info.st_size));
   std::string reason = read_stream(f, data);
   fclose(f);
   return reason;
}

std::string read_child_report(const unsigned char *report, size_t size, BITMAP *heat) {
   const child_report r = parse_report(report, size, heat);
   if (r.stray_call >= 0)
      return stray_call_text(r.stray_call);
   if (!r.well_formed)
      return "the " + std::string(kind_name(r.kind)) + " decoder failed on it";
   return reason_text(r.reason, r.kind, r.w, r.h);
}

std::string image_data_to_heat(const std::vector<unsigned char> &data, BITMAP *heat) {
   clear_to_color(heat, 0);
   int pipe_ends[2];
   if (pipe(pipe_ends) != 0)
      return strerror(errno);
   fflush(nullptr);
   const pid_t child = fork();
   if (child < 0)
      return strerror(errno);
   if (child == 0) {
      close(pipe_ends[0]);
      int report_fd = pipe_ends[1];
      if (sandbox_drop_callers_files(&report_fd))
         decode_and_report(data, report_fd, true);
      else
         report_writer{report_fd}.reason(not_locked_down);
      _exit(0);
   }
   close(pipe_ends[1]);
   std::vector<unsigned char> report;
   const bool in_time =
       read_report(pipe_ends[0], &report, max_report, monotonic_now() + max_wall_seconds);
   close(pipe_ends[0]);
   if (!in_time)
      kill(child, SIGKILL);
   int status = 0;
   while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
   }
   const std::string reason =
       outcome(parse_report(report.data(), report.size(), heat), in_time, status);
   if (!reason.empty())
      clear_to_color(heat, 0);
   return reason;
}

std::string image_file_to_heat(const char *name, BITMAP *heat) {
   clear_to_color(heat, 0);
   std::vector<unsigned char> data;
   if (std::string reason = read_file(name, &data); !reason.empty())
      return reason;
   return image_data_to_heat(data, heat);
}
