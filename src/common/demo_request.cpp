// The demo's request in transit: written and read here alone.
#include "demo_request.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

// Line ends come out as \x0a, so a value can never end its line early, and the backslash is
// escaped too so that a real one is not read back as the start of a code. Spaces stay: the reader
// splits a line at its first space only.
std::string escaped(const std::string &value) {
   std::string out;
   for (const char c : value) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < ' ' || u == 0x7f || c == '\\') {
         char hex[5];
         snprintf(hex, sizeof hex, "\\x%02x", u);
         out += hex;
      } else {
         out += c;
      }
   }
   return out;
}

// Lower case only, which is what escaped() writes; -1 marks any other character.
int hex_digit(char c) {
   if (c >= '0' && c <= '9')
      return c - '0';
   if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
   return -1;
}

// The inverse of escaped(), and strict: a raw control byte or a broken code fails. On failure
// `value` may already hold the part before it.
bool unescaped(const std::string &text, std::string *value) {
   value->clear();
   for (size_t i = 0; i < text.size(); i++) {
      if (static_cast<unsigned char>(text[i]) < ' ')
         return false;
      if (text[i] != '\\') {
         *value += text[i];
         continue;
      }
      // A code needs three characters after its backslash: "\x41" has size 4 and passes at i = 0,
      // "\x4" does not.
      if (i + 3 >= text.size())
         return false;
      if (text[i + 1] != 'x' || hex_digit(text[i + 2]) < 0 || hex_digit(text[i + 3]) < 0)
         return false;
      *value += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      // Skips the x and both digits; the loop's own step passes the backslash.
      i += 3;
   }
   return true;
}

// A whole number without a sign or leading zeros.
bool read_number(const std::string &text, int *n) {
   // Nine digits reach 999999999 at most, which fits an int, so atoi cannot overflow.
   if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1) ||
       text.find_first_not_of("0123456789") != std::string::npos)
      return false;
   *n = atoi(text.c_str());
   return true;
}

// The overloads let each_request_field's generic visitor pick the writing by the field's type. A
// default value writes no line, and the reader gets it back by starting from a fresh demo_request.
void write_value(std::string *out, const char *key, const std::string &value) {
   if (!value.empty())
      *out += std::string(key) + " " + escaped(value) + "\n";
}
void write_value(std::string *out, const char *key, int value) {
   if (value)
      *out += std::string(key) + " " + std::to_string(value) + "\n";
}

void write_value(std::string *out, const char *key, bool value) {
   if (value)
      *out += std::string(key) + " 1\n";
}

bool read_value(const std::string &text, std::string *value) { return unescaped(text, value); }
bool read_value(const std::string &text, bool *value) {
   *value = text == "1";
   return text == "1" || text == "0";
}
bool read_value(const std::string &text, int *value) { return read_number(text, value); }

} // namespace

std::string request_text(const demo_request &request) {
   std::string text;
   each_request_field(request,
                      [&](const char *key, const auto &value) { write_value(&text, key, value); });
   return text;
}

// Stops at the first fault, so on an error `request` may hold the fields of the lines before it.
std::string read_request_text(const std::string &text, demo_request *request) {
   *request = demo_request{};
   std::set<std::string> seen;
   for (size_t at = 0; at < text.size();) {
      // Each line must end in a line feed, so a text cut off in mid-line is refused instead of
      // giving a shortened value.
      const size_t end = text.find('\n', at);
      if (end == std::string::npos)
         return "the request's last line is not complete";
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      // A key without a space has an empty value: a string field takes it, a number or a bool
      // refuses it.
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (!seen.insert(key).second)
         return "the request gives \"" + escaped(key) + "\" twice";
      bool known = false, read = false;
      each_request_field(*request, [&](const char *name, auto &field) {
         if (key == name) {
            known = true;
            read = read_value(value, &field);
         }
      });
      if (!known)
         return "the request has no key \"" + escaped(key) + "\"";
      if (!read)
         return "the request's \"" + key + "\" cannot be \"" + escaped(value) + "\"";
   }
   return "";
}

std::string take_demo_request(int argc, char **argv, demo_request *request) {
   *request = demo_request{};
   if (argc != 3 || strcmp(argv[1], request_fd_option) != 0)
      return "";
   int fd = -1;
   if (!read_number(argv[2], &fd))
      return std::string(request_fd_option) + " takes a descriptor, not \"" + escaped(argv[2]) +
             "\"";
   std::string text;
   char buffer[4096];
   for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0) {
         // Taken before close, which may change errno.
         const std::string why = strerror(errno);
         close(fd);
         return "cannot read the request: " + why;
      }
      if (n == 0)
         break;
      text.append(buffer, static_cast<size_t>(n));
      // Bounds the memory when a writer keeps sending: past 1 MiB the reading stops, and what has
      // come so far is parsed.
      if (text.size() > 1 << 20)
         break;
   }
   close(fd);
   return read_request_text(text, request);
}

// Nobody reads yet while the text is written, so it has to fit the pipe or the write would block.
// The returned end is close-on-exec: to reach an exec'd program it must be duplicated, as dup2
// does.
int request_reader(const demo_request &request) {
   const std::string text = request_text(request);
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0)
      return -1;
   // Names are at most a path long: the whole request fits a pipe's buffer.
   const bool written =
       write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
   const int error = errno;
   // With the only write end closed, the reader meets the end of file right after the text.
   close(ends[1]);
   if (!written) {
      close(ends[0]);
      errno = error ? error : EMSGSIZE;
      return -1;
   }
   return ends[0];
}

bool read_window_id(const std::string &text, unsigned long *id) {
   const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
   const std::string digits = hex ? text.substr(2) : text;
   // Eight hex digits cannot pass 32 bits, but ten decimal ones can: 4294967295 is accepted and
   // 4294967296 is refused by the range check below.
   if (digits.empty() || digits.size() > (hex ? 8 : 10) ||
       digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return false;
   const unsigned long n = strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
   if (n == 0 || n > 0xffffffffUL)
      return false;
   *id = n;
   return true;
}
