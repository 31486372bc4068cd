// What the decoder module (decoder_module.cpp) exports: the decoding child's
// work once it has been told the kind.
#pragma once

#include "image_kind.h"

// Locks the calling child down, warmed up for `told` (the sniffer's answer,
// sniff_kind's kind with what svg_needs adds), then decodes `data` and writes
// the report on `report_fd`, as decode_and_report does locked down.
extern "C" void flame_image_decode(const bytes &data, int report_fd, int told);
// Its name, found as the program's other modules are (program_module.h).
constexpr const char *decoder_module_name = "flame-image-decoder.so";
