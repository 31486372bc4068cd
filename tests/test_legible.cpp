// What users see of their own words and pictures, read back from recordings
// the way they are seen: the words by OCR (tesseract) four times a second,
// the screen's brightness frame by frame, beside the stock title recorded in
// the same test.
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Seconds recorded, and frames read a second from the second one on (the
// first shows the picture as it starts, before the fire is first fed).
// Long enough that the fire's random feeds even out: a word is read in a
// frame or two after a feed, and twelve seconds may hold half the feeds of
// the next twelve.
constexpr int recorded_seconds = 24, read_rate = 4;

// The launcher records `args` (a picture, words or nothing) into a 640x480
// WebM in `dir`, then the frames are written there as grey PNGs, `rate` a
// second: their names, or none when it failed (with the test failed).
std::vector<std::string> recorded_frames(const scratch_dir &dir, const std::string &args,
                                         const std::string &launcher = FLAME_LAUNCHER) {
   int status;
   const std::string said = shell(
       in_quotes(launcher) + " --record " + in_quotes(dir.file("run.webm")) +
           " --size 640x480 --seconds " + std::to_string(recorded_seconds) + " " + args + " 2>&1",
       &status);
   EXPECT_EQ(status, 0) << said;
   shell("ffmpeg -loglevel error -ss 1 -i " + in_quotes(dir.file("run.webm")) + " -vf fps=" +
         std::to_string(read_rate) + ",format=gray " + in_quotes(dir.file("frame%03d.png")));
   std::vector<std::string> frames;
   for (int i = 1;; i++) {
      char name[32];
      snprintf(name, sizeof name, "frame%03d.png", i);
      if (!std::ifstream(dir.file(name)))
         break;
      frames.push_back(dir.file(name));
   }
   EXPECT_GE(frames.size(), size_t((recorded_seconds - 1) * read_rate - 1)) << said;
   return frames;
}

// In how many of `frames` tesseract, in `language`, reads each of `words`.
std::vector<int> frames_read(const std::vector<std::string> &frames, const std::string &language,
                             const std::vector<std::string> &words) {
   std::vector<int> read(words.size(), 0);
   for (const std::string &frame : frames) {
      const std::string text = shell("OMP_THREAD_LIMIT=1 tesseract " + in_quotes(frame) + " - -l " +
                                     language + " 2>/dev/null");
      for (size_t i = 0; i < words.size(); i++)
         read[i] += text.find(words[i]) != std::string::npos;
   }
   return read;
}

std::string shares(const std::vector<std::string> &words, const std::vector<int> &read,
                   size_t frames) {
   std::ostringstream s;
   for (size_t i = 0; i < words.size(); i++)
      s << words[i] << " " << read[i] << " of " << frames << "; ";
   return s.str();
}

// ---- Legible -----------------------------------------------------------------

struct legible_case {
   const char *name;
   const char *language; // tesseract's
   std::string args;     // the launcher's, after --record
   std::vector<std::string> words;
};

const legible_case legible_cases[] = {
    {"LatinOneLine", "eng", "--text 'HELLO WORLD'", {"HELLO", "WORLD"}},
    {"LatinTwoLines",
     "eng",
     "--text 'FIRE BURNS\\nBRIGHT AND WARM'",
     {"FIRE", "BURNS", "BRIGHT", "AND", "WARM"}},
    {"GreekTwoLines", "ell", "--text 'ΚΑΛΗ ΧΡΟΝΙΑ\\nΣΕ ΟΛΟΥΣ'", {"ΚΑΛΗ", "ΧΡΟΝΙΑ", "ΟΛΟΥΣ"}},
    {"CyrillicTwoLines",
     "rus",
     "--text 'ПРИВЕТ МИР\\nДОБРОЕ УТРО'",
     {"ПРИВЕТ", "МИР", "ДОБРОЕ", "УТРО"}},
    // A logo with its name under it, on white (made by the test).
    {"LogoWithItsName", "eng", "logo.png", {"FLAMES"}},
};

void PrintTo(const legible_case &c, std::ostream *os) { *os << c.name; }

class Legible : public testing::TestWithParam<legible_case> {};

// A fair share: every word read in at least 5 of the 92 frames (the stock
// title's top line is read in about one in six of them this way).
constexpr int fair_share = 5;

TEST_P(Legible, EveryWordIsReadInAFairShareOfTheFrames) {
   const legible_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file("logo.png"),
              "-size 640x480 xc:white -fill 'rgb(220,40,20)' -draw 'circle 320,150 320,40' "
              "-fill black -font DejaVu-Sans-Bold -pointsize 110 -gravity south -annotate +0+30 "
              "FLAMES");
   const std::string args = c.args == "logo.png" ? in_quotes(dir.file("logo.png")) : c.args;
   const std::vector<std::string> frames = recorded_frames(dir, args);
   const std::vector<int> read = frames_read(frames, c.language, c.words);
   for (size_t i = 0; i < c.words.size(); i++)
      EXPECT_GE(read[i], fair_share) << shares(c.words, read, frames.size());
   std::cout << "read: " << shares(c.words, read, frames.size()) << "\n";
}

INSTANTIATE_TEST_SUITE_P(OwnWords, Legible, testing::ValuesIn(legible_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same words where the floor's flames burn (their picture moved down
// onto the floor, burnt by the demo as it is): hardly ever read. The demo
// and the stock pictures run from a folder of the test's, the launcher
// beside them.
TEST(Legible, WordsOnTheFloorAreNotRead) {
   scratch_dir dir, run;
   int status;
   const std::string made = shell("'" FLAME_PICTURES_TOOL "' --text 'HELLO WORLD' " +
                                      in_quotes(dir.file("words.pcx")) + " 2>&1",
                                  &status);
   ASSERT_EQ(status, 0) << made;
   // Rows 0-89 of the words, moved down 110 rows into the floor.
   start_library_without_display();
   const bitmap_ptr drawn = load_heat(dir.file("words.pcx"));
   ASSERT_NE(drawn, nullptr);
   bitmap_ptr moved = make_bitmap(320, 200, 0);
   blit(drawn.get(), moved.get(), 0, 0, 0, 110, 320, 90);
   PALETTE grey;
   for (int i = 0; i < 256; i++)
      grey[i] = {static_cast<unsigned char>(i >> 2), static_cast<unsigned char>(i >> 2),
                 static_cast<unsigned char>(i >> 2), 0};
   ASSERT_EQ(save_pcx(run.file("test.pcx").c_str(), moved.get(), grey), 0);
   shell("cp '" FLAME_PICTURES_DIR "/rand1.pcx' '" FLAME_PICTURES_DIR "/dapt.pcx' '" FLAME_LAUNCHER
         "' " +
         in_quotes(run.path) + " && ln -s '" FLAME_DEMO_PATH "' " +
         in_quotes(run.file("flame-demo")));
   const std::vector<std::string> frames =
       recorded_frames(dir, "", run.file("flame-demo-launcher"));
   const std::vector<std::string> words{"HELLO", "WORLD"};
   const std::vector<int> read = frames_read(frames, "eng", words);
   for (size_t i = 0; i < words.size(); i++)
      EXPECT_LT(read[i], fair_share) << shares(words, read, frames.size());
   std::cout << "read: " << shares(words, read, frames.size()) << "\n";
}

// ---- No flashes --------------------------------------------------------------

// The mean brightness (0-255 grey, as ffmpeg reads the video) of each frame
// of the launcher's recording of `args`.
std::vector<double> brightness_of_frames(const std::string &args) {
   scratch_dir dir;
   int status;
   const std::string said =
       shell("'" FLAME_LAUNCHER "' --record " + in_quotes(dir.file("run.webm")) +
                 " --size 640x480 --seconds 6 " + args + " 2>&1",
             &status);
   EXPECT_EQ(status, 0) << said;
   shell("ffmpeg -loglevel error -i " + in_quotes(dir.file("run.webm")) +
         " -f rawvideo -pix_fmt gray " + in_quotes(dir.file("run.grey")));
   std::ifstream in(dir.file("run.grey"), std::ios::binary);
   const std::vector<unsigned char> grey((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
   std::vector<double> means;
   const size_t frame = 640 * 480;
   for (size_t at = 0; at + frame <= grey.size(); at += frame)
      means.push_back(std::accumulate(grey.begin() + at, grey.begin() + at + frame, 0.0) / frame);
   return means;
}

// The mean brightness (luma) of a heat picture seen through the fire palette,
// with its heat `times` as hot (up to white hot): fed twice onto a cold fire,
// or once onto the fire it left, it is about twice as hot.
double shown_brightness(const BITMAP *heat, int times = 1) {
   double sum = 0;
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
         const fire_colour c = fire_on_screen(std::min(255, times * heat->line[y][x]));
         sum += 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
      }
   return sum / (320 * 200);
}

struct bright_case {
   const char *name;
   const char *drawing; // convert's arguments
};

const bright_case bright_cases[] = {
    // A light photo: soft light clouds with a darker shape in them.
    {"LightPhoto", "-size 640x480 -seed 7 plasma:'rgb(250,245,230)-rgb(200,215,235)' -blur 0x3 "
                   "-fill 'rgb(120,90,80)' -draw 'ellipse 400,300 90,60 0,360' -quality 90"},
    // A white-background icon: a saturated red disc and a blue square.
    {"WhiteBackgroundIcon", "-size 512x512 xc:white -fill 'rgb(230,20,30)' -draw 'circle 256,256 "
                            "256,30' -fill 'rgb(20,40,230)' -draw 'rectangle 180,180 330,330'"},
};

void PrintTo(const bright_case &c, std::ostream *os) { *os << c.name; }

class Bright : public testing::TestWithParam<bright_case> {};

// A bright picture shows no brighter than the stock title, and its recording
// swings no harder than the title's recorded beside it.
TEST_P(Bright, IsNoBrighterThanTheStockTitle) {
   const bright_case &c = GetParam();
   scratch_dir dir;
   const std::string file =
       dir.file(std::string(c.name) == "LightPhoto" ? "photo.jpg" : "icon.png");
   make_image(file, c.drawing);
   const bitmap_ptr heat = converted_heat(file, dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   const bitmap_ptr title = load_heat(FLAME_PICTURES_DIR "/test.pcx");
   ASSERT_NE(title, nullptr);
   EXPECT_LE(shown_brightness(heat.get(), 2), shown_brightness(title.get(), 2) + 0.5);
   EXPECT_GE(shown_brightness(heat.get()), 0.3 * shown_brightness(title.get())) << "still seen";

   const std::vector<double> titles = brightness_of_frames(""),
                             pictures = brightness_of_frames(in_quotes(file));
   ASSERT_FALSE(titles.empty());
   ASSERT_FALSE(pictures.empty());
   const auto [title_min, title_max] = std::minmax_element(titles.begin(), titles.end());
   const auto [min, max] = std::minmax_element(pictures.begin(), pictures.end());
   std::ostringstream figures;
   figures << "title " << *title_min << " to " << *title_max << ", " << c.name << " " << *min
           << " to " << *max;
   std::cout << figures.str() << "\n";
   EXPECT_LE(*max, *title_max + 15) << figures.str();
   EXPECT_LE(*max - *min, 1.5 * (*title_max - *title_min)) << figures.str();
}

INSTANTIATE_TEST_SUITE_P(NoFlashes, Bright, testing::ValuesIn(bright_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
