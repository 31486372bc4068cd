// The commands' usage texts: the launcher's (data/flame-demo.usage, with the
// recording limits filled in from record_limits.h) and the screen-saver hack's.
#pragma once

#include <string>

std::string launcher_usage();
std::string hack_usage();
// The 16:9 video sizes, "1280x720 1920x1080 ..." (with `separator` between them).
std::string wide_sizes(const char *separator, const char *last_separator);
