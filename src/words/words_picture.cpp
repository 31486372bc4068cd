// Lays the words out with Pango, which picks for each character a font that
// has it (fontconfig's fallback, so any script an installed font covers) and
// draws the font system's box for the rest, and renders them with cairo
// into an alpha mask whose coverage becomes heat.
#include "words_picture.h"

#include "common/screen.h"
#include "common/stock_pictures.h"
#include "words_fonts.h"
#include "words_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Room kept clear around the words, in the mask's square pixels: the fire
// spreads sideways as it rises, and words that touch the edges look cut off.
constexpr int margin = 16;

// Letter sizes tried, in the mask's pixels (the font's em). Below the
// smallest, the fire blurs letters beyond reading.
constexpr int smallest_size = 8, largest_size = 400;
// The typed lines are kept whole when they fit at this letter size or larger;
// only smaller letters are wrapped into more lines of larger ones. Fewer lines
// read better in the fire: the heat of each line rises through the lines
// above it, and the more lines, the more of them it blurs.
constexpr int whole_lines_size = 26;

const char *const font_family = "Sans Bold";

struct cairo_deleter {
   void operator()(cairo_t *cr) const { cairo_destroy(cr); }
   void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct gobject_deleter {
   void operator()(void *object) const { g_object_unref(object); }
};
struct font_deleter {
   void operator()(PangoFontDescription *d) const { pango_font_description_free(d); }
};

// Outlines without hinting: hints snap stems to whole mask rows, which
// the squeeze to the picture's rows would then blur unevenly.
void plain_outlines(PangoLayout *layout) {
   cairo_font_options_t *options = cairo_font_options_create();
   cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
   cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
   cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
   pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
   cairo_font_options_destroy(options);
   pango_layout_context_changed(layout);
}

// Whether every line the layout wrapped starts where a line may break (a
// word boundary, or a line end the user asked for): Pango breaks a word too
// long for the width inside it, which reads wrong.
bool breaks_only_between_words(PangoLayout *layout) {
   const char *text = pango_layout_get_text(layout);
   int attr_count = 0;
   const PangoLogAttr *attrs = pango_layout_get_log_attrs_readonly(layout, &attr_count);
   for (GSList *l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
      const int start = static_cast<PangoLayoutLine *>(l->data)->start_index;
      const long at = g_utf8_pointer_to_offset(text, text + start);
      if (start > 0 && (at >= attr_count || !attrs[at].is_line_break))
         return false;
   }
   return true;
}

// The layout at letter size `size`: its ink (in the mask's pixels) when it
// fits the room, whole words to a line; false otherwise.
bool fits_at(PangoLayout *layout, PangoFontDescription *font, int size, int room_w, int room_h,
             PangoRectangle *ink) {
   pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
   pango_layout_set_font_description(layout, font);
   pango_layout_get_pixel_extents(layout, ink, nullptr);
   return ink->width <= room_w && ink->height <= room_h && breaks_only_between_words(layout);
}

// The largest letter size at which the words fit, found by halving (a
// larger size never fits where a smaller one does not); 0 when none does.
int largest_fitting_size(PangoLayout *layout, PangoFontDescription *font, int room_w, int room_h) {
   PangoRectangle ink;
   if (!fits_at(layout, font, smallest_size, room_w, room_h, &ink))
      return 0;
   int fits = smallest_size, too_big = largest_size + 1;
   while (too_big - fits > 1) {
      const int size = fits + (too_big - fits) / 2;
      (fits_at(layout, font, size, room_w, room_h, &ink) ? fits : too_big) = size;
   }
   return fits;
}

// The mask, drawn with square pixels, squeezed into the picture's rows as
// heat: each row is the mean of the stretch of mask rows it covers (a
// picture row spans mask->h / heat->h of them), weighted by how much of
// each it covers.
void squeeze_to_heat(cairo_surface_t *mask, BITMAP *heat) {
   cairo_surface_flush(mask);
   const unsigned char *data = cairo_image_surface_get_data(mask);
   const int stride = cairo_image_surface_get_stride(mask);
   const int mask_h = cairo_image_surface_get_height(mask);
   // In units of 1/heat->h of a mask row, picture row y spans
   // [y * mask_h, (y + 1) * mask_h) and mask row r spans [r * heat->h, (r + 1) * heat->h).
   std::vector<int> sum(heat->w);
   for (int y = 0; y < heat->h; y++) {
      const int from = y * mask_h, to = from + mask_h;
      std::fill(sum.begin(), sum.end(), 0);
      for (int r = from / heat->h; r * heat->h < to; r++) {
         const int weight = std::min(to, (r + 1) * heat->h) - std::max(from, r * heat->h);
         for (int x = 0; x < heat->w; x++)
            sum[x] += weight * data[r * stride + x];
      }
      for (int x = 0; x < heat->w; x++)
         heat->line[y][x] = static_cast<unsigned char>((sum[x] + mask_h / 2) / mask_h);
   }
}

using layout_ptr = std::unique_ptr<PangoLayout, gobject_deleter>;

// A layout of `text` for cairo context `cr`: the typed lines, each centred,
// not yet wrapped.
layout_ptr words_layout(cairo_t *cr, const std::string &text) {
   layout_ptr layout(pango_cairo_create_layout(cr));
   plain_outlines(layout.get());
   pango_layout_set_text(layout.get(), text.c_str(), -1);
   pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
   pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
   return layout;
}

// The tidied words drawn into `heat`, as large as fits.
std::string draw_text(const std::string &text, BITMAP *heat) {
   // The picture is seen at the screen's shape, not its own: the words are
   // drawn with square pixels at that shape, as wide as the picture, then
   // squeezed into its rows.
   const int screen_w = heat->w, screen_h = heat->w * screen_aspect_height / screen_aspect_width;
   std::unique_ptr<cairo_surface_t, cairo_deleter> mask(
       cairo_image_surface_create(CAIRO_FORMAT_A8, screen_w, screen_h));
   std::unique_ptr<cairo_t, cairo_deleter> cr(cairo_create(mask.get()));
   if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      return "there is not enough memory to draw the words";
   // The room is above the floor's flames, which hide whatever is below
   // their top; the floor keeps the words off it as the margin does elsewhere.
   // Words too many for it even in the smallest letters take the whole
   // screen down to its margin, their last lines in the flames.
   const int floor_top = floor_top_row * screen_h / flame_height;
   const int room_w = screen_w - 2 * margin;
   int room_h = floor_top - margin;
   const layout_ptr layout = words_layout(cr.get(), text);
   std::unique_ptr<PangoFontDescription, font_deleter> font(
       pango_font_description_from_string(font_family));

   int size = largest_fitting_size(layout.get(), font.get(), room_w, room_h);
   if (size < whole_lines_size) {
      // Too small as typed: wrapped between words at the room's width.
      pango_layout_set_width(layout.get(), room_w * PANGO_SCALE);
      size = largest_fitting_size(layout.get(), font.get(), room_w, room_h);
   }
   if (size == 0) {
      room_h = screen_h - 2 * margin;
      size = largest_fitting_size(layout.get(), font.get(), room_w, room_h);
   }
   if (size == 0)
      return "the words do not fit in the picture, even in the smallest letters";
   PangoRectangle ink;
   fits_at(layout.get(), font.get(), size, room_w, room_h, &ink);
   if (ink.width == 0 || ink.height == 0)
      return "the words have nothing that can be drawn";
   // Centred in the room by their ink, not by the font's line boxes, which
   // leave more room above the letters than below.
   cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
   cairo_move_to(cr.get(), (screen_w - ink.width) / 2.0 - ink.x,
                 margin + (room_h - ink.height) / 2.0 - ink.y);
   pango_cairo_show_layout(cr.get(), layout.get());
   squeeze_to_heat(mask.get(), heat);
   draw_title_floor(heat);
   return "";
}

} // namespace

std::string draw_words(const std::string &typed, BITMAP *heat) {
   clear_to_color(heat, 0);
   const std::string text = lines_of_words(typed);
   if (text.empty())
      return "no words were given";
   const std::string no_fonts = start_fonts();
   if (!no_fonts.empty())
      return no_fonts;
   return draw_text(text, heat);
}
