// Ctrl+C, SIGTERM and SIGHUP end the demo by that signal at any moment: while
// the library starts and opens the display, during the picture loads, in the
// frame loop. Never by another signal, never with a message.
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

USE_PRIVATE_XVFB();

namespace {

// Delay after the launch in milliseconds; -1 is "once the window is up".
using case_t = std::tuple<int, int>;

class EarlySignal : public testing::TestWithParam<case_t> {};

TEST_P(EarlySignal, EndsTheDemoByThatSignalSilently) {
   const auto [signal_number, delay_ms] = GetParam();
   scratch_dir dir;
   dir.add_built_pictures();
   // The start-up window is a few milliseconds wide: several tries each.
   for (int run = 0; run < 4; run++) {
      SCOPED_TRACE("run " + std::to_string(run));
      demo_run demo(dir.path);
      if (delay_ms < 0)
         ASSERT_FALSE(demo.wait_for_window().empty()) << demo.error_output();
      else
         std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ASSERT_EQ(kill(demo.pid(), signal_number), 0);
      const exit_result r = demo.wait_exit(10);
      EXPECT_FALSE(r.exited) << "exited with status " << r.status << ": " << demo.error_output();
      EXPECT_EQ(r.signal, signal_number) << strsignal(r.signal);
      EXPECT_EQ(demo.error_output(), "");
   }
}

INSTANTIATE_TEST_SUITE_P(BySignalAndDelay, EarlySignal,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP),
                                          testing::Values(0, 2, 5, 10, 20, -1)),
                         [](const auto &info) {
                            const int delay = std::get<1>(info.param);
                            return std::string(sigabbrev_np(std::get<0>(info.param))) + "_" +
                                   (delay < 0 ? std::string("windowUp")
                                              : std::to_string(delay) + "ms");
                         });

// Started with SIGHUP ignored, as nohup does, the demo keeps ignoring it.
TEST(IgnoredSignal, StaysIgnored) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, nullptr, {}, {"/usr/bin/nohup"});
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   ASSERT_EQ(kill(demo.pid(), SIGHUP), 0);
   // Had it taken the signal, it would end by it at the next frame, long
   // before the held Esc is seen.
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(10);
   demo.key_up("Escape");
   EXPECT_TRUE(r.exited) << "ended by " << strsignal(r.signal);
   EXPECT_EQ(r.status, 0);
}

} // namespace
