// Reading the request file once, into a small table of keys and values.
#include "demo_request.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> read_request() {
   std::map<std::string, std::string> values;
   FILE *f = fopen(demo_request_file, "r");
   if (!f)
      return values;
   char *line = nullptr;
   size_t capacity = 0;
   ssize_t length;
   while ((length = getline(&line, &capacity, f)) > 0) {
      std::string text(line, static_cast<size_t>(length));
      if (text.back() == '\n')
         text.pop_back();
      const size_t space = text.find(' ');
      if (space != std::string::npos)
         values[text.substr(0, space)] = text.substr(space + 1);
   }
   free(line);
   fclose(f);
   return values;
}

} // namespace

const char *requested(const char *key) {
   static const std::map<std::string, std::string> values = read_request();
   const auto found = values.find(key);
   return found == values.end() ? nullptr : found->second.c_str();
}
