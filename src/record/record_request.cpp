// Reading the recording's request from the demo's request file: the launcher
// has checked the user's options already, so a refusal here means someone
// wrote the file by hand; it names the key.
#include "record_request.h"
#include "common/demo_request.h"
#include "common/fatal.h"
#include "common/screen.h"
#include "record_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <strings.h>

namespace {

[[noreturn]] void refuse(const char *what, const char *value) {
   print_fatal("%s, not \"%s\"", what, value);
   exit(1);
}

int whole_seconds(const char *text) {
   char *end = nullptr;
   errno = 0;
   const long n = strtol(text, &end, 10);
   if (errno || end == text || *end || n < shortest_recording_seconds ||
       n > longest_recording_seconds)
      refuse("the recording's length (\"seconds\" in the request) must be a whole number of "
             "seconds within the recording limits",
             text);
   return static_cast<int>(n);
}

bool four_by_three(int w, int h, bool video) {
   // A video's lines and rows come in pairs (its colour is a quarter size).
   return w * screen_aspect_height == h * screen_aspect_width && w >= smallest_recording_width &&
          w <= largest_recording_width && (!video || h % 2 == 0);
}

bool sixteen_by_nine(int w, int h) {
   for (int height : wide_video_heights)
      if (h == height && w * wide_aspect_height == h * wide_aspect_width)
         return true;
   return false;
}

void read_size(const char *text, record_request *r) {
   int w = 0, h = 0, used = 0;
   const bool video = is_video(r->format);
   if (sscanf(text, "%dx%d%n", &w, &h, &used) != 2 || text[used] ||
       !(four_by_three(w, h, video) || (video && sixteen_by_nine(w, h))))
      refuse(video ? "the recording's size (\"size\" in the request) must be 4:3 (an even height) "
                     "or 16:9 within the recording limits"
                   : "the recording's size (\"size\" in the request) must be 4:3 within the "
                     "recording limits",
             text);
   r->width = w;
   r->height = h;
}

// Each format by the extension that names it.
const struct {
   const char *extension;
   record_format format;
} names[] = {{".gif", record_format::gif},
             {".webp", record_format::webp},
             {".mp4", record_format::mp4},
             {".webm", record_format::webm}};

} // namespace

std::string recording_extensions_in_words() {
   std::string words;
   const size_t n = std::size(names);
   for (size_t i = 0; i < n; i++)
      words += (i == 0 ? "" : i + 1 < n ? ", " : " or ") + std::string(names[i].extension);
   return words;
}

bool format_of_name(const std::string &path, record_format *format) {
   const size_t slash = path.rfind('/');
   const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
   for (const auto &n : names) {
      const size_t length = std::char_traits<char>::length(n.extension);
      if (name.size() > length &&
          strcasecmp(name.c_str() + name.size() - length, n.extension) == 0) {
         *format = n.format;
         return true;
      }
   }
   return false;
}

bool is_video(record_format format) {
   return format == record_format::mp4 || format == record_format::webm;
}

bool read_record_request(record_request *r) {
   const char *path = requested(request_record);
   if (!path || !path[0])
      return false;
   r->path = path;
   const char *shown = requested(request_shown_name);
   r->shown_name = shown && shown[0] ? shown : r->path;
   r->part = r->path + ".part";
   if (!format_of_name(r->path, &r->format))
      refuse(("the recording (\"record\" in the request) must end in " +
              recording_extensions_in_words())
                 .c_str(),
             path);
   r->seconds = default_recording_seconds;
   r->width = smallest_recording_width;
   r->height = smallest_recording_width * screen_aspect_height / screen_aspect_width;
   if (const char *seconds = requested(request_seconds))
      r->seconds = whole_seconds(seconds);
   if (const char *size = requested(request_size))
      read_size(size, r);
   r->picture_width = std::min(r->width, r->height * screen_aspect_width / screen_aspect_height);
   r->picture_left = (r->width - r->picture_width) / 2;
   return true;
}
