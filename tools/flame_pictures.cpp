// flame-pictures: draws the demo's three pictures, or turns an image of your
// own into one. A picture is a heat map: 320x200 at 8 bits per pixel, where a
// pixel's value is its heat (0 cold, 255 white hot). Files carry a grey palette
// so that an image viewer shows heat as brightness; the demo ignores it.
//
//   flame-pictures DIR                 writes DIR/test.pcx, rand1.pcx, dapt.pcx
//   flame-pictures --convert IN OUT    IN (any image the desktop's loader reads,
//                                      PCX or LBM) to OUT, a PCX picture whose
//                                      bright parts are hot
//   flame-pictures --text WORDS OUT    WORDS drawn white hot in the desktop's
//                                      fonts, as large as fits
//   flame-pictures --icon SIZE OUT     OUT, the demo's icon, a SIZE-pixel PNG
#include "common/helper_report.h"
#include "common/printable.h"
#include "common/program_module.h"
#include "common/replace_file.h"
#include "common/screen.h"
#include "common/standard_descriptors.h"
#include "common/stock_pictures.h"
#include "icon/flame_icon.h"
#include "image/image_reader.h"
#include "words/words_leaks.h"

#include <allegro.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// Reproducible pictures: a fixed-seed generator of our own, not the C library's.
unsigned next_random(unsigned &state) {
   state = state * 1103515245u + 12345u;
   return (state >> 16) & 0x7FFF;
}

int random_between(unsigned &state, int low, int high) {
   return low + static_cast<int>(next_random(state) % static_cast<unsigned>(high - low + 1));
}

void grey_palette(PALETTE palette) {
   for (int i = 0; i < PAL_SIZE; i++) {
      const unsigned char level = static_cast<unsigned char>(i >> 2);
      palette[i].r = palette[i].g = palette[i].b = level;
      palette[i].filler = 0;
   }
}

// The library's 8x8 font, scaled up by `scale`, centred on x, top at y.
void big_text(BITMAP *picture, const char *text, int centre_x, int y, int scale, int heat) {
   const int text_w = text_length(font, text), text_h = text_height(font);
   BITMAP *small = create_bitmap(text_w, text_h);
   clear_to_color(small, 0);
   textout_ex(small, font, text, 0, 0, heat, 0);
   masked_stretch_blit(small, picture, 0, 0, text_w, text_h, centre_x - text_w * scale / 2, y,
                       text_w * scale, text_h * scale);
   destroy_bitmap(small);
}

// The first frame: a bold white-hot title over a hot floor.
void draw_title(BITMAP *picture) {
   clear_to_color(picture, 0);
   // A one-pixel offset copy thickens the font's single-pixel strokes.
   for (int dx = 0; dx <= 2; dx += 2)
      big_text(picture, "FLAME", flame_width / 2 + dx, 40, 7, 255);
   big_text(picture, "DEMO", flame_width / 2, 112, 4, 200);
   draw_title_floor(picture);
}

// Sparse embers, thicker towards the bottom, that make the fire flicker.
void draw_embers(BITMAP *picture) {
   clear_to_color(picture, 0);
   unsigned state = 20261223u;
   for (int i = 0; i < 900; i++) {
      const int y =
          flame_height - 1 - random_between(state, 0, 120) * random_between(state, 0, 120) / 120;
      const int x = random_between(state, 0, flame_width - 1);
      const int heat = random_between(state, 140, 255);
      if (next_random(state) % 4 == 0)
         circlefill(picture, x, y, 1, heat);
      else
         putpixel(picture, x, y, heat);
   }
}

// A hot floor with a ragged top and tongues of flame rising out of it.
void draw_floor(BITMAP *picture) {
   clear_to_color(picture, 0);
   unsigned state = 7041994u;
   for (int x = 0; x < flame_width; x++)
      vline(picture, x, flame_height - random_between(state, 10, 18), flame_height - 1, 255);
   for (int x = 8; x < flame_width; x += random_between(state, 22, 40)) {
      const int half = random_between(state, 6, 12), top = random_between(state, 110, 160);
      triangle(picture, x - half, flame_height - 12, x + half, flame_height - 12, x, top, 230);
   }
}

// Written whole or not at all: a file that was there stays as it was when
// the new one cannot be written, and the line says so.
int save_picture(const std::string &name, BITMAP *picture) {
   PALETTE palette;
   grey_palette(palette);
   const bool existed = access(name.c_str(), F_OK) == 0;
   const std::string why = replace_with_pcx(name, picture, palette);
   if (!why.empty()) {
      report_line("flame-pictures", "cannot write \"" + printable(name) + "\": " + why +
                                        (existed ? " (it is left as it was)" : ""));
      return 1;
   }
   return 0;
}

int make_pictures(const std::string &dir) {
   struct {
      const char *name;
      void (*draw)(BITMAP *);
   } const pictures[] = {
       {"test.pcx", draw_title}, {"rand1.pcx", draw_embers}, {"dapt.pcx", draw_floor}};
   set_color_depth(8);
   BITMAP *picture = create_bitmap(flame_width, flame_height);
   int status = 0;
   for (const auto &p : pictures) {
      p.draw(picture);
      status |= save_picture(dir + "/" + p.name, picture);
   }
   destroy_bitmap(picture);
   return status;
}

// An image of the user's as a picture; "-" reads it from standard input.
int convert_picture(const char *in, const char *out) {
   if (strcmp(in, "-") != 0 && same_file(in, out)) {
      report_line("flame-pictures", "cannot write \"" + printable(out) +
                                        "\": it is the image being read; name another file");
      return 1;
   }
   set_color_depth(8);
   BITMAP *heat = create_bitmap(flame_width, flame_height);
   clear_to_color(heat, 0);
   int status = 1;
   std::string reason;
   if (strcmp(in, "-") == 0) {
      std::vector<unsigned char> data;
      reason = read_stream(stdin, &data);
      if (reason.empty())
         reason = image_data_to_heat(data, heat);
   } else {
      reason = image_file_to_heat(in, heat);
   }
   if (reason == nothing_stands_out_text) {
      report_line("flame-pictures", "nothing in \"" + printable(in) + "\" stands out to burn");
      status = nothing_stands_out_status;
   } else if (!reason.empty()) {
      report_line("flame-pictures", "cannot read \"" + printable(in) + "\": " + reason);
   } else {
      status = save_picture(out, heat);
   }
   destroy_bitmap(heat);
   return status;
}

// The words' layout, a module loaded only here (src/words/words_module.cpp):
// an image's conversion does not load Pango, cairo and their libraries.
std::string draw_words(const char *text, BITMAP *picture) {
   using draw_entry = void (*)(const std::string &, BITMAP *, std::string *);
   void *words = open_program_module("flame-words.so");
   const auto draw =
       words ? reinterpret_cast<draw_entry>(dlsym(words, "flame_draw_words")) : nullptr;
   if (!draw)
      return std::string("cannot load the words' module: ") + dlerror();
   std::string reason;
   draw(text, picture, &reason);
   return reason;
}

// Words of the user's as a picture.
int words_picture(const char *text, const char *out) {
   set_color_depth(8);
   BITMAP *picture = create_bitmap(flame_width, flame_height);
   int status = 1;
   const std::string reason = draw_words(text, picture);
   if (!reason.empty())
      report_line("flame-pictures", reason);
   else
      status = save_picture(out, picture);
   destroy_bitmap(picture);
   return status;
}

// A usage error: what was wrong in one line, then the usage.
int usage_error(const char *what) {
   fprintf(stderr,
           "flame-pictures: %s\n"
           "usage: flame-pictures DIR\n"
           "       flame-pictures --convert IMAGE OUTPUT.pcx   (IMAGE - reads standard input)\n"
           "       flame-pictures --text WORDS OUTPUT.pcx\n"
           "       flame-pictures --icon SIZE OUTPUT.png\n",
           what);
   return 2;
}

// What is wrong with arguments none of the forms takes.
int refuse(int argc, char **argv) {
   if (argc == 1)
      return usage_error("give a folder for the stock pictures, or an option");
   const char *option = argv[1];
   for (const char *known : {"--convert", "--text", "--icon"})
      if (strcmp(option, known) == 0) {
         char what[128];
         snprintf(what, sizeof what, "%s takes two arguments, got %d", known, argc - 2);
         return usage_error(what);
      }
   if (option[0] == '-') {
      char what[256];
      snprintf(what, sizeof what, "unknown option \"%.200s\"", option);
      return usage_error(what);
   }
   return usage_error("one folder at a time");
}

} // namespace

int main(int argc, char **argv) {
   keep_standard_descriptors_open();
   take_report_descriptor(&argc, &argv);
   // A file-size limit is a write's error, said as such, never the end.
   signal(SIGXFSZ, SIG_IGN);
   // No display is needed: the pictures are drawn in memory.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      report_line("flame-pictures", std::string("cannot start the library: ") + allegro_error);
      return 1;
   }
   if (argc == 2 && argv[1][0] != '-')
      return make_pictures(argv[1]);
   if (argc == 4 && strcmp(argv[1], "--convert") == 0)
      return convert_picture(argv[2], argv[3]);
   if (argc == 4 && strcmp(argv[1], "--text") == 0)
      return words_picture(argv[2], argv[3]);
   if (argc == 4 && strcmp(argv[1], "--icon") == 0)
      return make_icon(argv[2], argv[3]);
   return refuse(argc, argv);
}
END_OF_MAIN()
