#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void print_fatal(const char *format, ...) {
   // Built first and written once, so that the line is never interleaved with
   // another thread's output.
   va_list args;
   va_start(args, format);
   char message[512];
   vsnprintf(message, sizeof message, format, args);
   va_end(args);
   const std::string line = std::string("Fatal error: ") + message + "\n";
   fputs(line.c_str(), stderr);
}
