// The progress line: on a terminal, the recording's name, how far it is, the
// time it will still take at the pace so far and what Ctrl+C does, written over itself with a
// carriage return (and spaces over what a longer line before left), never wider than the terminal,
// so that it never wraps onto a line of its own.
#include "progress_line.h"
#include "record_estimate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line, touched by the writer's thread only (and after it has ended).
struct progress_line {
   const record_request *request = nullptr;
   bool shown = false;                            // on a terminal
   double shown_at = -1;                          // the recording's time it last showed
   std::chrono::steady_clock::time_point started; // when its first frame was written
   size_t length = 0;                             // of what it shows, in characters
};
progress_line progress;

// Four times a second: often enough to see it move, seldom enough to cost nothing.
constexpr double progress_period = 0.25;

// Characters, not bytes, of UTF-8 text: what a terminal's columns hold.
size_t characters_of(const std::string &text) {
   size_t n = 0;
   for (unsigned char c : text)
      n += (c & 0xc0) != 0x80;
   return n;
}

// The text cut to `columns` characters.
std::string cut_to(const std::string &text, size_t columns) {
   size_t n = 0, at = 0;
   for (; at < text.size(); at++)
      if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && n++ == columns)
         break;
   return text.substr(0, at);
}

// One line, written over the one before: spaces cover what is left of it,
// and it stays short of the terminal's width so that it never wraps.
void show_over_progress(const std::string &line) {
   std::string text = line;
   winsize size{};
   if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
      text = cut_to(text, size.ws_col - 1u);
   const size_t length = characters_of(text);
   if (length < progress.length)
      text += std::string(progress.length - length, ' ');
   const std::string written = "\r" + text + (line.empty() ? "\r" : "");
   if (::write(STDERR_FILENO, written.data(), written.size()) < 0) {
      // Nothing to say it with.
   }
   progress.length = length;
}

// The time the rest of the recording will take at the pace so far, in whole
// seconds, or whole minutes from 100 s on; empty before the pace is known.
std::string time_left(double at, int seconds) {
   const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - progress.started;
   if (at <= 0)
      return "";
   const double left = taken.count() * (seconds - at) / at;
   if (left < 100)
      return ", " + std::to_string(static_cast<long>(std::ceil(left))) + " s left";
   return ", " + std::to_string(static_cast<long>(std::ceil(left / 60))) + " min left";
}

} // namespace

void start_progress(const record_request &request) {
   progress.request = &request;
   progress.shown = isatty(STDERR_FILENO);
}

void show_progress(double at) {
   if (!progress.shown || (progress.shown_at >= 0 && at < progress.shown_at + progress_period))
      return;
   if (progress.shown_at < 0)
      progress.started = std::chrono::steady_clock::now();
   progress.shown_at = at;
   const record_request &r = *progress.request;
   struct stat written;
   const uint64_t bytes =
       stat(r.part.c_str(), &written) == 0 ? static_cast<uint64_t>(written.st_size) : 0;
   // An encoder holds a small video's first frames back (ffmpeg writes in
   // blocks): until the file has bytes, the line says nothing of its size
   // rather than a size of 0 kB.
   const std::string size = bytes > 0 ? ", " + bytes_in_words(bytes) : "";
   char line[512];
   snprintf(line, sizeof line,
            "recording %s: %.1f of %d s%s%s; Ctrl+C ends it early and keeps what is recorded",
            r.shown_name.c_str(), at, r.seconds, time_left(at, r.seconds).c_str(), size.c_str());
   show_over_progress(line);
}

void erase_progress() {
   if (progress.length > 0)
      show_over_progress("");
}
