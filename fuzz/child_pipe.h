// The two sides of the decoding child's pipe in one fuzzing process: the
// bytes decoded as the child decodes them, and its report read back as the
// parent reads it, into the heat.
#pragma once

#include "image/image_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

BITMAP *heat = nullptr;
int report_pipe[2];

// The library without a system driver, the heat, and a pipe with room for a
// whole report.
void start_child_pipe() {
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(8);
   heat = create_bitmap(320, 200);
   if (pipe2(report_pipe, O_NONBLOCK) != 0)
      abort();
   // Room for a whole report.
   fcntl(report_pipe[1], F_SETPIPE_SZ, 1 << 17);
}

// `data` decoded and reported as the child does, and the report read back.
void decode_and_read_back(const uint8_t *data, size_t size) {
   decode_and_report(std::vector<unsigned char>(data, data + size), report_pipe[1], false);
   std::vector<unsigned char> report(1 << 17);
   const ssize_t n = read(report_pipe[0], report.data(), report.size());
   read_child_report(report.data(), n > 0 ? size_t(n) : 0, heat);
}

} // namespace
