// The real flame-demo under a private X server, driven with real key events.
#include "support/bitmaps.h"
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

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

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

// Replays the demo from a seed: for each screenshot, the frame it shows or -1.
// Frame 0 is the start-up present; frame k shows the k-th burn step's target,
// before that frame's feeding, above the start-up present's bottom row.
std::vector<int> find_frames(const std::vector<std::vector<unsigned char>> &shots,
                             const std::string &dir, long seed, int max_frames) {
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr buffers[2] = {bitmap_ptr(load_bitmap((dir + "/test.pcx").c_str(), ignored)),
                            make_bitmap(320, 200, 0)};
   bitmap_ptr pictures[3] = {bitmap_ptr(load_bitmap((dir + "/rand1.pcx").c_str(), ignored)),
                             bitmap_ptr(load_bitmap((dir + "/dapt.pcx").c_str(), ignored)),
                             bitmap_ptr(load_bitmap((dir + "/test.pcx").c_str(), ignored))};
   const std::vector<uint8_t> first = pixels_of(buffers[0].get());
   std::vector<int> frames(shots.size(), -1);
   srandom(static_cast<unsigned>(seed));
   int source = 0;
   for (int frame = 0; frame <= max_frames && std::count(frames.begin(), frames.end(), -1) > 0;
        frame++) {
      if (frame > 0) {
         reference_burn(buffers[source]->line, buffers[1 - source]->line);
         source = 1 - source;
      }
      std::vector<uint8_t> shown = pixels_of(buffers[source].get());
      std::copy(first.end() - 320, first.end(), shown.end() - 320);
      for (size_t i = 0; i < shots.size(); i++)
         if (frames[i] < 0 && shows(shots[i], shown))
            frames[i] = frame;
      if (frame > 0 && random() % 8 == 0) {
         const int passes = static_cast<int>(random() % 2) + 1;
         reference_add_heat(pictures[random() % 3]->line, buffers[source]->line, passes);
      }
   }
   return frames;
}

// The demo on the built pictures, with its window up.
class Burning : public testing::Test {
 protected:
   bool start() {
      dir.add_built_pictures();
      demo.emplace(dir.path);
      window = demo->wait_for_window();
      return !window.empty();
   }
   // Holds Esc until the demo has ended.
   exit_result end_with_esc() {
      demo->key_down(window, "Escape");
      const exit_result r = demo->wait_exit(5);
      demo->key_up("Escape");
      return r;
   }

   scratch_dir dir;
   std::optional<demo_run> demo;
   std::string window;
};

TEST_F(Burning, ShowsExactlyTheFramesTheBurnAndTheFeedingMake) {
   const long started = time(nullptr);
   ASSERT_TRUE(start()) << demo->error_output();
   // The library hands frames to the X server through shared memory without
   // waiting for each to be shown, so a look could catch one drawn over the
   // last; several looks, a fifth of a second apart.
   std::vector<std::vector<unsigned char>> shots;
   for (int look = 0; look < 4; look++) {
      sleep_s(0.2);
      shots.push_back(still_screenshot(*demo, window));
   }
   // The seed is the start-up's clock reading, a second we can bracket.
   const long seeded_by = time(nullptr);
   std::vector<int> best;
   int matched = 0;
   for (long seed = started; seed <= seeded_by && matched < static_cast<int>(shots.size());
        seed++) {
      const auto frames = find_frames(shots, dir.path, seed, 300);
      const int n = static_cast<int>(
          std::count_if(frames.begin(), frames.end(), [](int f) { return f > 0; }));
      if (n > matched)
         matched = n, best = frames;
   }
   EXPECT_EQ(matched, static_cast<int>(shots.size()))
       << "screenshots matching a frame of the replay";
   EXPECT_TRUE(std::is_sorted(best.begin(), best.end()));
   EXPECT_TRUE(end_with_esc().exited);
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

// Every way to end a running demo: held Esc, the window's close button, Ctrl+C
// (SIGINT), a polite kill (SIGTERM) and a closed terminal (SIGHUP). All end
// through the same shutdown, soon, printing nothing; after a signal the exit
// still tells the shell which one interrupted it.
struct ending {
   const char *name;
   std::function<void(demo_run &, const std::string &window)> end;
   int signal; // the one it ends by, or 0 for a normal exit with status 0
};

void PrintTo(const ending &e, std::ostream *os) { *os << e.name; }

auto by_signal(int signal_number) {
   return [signal_number](demo_run &demo, const std::string &) { kill(demo.pid(), signal_number); };
}

const ending endings[] = {
    {"held_esc", [](demo_run &demo, const std::string &window) { demo.key_down(window, "Escape"); },
     0},
    {"close_button", [](demo_run &, const std::string &window) { send_close_request(window); }, 0},
    {"sigint", by_signal(SIGINT), SIGINT},
    {"sigterm", by_signal(SIGTERM), SIGTERM},
    {"sighup", by_signal(SIGHUP), SIGHUP},
};

class Ending : public Burning, public testing::WithParamInterface<ending> {};

TEST_P(Ending, EndsCleanlyAndSoon) {
   ASSERT_TRUE(start()) << demo->error_output();
   sleep_s(0.3);
   ASSERT_TRUE(demo->still_running()) << demo->error_output();
   GetParam().end(*demo, window);
   const exit_result r = demo->wait_exit(5);
   demo->key_up("Escape");
   if (GetParam().signal) {
      EXPECT_FALSE(r.exited) << "status " << r.status;
      EXPECT_EQ(r.signal, GetParam().signal);
   } else {
      EXPECT_TRUE(r.exited) << "signal " << r.signal;
      EXPECT_EQ(r.status, 0);
   }
   EXPECT_LT(r.seconds, 2.0);
   EXPECT_EQ(demo->error_output(), "") << "a normal end prints nothing";
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending, testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });

// The share of white-hot pixels, in percent, in the window's top half (where
// the title burns and only fed flames reach), averaged over about a second.
double white_share_of_top(demo_run &demo, const std::string &window) {
   double total = 0;
   const int shots = 12;
   for (int i = 0; i < shots; i++) {
      const auto shot = still_screenshot(demo, window);
      const size_t top_half = shot.size() / 2;
      long white = 0;
      for (size_t j = 0; j + 2 < top_half; j += 3)
         white += shot[j] == 255 && shot[j + 1] == 255 && shot[j + 2] == 255;
      total += 100.0 * static_cast<double>(white) / static_cast<double>(top_half / 3);
      sleep_s(0.1);
   }
   return total / shots;
}

TEST_F(Burning, HoldingSpaceFeedsTheFire) {
   ASSERT_TRUE(start()) << demo->error_output();
   sleep_s(1.0); // past the title
   const double unfed = white_share_of_top(*demo, window);
   demo->key_down(window, "space");
   sleep_s(1.0); // time to build up
   const double fed = white_share_of_top(*demo, window);
   demo->key_up("space");
   // Measured: 1-13 % unfed, 28-34 % fed.
   EXPECT_GT(fed, unfed + 10) << "white-hot share unfed " << unfed << " %, fed " << fed << " %";
   EXPECT_TRUE(end_with_esc().exited);
}

TEST(Demo, WithoutADisplayItSaysTheLibraryCannotStart) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, "");
   const exit_result r = demo.wait_exit(10);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   const std::string out = demo.error_output();
   EXPECT_EQ(out.rfind("Fatal error: unable to activate the Allegro system\n", 0), 0u) << out;
   EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// One run under valgrind's memcheck: start-up, a few seconds of burning and
// feeding, Esc and shutdown without a memory error or a definite leak.
TEST(Demo, RunsCleanUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
   if (shell("command -v valgrind").empty())
      GTEST_SKIP() << "valgrind is not installed";
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, nullptr, {},
                 {"/usr/bin/valgrind", "--error-exitcode=99", "--leak-check=full",
                  "--errors-for-leak-kinds=definite", "--log-file=" + dir.file("valgrind.log")});
   const std::string window = demo.wait_for_window(60);
   ASSERT_FALSE(window.empty()) << demo.error_output();
   sleep_s(3);
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(60);
   demo.key_up("Escape");
   const std::string log = shell("cat '" + dir.file("valgrind.log") + "'");
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 0) << log;
   EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
}

} // namespace
