// The fuzz targets hand the library's readers a file: the input bytes, written
// to a scratch file of this process's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The scratch file /tmp/STEM-PID.EXTENSION (no dot for an empty extension),
// holding `data`; its path, or empty when it cannot be written.
inline std::string write_scratch_file(const char *stem, const char *extension, const uint8_t *data,
                                      size_t size) {
   static const std::string path = std::string("/tmp/") + stem + "-" + std::to_string(getpid()) +
                                   (extension[0] ? std::string(".") + extension : "");
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return "";
   const bool written = fwrite(data, 1, size, f) == size;
   return fclose(f) == 0 && written ? path : "";
}
