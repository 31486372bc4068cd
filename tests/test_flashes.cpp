// Flashes, counted as guidance for photosensitive viewers counts them
// (support/flash_count.h): the counter checked on clips made here, then the
// gentle fire's recordings counted, and the desktop's wish for reduced
// animations read from a real XSETTINGS manager.
#include "launch/request.h"
#include "support/demo_run.h"
#include "support/flash_count.h"
#include "support/image_fixtures.h"
#include "support/xvfb.h"
#include "x11/x11_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

USE_PRIVATE_XVFB();

namespace {

// ---- The counter on clips ---------------------------------------------------

constexpr int clip_width = 96, clip_height = 72, clip_rate = 35, clip_seconds = 4;

struct rgb {
   int r, g, b;
};

// A clip: the whole screen one colour a frame, `colour` of its time in seconds.
flash_figures count_clip(rgb (*colour)(double t, double hz), double hz) {
   flash_counter counter(clip_width, clip_height, clip_rate);
   std::vector<uint8_t> frame(size_t(clip_width) * clip_height * 3);
   for (int i = 0; i < clip_rate * clip_seconds; i++) {
      const rgb c = colour(double(i) / clip_rate, hz);
      for (size_t p = 0; p < frame.size(); p += 3)
         frame[p] = uint8_t(c.r), frame[p + 1] = uint8_t(c.g), frame[p + 2] = uint8_t(c.b);
      counter.add_frame(frame.data(), clip_width * 3);
   }
   return counter.worst();
}

// Black and white, each half of every period.
rgb flicker(double t, double hz) {
   const int v = int(std::floor(2 * hz * t)) % 2 ? 255 : 0;
   return {v, v, v};
}
// Black to white and back, evenly, once a period.
rgb fade(double t, double hz) {
   const double phase = std::fmod(t * hz, 1.0);
   const int v = int(std::lround(255 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase)));
   return {v, v, v};
}
// Full red, and the grey as bright (linear 0.2126: sRGB 127).
rgb red_and_grey(double t, double hz) {
   return int(std::floor(2 * hz * t)) % 2 ? rgb{255, 0, 0} : rgb{127, 127, 127};
}

struct clip_case {
   const char *name;
   rgb (*colour)(double, double);
   double hz;
   bool general_fails, red_fails;
};

const clip_case clip_cases[] = {
    {"FlickerAtFiveHertz", flicker, 5, true, false},
    {"FlickerAtFourHertz", flicker, 4, true, false},
    {"FlickerAtThreeHertz", flicker, 3, false, false},
    {"FadeAtHalfAHertz", fade, 0.5, false, false},
    {"RedAgainstEqualGreyAtFiveHertz", red_and_grey, 5, false, true},
};

void PrintTo(const clip_case &c, std::ostream *os) { *os << c.name; }

class Clip : public testing::TestWithParam<clip_case> {};

TEST_P(Clip, FailsOnlyWhereTheThresholdsSay) {
   const clip_case &c = GetParam();
   const flash_figures f = count_clip(c.colour, c.hz);
   EXPECT_EQ(f.general > flash_limit, c.general_fails) << "general " << f.general;
   EXPECT_EQ(f.red > flash_limit, c.red_fails) << "red " << f.red;
}

INSTANTIATE_TEST_SUITE_P(Counter, Clip, testing::ValuesIn(clip_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A flicker over less than a quarter of every field is no flash; over most
// of the screen's middle, it is.
TEST(Counter, CountsAFieldOnlyWhenAQuarterOfItChanges) {
   for (const double part : {0.05, 0.5}) {
      flash_counter counter(clip_width, clip_height, clip_rate);
      std::vector<uint8_t> frame(size_t(clip_width) * clip_height * 3, 0);
      const int side = int(clip_width * part);
      for (int i = 0; i < clip_rate * clip_seconds; i++) {
         const uint8_t v = flicker(double(i) / clip_rate, 5).r;
         for (int y = 0; y < side * clip_height / clip_width; y++)
            for (int x = 0; x < side; x++)
               for (int k = 0; k < 3; k++)
                  frame[(size_t(y + clip_height / 4) * clip_width + x + clip_width / 4) * 3 + k] =
                      v;
         counter.add_frame(frame.data(), clip_width * 3);
      }
      EXPECT_EQ(counter.worst().general > flash_limit, part > 0.25) << part;
   }
}

// ---- The gentle fire's recordings --------------------------------------------

constexpr int recorded_seconds = 12;

struct fire_case {
   const char *name;
   const char *drawing; // convert's arguments for the picture; none: `args` as they are
   const char *args;
};

const fire_case fire_cases[] = {
    {"StockTitle", nullptr, ""},
    {"Words", nullptr, "--text 'HELLO WORLD'"},
    // A bright photo: a sunny sky over green hills.
    {"BrightPhoto",
     "-size 800x600 -seed 11 plasma:'rgb(255,230,150)-rgb(120,190,255)' -blur 0x2 "
     "-fill 'rgb(255,250,220)' -draw 'circle 600,140 600,80' -fill 'rgb(60,110,40)' "
     "-draw 'polygon 0,600 0,420 200,360 420,430 640,350 800,400 800,600' -quality 92",
     "photo.jpg"},
    // A black logo on white: a ring over a name.
    {"BlackLogoOnWhite",
     "-size 640x480 xc:white -fill black -draw 'circle 320,170 320,60' -fill white "
     "-draw 'circle 320,170 320,110' -fill black -font DejaVu-Sans-Bold -pointsize 100 "
     "-gravity south -annotate +0+30 ACME",
     "logo.png"},
};

void PrintTo(const fire_case &c, std::ostream *os) { *os << c.name; }

// Records `args` with `feed` (--gentle or --classic) into a lossless WebP.
std::string record(const scratch_dir &dir, const std::string &feed, const std::string &args) {
   const std::string out = dir.file(feed.substr(2) + ".webp");
   int status;
   const std::string said = shell(
       in_quotes(FLAME_LAUNCHER) + " --record " + in_quotes(out) + " --size 320x240 --seconds " +
           std::to_string(recorded_seconds) + " " + feed + " " + args + " 2>&1",
       &status);
   EXPECT_EQ(status, 0) << said;
   return out;
}

// The mean brightness (luma) of the rows above the floor, over every
// twentieth frame.
double brightness_above_floor(const std::string &webp) {
   double sum = 0;
   int frames = 0;
   for (int i = 35; i < recorded_seconds * 35; i += 20) {
      int w = 0, h = 0;
      const std::vector<uint8_t> rgb = webp_frame(webp, i, &w, &h);
      if (rgb.empty())
         break;
      double frame = 0;
      const int rows = h * 107 / 200;
      for (int y = 0; y < rows; y++)
         for (int x = 0; x < w; x++) {
            const uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            frame += (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000.0;
         }
      sum += frame / (double(rows) * w);
      frames++;
   }
   return frames ? sum / frames : 0;
}

class GentleFire : public testing::TestWithParam<fire_case> {};

// Recorded gently, no field flashes more than three times in any second,
// general or red, and the fire above the floor is no dark ghost of the
// classic one.
TEST_P(GentleFire, FlashesNoMoreThanThreeTimesASecond) {
   const fire_case &c = GetParam();
   scratch_dir dir;
   std::string args = c.args;
   if (c.drawing) {
      make_image(dir.file(c.args), c.drawing);
      args = in_quotes(dir.file(c.args));
   }
   const std::string gentle = record(dir, "--gentle", args),
                     classic = record(dir, "--classic", args);
   std::string reason;
   const flash_figures g = count_webp_flashes(gentle, &reason);
   ASSERT_EQ(reason, "");
   const flash_figures k = count_webp_flashes(classic, &reason);
   ASSERT_EQ(reason, "");
   const double gentle_light = brightness_above_floor(gentle),
                classic_light = brightness_above_floor(classic);
   std::cout << c.name << ": gentle " << g.general << " general, " << g.red << " red, brightness "
             << gentle_light << "; classic " << k.general << " general, " << k.red
             << " red, brightness " << classic_light << " (worst second, " << g.frames
             << " frames)\n";
   // (A recording on a busy machine misses frames of its real pace, many in
   // the sanitizer build; five seconds still count.)
   EXPECT_GE(g.frames, 5 * 35);
   EXPECT_LE(g.general, flash_limit);
   EXPECT_LE(g.red, flash_limit);
   EXPECT_GE(gentle_light, 0.4 * classic_light);
}

INSTANTIATE_TEST_SUITE_P(Recorded, GentleFire, testing::ValuesIn(fire_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The classic fire's users' pictures ----------------------------------------

// A light photo: a sky lit from one side, and a bright cloud.
const fire_case light_photo = {
    "LightPhoto",
    "-size 600x800 gradient:'rgb(200,215,235)-rgb(60,70,90)' -rotate 90 -fill "
    "'rgb(250,250,250)' -draw 'ellipse 400,300 200,120 0,360' -blur 0x6 -quality 92",
    "light.jpg"};

const fire_case *const classic_cases[] = {&light_photo, &fire_cases[3]};

void PrintTo(const fire_case *c, std::ostream *os) { *os << c->name; }

// The flashes of the worst second, and the brightness above the floor, each
// the mean of several recordings.
struct recorded_means {
   double general = 0, red = 0, light = 0;
};

// Records the stock title and `picture` in the classic fire, `runs` times
// each, so that both are fed at random as often and burn on a machine as
// busy; the means of each. The demo draws its feed from the second it starts
// in: each run starts a second and more after the last, the title and the
// picture of one run together, so that the runs are fed differently and the
// two of a run likely alike.
void record_beside_title(const scratch_dir &dir, const std::string &picture, int runs,
                         recorded_means *title, recorded_means *pictures) {
   std::string all;
   for (int run = 0; run < runs; run++)
      for (const std::string &what : {std::string("title"), std::string("picture")})
         all += "(sleep " + std::to_string(1.2 * run) + "; " + in_quotes(FLAME_LAUNCHER) +
                " --record " + in_quotes(dir.file(what + std::to_string(run) + ".webp")) +
                " --size 320x240 --seconds " + std::to_string(recorded_seconds) + " --classic " +
                (what == "title" ? "" : in_quotes(picture)) + " >/dev/null 2>&1) & ";
   shell(all + "wait");
   for (int run = 0; run < runs; run++)
      for (const std::string &what : {std::string("title"), std::string("picture")}) {
         const std::string webp = dir.file(what + std::to_string(run) + ".webp");
         std::string reason;
         const flash_figures f = count_webp_flashes(webp, &reason);
         EXPECT_EQ(reason, "") << webp;
         EXPECT_GE(f.frames, 5 * 35) << webp;
         recorded_means &m = what == "title" ? *title : *pictures;
         m.general += f.general / runs, m.red += f.red / runs;
         m.light += brightness_above_floor(webp) / runs;
      }
}

class ClassicFire : public testing::TestWithParam<const fire_case *> {};

// Fed at random as the title is, a user's picture flashes no more than the
// stock title, general or red (within the half flash a count moves by), and
// a photo burns as bright as the title above the floor, not as a ghost of it.
// Three recordings each: one second's worst of a random feed varies.
TEST_P(ClassicFire, UsersPictureFlashesNoMoreThanTheTitle) {
   const fire_case &c = *GetParam();
   scratch_dir dir;
   make_image(dir.file(c.args), c.drawing);
   recorded_means title, picture;
   record_beside_title(dir, dir.file(c.args), 3, &title, &picture);
   std::cout << c.name << ": " << picture.general << " general, " << picture.red
             << " red, brightness " << picture.light << "; the title " << title.general
             << " general, " << title.red << " red, brightness " << title.light
             << " (worst second, mean of 3)\n";
   EXPECT_LE(picture.general, title.general + 0.5);
   EXPECT_LE(picture.red, title.red + 0.5);
   if (&c == &light_photo) {
      EXPECT_GE(picture.light, 0.5 * title.light) << "a photo, not a ghost of it";
   }
}

INSTANTIATE_TEST_SUITE_P(Recorded, ClassicFire, testing::ValuesIn(classic_cases),
                         [](const auto &info) { return std::string(info.param->name); });

// The gentle title still reads: tesseract finds FLAME in a recorded frame.
TEST(GentleFire, TitleStillReads) {
   scratch_dir dir;
   const std::string gentle = record(dir, "--gentle", "");
   int read = 0;
   for (int i = 35; i < recorded_seconds * 35; i += 35) {
      int w = 0, h = 0;
      const std::vector<uint8_t> rgb = webp_frame(gentle, i, &w, &h);
      ASSERT_FALSE(rgb.empty());
      std::string ppm = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
      ppm.append(reinterpret_cast<const char *>(rgb.data()), rgb.size());
      write_whole(dir.file("frame.ppm"), ppm);
      shell("convert " + in_quotes(dir.file("frame.ppm")) + " -scale 200% -colorspace gray " +
            in_quotes(dir.file("frame.png")));
      read += shell("OMP_THREAD_LIMIT=1 tesseract " + in_quotes(dir.file("frame.png")) +
                    " - 2>/dev/null")
                  .find("FLAME") != std::string::npos;
   }
   EXPECT_GE(read, 3) << "of " << recorded_seconds - 1 << " frames";
}

// ---- The desktop's settings --------------------------------------------------

// xsettingsd serving `config` on the test's display, until destroyed.
struct settings_manager {
   pid_t pid = -1;
   explicit settings_manager(const scratch_dir &dir, const std::string &config) {
      write_whole(dir.file("xsettingsd.conf"), config);
      pid = fork();
      if (pid == 0) {
         setpgid(0, 0);
         freopen("/dev/null", "r", stdin);
         freopen("/dev/null", "w", stdout);
         freopen("/dev/null", "w", stderr);
         execlp("xsettingsd", "xsettingsd", "-c", dir.file("xsettingsd.conf").c_str(), nullptr);
         _exit(127);
      }
   }
   ~settings_manager() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
   }
};

// Whether a manager owns the settings selection of the test's display.
bool settings_served() {
   Display *d = XOpenDisplay(nullptr);
   if (!d)
      return false;
   const bool owned = XGetSelectionOwner(d, XInternAtom(d, "_XSETTINGS_S0", False)) != None;
   XCloseDisplay(d);
   return owned;
}

TEST(DesktopSettings, AnimationsReducedOnlyWhenTheManagerSaysSo) {
   ASSERT_FALSE(settings_served());
   EXPECT_FALSE(desktop_reduces_animations()) << "no manager";
   const struct {
      const char *config;
      bool reduced;
   } cases[] = {
       {"Gtk/EnableAnimations 0\nNet/ThemeName \"Adwaita\"\n", true},
       {"Net/ThemeName \"Adwaita\"\nGtk/EnableAnimations 1\n", false},
       {"Net/ThemeName \"Adwaita\"\nXft/DPI 98304\n", false},
   };
   for (const auto &c : cases) {
      scratch_dir dir;
      settings_manager manager(dir, c.config);
      ASSERT_TRUE(eventually(settings_served)) << c.config;
      EXPECT_EQ(desktop_reduces_animations(), c.reduced) << c.config;
   }
}

// The property's bytes as a manager writes them, in either byte order, and
// cut short or overstated anywhere.
std::vector<uint8_t> settings_bytes(bool big_endian) {
   std::vector<uint8_t> b;
   auto card = [&](uint32_t v, int size) {
      for (int i = 0; i < size; i++)
         b.push_back(uint8_t(v >> (8 * (big_endian ? size - 1 - i : i))));
   };
   auto name = [&](const std::string &n) {
      card(uint32_t(n.size()), 2);
      b.insert(b.end(), n.begin(), n.end());
      while (b.size() % 4)
         b.push_back(0);
   };
   b = {uint8_t(big_endian), 0, 0, 0};
   card(7, 4); // serial
   card(3, 4); // settings
   b.push_back(1), b.push_back(0), name("Net/ThemeName"), card(0, 4), card(5, 4);
   for (char ch : std::string("Theme"))
      b.push_back(uint8_t(ch));
   while (b.size() % 4)
      b.push_back(0);
   b.push_back(2), b.push_back(0), name("Gtk/Colour"), card(0, 4), card(1, 2), card(2, 2),
       card(3, 2), card(4, 2);
   b.push_back(0), b.push_back(0), name("Gtk/EnableAnimations"), card(0, 4), card(0, 4);
   return b;
}

TEST(DesktopSettings, ReadsTheIntegerPastOtherKindsAndRefusesBrokenBytes) {
   for (const bool big : {false, true}) {
      const std::vector<uint8_t> bytes = settings_bytes(big);
      int32_t v = 9;
      EXPECT_TRUE(xsettings_integer(bytes, "Gtk/EnableAnimations", &v)) << big;
      EXPECT_EQ(v, 0);
      EXPECT_FALSE(xsettings_integer(bytes, "Gtk/Missing", &v));
      for (size_t cut = 0; cut < bytes.size(); cut++) {
         const std::vector<uint8_t> short_bytes(bytes.begin(), bytes.begin() + long(cut));
         EXPECT_FALSE(xsettings_integer(short_bytes, "Gtk/EnableAnimations", &v)) << cut;
      }
      std::vector<uint8_t> overstated = bytes;
      overstated[14] = overstated[15] = 0xff; // the first name's length
      EXPECT_FALSE(xsettings_integer(overstated, "Gtk/EnableAnimations", &v));
   }
}

} // namespace

namespace {

// ---- The demo's choice --------------------------------------------------------

// How bright the first present is between the title and its floor (picture
// rows 140 to 179), where the stock title is black and the gentle fire, burnt
// before it is first shown, already has the floor's flames.
double first_present_between(const scratch_dir &dir) {
   demo_run demo(dir.path, nullptr, holding_first_present());
   const std::string window = demo.wait_for_window();
   EXPECT_NE(window, "") << demo.error_output();
   int w = 0, h = 0;
   const std::vector<unsigned char> rgb = first_present_seen(demo.pid(), window, &w, &h);
   EXPECT_FALSE(rgb.empty()) << demo.error_output();
   if (rgb.empty())
      return -1;
   const std::vector<unsigned char> picture = picture_pixels(rgb, w, h);
   double sum = 0;
   for (int y = 140; y < 180; y++)
      for (int x = 0; x < 320; x++) {
         const unsigned char *p = &picture[(size_t(y) * 320 + x) * 3];
         sum += (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000.0;
      }
   return sum / (40 * 320);
}

struct choice_case {
   const char *name;
   const char *settings; // xsettingsd's configuration; null: no manager
   const char *request;  // the launcher's request line, or ""
   bool gentle;
};

const choice_case choice_cases[] = {
    {"ReducedAnimationsAreGentle", "Gtk/EnableAnimations 0\n", "", true},
    {"ClassicOnPurposeDespiteReducedAnimations", "Gtk/EnableAnimations 0\n", "classic 1\n", false},
    {"AnimationsOnAreClassic", "Gtk/EnableAnimations 1\n", "", false},
    {"GentleAskedWithoutAManager", nullptr, "gentle 1\n", true},
    {"NoManagerIsClassic", nullptr, "", false},
};

void PrintTo(const choice_case &c, std::ostream *os) { *os << c.name; }

class DemoChoice : public testing::TestWithParam<choice_case> {};

TEST_P(DemoChoice, FeedsAsTheRequestOrTheDesktopSays) {
   const choice_case &c = GetParam();
   scratch_dir dir, settings;
   dir.add_built_pictures();
   if (c.request[0])
      dir.ask_demo(c.request);
   std::unique_ptr<settings_manager> manager;
   if (c.settings) {
      manager = std::make_unique<settings_manager>(settings, c.settings);
      ASSERT_TRUE(eventually(settings_served));
   } else {
      ASSERT_FALSE(settings_served());
   }
   const double between = first_present_between(dir);
   if (c.gentle)
      EXPECT_GT(between, 60) << "the floor's flames already burn";
   else
      EXPECT_LT(between, 5) << "the stock title as it is";
}

INSTANTIATE_TEST_SUITE_P(Feed, DemoChoice, testing::ValuesIn(choice_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same through the launcher, as `./run --gentle` starts it: the option
// reaches the demo, which the launcher starts as its child.
TEST(DemoChoice, LauncherOptionsReachTheDemo) {
   for (const char *option : {"--gentle", "--classic"}) {
      scratch_dir dir;
      const pid_t launcher = fork();
      if (launcher == 0) {
         setpgid(0, 0);
         freopen("/dev/null", "r", stdin);
         for (const std::string &entry : holding_first_present())
            putenv(strdup(entry.c_str()));
         execl(FLAME_LAUNCHER, FLAME_LAUNCHER, option, static_cast<char *>(nullptr));
         _exit(127);
      }
      // The demo, in the launcher's group (the launcher itself, once it has
      // become the demo), stopped at its first present.
      pid_t demo = -1;
      EXPECT_TRUE(eventually([&] {
         const std::string child =
             shell("pgrep -x -g " + std::to_string(launcher) + " flame-demo | head -1");
         demo = child.empty() ? -1 : pid_t(std::stol(child));
         return demo > 0 && process_state(demo) == 'T';
      })) << option;
      const std::string window =
          shell("xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null | head -1");
      int w = 0, h = 0;
      const std::vector<unsigned char> rgb =
          demo > 0 ? first_present_seen(demo, window.substr(0, window.find('\n')), &w, &h)
                   : std::vector<unsigned char>{};
      kill(-launcher, SIGKILL);
      waitpid(launcher, nullptr, 0);
      ASSERT_FALSE(rgb.empty()) << option;
      const std::vector<unsigned char> picture = picture_pixels(rgb, w, h);
      double sum = 0;
      for (int y = 140; y < 180; y++)
         for (int x = 0; x < 320; x++)
            sum += picture[(size_t(y) * 320 + x) * 3];
      const double between = sum / (40 * 320);
      if (std::string(option) == "--gentle")
         EXPECT_GT(between, 60) << "the floor's flames already burn";
      else
         EXPECT_LT(between, 5) << "the stock title as it is";
   }
}

// ---- The front page -------------------------------------------------------------

// Every animation the README shows inline, its frames as ImageMagick gives
// them, counted at the recorder's 35 frames a second.
TEST(FrontPage, NoAnimationFlashesBeyondTheLimits) {
   std::ifstream in(FLAME_SOURCE_DIR "/README.md");
   const std::string readme((std::istreambuf_iterator<char>(in)), {});
   int animations = 0;
   for (size_t at = readme.find("]("); at != std::string::npos; at = readme.find("](", at + 1)) {
      const size_t end = readme.find(')', at);
      const std::string target = readme.substr(at + 2, end - at - 2);
      // An image of the page (![...](...)), not a link to one.
      const size_t bang = readme.rfind("![", at), line = readme.rfind('\n', at);
      const bool inline_image =
          bang != std::string::npos && (line == std::string::npos || bang > line);
      if (!inline_image || target.size() < 4 || target.substr(target.size() - 4) != ".gif")
         continue;
      scratch_dir dir;
      const std::string file = FLAME_SOURCE_DIR "/" + target;
      int w = 0, h = 0;
      std::istringstream(shell("identify -format '%W %H\\n' " + in_quotes(file) + " | head -1")) >>
          w >> h;
      ASSERT_GT(w, 0) << target;
      shell("convert " + in_quotes(file) + " -coalesce rgb:" + in_quotes(dir.file("frames.rgb")));
      std::ifstream frames(dir.file("frames.rgb"), std::ios::binary);
      flash_counter counter(w, h, 35);
      std::vector<uint8_t> frame(size_t(w) * h * 3);
      while (frames.read(reinterpret_cast<char *>(frame.data()), long(frame.size())))
         counter.add_frame(frame.data(), w * 3);
      const flash_figures f = counter.worst();
      std::cout << target << ": " << f.general << " general, " << f.red << " red, " << f.frames
                << " frames\n";
      EXPECT_GT(f.frames, 35) << target;
      EXPECT_LE(f.general, flash_limit) << target;
      EXPECT_LE(f.red, flash_limit) << target;
      animations++;
   }
   EXPECT_GE(animations, 2);
}

} // namespace

namespace {

// ---- The options ----------------------------------------------------------------

TEST(Options, GentleAndClassicReachTheRequest) {
   const struct {
      bool hack;
      std::vector<std::string> args;
      bool gentle, classic;
   } cases[] = {
       {false, {}, false, false},
       {false, {"--gentle"}, true, false},
       {false, {"--classic"}, false, true},
       {false, {"--record", "fire.webp", "--gentle", "--text", "HELLO"}, true, false},
       {false, {"--classic", "--gentle"}, true, false},
       {true, {"-root"}, false, false},
       {true, {"-root", "-gentle"}, true, false},
       {true, {"-classic", "-grab"}, false, true},
   };
   for (const auto &c : cases) {
      launch_request r;
      std::string reason;
      const parsed p = c.hack ? read_hack_arguments(c.args, &r, &reason)
                              : read_launcher_arguments(c.args, &r, &reason);
      EXPECT_EQ(p, parsed::run) << reason;
      EXPECT_EQ(r.gentle, c.gentle) << (c.hack ? "hack" : "launcher") << " " << c.args.size();
      EXPECT_EQ(r.classic, c.classic) << (c.hack ? "hack" : "launcher") << " " << c.args.size();
   }
}

} // namespace
