// The words' layout as a module of its own (common/program_module.h): Pango,
// cairo and their dozen libraries are loaded only by a program that draws
// words, not by every conversion of an image.
#include "words_picture.h"

extern "C" void flame_draw_words(const std::string &typed, BITMAP *heat, std::string *reason) {
   *reason = draw_words(typed, heat);
}
