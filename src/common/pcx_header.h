// The header of a ZSoft PCX picture, as far as the library's reader trusts it:
// the reader fills lines from the sizes the header gives, so both the demo and
// the image reader check these fields before they let it read a file.
#pragma once

constexpr int pcx_header_size = 128;

struct pcx_header {
   long width, height;
   int planes;
   long bytes_per_line;
};

enum class pcx_fault {
   none,
   not_pcx,        // no ZSoft signature
   not_run_length, // stored without the run-length encoding the reader expects
   not_8_bit,      // not 8 bits per pixel in one plane (palette) or three (RGB)
   no_size,        // the corners give no picture: xmax below xmin, or ymax below ymin
};

// Reads the pcx_header_size bytes at `bytes` into `header`.
pcx_fault read_pcx_header(const unsigned char *bytes, pcx_header *header);

// Lines hold the width, padded to an even length; the reader trusts the
// stored length, so any other is a damaged file.
inline bool pcx_line_length_fits(const pcx_header &header) {
   return header.bytes_per_line >= header.width && header.bytes_per_line <= header.width + 1;
}
