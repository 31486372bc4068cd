// The rules of a recording's length, size and format, which the launcher
// checks the user's options against and the demo its request, and the
// demo's recording made from its request.
#include "record_request.h"
#include "common/printable.h"
#include "common/screen.h"
#include "record_limits.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <strings.h>

namespace {

// A whole number from `low` to `high`, without a sign, leading zeros or more than five digits.
bool whole_number(const std::string &text, int low, int high, int *n) {
   if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1) ||
       text.find_first_not_of("0123456789") != std::string::npos)
      return false;
   *n = atoi(text.c_str());
   return *n >= low && *n <= high;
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

bool read_recording_seconds(const std::string &text, int *seconds) {
   return whole_number(text, shortest_recording_seconds, longest_recording_seconds, seconds);
}

bool recording_seconds_fit(int seconds) {
   return seconds >= shortest_recording_seconds && seconds <= longest_recording_seconds;
}

bool recording_size_fits(int w, int h, bool video) {
   // A video's lines and rows come in pairs (its colour is a quarter size).
   if (w >= smallest_recording_width && w <= largest_recording_width &&
       w * screen_aspect_height == h * screen_aspect_width && (!video || h % 2 == 0))
      return true;
   if (!video)
      return false;
   for (int height : wide_video_heights)
      if (h == height && w * wide_aspect_height == h * wide_aspect_width)
         return true;
   return false;
}

bool read_recording_size(const std::string &text, bool video, int *w, int *h) {
   const size_t x = text.find('x');
   if (x == std::string::npos || !whole_number(text.substr(0, x), 1, 99999, w) ||
       !whole_number(text.substr(x + 1), 1, 99999, h))
      return false;
   return recording_size_fits(*w, *h, video);
}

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

std::string record_request_from(const demo_request &asked, record_request *r) {
   r->path = asked.record;
   // Said on a terminal: no control character of a name reaches it raw.
   r->shown_name = printable(asked.shown_name.empty() ? r->path : asked.shown_name);
   r->part = r->path + ".part";
   if (!format_of_name(r->path, &r->format))
      return "its name must end in " + recording_extensions_in_words();
   r->seconds = asked.seconds ? asked.seconds : default_recording_seconds;
   r->width = asked.width ? asked.width : smallest_recording_width;
   r->height = asked.height ? asked.height : r->width * screen_aspect_height / screen_aspect_width;
   if (!recording_seconds_fit(r->seconds))
      return "its length of " + std::to_string(r->seconds) +
             " seconds is not within the recording limits";
   if (!recording_size_fits(r->width, r->height, is_video(r->format)))
      return "its size " + std::to_string(r->width) + "x" + std::to_string(r->height) +
             " does not fit the format";
   r->picture_width = std::min(r->width, r->height * screen_aspect_width / screen_aspect_height);
   r->picture_left = (r->width - r->picture_width) / 2;
   return "";
}
