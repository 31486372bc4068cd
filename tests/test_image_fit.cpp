// How an image becomes heat on the 4:3 screen: where it lands, its shape,
// and what burns (what stands out from its background; a photo by its
// brightness), with images made here by ImageMagick.
#include "image/glare.h"
#include "support/demo_run.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the image lands and how hot, for shapes and shades.
struct conversion_case {
   const char *name;
   const char *file;    // the input's name: its kind is told from its content
   const char *drawing; // convert's arguments
   const char *kind;    // convert's output format, when not the name's
   struct heat_at {
      int x, y, low, high; // heat at (x, y) within [low, high]
   } expect[4];
   // Brighter than the stock title: burnt at a fraction of its heat, the
   // heats above are of its hottest taken as the hottest they expect.
   bool bright = false;
};

// A heat in the middle, where the classic feed would flash red, burns as the
// nearer of the dim and the steady heat; others as they are.
double out_of_the_reds(double heat) {
   if (heat <= dim_heat || heat >= steady_heat)
      return heat;
   return heat < (dim_heat + steady_heat) / 2.0 ? dim_heat : steady_heat;
}

// The heat at the point (fx, fy) of an iw x ih image, in fractions of its
// sides (outside it when below 0 or above 1), within [low, high].
conversion_case::heat_at at(double iw, double ih, double fx, double fy, int low, int high) {
   const screen_point p = on_screen(iw, ih, fx, fy);
   return {p.x, p.y, low, high};
}

// The picture is seen at 4:3: its rows are 1.2 times as tall as its columns
// are wide, so an image takes 1.2 columns per row of its own height. It fits
// in the 107 rows above the stock floor.
const conversion_case conversions[] = {
    // A square is 128 columns by the 107 rows in the middle, the sides cold.
    // (The shapes are white and yellow halves: a plain image would burn evenly.)
    {"SquareIsCentred",
     "square.png",
     "-size 400x400 xc:white -fill yellow -draw 'rectangle 200,0 399,399'",
     "",
     {{97, 53, 255, 255}, {222, 53, 224, 228}, {94, 53, 0, 0}, {226, 53, 0, 0}},
     true},
    // A quarter as wide as tall: 32 columns.
    {"TallIsCentred",
     "tall.png",
     "-size 100x400 xc:white -fill yellow -draw 'rectangle 0,200 99,399'",
     "",
     {{145, 0, 255, 255}, {174, 106, 224, 228}, {142, 53, 0, 0}, {177, 53, 0, 0}}},
    // 1.6 times as wide as tall: 205 columns, from column 57.
    {"WideIsCentred",
     "wide.png",
     "-size 640x400 xc:white -fill yellow -draw 'rectangle 320,0 639,399'",
     "",
     {{59, 2, 255, 255}, {261, 105, 224, 228}, {55, 53, 0, 0}, {264, 53, 0, 0}},
     true},
    // A small logo enlarged ten times keeps a sharp edge; nothing burns on
    // the floor's rows.
    {"EnlargedEdgeStaysSharp",
     "small.png",
     "-size 32x20 xc:black -fill white -draw 'rectangle 0,0 15,19'",
     "",
     {{58, 53, 255, 255}, {159, 53, 255, 255}, {160, 53, 0, 0}, {100, 110, 0, 0}},
     true},
    // Brightness is heat, with no gamma applied (on a border of two colours,
    // as a photo's): a dark grey of 26 is heat 26, a light one of 235 heat
    // 235; a grey of 100, in the middle, burns dim and one of 150 steady.
    {"GreyIsItsHeatOutOfTheMiddle",
     "grey.png",
     "-size 64x40 xc:'rgb(0,0,120)' -fill 'rgb(26,26,26)' -draw 'rectangle 0,0 31,39' -fill "
     "'rgb(235,235,235)' -draw 'rectangle 36,4 43,15' -fill 'rgb(100,100,100)' -draw "
     "'rectangle 36,24 43,35' -fill 'rgb(150,150,150)' -draw 'rectangle 50,4 57,15' -type "
     "TrueColor",
     "",
     {at(64, 40, 0.25, 0.5, 25, 27), at(64, 40, 0.62, 0.25, 234, 236),
      at(64, 40, 0.62, 0.75, dim_heat, dim_heat),
      at(64, 40, 0.84, 0.25, steady_heat, steady_heat)}},
    // Black, grey and white thirds: cold, half heat and white hot.
    {"BrightestPartsBecomeTheHottest",
     "thirds.bmp",
     "-size 64x40 xc:black -fill 'rgb(128,128,128)' -draw 'rectangle 21,0 42,39' -fill white "
     "-draw 'rectangle 43,0 63,39' -type TrueColor",
     "BMP3:",
     {at(64, 40, 0.1, 0.5, 0, 0), at(64, 40, 0.5, 0.5, 127, 129), at(64, 40, 0.9, 0.5, 255, 255),
      at(64, 40, 0.5, 1.1, 0, 0)},
     true},
    // Brightness as the eye sees it: green looks brighter than red, and red
    // than blue, in the proportions of television's luma (0.587, 0.299 and
    // 0.114 of white): red of 80, green of 40 and blue of 210 burn alike, and
    // yellow nearly white hot.
    {"ColoursBurnAsBrightAsTheyLook",
     "colours.png",
     "-size 64x40 xc:black -fill 'rgb(80,0,0)' -draw 'rectangle 0,0 15,39' -fill 'rgb(0,40,0)' "
     "-draw 'rectangle 16,0 31,39' -fill 'rgb(0,0,210)' -draw 'rectangle 32,0 47,39' -fill "
     "'rgb(255,255,0)' -draw 'rectangle 52,14 59,25' -type TrueColor",
     "",
     {at(64, 40, 0.12, 0.5, 22, 26), at(64, 40, 0.37, 0.5, 22, 26), at(64, 40, 0.62, 0.5, 22, 26),
      at(64, 40, 0.875, 0.5, 224, 228)}},
    // Transparent white is cold; the opaque disc in the middle is hot.
    {"TransparentIsCold",
     "alpha.png",
     "-size 320x200 xc:'rgba(255,255,255,0)' -fill white -draw 'circle 160,100 160,50'",
     "PNG32:",
     {at(320, 200, 0.5, 0.5, 255, 255), at(320, 200, 0.02, 0.02, 0, 0),
      at(320, 200, 0.98, 0.98, 0, 0), at(320, 200, 0.15, 0.5, 0, 0)}},
    // The kind comes from the content: a PNG named .jpg is read as a PNG.
    {"KindFromContentNotName",
     "misnamed.jpg",
     "-size 640x480 xc:black -fill white -draw 'rectangle 0,0 127,95'",
     "PNG:",
     {at(640, 480, 0.09, 0.1, 255, 255), at(640, 480, 0.94, 0.9, 0, 0),
      at(640, 480, 0.21, 0.21, 0, 0), at(640, 480, 0.01, 0.01, 255, 255)}},
    // An icon holding only a PNG (as ImageMagick stores a 256x256 one), which
    // the loader's icon reader skips.
    {"IconOfAPng",
     "icon.ico",
     "-size 256x256 xc:white -fill yellow -draw 'rectangle 128,0 255,255'",
     "",
     {{97, 53, 255, 255}, {222, 53, 224, 228}, {94, 53, 0, 0}, {226, 53, 0, 0}},
     true},
    // An XBM's leftmost pixel is the lowest bit of its byte: a white stripe
    // three pixels wide on the left, 9.6 columns at 3.2 per pixel.
    {"XbmLeftmostPixelIsTheLowestBit",
     "stripe.xbm",
     "-size 64x40 xc:black -fill white -draw 'rectangle 0,0 2,39'",
     "",
     {at(64, 40, 0.005, 0.5, 255, 255), at(64, 40, 0.04, 0.5, 255, 255),
      at(64, 40, 0.06, 0.5, 0, 0), at(64, 40, 0.2, 0.5, 0, 0)}},
    // An animation burns its first frame: the block top left, not bottom right.
    {"AnimatedGivesTheFirstFrame",
     "moving.gif",
     "-delay 10 -loop 0 \\( -size 640x480 xc:black -fill white -draw 'rectangle 0,0 127,95' \\) "
     "\\( -size 640x480 xc:black -fill white -draw 'rectangle 512,384 639,479' \\)",
     "",
     {at(640, 480, 0.09, 0.1, 255, 255), at(640, 480, 0.9, 0.9, 0, 0), at(640, 480, 0.5, 0.5, 0, 0),
      at(640, 480, 0.9, 0.1, 0, 0)}},
};

void PrintTo(const conversion_case &c, std::ostream *os) { *os << c.name; }

class Conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, GivesTheHeatOfTheImage) {
   const conversion_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file(c.file), c.drawing, c.kind);
   const bitmap_ptr heat = converted_heat(dir.file(c.file), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   int hottest = 0;
   for (int y = 0; y < rows_above_floor; y++)
      for (int x = 0; x < 320; x++)
         hottest = std::max(hottest, int(heat->line[y][x]));
   if (c.bright) {
      EXPECT_LT(hottest, 255) << "burnt at a fraction of its heat";
   }
   // How far the heat was scaled, as far as the hottest tells: it was burnt
   // out of the middle heats after.
   const auto top = std::max_element(std::begin(c.expect), std::end(c.expect),
                                     [](const auto &a, const auto &b) { return a.high < b.high; });
   const double middle = (dim_heat + steady_heat) / 2.0;
   const double scaled_low = hottest == steady_heat ? middle
                             : hottest == dim_heat  ? dim_heat - 0.5
                                                    : hottest - 0.5,
                scaled_high = hottest == steady_heat ? steady_heat + 0.5
                              : hottest == dim_heat  ? middle
                                                     : hottest + 0.5;
   for (const auto &e : c.expect) {
      const int value = heat->line[e.y][e.x];
      if (c.bright) {
         EXPECT_GE(value, out_of_the_reds(e.low * scaled_low / top->high) - 1.5)
             << "at " << e.x << "," << e.y;
         EXPECT_LE(value, out_of_the_reds(e.high * scaled_high / top->low) + 1.5)
             << "at " << e.x << "," << e.y;
         continue;
      }
      EXPECT_GE(value, e.low) << "at " << e.x << "," << e.y;
      EXPECT_LE(value, e.high) << "at " << e.x << "," << e.y;
   }
}

INSTANTIATE_TEST_SUITE_P(Images, Conversion, testing::ValuesIn(conversions),
                         [](const auto &info) { return std::string(info.param.name); });

// The widest and tallest run of heat through the middle of the room above
// the floor.
struct extent {
   int columns = 0, rows = 0;
};
extent hot_extent(const BITMAP *heat) {
   extent e;
   for (int x = 0; x < 320; x++)
      e.columns += heat->line[rows_above_floor / 2][x] >= 128;
   for (int y = 0; y < rows_above_floor; y++)
      e.rows += heat->line[y][160] >= 128;
   return e;
}

// A disc, drawn by ImageMagick or as an SVG that claims a huge size, is round
// on the 4:3 screen: as wide in columns as 1.2 times its height in rows.
TEST(Shape, ADiscIsRoundOnTheScreen) {
   scratch_dir dir;
   make_image(dir.file("disc.png"), "-size 400x400 xc:black -fill white -draw 'circle 200,200 "
                                    "200,10'");
   write_whole(dir.file("disc.svg"),
               "<svg xmlns='http://www.w3.org/2000/svg' width='1000000' height='1000000' "
               "viewBox='0 0 40 40'><circle cx='20' cy='20' r='19' fill='white'/></svg>");
   for (const char *file : {"disc.png", "disc.svg"}) {
      const bitmap_ptr heat = converted_heat(dir.file(file), dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr) << file;
      const extent e = hot_extent(heat.get());
      EXPECT_NEAR(e.columns / (1.2 * e.rows), 1.0, 0.03)
          << file << ": " << e.columns << " columns, " << e.rows << " rows";
      EXPECT_NEAR(e.rows, 190.0 / 200 * rows_above_floor, 2) << file;
   }
}

// An SVG is drawn at the size it fills, not as a small raster enlarged: its
// edge is as sharp as a pixel, whatever it claims.
TEST(Shape, AnSvgIsDrawnAtTheSizeItFills) {
   scratch_dir dir;
   for (const char *size : {"width='16' height='10'", "width='1600000' height='1000000'"}) {
      write_whole(dir.file("half.svg"), "<svg xmlns='http://www.w3.org/2000/svg' " +
                                            std::string(size) +
                                            " viewBox='0 0 16 10'><rect width='16' height='10' "
                                            "fill='black'/><rect width='8' height='10' "
                                            "fill='white'/></svg>");
      const bitmap_ptr heat = converted_heat(dir.file("half.svg"), dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr);
      EXPECT_GE(heat->line[53][158], dim_heat) << size;
      EXPECT_EQ(heat->line[53][158], heat->line[53][100]) << size << ": as hot as the inside";
      EXPECT_EQ(heat->line[53][161], 0) << size;
      EXPECT_EQ(heat->line[150][100], 0) << size << ": below the image, on the floor";
   }
}

// An SVG that refers to a file outside its folder is drawn without it.
TEST(Shape, AnSvgDoesNotReadFilesOutsideItsFolder) {
   scratch_dir dir;
   make_image(dir.file("white.png"), "-size 64x64 xc:white");
   ASSERT_EQ(mkdir(dir.file("logo").c_str(), 0755), 0);
   for (const std::string &where :
        {std::string("../white.png"), "file://" + dir.file("white.png")}) {
      write_whole(dir.file("logo/logo.svg"),
                  "<svg xmlns='http://www.w3.org/2000/svg' "
                  "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                  "<rect width='8' height='8' fill='white'/><image xlink:href='" +
                      where + "' x='16' y='16' width='48' height='48'/></svg>");
      const bitmap_ptr heat = converted_heat(dir.file("logo/logo.svg"), dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr);
      EXPECT_EQ(heat->line[5][100], 255) << "the SVG's own square is drawn";
      EXPECT_EQ(heat->line[80][180], 0) << where << " is not drawn";
   }
}

// ---- What stands out burns ---------------------------------------------------

// A 640x480 logo, a disc in the middle, on its background: on the screen the
// disc is 80 columns wide around (160, 53).
struct logo_case {
   const char *name;
   const char *drawing; // convert's arguments
   const char *kind;
};

const logo_case logo_cases[] = {
    {"WhiteOnBlack", "-size 640x480 xc:black -fill white", ""},
    {"BlackOnWhite", "-size 640x480 xc:white -fill black", ""},
    {"BlackOnTransparency", "-size 640x480 xc:none -fill black", "PNG32:"},
    {"RedOnWhite", "-size 640x480 xc:white -fill red", ""},
    {"GreyOnGrey", "-size 640x480 xc:'rgb(100,100,100)' -fill 'rgb(190,190,190)'", ""},
    {"WhiteOnTransparency", "-size 640x480 xc:'rgba(255,255,255,0)' -fill white", "PNG32:"},
};

void PrintTo(const logo_case &c, std::ostream *os) { *os << c.name; }

class Logo : public testing::TestWithParam<logo_case> {};

TEST_P(Logo, BurnsAsItsShapeWithItsBackgroundCold) {
   const logo_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file("logo.png"), std::string(c.drawing) + " -draw 'circle 320,240 320,90'",
              c.kind);
   const bitmap_ptr heat = converted_heat(dir.file("logo.png"), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   EXPECT_GE(mean_heat(heat.get(), 145, 43, 175, 63), 100) << "inside the disc";
   for (const auto &[fx, fy] : {std::pair{0.0, 0.0}, {0.8, 0.0}, {0.0, 0.8}, {0.8, 0.8}}) {
      const screen_point from = on_screen(640, 480, fx, fy),
                         to = on_screen(640, 480, fx + 0.2, fy + 0.2);
      EXPECT_LE(mean_heat(heat.get(), from.x, from.y, to.x, to.y), 25)
          << "around it, from " << from.x << "," << from.y;
   }
}

INSTANTIATE_TEST_SUITE_P(StandsOut, Logo, testing::ValuesIn(logo_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A photo (a border of several colours) burns by its brightness: its white disc
// white hot, a mid-grey patch (half heat, in the middle) steady, its dark red
// and blue halves nearly cold.
TEST(StandsOut, APhotoBurnsByItsBrightness) {
   scratch_dir dir;
   make_image(dir.file("photo.jpg"),
              "-size 640x480 xc:'rgb(60,0,0)' -fill 'rgb(0,0,90)' -draw 'rectangle 320,0 639,479' "
              "-fill white -draw 'circle 320,240 320,90' -fill 'rgb(128,128,128)' -draw "
              "'rectangle 40,40 140,140' -quality 98");
   const bitmap_ptr heat = converted_heat(dir.file("photo.jpg"), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   auto mean_in = [&](double fx0, double fy0, double fx1, double fy1) {
      const screen_point from = on_screen(640, 480, fx0, fy0), to = on_screen(640, 480, fx1, fy1);
      return mean_heat(heat.get(), from.x, from.y, to.x, to.y);
   };
   EXPECT_GE(mean_in(0.45, 0.4, 0.55, 0.6), 250) << "the disc";
   EXPECT_NEAR(mean_in(0.08, 0.11, 0.2, 0.27), steady_heat, 3) << "the grey patch: 128";
   EXPECT_NEAR(mean_in(0.02, 0.8, 0.2, 0.98), 18, 3) << "dark red: 0.299 of 60";
   EXPECT_NEAR(mean_in(0.8, 0.8, 0.98, 0.98), 10, 3) << "dark blue: 0.114 of 90";
}

// An image in which nothing stands out at all is refused in one line; a plain
// bright one burns as bright as it is, a nearly black one from its darkest
// part to its brightest.
struct plain_case {
   const char *name;
   const char *drawing;
   const char *kind;
   bool refused;
   bool lower_half = true; // whether the lower half burns as the upper one, when not refused
};

const plain_case plain_cases[] = {
    {"AllBlack", "-size 320x240 xc:black", "", true},
    {"AllTransparent", "-size 320x240 xc:none", "PNG32:", true},
    {"PlainDarkGrey", "-size 320x240 xc:'rgb(12,12,12)'", "", true},
    // A disc barely lighter than its black background: white hot on cold.
    {"NearlyBlackDisc",
     "-size 320x240 xc:black -fill 'rgb(10,10,10)' -draw 'rectangle 0,0 319,119'", "", false,
     false},
    {"PlainWhite", "-size 320x240 xc:white", "", false},
};

void PrintTo(const plain_case &c, std::ostream *os) { *os << c.name; }

class Plain : public testing::TestWithParam<plain_case> {};

TEST_P(Plain, IsRefusedOnlyWhenNothingBurns) {
   const plain_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file("plain.png"), c.drawing, c.kind);
   int status;
   const std::string out = convert_image(dir.file("plain.png"), dir.file("heat.pcx"), &status);
   if (c.refused) {
      EXPECT_EQ(status, 3);
      EXPECT_EQ(out, "flame-pictures: nothing in \"" + dir.file("plain.png") +
                         "\" stands out to burn\n");
      EXPECT_NE(access(dir.file("heat.pcx").c_str(), F_OK), 0);
      return;
   }
   ASSERT_EQ(status, 0) << out;
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   const screen_point top = on_screen(320, 240, 0.01, 0.01),
                      middle = on_screen(320, 240, 0.99, 0.49),
                      lower = on_screen(320, 240, 0.01, 0.51),
                      bottom = on_screen(320, 240, 0.99, 0.99);
   // The upper half burns evenly, as hot as it may (a plain white image
   // brighter than the stock title at a fraction of its heat).
   const int upper = heat->line[top.y][top.x];
   EXPECT_GE(upper, dim_heat);
   EXPECT_EQ(mean_heat(heat.get(), top.x, top.y, middle.x, middle.y), upper);
   EXPECT_EQ(mean_heat(heat.get(), lower.x, lower.y, bottom.x, bottom.y), c.lower_half ? upper : 0);
   EXPECT_EQ(mean_heat(heat.get(), 0, rows_above_floor, 320, 186), 0) << "the floor's rows";
}

INSTANTIATE_TEST_SUITE_P(StandsOut, Plain, testing::ValuesIn(plain_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- Where the floor begins --------------------------------------------------

// Users' pictures go above the floor: the first row above which lies no more
// than 2 % of the heat of the stock embers or floor, whichever reaches higher,
// measured from the pictures the picture tool draws.
TEST(Room, EndsWhereTheStockFloorBegins) {
   int floor_top = 200;
   for (const char *name : {"rand1.pcx", "dapt.pcx"}) {
      const bitmap_ptr picture = load_heat(std::string(FLAME_PICTURES_DIR "/") + name);
      ASSERT_NE(picture, nullptr) << name;
      double total = 0;
      std::vector<double> rows;
      for (int y = 0; y < picture->h; y++) {
         double row = 0;
         for (int x = 0; x < picture->w; x++)
            row += picture->line[y][x];
         rows.push_back(row);
         total += row;
      }
      double above = 0;
      int y = 0;
      while (y < int(rows.size()) && above + rows[y] <= 0.02 * total)
         above += rows[y++];
      floor_top = std::min(floor_top, y);
   }
   EXPECT_EQ(rows_above_floor, floor_top);
}

} // namespace
