/*
 * Copies a name byte by byte with its control characters turned into visible codes; other bytes
 * pass unchanged.
 */
#include "printable.h"

#include <cstdio>

std::string printable(const std::string &name) {
   std::string out;
   for (size_t i = 0; i < name.size(); i++) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      char code[8];
      if (c < ' ' || c == 0x7f) {
         snprintf(code, sizeof code, "\\x%02x", c);
         out += code;
      } else if (c == 0xc2 && i + 1 < name.size() &&
                 static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
         snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(name[++i]));
         out += code;
      } else {
         out += name[i];
      }
   }
   return out;
}
