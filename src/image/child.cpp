// The decoding child: forked with the file in memory, given a deadline, and
// how it ended turned into the reason the user reads.
#include "image_kind.h"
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
// The child is given this long, in all, before it is ended.
constexpr int max_wall_seconds = 10;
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

namespace {

// A child forked to run `work` with the report pipe's writing end, given
// `seconds` in all: what it wrote, whether it ended in time, and how it ended.
struct child_run {
   std::string reason; // why it could not be started
   std::vector<unsigned char> report;
   bool in_time = false;
   int status = 0;
};
template <typename Work> child_run run_child(Work work, size_t limit, int seconds) {
   child_run run;
   int pipe_ends[2];
   if (pipe(pipe_ends) != 0) {
      run.reason = strerror(errno);
      return run;
   }
   fflush(nullptr);
   const pid_t child = fork();
   if (child < 0) {
      run.reason = strerror(errno);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      return run;
   }
   if (child == 0) {
      close(pipe_ends[0]);
      int report_fd = pipe_ends[1];
      if (sandbox_drop_callers_files(&report_fd))
         work(report_fd);
      else
         report_writer{report_fd}.reason(not_locked_down);
      _exit(0);
   }
   close(pipe_ends[1]);
   run.in_time = read_report(pipe_ends[0], &run.report, limit, monotonic_now() + seconds);
   close(pipe_ends[0]);
   if (!run.in_time)
      kill(child, SIGKILL);
   while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
   }
   return run;
}

// The kind the first bytes tell, by a child locked down before it looks at
// them (it can then only write its answer): one byte, or a report of why it
// could not.
child_run sniff(const std::vector<unsigned char> &data) {
   return run_child(
       [&](int report_fd) {
          if (!sandbox_enter_sniffer(report_fd))
             return report_writer{report_fd}.reason(not_locked_down);
          const unsigned char kind = sniff_kind(data);
          if (write(report_fd, &kind, 1) != 1)
             _exit(1);
       },
       max_report, max_wall_seconds);
}

} // namespace

std::string image_data_to_heat(const std::vector<unsigned char> &data, BITMAP *heat) {
   clear_to_color(heat, 0);
   const child_run sniffed = sniff(data);
   if (!sniffed.reason.empty())
      return sniffed.reason;
   const bool told = sniffed.in_time && WIFEXITED(sniffed.status) &&
                     WEXITSTATUS(sniffed.status) == 0 && sniffed.report.size() == 1 &&
                     sniffed.report[0] < kind_count;
   if (!told)
      return outcome(parse_report(sniffed.report.data(), sniffed.report.size(), heat),
                     sniffed.in_time, sniffed.status);
   const int kind = sniffed.report[0];
   const child_run run =
       run_child([&](int report_fd) { decode_and_report(data, report_fd, true, kind); }, max_report,
                 max_wall_seconds);
   if (!run.reason.empty())
      return run.reason;
   const std::string reason =
       outcome(parse_report(run.report.data(), run.report.size(), heat), run.in_time, run.status);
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
