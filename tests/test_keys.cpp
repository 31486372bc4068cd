// Esc and Space tapped (pressed and let go at once, as xdotool key does) and
// held, on the real demo under a private X server. The demo reads the X events
// once a frame, so a tap's press and release often come in the same read;
// stopping the demo (SIGSTOP) while the key is tapped makes sure they do.
// The probe records what the demo drew from random() between presents and
// what each present showed; the test replays every frame from those draws.
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/reference_flame.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <sys/wait.h>

USE_PRIVATE_XVFB();

namespace {

using heat_map = std::vector<uint8_t>; // 320x200, row by row

// ---- Esc ----------------------------------------------------------------------

// When the tap comes: while the demo runs, or while it is stopped at a point
// of its run (the key then waits in the X connection until it goes on).
struct esc_case {
   const char *name;
   const char *stop_at;    // a start-up phase of the probe's, or ""
   uint64_t stopped_after; // or a present in the frame loop, or 0
};

void PrintTo(const esc_case &c, std::ostream *os) { *os << c.name; }

class TappedEsc : public testing::TestWithParam<esc_case> {};

TEST_P(TappedEsc, EndsTheDemoSoonThreeTimesOfThree) {
   const esc_case c = GetParam();
   for (int run = 1; run <= 3; run++) {
      SCOPED_TRACE("run " + std::to_string(run));
      scratch_dir dir;
      dir.add_built_pictures();
      demo_probe probe(dir.path);
      if (c.stopped_after)
         probe.stop_after(c.stopped_after);
      demo_run demo(dir.path, nullptr, probe.environment(c.stop_at));
      const std::string window = demo.wait_for_window(60);
      ASSERT_FALSE(window.empty()) << demo.error_output();
      const bool stopped = c.stop_at[0] || c.stopped_after;
      if (stopped)
         ASSERT_TRUE(wait_until_stopped(demo.pid(), 60)) << demo.error_output();
      else
         ASSERT_TRUE(probe.wait_for_presents(20, demo.pid())) << demo.error_output();
      demo.tap(window, "Escape");
      if (stopped)
         kill(demo.pid(), SIGCONT);
      const exit_result r = demo.wait_exit(5);
      EXPECT_TRUE(r.exited) << "still running 5 s after the tap";
      EXPECT_EQ(r.status, 0);
      EXPECT_LT(r.seconds, 2.0);
      EXPECT_EQ(demo.error_output(), "");
   }
}

const esc_case esc_cases[] = {
    {"while_running", "", 0},
    {"while_the_first_frame_is_held", "first_present", 0},
    {"while_held_in_the_frame_loop", "", 40},
};

INSTANTIATE_TEST_SUITE_P(When, TappedEsc, testing::ValuesIn(esc_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Space --------------------------------------------------------------------

// What the loop did after one present, read from its draws: not fed (one
// draw, not a multiple of 8), fed by chance (that draw, then ignition's two),
// or fed for Space (ignition's two draws alone).
struct feeding {
   bool for_space = false;
   int picture = -1; // -1: not fed
   int passes = 0;
   bool understood = true;
};

feeding read_draws(const std::vector<long> &draws) {
   feeding f;
   if (draws.size() == 1 && draws[0] % 8 != 0)
      return f;
   if (draws.size() == 3 && draws[0] % 8 == 0)
      return {false, static_cast<int>(draws[2] % 3), static_cast<int>(draws[1] % 2) + 1};
   if (draws.size() == 2)
      return {true, static_cast<int>(draws[1] % 3), static_cast<int>(draws[0] % 2) + 1};
   f.understood = false;
   return f;
}

// Whether `next` is the burn of `shown` fed as `f` says: the rows 0-196 and
// columns 1-318 that depend only on the rows the screen shows.
bool burns_into(const heat_map &shown, const heat_map &next, const feeding &f,
                const std::vector<heat_map> &pictures) {
   std::vector<uint8_t> source(shown.begin(), shown.end()), target(320 * 200, 0);
   const uint8_t *picture_rows[200];
   uint8_t *source_rows[200], *target_rows[200];
   for (int y = 0; y < 200; y++) {
      source_rows[y] = &source[320 * y];
      target_rows[y] = &target[320 * y];
      if (f.picture >= 0)
         picture_rows[y] = &pictures[f.picture][320 * y];
   }
   if (f.picture >= 0)
      reference_add_heat(picture_rows, source_rows, f.passes);
   reference_burn(source_rows, target_rows);
   for (int y = 0; y <= 196; y++)
      for (int x = 1; x <= 318; x++)
         if (target[320 * y + x] != next[320 * y + x])
            return false;
   return true;
}

// The demo on the built pictures, probed, its frames and draws recorded.
class SpaceKey : public testing::Test {
 protected:
   static constexpr int recorded = 260;

   void start() {
      dir.add_built_pictures();
      probe.emplace(dir.path, recorded);
      demo.emplace(dir.path, nullptr, probe->environment());
      window = demo->wait_for_window(60);
      ASSERT_FALSE(window.empty()) << demo->error_output();
      ASSERT_TRUE(probe->wait_for_presents(60, demo->pid())) << demo->error_output();
   }

   // Lets the demo record its frames, ends it with Esc held, and replays
   // each frame from the one before and the draws between: the presents after
   // which the loop fed the fire for Space.
   std::vector<uint64_t> frames_fed_for_space() {
      EXPECT_TRUE(probe->wait_for_presents(recorded, demo->pid())) << demo->error_output();
      demo->key_down(window, "Escape");
      EXPECT_TRUE(demo->wait_exit(10).exited);
      demo->key_up("Escape");
      const auto frames = probe->frames();
      EXPECT_EQ(frames.size(), static_cast<size_t>(recorded));
      std::map<uint64_t, std::vector<long>> draws_after;
      for (const demo_probe::draw &d : probe->draws())
         draws_after[d.after_present].push_back(d.value);
      const std::vector<heat_map> pictures = feeding_pictures();
      std::vector<uint64_t> for_space;
      // Present 1 is the start-up's; the loop draws after each of its own.
      for (uint64_t present = 2; present < frames.size(); present++) {
         const feeding f = read_draws(draws_after[present]);
         EXPECT_TRUE(f.understood) << draws_after[present].size() << " draws after " << present;
         const heat_map &shown = frames[present - 1], &next = frames[present];
         EXPECT_TRUE(burns_into(shown, next, f, pictures))
             << "frame " << present + 1 << " is not frame " << present << " fed as drawn";
         if (f.picture >= 0) {
            EXPECT_FALSE(burns_into(shown, next, feeding{}, pictures))
                << "frame " << present + 1 << " would be the same unfed";
         }
         if (f.for_space)
            for_space.push_back(present);
         if (testing::Test::HasFailure())
            break;
      }
      return for_space;
   }

   // The three feeding pictures in the demo's order.
   std::vector<heat_map> feeding_pictures() const {
      std::vector<heat_map> pictures;
      for (const char *name : {"rand1.pcx", "dapt.pcx", "test.pcx"})
         pictures.push_back(pcx_pixels(dir.file(name)));
      return pictures;
   }

   // The pixels of an 8-bit 320x200 PCX, decoded here from its run-length
   // coding rather than by the library.
   static heat_map pcx_pixels(const std::string &path) {
      const std::string file = read_whole(path);
      heat_map pixels;
      const int line_bytes = static_cast<uint8_t>(file[66]) | static_cast<uint8_t>(file[67]) << 8;
      std::vector<uint8_t> line;
      for (size_t at = 128; at < file.size() && pixels.size() < 320 * 200;) {
         uint8_t byte = static_cast<uint8_t>(file[at++]);
         int count = 1;
         if ((byte & 0xC0) == 0xC0) {
            count = byte & 0x3F;
            byte = static_cast<uint8_t>(file[at++]);
         }
         for (int i = 0; i < count; i++) {
            line.push_back(byte);
            if (static_cast<int>(line.size()) == line_bytes) {
               pixels.insert(pixels.end(), line.begin(), line.begin() + 320);
               line.clear();
            }
         }
      }
      return pixels;
   }

   scratch_dir dir;
   std::optional<demo_probe> probe;
   std::optional<demo_run> demo;
   std::string window;
};

// A tap feeds the one frame it falls in (or the two its press and release
// span), drawing no value of its own, whether the demo runs or is stopped
// while the key comes and goes.
TEST_F(SpaceKey, ATapFeedsOneFrameOrTheTwoItSpans) {
   start();
   const uint64_t tapped_after = probe->presents();
   demo->tap(window, "space");
   const auto fed = frames_fed_for_space();
   ASSERT_FALSE(HasFailure());
   // The press and the release come as two events: on a busy machine the
   // release may reach the demo a frame after the press, when the key was
   // held for two frames, and fed both.
   ASSERT_GE(fed.size(), 1u) << "frames fed for Space";
   ASSERT_LE(fed.size(), 2u) << "frames fed for Space";
   EXPECT_EQ(fed.back(), fed.front() + fed.size() - 1) << "frames fed in a row";
   EXPECT_GE(fed[0], tapped_after);
}

TEST_F(SpaceKey, ATapWhileTheDemoIsStoppedFeedsTheNextFrame) {
   start();
   probe->stop_after(100);
   ASSERT_TRUE(wait_until_stopped(demo->pid(), 60));
   demo->tap(window, "space");
   kill(demo->pid(), SIGCONT);
   const auto fed = frames_fed_for_space();
   ASSERT_FALSE(HasFailure());
   ASSERT_EQ(fed.size(), 1u) << "frames fed for Space";
   // The key is read with the next frame's events: the loop feeds after that frame.
   EXPECT_GE(fed[0], 101u);
   EXPECT_LE(fed[0], 103u);
}

// Held, Space feeds every frame from the one it is seen on to the one it is
// let go, without a draw of the loop's; not one frame more.
TEST_F(SpaceKey, HeldItFeedsEveryFrameWhileDown) {
   start();
   demo->key_down(window, "space");
   const uint64_t down_at = probe->presents();
   const bool held = probe->wait_for_presents(down_at + 100, demo->pid());
   const uint64_t up_at = probe->presents();
   demo->key_up("space");
   ASSERT_TRUE(held) << demo->error_output();
   ASSERT_LT(up_at + 20, static_cast<uint64_t>(recorded)) << "the key went up late";
   const auto fed = frames_fed_for_space();
   ASSERT_FALSE(HasFailure());
   ASSERT_FALSE(fed.empty());
   EXPECT_EQ(fed.back() - fed.front() + 1, fed.size()) << "frames fed in a row";
   EXPECT_GE(fed.front(), down_at);
   EXPECT_GE(fed.back(), up_at);
   // The key is seen up within a few frames, a busy machine allowing.
   EXPECT_LE(fed.back(), up_at + 35);
   EXPECT_GE(fed.size(), 100u);
}

} // namespace
