// The recording's capture point: the 8-bit screen as the window shows it, its
// lines where the library's X driver keeps them, and the palette in 8 bits.
#include "x11_record.h"
#include "common/colour.h"
#include "record/frame_writer.h"

#include <allegro.h>
#include <xalleg.h>

#include <cstring>

void record_present() {
   recorded_frame *f = frame_to_record();
   if (!f)
      return;
   for (int y = 0; y < flame_height; y++)
      memcpy(f->pixels + y * flame_width,
             _xwin.screen_line ? _xwin.screen_line[y] : screen->line[y], flame_width);
   PALETTE palette;
   get_palette(palette);
   for (int i = 0; i < PAL_SIZE; i++) {
      f->palette[i][0] = static_cast<uint8_t>(eight_bit_channel(palette[i].r));
      f->palette[i][1] = static_cast<uint8_t>(eight_bit_channel(palette[i].g));
      f->palette[i][2] = static_cast<uint8_t>(eight_bit_channel(palette[i].b));
   }
}
