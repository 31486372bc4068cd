// Words drawn by the picture tool in the desktop's fonts: each glyph of any
// script a font covers is a shape of its own, lines stack, long text fits,
// a character no font has is a box, and fontconfig stays quiet. Shapes are
// counted here by a flood fill of the hot pixels of the 320x200 picture.
#include "common/screen.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int picture_w = flame_width, picture_h = flame_height;
// The words' room: below a margin of 16 square pixels (13.3 rows), above the
// stock floor.
constexpr double room_top = 16 / 1.2, room_bottom = rows_above_floor;
// Hot enough to be part of a letter: its edges are anti-aliased.
constexpr int hot_heat = 128;

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

struct drawn {
   int status = -1;
   std::string said;          // both streams
   std::vector<uint8_t> heat; // row by row, empty when nothing was written
   bool title_floor = false;  // its last rows are the stock title's (left cold in `heat`)
};

// The stock title's rows from its floor down, as the picture tool draws it.
constexpr int title_floor_row = 186;
std::vector<uint8_t> title_floor() {
   PALETTE ignored;
   bitmap_ptr title(load_bitmap(FLAME_PICTURES_DIR "/test.pcx", ignored));
   std::vector<uint8_t> rows = title ? pixels_of(title.get()) : std::vector<uint8_t>();
   return rows.empty()
              ? rows
              : std::vector<uint8_t>(rows.begin() + title_floor_row * picture_w, rows.end());
}

// The picture tool's words picture of `words`, run with `environment`.
drawn draw(const std::string &words, const std::string &environment = "") {
   start_library_without_display();
   scratch_dir dir;
   drawn d;
   d.said = shell(environment + " '" FLAME_PICTURES_TOOL "' --text " + in_quotes(words) + " " +
                      in_quotes(dir.file("words.pcx")) + " 2>&1",
                  &d.status);
   PALETTE ignored;
   bitmap_ptr heat(load_bitmap(dir.file("words.pcx").c_str(), ignored));
   if (heat && heat->w == picture_w && heat->h == picture_h && bitmap_color_depth(heat.get()) == 8)
      d.heat = pixels_of(heat.get());
   if (!d.heat.empty()) {
      const auto floor = d.heat.begin() + title_floor_row * picture_w;
      d.title_floor = std::vector<uint8_t>(floor, d.heat.end()) == title_floor();
      std::fill(floor, d.heat.end(), 0);
   }
   return d;
}

struct shape {
   int left = picture_w, right = -1, top = picture_h, bottom = -1, pixels = 0;
   bool holds(const shape &s) const {
      return left < s.left && s.right < right && top < s.top && s.bottom < bottom;
   }
};

// The hot shapes, each a set of hot pixels joined side to side, in the
// order their first pixel is met row by row.
std::vector<shape> hot_shapes(const std::vector<uint8_t> &heat) {
   std::vector<int> seen(heat.size(), 0);
   std::vector<shape> shapes;
   for (size_t start = 0; start < heat.size(); start++) {
      if (heat[start] < hot_heat || seen[start])
         continue;
      shape s;
      std::vector<size_t> todo{start};
      seen[start] = 1;
      while (!todo.empty()) {
         const size_t i = todo.back();
         todo.pop_back();
         const int x = int(i % picture_w), y = int(i / picture_w);
         s.left = std::min(s.left, x), s.right = std::max(s.right, x);
         s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
         s.pixels++;
         const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
         for (const auto &n : next) {
            if (n[0] < 0 || n[0] >= picture_w || n[1] < 0 || n[1] >= picture_h)
               continue;
            const size_t j = size_t(n[1]) * picture_w + n[0];
            if (heat[j] >= hot_heat && !seen[j]) {
               seen[j] = 1;
               todo.push_back(j);
            }
         }
      }
      shapes.push_back(s);
   }
   return shapes;
}

// Whether nothing in the outermost `band` rows and columns is even warm.
bool edges_cold(const std::vector<uint8_t> &heat, int band) {
   for (int y = 0; y < picture_h; y++)
      for (int x = 0; x < picture_w; x++)
         if ((x < band || x >= picture_w - band || y < band || y >= picture_h - band) &&
             heat[size_t(y) * picture_w + x] != 0)
            return false;
   return true;
}

struct glyph_case {
   const char *name;
   const char *words;
   int shapes; // one per glyph, and one per dot or accent apart from its letter
};

const glyph_case glyph_cases[] = {
    {"Greek", "ΣΩΠ", 3},
    {"Cyrillic", "МИР", 3},
    {"AccentedLatin", "ÜBER", 6}, // the two dots of Ü apart from the U
    {"LatinForComparison", "HOT", 3},
};

void PrintTo(const glyph_case &c, std::ostream *os) { *os << c.name; }

class Glyphs : public testing::TestWithParam<glyph_case> {};

TEST_P(Glyphs, EachIsAHotShapeOfItsOwnSideBySideWithinTheEdges) {
   const glyph_case &c = GetParam();
   const drawn d = draw(c.words);
   ASSERT_EQ(d.status, 0) << d.said;
   EXPECT_EQ(d.said, "");
   ASSERT_FALSE(d.heat.empty());
   const std::vector<shape> shapes = hot_shapes(d.heat);
   EXPECT_EQ(int(shapes.size()), c.shapes);
   int left = picture_w, right = -1, top = picture_h, bottom = -1;
   for (const shape &s : shapes) {
      left = std::min(left, s.left), right = std::max(right, s.right);
      top = std::min(top, s.top), bottom = std::max(bottom, s.bottom);
   }
   EXPECT_GT(right - left, picture_w / 2) << "one short line is large";
   EXPECT_GT(bottom - top, 0.6 * (room_bottom - room_top)) << "it fills the room's height";
   EXPECT_NEAR((left + right) / 2.0, (picture_w - 1) / 2.0, 4) << "centred";
   EXPECT_NEAR((top + bottom) / 2.0, (room_top + room_bottom) / 2, 4) << "in the room";
   EXPECT_LT(bottom, rows_above_floor) << "above the floor";
   EXPECT_TRUE(d.title_floor) << "over the stock title's floor";
   EXPECT_TRUE(edges_cold(d.heat, 8));
}

INSTANTIATE_TEST_SUITE_P(Words, Glyphs, testing::ValuesIn(glyph_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Greek is drawn as Greek, not as the stand-ins of a font without it.
TEST(Words, GreekIsNotTheCaretsOfAFontWithoutIt) {
   const drawn greek = draw("ΣΩΠ"), carets = draw("^^^");
   ASSERT_EQ(greek.heat.size(), carets.heat.size());
   ASSERT_FALSE(greek.heat.empty());
   int differing = 0, hot = 0;
   for (size_t i = 0; i < greek.heat.size(); i++) {
      differing += (greek.heat[i] >= hot_heat) != (carets.heat[i] >= hot_heat);
      hot += greek.heat[i] >= hot_heat;
   }
   EXPECT_GT(differing, hot / 2);
}

// A backslash and n as typed on a shell, or a real line end, starts a new
// line: the second letter stands under the first, both centred.
TEST(Words, LineEndsStackTheLines) {
   for (const char *words : {"A\\nB", "A\nB", "  A \\n\\n  B  "}) {
      SCOPED_TRACE(words);
      const drawn d = draw(words);
      ASSERT_EQ(d.status, 0) << d.said;
      const std::vector<shape> shapes = hot_shapes(d.heat);
      ASSERT_EQ(shapes.size(), 2u);
      const shape &a = shapes[0], &b = shapes[1];
      EXPECT_LT(a.bottom, b.top) << "one above the other";
      EXPECT_LT(a.left, b.right);
      EXPECT_LT(b.left, a.right);
      EXPECT_NEAR((a.left + a.right) / 2.0, (picture_w - 1) / 2.0, 6);
      EXPECT_NEAR((b.left + b.right) / 2.0, (picture_w - 1) / 2.0, 6);
      EXPECT_GT(b.bottom - a.top, (room_bottom - room_top) / 2) << "two lines fill the room";
      EXPECT_LT(b.bottom, rows_above_floor) << "above the floor";
   }
}

// Many words wrap at their spaces into lines that all fit: nothing reaches
// the edges, and every letter of every word is there.
TEST(Words, ALongTextWrapsAndFitsWithinTheEdges) {
   std::string words;
   for (int i = 0; i < 30; i++)
      words += "FIRE ";
   const drawn d = draw(words);
   ASSERT_EQ(d.status, 0) << d.said;
   EXPECT_TRUE(edges_cold(d.heat, 4)) << "no letter cut at an edge";
   const std::vector<shape> shapes = hot_shapes(d.heat);
   EXPECT_EQ(shapes.size(), 4u * 30);
   for (const shape &s : shapes)
      EXPECT_LT(s.bottom, rows_above_floor) << "above the floor";
}

// Words too many for the room above the floor even in the smallest letters
// take the whole screen rather than being refused: as many are drawn as
// before there was a room.
TEST(Words, TooManyForTheRoomTakeTheWholeScreen) {
   std::string words;
   for (int i = 0; i < 100; i++)
      words += "BURNING ";
   const drawn d = draw(words);
   ASSERT_EQ(d.status, 0) << d.said;
   const std::vector<shape> shapes = hot_shapes(d.heat);
   const int lowest =
       std::max_element(shapes.begin(), shapes.end(), [](const shape &a, const shape &b) {
          return a.bottom < b.bottom;
       })->bottom;
   EXPECT_GT(lowest, rows_above_floor) << "down into the floor's rows";
   EXPECT_TRUE(edges_cold(d.heat, 4));
}

// A character no installed font has is drawn as the font system's box (a
// frame around the character's code), not left out.
TEST(Words, ACharacterNoFontHasIsABox) {
   const drawn d = draw("\U0010FFFD");
   ASSERT_EQ(d.status, 0) << d.said;
   const std::vector<shape> shapes = hot_shapes(d.heat);
   ASSERT_GE(shapes.size(), 2u);
   const shape frame =
       *std::max_element(shapes.begin(), shapes.end(),
                         [](const shape &a, const shape &b) { return a.pixels < b.pixels; });
   int inside = 0;
   for (const shape &s : shapes)
      inside += frame.holds(s);
   EXPECT_EQ(inside, int(shapes.size()) - 1) << "the code is inside the frame";
   EXPECT_GT(frame.bottom - frame.top, (room_bottom - room_top) / 2);
}

// fontconfig with a font folder it has no cache for and nowhere to write
// one still finds the font, and says nothing; with no font at all, the tool
// says so in one line.
TEST(Words, FontconfigStaysQuietWithoutAWritableCache) {
   scratch_dir fonts;
   std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                              fonts.file("only.ttf"));
   auto config = [&](const std::string &name, const std::string &dir) {
      std::ofstream(fonts.file(name))
          << "<?xml version='1.0'?><!DOCTYPE fontconfig SYSTEM 'fonts.dtd'><fontconfig><dir>" << dir
          << "</dir><cachedir>/dev/null/cache</cachedir></fontconfig>";
      return "FONTCONFIG_FILE=" + in_quotes(fonts.file(name)) + " XDG_CACHE_HOME=/dev/null/cache";
   };
   const drawn quiet = draw("ΣΩΠ", config("one.conf", fonts.path));
   EXPECT_EQ(quiet.status, 0);
   EXPECT_EQ(quiet.said, "");
   EXPECT_EQ(hot_shapes(quiet.heat).size(), 3u);

   const drawn none = draw("ΣΩΠ", config("none.conf", fonts.file("empty")));
   EXPECT_EQ(none.status, 1);
   EXPECT_EQ(none.said, "flame-pictures: no fonts to draw the words with were found; install a "
                        "font package such as fonts-dejavu-core\n");
   EXPECT_TRUE(none.heat.empty());
}

// Words with nothing a font draws are refused in one line.
TEST(Words, NothingDrawableIsRefusedInOneLine) {
   const drawn d = draw("\u200B");
   EXPECT_EQ(d.status, 1);
   EXPECT_EQ(d.said, "flame-pictures: the words have nothing that can be drawn\n");
   EXPECT_TRUE(d.heat.empty());
}

} // namespace
