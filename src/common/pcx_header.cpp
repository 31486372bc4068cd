/*
 * Checks a PCX header's fields in turn and returns the first fault found; `header` is written only
 * when all checks pass.
 */
#include "pcx_header.h"

#include "bytes.h"

pcx_fault read_pcx_header(const unsigned char *bytes, pcx_header *header) {
   if (bytes[0] != 10)
      return pcx_fault::not_pcx;
   if (bytes[2] != 1)
      return pcx_fault::not_run_length;
   const int planes = bytes[65];
   if (bytes[3] != 8 || (planes != 1 && planes != 3))
      return pcx_fault::not_8_bit;
   const long xmin = little_endian_16(bytes + 4), ymin = little_endian_16(bytes + 6);
   const long xmax = little_endian_16(bytes + 8), ymax = little_endian_16(bytes + 10);
   // Both corners are inclusive, so equal ones still make one pixel, and 0 to 319 gives 320.
   if (xmax < xmin || ymax < ymin)
      return pcx_fault::no_size;
   *header = {xmax - xmin + 1, ymax - ymin + 1, planes, long(little_endian_16(bytes + 66))};
   return pcx_fault::none;
}
