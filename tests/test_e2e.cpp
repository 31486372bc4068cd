// The real flame-demo under a private X server, driven with real key events.
// The probe preload (support/demo_probe.cpp) counts the demo's presents and
// records the screen after each, so a test knows where the run is and what
// every frame held; screenshots taken right after a present check that the
// window shows exactly that frame through the fire palette.
#include "support/bitmaps.h"
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/reference_flame.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <thread>

USE_PRIVATE_XVFB();

namespace {

// The picture in the window while the demo is stopped, so the frame can't
// change under the capture: 320x200, read from the scaled window.
std::vector<unsigned char> still_screenshot(demo_run &demo, const std::string &window) {
   kill(demo.pid(), SIGSTOP);
   int status;
   waitpid(demo.pid(), &status, WUNTRACED);
   int w, h;
   auto shot = screenshot(window, &w, &h);
   kill(demo.pid(), SIGCONT);
   EXPECT_GE(w, 320);
   EXPECT_GE(h, 200);
   return picture_pixels(shot, w, h);
}

// Whether the screenshot shows these heat values through the fire palette.
bool shows(const std::vector<unsigned char> &shot, const std::vector<uint8_t> &heat) {
   static const auto colours = [] {
      std::vector<std::array<unsigned char, 3>> c(256);
      for (int i = 0; i < 256; i++) {
         const fire_colour f = fire_on_screen(i);
         c[i] = {static_cast<unsigned char>(f.r), static_cast<unsigned char>(f.g),
                 static_cast<unsigned char>(f.b)};
      }
      return c;
   }();
   if (shot.size() != heat.size() * 3)
      return false;
   for (size_t i = 0; i < heat.size(); i++)
      if (!std::equal(colours[heat[i]].begin(), colours[heat[i]].end(), shot.begin() + 3 * i))
         return false;
   return true;
}

using heat_map = std::vector<uint8_t>; // 320x200, row by row

// The three feeding pictures as the demo opens them: "rand1.pcx", "dapt.pcx", "test.pcx".
std::array<heat_map, 3> feeding_pictures(const std::string &dir) {
   start_library_without_display();
   std::array<heat_map, 3> pictures;
   const char *names[] = {"rand1.pcx", "dapt.pcx", "test.pcx"};
   for (int i = 0; i < 3; i++) {
      PALETTE ignored;
      bitmap_ptr b(load_bitmap((dir + "/" + names[i]).c_str(), ignored));
      if (b)
         pictures[i] = pixels_of(b.get());
   }
   return pictures;
}

// How one frame followed the one before: not fed, or fed with one picture
// once or twice.
struct step {
   bool matched = false; // false: neither the burn nor any feeding gives it
   int picture = -1;     // -1: not fed
   int passes = 0;
};

// The screen after a frame holds rows 0-198 of the buffer just burnt (the
// bottom row keeps the start-up present); rows 0-196 of the next frame,
// columns 1-318, depend only on those rows of it, after the feeding. Each
// feeding adds, `passes` times, the picture's byte halved (the remainder
// dropped), held at 255.
step classify(const heat_map &shown, const heat_map &next,
              const std::array<heat_map, 3> &pictures) {
   std::vector<uint8_t> source(320 * 200), target(320 * 200);
   uint8_t *source_rows[200], *target_rows[200];
   for (int y = 0; y < 200; y++)
      source_rows[y] = &source[320 * y], target_rows[y] = &target[320 * y];
   auto burns_into_next = [&] {
      reference_burn(source_rows, target_rows);
      for (int y = 0; y <= 196; y++)
         for (int x = 1; x <= 318; x++)
            if (target[320 * y + x] != next[320 * y + x])
               return false;
      return true;
   };
   std::copy(shown.begin(), shown.end() - 320, source.begin());
   if (burns_into_next())
      return {true, -1, 0};
   for (int picture = 0; picture < 3; picture++)
      for (int passes = 1; passes <= 2; passes++) {
         for (int i = 0; i < 320 * 199; i++) {
            int heat = shown[i];
            for (int pass = 0; pass < passes; pass++)
               heat = std::min(255, heat + pictures[picture][i] / 2);
            source[i] = static_cast<uint8_t>(heat);
         }
         if (burns_into_next())
            return {true, picture, passes};
      }
   return {};
}

// Every step between the recorded frames, checking that each is one of the
// seven outcomes and that the bottom row never changes.
std::vector<step> classify_all(const std::vector<heat_map> &frames,
                               const std::array<heat_map, 3> &pictures) {
   std::vector<step> steps;
   for (size_t n = 0; n + 1 < frames.size(); n++) {
      steps.push_back(classify(frames[n], frames[n + 1], pictures));
      EXPECT_TRUE(steps.back().matched) << "frame " << n + 1 << " is no burn of frame " << n;
      EXPECT_TRUE(std::equal(frames[0].end() - 320, frames[0].end(), frames[n + 1].end() - 320))
          << "the bottom row changed at frame " << n + 1;
      if (!steps.back().matched || testing::Test::HasFailure())
         break;
   }
   return steps;
}

// The longest run of steps fed (or not fed) in a row.
int longest_run(const std::vector<step> &steps, bool fed) {
   int longest = 0, run = 0;
   for (const step &s : steps) {
      run = (s.picture >= 0) == fed ? run + 1 : 0;
      longest = std::max(longest, run);
   }
   return longest;
}

// The demo on the built pictures, probed, with its window up.
class Burning : public testing::Test {
 protected:
   bool start(int record_frames = 0) {
      dir.add_built_pictures();
      probe.emplace(dir.path, record_frames);
      demo.emplace(dir.path, nullptr, probe->environment());
      window = demo->wait_for_window(60);
      return !window.empty();
   }
   // Holds Esc until the demo has ended.
   exit_result end_with_esc() {
      demo->key_down(window, "Escape");
      const exit_result r = demo->wait_exit(20);
      demo->key_up("Escape");
      return r;
   }
   // The picture the window shows right after present number `present`,
   // while the demo waits there; empty if it never got there.
   std::vector<unsigned char> look_after(uint64_t present) {
      probe->stop_after(present);
      if (!wait_until_stopped(demo->pid(), 60))
         return {};
      // The frame reaches the server without a round trip: look until it has
      // drawn it (or give the last look).
      const heat_map recorded = probe->frame(present - 1);
      std::vector<unsigned char> picture;
      for (int tries = 0; tries < 100; tries++) {
         int w, h;
         const auto shot = screenshot(window, &w, &h);
         picture = picture_pixels(shot, w, h);
         if (shows(picture, recorded))
            break;
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(demo->pid(), SIGCONT);
      return picture;
   }

   scratch_dir dir;
   std::optional<demo_probe> probe;
   std::optional<demo_run> demo;
   std::string window;
};

// Left alone, each frame is the burn of the one before, fed about one frame in
// eight with half of one of the three pictures, once or twice, every
// combination in turn, at random; and the window shows exactly those frames.
TEST_F(Burning, EachFrameIsTheBurnOfTheLastFedAboutOneFrameInEight) {
   const int recorded = 701;
   ASSERT_TRUE(start(recorded)) << demo->error_output();
   for (uint64_t present : {60, 250, 480, 690}) {
      SCOPED_TRACE("look after present " + std::to_string(present));
      const auto picture = look_after(present);
      ASSERT_FALSE(picture.empty()) << "never got there: " << demo->error_output();
      EXPECT_TRUE(shows(picture, probe->frame(present - 1))) << "the window shows another frame";
   }
   ASSERT_TRUE(probe->wait_for_presents(recorded, demo->pid())) << demo->error_output();
   EXPECT_TRUE(end_with_esc().exited);
   const auto frames = probe->frames();
   ASSERT_EQ(frames.size(), static_cast<size_t>(recorded));
   const auto pictures = feeding_pictures(dir.path);
   EXPECT_EQ(frames[0], pictures[2]) << "the first frame is test.pcx";
   const std::vector<step> steps = classify_all(frames, pictures);
   ASSERT_FALSE(HasFailure());
   int fed = 0, by_picture[3] = {}, by_passes[3] = {}, combinations[3][3] = {};
   for (const step &s : steps)
      if (s.picture >= 0)
         fed++, by_picture[s.picture]++, by_passes[s.passes]++, combinations[s.picture][s.passes]++;
   const double steps_n = static_cast<double>(steps.size());
   // One in eight is 87.5 of 700; these bounds are more than four standard
   // deviations away, and one in four or one in sixteen are outside.
   EXPECT_GE(fed, steps_n / 14) << "fed frames of " << steps.size();
   EXPECT_LE(fed, steps_n / 5) << "fed frames of " << steps.size();
   for (int p = 0; p < 3; p++)
      for (int k = 1; k <= 2; k++)
         EXPECT_GT(combinations[p][k], 0) << "picture " << p << " fed " << k << " times never";
   for (int p = 0; p < 3; p++) {
      EXPECT_GE(by_picture[p], 0.12 * fed) << "picture " << p;
      EXPECT_LE(by_picture[p], 0.58 * fed) << "picture " << p;
   }
   for (int k = 1; k <= 2; k++) {
      EXPECT_GE(by_passes[k], 0.25 * fed) << k << " passes";
      EXPECT_LE(by_passes[k], 0.75 * fed) << k << " passes";
   }
   // At random, not in bursts: eight fed frames in a row, or 120 unfed, come
   // by chance less than once in 10,000 runs.
   EXPECT_LT(longest_run(steps, true), 8);
   EXPECT_LT(longest_run(steps, false), 120);
}

// While Space is held, every frame is fed.
TEST_F(Burning, HoldingSpaceFeedsEveryFrame) {
   const int recorded = 500;
   ASSERT_TRUE(start(recorded)) << demo->error_output();
   ASSERT_TRUE(probe->wait_for_presents(80, demo->pid())) << demo->error_output();
   demo->key_down(window, "space");
   const uint64_t pressed_at = probe->presents();
   const bool held_long = probe->wait_for_presents(pressed_at + 200, demo->pid());
   demo->key_up("space");
   ASSERT_TRUE(held_long) << demo->error_output();
   ASSERT_LE(pressed_at + 200, static_cast<uint64_t>(recorded - 20)) << "the key went down late";
   ASSERT_TRUE(probe->wait_for_presents(recorded, demo->pid())) << demo->error_output();
   EXPECT_TRUE(end_with_esc().exited);
   const auto frames = probe->frames();
   ASSERT_EQ(frames.size(), static_cast<size_t>(recorded));
   const std::vector<step> steps = classify_all(frames, feeding_pictures(dir.path));
   ASSERT_FALSE(HasFailure());
   // Held for 200 frames; the key is seen within a few frames of going down
   // and up, a busy machine allowing.
   EXPECT_GE(longest_run(steps, true), 150) << "frames fed in a row while Space was held";
   // Fed every frame, each feeding is still one of the three pictures, once or twice.
   int picture_seen[3] = {}, passes_seen[3] = {};
   for (size_t n = pressed_at + 30; n < pressed_at + 170; n++)
      if (steps[n].picture >= 0)
         picture_seen[steps[n].picture]++, passes_seen[steps[n].passes]++;
   for (int p = 0; p < 3; p++)
      EXPECT_GT(picture_seen[p], 0) << "picture " << p;
   EXPECT_GT(passes_seen[1], 0);
   EXPECT_GT(passes_seen[2], 0);
}

// The frame pace is the VGA mode's 70 Hz: counted over a span the test times
// itself, with bounds wide enough for a busy machine and far from 35 or 140.
TEST_F(Burning, PresentsAboutSeventyFramesASecond) {
   ASSERT_TRUE(start()) << demo->error_output();
   ASSERT_TRUE(probe->wait_for_presents(20, demo->pid())) << demo->error_output();
   const uint64_t first = probe->presents();
   const double from = now();
   std::this_thread::sleep_for(std::chrono::seconds(3));
   const uint64_t last = probe->presents();
   const double span = now() - from;
   const double rate = static_cast<double>(last - first) / span;
   EXPECT_GE(rate, 45) << last - first << " frames in " << span << " s";
   EXPECT_LE(rate, 100) << last - first << " frames in " << span << " s";
   EXPECT_TRUE(end_with_esc().exited);
}

// The random generator is seeded from the clock: runs started in different
// seconds burn differently (same pictures, no keys).
TEST(Seeding, RunsStartedInDifferentSecondsBurnDifferently) {
   std::vector<heat_map> last_frames;
   time_t previous_start = 0;
   for (int run = 0; run < 2; run++) {
      // A new second since the last run showed its first frame.
      while (time(nullptr) <= previous_start)
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      scratch_dir dir;
      dir.add_built_pictures();
      const int recorded = 211;
      demo_probe probe(dir.path, recorded);
      demo_run demo(dir.path, nullptr, probe.environment());
      const std::string window = demo.wait_for_window(60);
      ASSERT_FALSE(window.empty()) << demo.error_output();
      ASSERT_TRUE(probe.wait_for_presents(recorded, demo.pid())) << demo.error_output();
      previous_start = time(nullptr);
      demo.key_down(window, "Escape");
      EXPECT_TRUE(demo.wait_exit(20).exited);
      demo.key_up("Escape");
      last_frames.push_back(probe.frame(recorded - 1));
      ASSERT_FALSE(last_frames.back().empty());
   }
   EXPECT_NE(last_frames[0], last_frames[1]) << "three seconds burnt the same way";
}

// The first thing shown is "test.pcx" through the fire palette, all 200 rows.
TEST(Demo, FirstPresentShowsTestPcxThroughTheFirePalette) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, nullptr, holding_first_present());
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   int w, h;
   const auto rgb = first_present_seen(demo.pid(), window, &w, &h);
   const auto shot = picture_pixels(rgb, w, h);
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr picture(load_bitmap(dir.file("test.pcx").c_str(), ignored));
   const auto heat = pixels_of(picture.get());
   EXPECT_TRUE(shows(shot, heat)) << "the first frame is test.pcx";
   // The bottom row keeps the start-up present for the whole run: look again
   // once the fire has moved on.
   auto later = shot;
   for (int tries = 0; tries < 400 && later == shot; tries++)
      later = still_screenshot(demo, window);
   ASSERT_NE(later, shot) << "the fire never moved";
   EXPECT_TRUE(shows(std::vector<unsigned char>(later.end() - 960, later.end()),
                     std::vector<uint8_t>(heat.end() - 320, heat.end())));
   demo.key_down(window, "Escape");
   EXPECT_TRUE(demo.wait_exit(5).exited);
   demo.key_up("Escape");
}

// The ways to end a running demo from its window: held Esc and the window's
// close button. Both end through the same shutdown, soon, printing nothing,
// with status 0. (The stop signals are in test_signals.cpp.)
struct ending {
   const char *name;
   std::function<void(demo_run &, const std::string &window)> end;
};

void PrintTo(const ending &e, std::ostream *os) { *os << e.name; }

const ending endings[] = {
    {"held_esc",
     [](demo_run &demo, const std::string &window) { demo.key_down(window, "Escape"); }},
    {"close_button", [](demo_run &, const std::string &window) { send_close_request(window); }},
};

class Ending : public Burning, public testing::WithParamInterface<ending> {};

TEST_P(Ending, EndsCleanlyAndSoon) {
   ASSERT_TRUE(start()) << demo->error_output();
   // The frame loop is running.
   ASSERT_TRUE(probe->wait_for_presents(10, demo->pid())) << demo->error_output();
   GetParam().end(*demo, window);
   const exit_result r = demo->wait_exit(5);
   demo->key_up("Escape");
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 0);
   EXPECT_LT(r.seconds, 2.0);
   EXPECT_EQ(demo->error_output(), "") << "a normal end prints nothing";
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending, testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Demo, WithoutADisplayItSaysTheLibraryCannotStart) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, "");
   const exit_result r = demo.wait_exit(10);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(demo.error_output(), "Fatal error: unable to activate the Allegro system\n");
}

// One run under valgrind's memcheck: start-up, some seventy frames of burning
// and feeding, Esc and shutdown without a memory error or a definite leak.
TEST(Demo, RunsCleanUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
   if (shell("command -v valgrind").empty())
      GTEST_SKIP() << "valgrind is not installed";
   scratch_dir dir;
   dir.add_built_pictures();
   demo_probe probe(dir.path);
   demo_run demo(dir.path, nullptr, probe.environment(),
                 {"/usr/bin/valgrind", "--error-exitcode=99", "--leak-check=full",
                  "--errors-for-leak-kinds=definite", "--log-file=" + dir.file("valgrind.log")});
   const std::string window = demo.wait_for_window(60);
   ASSERT_FALSE(window.empty()) << demo.error_output();
   EXPECT_TRUE(probe.wait_for_presents(71, demo.pid(), 60)) << demo.error_output();
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(60);
   demo.key_up("Escape");
   const std::string log = shell("cat '" + dir.file("valgrind.log") + "'");
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 0) << log;
   EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
}

} // namespace
