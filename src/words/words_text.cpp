// The typed words as lines of text for the layout.
#include "words_text.h"

#include <glib.h>

#include <vector>

namespace {

// Text that is valid UTF-8: the layout refuses anything else, and words
// typed in a terminal set to another encoding should still show.
std::string valid_utf8(const std::string &typed) {
   gchar *valid = g_utf8_make_valid(typed.data(), static_cast<gssize>(typed.size()));
   std::string text(valid);
   g_free(valid);
   return text;
}

// The line ends the user asked for, one '\n' each.
std::string with_line_ends(const std::string &text) {
   std::string out;
   for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
         out += '\n';
         i++;
      } else if (text[i] == '\r') {
         out += '\n';
         if (i + 1 < text.size() && text[i + 1] == '\n')
            i++;
      } else {
         out += text[i];
      }
   }
   return out;
}

// One line with single spaces between its words and none at its ends;
// control characters, which no font draws, left out.
std::string tidy_line(const std::string &line) {
   std::string out;
   bool space = false;
   for (const char *p = line.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      if (c == ' ' || c == '\t') {
         space = !out.empty();
         continue;
      }
      if (g_unichar_iscntrl(c))
         continue;
      if (space)
         out += ' ';
      space = false;
      out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
   }
   return out;
}

} // namespace

std::string lines_of_words(const std::string &typed) {
   const std::string text = with_line_ends(valid_utf8(typed));
   std::vector<std::string> lines;
   size_t start = 0;
   for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(tidy_line(text.substr(start, end - start)));
   lines.push_back(tidy_line(text.substr(start)));
   size_t first = 0, last = lines.size();
   while (first < last && lines[first].empty())
      first++;
   while (last > first && lines[last - 1].empty())
      last--;
   std::string joined;
   for (size_t i = first; i < last; i++)
      joined += (i > first ? "\n" : "") + lines[i];
   return joined;
}
