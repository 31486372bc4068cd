// The decoding child: forked with the file in memory, given a deadline, and
// how it ended turned into the reason the user reads.
#include "common/program_module.h"
#include "decoder_module_entry.h"
#include "image_kind.h"
#include "image_reader.h"
#include "report.h"
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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
   // (Room for a whole heat map: it comes in one write.)
   std::vector<unsigned char> buffer(1 << 16);
   for (;;) {
      const double left = deadline - monotonic_now();
      if (left <= 0)
         return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
      if (ready <= 0)
         continue;
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return true;
      if (report->size() < limit)
         report->insert(report->end(), buffer.begin(),
                        buffer.begin() + long(std::min(size_t(n), limit - report->size())));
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

// A child forked to run `work` on the writing end of its report channel (a
// pipe, or a socket pair when the parent also has something to tell it),
// after it has let go of everything of its caller's.
struct started_child {
   std::string reason; // why it could not be started
   pid_t pid = -1;
   int fd = -1; // the parent's end
};
template <typename Work> started_child start_child(bool two_way, Work work) {
   started_child started;
   int ends[2];
   if ((two_way ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                : pipe2(ends, O_CLOEXEC)) != 0) {
      started.reason = strerror(errno);
      return started;
   }
   // (The parent reads from ends[0], the child writes on ends[1].)
   fflush(nullptr);
   started.pid = fork();
   if (started.pid < 0) {
      started.reason = strerror(errno);
      close(ends[0]);
      close(ends[1]);
      return started;
   }
   if (started.pid == 0) {
      close(ends[0]);
      int report_fd = ends[1];
      if (sandbox_drop_callers_files(&report_fd))
         work(report_fd);
      else
         report_writer{report_fd}.reason(not_locked_down);
      _exit(0);
   }
   close(ends[1]);
   started.fd = ends[0];
   return started;
}

// What a child wrote until it ended or its time was up, and how it ended.
struct child_run {
   std::vector<unsigned char> report;
   bool in_time = false;
   int status = 0;
};
child_run finish_child(const started_child &child, size_t limit, double deadline) {
   child_run run;
   run.in_time = read_report(child.fd, &run.report, limit, deadline);
   close(child.fd);
   if (!run.in_time)
      kill(child.pid, SIGKILL);
   while (waitpid(child.pid, &run.status, 0) < 0 && errno == EINTR) {
   }
   return run;
}

// The sniffer: locked down before it looks at the data (it can then only
// write its answer), it writes the kind the first bytes tell as one byte,
// with what an SVG needs (svg_needs) in its upper bits.
void sniff(const std::vector<unsigned char> &data, int report_fd) {
   if (!sandbox_enter_sniffer(report_fd))
      return report_writer{report_fd}.reason(not_locked_down);
   const image_kind kind = sniff_kind(data);
   const unsigned char told =
       static_cast<unsigned char>(kind | (kind == kind_svg ? svg_needs(data) : 0));
   if (write(report_fd, &told, 1) != 1)
      _exit(1);
}

// The sniffer's answer: a kind, or -1 when it gave none by `deadline`
// (`first` then holds what it wrote first, the start of its report, if any).
int sniffed_kind(const started_child &sniffer, double deadline, std::vector<unsigned char> *first) {
   unsigned char kind;
   for (;;) {
      const double left = deadline - monotonic_now();
      if (left <= 0)
         return -1;
      pollfd p{sniffer.fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
         continue;
      const ssize_t n = read(sniffer.fd, &kind, 1);
      if (n < 0 && errno == EINTR)
         continue;
      if (n == 1 && (kind & ~(sniffed_text | sniffed_character_sets)) < kind_count)
         return kind;
      if (n == 1)
         first->push_back(kind);
      return -1;
   }
}

// The decoder module's entry point, or null when it cannot be loaded.
using decode_entry = void (*)(const bytes &, int, int);
decode_entry load_decoder() {
   void *module = open_program_module(decoder_module_name, true);
   return module ? reinterpret_cast<decode_entry>(dlsym(module, "flame_image_decode")) : nullptr;
}

// The decoder: it loads its module (the readers and their libraries) while
// the sniffer works, waits for the kind (kind_count when there is none, and
// it ends), then warms up for that kind, locks itself down and decodes.
void decode_when_told(const std::vector<unsigned char> &data, int report_fd) {
   const decode_entry decode = load_decoder();
   unsigned char told = kind_count;
   while (read(report_fd, &told, 1) < 0 && errno == EINTR) {
   }
   if ((told & ~(sniffed_text | sniffed_character_sets)) >= kind_count)
      return;
   if (!decode)
      return report_writer{report_fd}.reason(no_decoder);
   decode(data, report_fd, told);
}

void end_child(const started_child &child) {
   if (child.pid <= 0)
      return;
   close(child.fd);
   kill(child.pid, SIGKILL);
   while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
   }
}

} // namespace

// Two children, started at once: the decoder, which meanwhile loads its
// module and is then told the kind by the parent, and the sniffer, which
// tells the kind. The decoder is started first: loading its libraries takes
// longer than the sniffer's whole work. Neither looks at the data before it
// is locked down; the decoder is warmed up for that kind alone.
std::string image_data_to_heat(const std::vector<unsigned char> &data, BITMAP *heat) {
   clear_to_color(heat, 0);
   const double deadline = monotonic_now() + max_wall_seconds;
   const started_child decoder = start_child(true, [&](int fd) { decode_when_told(data, fd); });
   if (!decoder.reason.empty())
      return decoder.reason;
   const started_child sniffer = start_child(false, [&](int fd) { sniff(data, fd); });
   if (!sniffer.reason.empty()) {
      end_child(decoder);
      return sniffer.reason;
   }
   std::vector<unsigned char> report;
   const int kind = sniffed_kind(sniffer, deadline, &report);
   if (kind < 0) {
      end_child(decoder);
      const child_run sniffed = finish_child(sniffer, max_report, deadline);
      report.insert(report.end(), sniffed.report.begin(), sniffed.report.end());
      return outcome(parse_report(report.data(), report.size(), heat), sniffed.in_time,
                     sniffed.status);
   }
   const unsigned char told = static_cast<unsigned char>(kind);
   // (A decoder that ended already is no signal to this process.) The
   // decoder is told before the sniffer's end is waited for.
   while (send(decoder.fd, &told, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
   }
   end_child(sniffer);
   const child_run run = finish_child(decoder, max_report, deadline);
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
