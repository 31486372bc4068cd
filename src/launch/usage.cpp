// The usage texts. The launcher's is data/flame-demo.usage, built in
// (usage_text.h), whose {placeholders} are the recording's limits.
#include "usage.h"
#include "common/screen.h"
#include "record/record_limits.h"
#include "usage_text.h"

#include <string>

namespace {

// Builds the usage texts as strings for callers to show. The launcher's starts as a copy of a
// template, in which each placeholder is replaced in turn, the last by the list that wide_sizes
// makes; the hack's is fixed text.
void fill(std::string *text, const std::string &placeholder, const std::string &value) {
   // Each search starts again from the beginning, so a value holding its own placeholder would
   // loop for ever; the numbers and sizes passed here hold no braces.
   for (size_t at; (at = text->find(placeholder)) != std::string::npos;)
      text->replace(at, placeholder.size(), value);
}

} // namespace

std::string wide_sizes(const char *separator, const char *last_separator) {
   std::string said;
   const int count = static_cast<int>(sizeof wide_video_heights / sizeof wide_video_heights[0]);
   for (int i = 0; i < count; i++) {
      const int h = wide_video_heights[i];
      // With ", " and " or ", three sizes read "A, B or C" and two "A or B"; a single one gets no
      // separator.
      if (i > 0)
         said += i == count - 1 ? last_separator : separator;
      // Multiplying first keeps the integer division from losing the ratio: 720 * 16 / 9 is 1280,
      // but 16 / 9 alone is 1.
      said += std::to_string(h * wide_aspect_width / wide_aspect_height) + "x" + std::to_string(h);
   }
   return said;
}

std::string launcher_usage() {
   std::string text = launcher_usage_text;
   fill(&text, "{default seconds}", std::to_string(default_recording_seconds));
   fill(&text, "{smallest width}", std::to_string(smallest_recording_width));
   fill(&text, "{largest width}", std::to_string(largest_recording_width));
   fill(&text, "{wide sizes}", wide_sizes(" ", " "));
   return text;
}

std::string hack_usage() {
   return "usage: flame-demo [-root | -window-id ID] [IMAGE | -image IMAGE | --text WORDS | "
          "-grab]\n"
          "                  [-gentle | -classic]\n"
          "  -root           draw into $XSCREENSAVER_WINDOW, or on the root window\n"
          "  -window-id ID   draw into the window ID (decimal or 0x-hex)\n"
          "  without either, the demo opens its own window\n"
          "  -grab           burn what xscreensaver-getimage gives: the desktop or an image\n"
          "                  from the folder in ~/.xscreensaver, as its settings allow\n"
          "  -gentle         a fire that does not flash, for viewers prone to seizures (also\n"
          "                  without it where the desktop asks for reduced animations)\n"
          "  -classic        the random, flashing feed, whatever the desktop asks\n";
}
