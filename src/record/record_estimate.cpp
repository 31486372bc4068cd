// The estimate of what a recording needs on disk: the megabytes a second
// measured at a few sizes (docs/recording.md, "Sizes per second"), between
// them in proportion to the pixels, times a margin.
#include "record_estimate.h"
#include "record_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/statvfs.h>

namespace {

struct measured_rate {
   int pixels;      // of the recording's size
   double mb_per_s; // a million bytes a second
};

const measured_rate gif_rates[] = {{320 * 240, 1.26}, {640 * 480, 3.46}, {1280 * 960, 7.95}};
const measured_rate webp_rates[] = {{320 * 240, 0.80}, {640 * 480, 1.53}, {1280 * 960, 1.95}};
const measured_rate mp4_rates[] = {{320 * 240, 0.05},
                                   {640 * 480, 0.14},
                                   {1280 * 960, 0.36},
                                   {1920 * 1080, 0.45},
                                   {3840 * 2160, 2.29}};
const measured_rate webm_rates[] = {{320 * 240, 0.06},
                                    {640 * 480, 0.14},
                                    {1280 * 960, 0.34},
                                    {1920 * 1080, 0.38},
                                    {3840 * 2160, 1.01}};

// The fire differs from run to run (a GIF's size by a fifth or so), and a
// picture of the user's may burn busier than the stock title.
constexpr double margin = 1.5;
// The file's own fields and first frame, whatever its length.
constexpr double headroom_bytes = 1e6;

template <size_t n> double rate_of(const measured_rate (&rates)[n], int pixels) {
   if (pixels <= rates[0].pixels)
      return rates[0].mb_per_s;
   for (size_t i = 1; i < n; i++)
      if (pixels <= rates[i].pixels) {
         const measured_rate &a = rates[i - 1], &b = rates[i];
         return a.mb_per_s +
                (b.mb_per_s - a.mb_per_s) * (pixels - a.pixels) / double(b.pixels - a.pixels);
      }
   return rates[n - 1].mb_per_s * pixels / rates[n - 1].pixels;
}

// The bytes a second, margin included.
double bytes_per_second(record_format format, int width, int height) {
   const int pixels = width * height;
   double rate = 0;
   switch (format) {
   case record_format::gif:
      rate = rate_of(gif_rates, pixels);
      break;
   case record_format::webp:
      rate = rate_of(webp_rates, pixels);
      break;
   case record_format::mp4:
      rate = rate_of(mp4_rates, pixels);
      break;
   case record_format::webm:
      rate = rate_of(webm_rates, pixels);
      break;
   }
   return margin * rate * 1e6;
}

std::string formatted(const char *format, double value) {
   char text[32];
   snprintf(text, sizeof text, format, value);
   return text;
}

} // namespace

uint64_t record_needs_bytes(record_format format, int width, int height, int seconds) {
   return static_cast<uint64_t>(
       std::ceil(headroom_bytes + bytes_per_second(format, width, height) * seconds));
}

int longest_recording_within(record_format format, int width, int height, uint64_t bytes) {
   const double seconds =
       (static_cast<double>(bytes) - headroom_bytes) / bytes_per_second(format, width, height);
   // One more than the division says, for its rounding; then down to what fits.
   int longest = static_cast<int>(
       std::clamp(std::floor(seconds) + 1, 0.0, static_cast<double>(longest_recording_seconds)));
   while (longest > 0 && record_needs_bytes(format, width, height, longest) > bytes)
      longest--;
   return longest;
}

std::string recording_does_not_fit(record_format format, int width, int height, int seconds,
                                   const std::string &folder) {
   const uint64_t needs = record_needs_bytes(format, width, height, seconds);
   const std::string asked = std::to_string(seconds) + " s at " + std::to_string(width) + "x" +
                             std::to_string(height) + " would need up to " + bytes_in_words(needs);
   auto fitting = [&](uint64_t room) {
      const int longest = longest_recording_within(format, width, height, room);
      return longest > 0 ? "; " + std::to_string(longest) + " s would fit"
                         : std::string("; not even a second would fit");
   };
   if (format == record_format::webp && needs > largest_webp_bytes)
      return asked + ", more than a WebP file can hold (" + bytes_in_words(largest_webp_bytes) +
             ")" + fitting(largest_webp_bytes);
   struct statvfs room;
   if (statvfs(folder.c_str(), &room) != 0)
      return ""; // nothing known against it: the writer says so if it fills up
   const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
   // A video made in chunks holds the chunks and the file they are joined
   // into at once, for a moment, in the same folder.
   const bool video = format == record_format::mp4 || format == record_format::webm;
   const uint64_t peak = video ? 2 * needs : needs;
   if (peak > free_bytes)
      return asked + (video ? " (twice that while its chunks are joined)" : "") + ", and \"" +
             folder + "\" has " + bytes_in_words(free_bytes) + " free" +
             fitting(video ? free_bytes / 2 : free_bytes);
   return "";
}

std::string bytes_in_words(uint64_t bytes) {
   const double b = static_cast<double>(bytes);
   if (b < 1e3)
      return formatted("%.0f bytes", b);
   if (b < 1e6)
      return formatted("%.0f kB", b / 1e3);
   if (b < 1e9)
      return formatted("%.1f MB", b / 1e6);
   return formatted("%.1f GB", b / 1e9);
}
