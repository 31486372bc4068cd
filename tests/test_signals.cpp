// Ctrl+C, SIGTERM and SIGHUP end the demo by that signal at any moment: before
// main, while the library starts and opens the display, during the picture
// loads, at the first present and in the frame loop; SIGTERM too while the X
// server does not answer. Never by another signal,
// never with a message, and nothing is left behind. The probe preload stops the
// demo at each phase, so the signal is known to arrive there however busy the
// machine is.
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <tuple>

USE_PRIVATE_XVFB();

namespace {

// The signal, and the phase the demo is stopped at when it comes.
using case_t = std::tuple<int, const char *>;

const char *const phases[] = {"before_main",      "allegro_init", "allegro_init_returned",
                              "install_keyboard", "set_gfx_mode", "load_bitmap",
                              "first_present",    "frame_loop"};

class StopSignal : public testing::TestWithParam<case_t> {};

TEST_P(StopSignal, EndsTheDemoByThatSignalSilently) {
   const auto [signal_number, phase] = GetParam();
   scratch_dir dir;
   dir.add_built_pictures();
   const std::string listed_before = shell("ls -A '" + dir.path + "'");
   demo_probe probe(dir.path);
   demo_run demo(dir.path, nullptr, probe.environment(phase));
   ASSERT_TRUE(wait_until_stopped(demo.pid(), 60))
       << "never reached " << phase << ": " << demo.error_output();
   const uint64_t presents_at_stop = probe.presents();
   ASSERT_EQ(kill(demo.pid(), signal_number), 0);
   ASSERT_EQ(kill(demo.pid(), SIGCONT), 0);
   const exit_result r = demo.wait_exit(20);
   EXPECT_FALSE(r.exited) << "exited with status " << r.status << ": " << demo.error_output();
   EXPECT_EQ(r.signal, signal_number) << strsignal(r.signal);
   EXPECT_EQ(demo.error_output(), "");
   // Ended at the next frame boundary: at most one more present after it went on.
   EXPECT_LE(probe.presents(), presents_at_stop + 1);
   EXPECT_EQ(shell("xdotool search --name '^flame-demo$' 2>/dev/null"), "") << "a window is left";
   // Its folder holds what it held (the run's own files aside).
   EXPECT_EQ(shell("ls -A '" + dir.path + "' | grep -v '^\\.demo-output$\\|^\\.probe-'"),
             listed_before);
}

INSTANTIATE_TEST_SUITE_P(BySignalAndPhase, StopSignal,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP),
                                          testing::ValuesIn(phases)),
                         [](const auto &info) {
                            return std::string(sigabbrev_np(std::get<0>(info.param))) + "_" +
                                   std::get<1>(info.param);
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

// A stopped X server answers nothing; SIGTERM still ends the demo by that
// signal within 2 seconds, in its own window and drawing into another's, by
// either way of scaling.
class StoppedServer : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(StoppedServer, SigtermStillEndsTheDemoWithinTwoSeconds) {
   const std::string shared_display = getenv("DISPLAY");
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display, "800x600x24");
   setenv("DISPLAY", shared_display.c_str(), 1);
   ASSERT_GT(xvfb, 0) << "Xvfb did not start";
   scratch_dir dir;
   dir.add_built_pictures();
   demo_probe probe(dir.path);
   std::vector<std::string> environment = probe.environment();
   // NAME=value goes into the environment, anything else into the request.
   for (const std::string &given : GetParam())
      if (given.find('=') != std::string::npos)
         environment.push_back(given);
      else
         dir.ask_demo(given + "\n");
   demo_run demo(dir.path, display.c_str(), environment);
   ASSERT_TRUE(probe.wait_for_presents(20, demo.pid())) << demo.error_output();
   ASSERT_EQ(kill(xvfb, SIGSTOP), 0);
   // Frames still go out until the demo waits on the server.
   const uint64_t presents = probe.presents();
   eventually([&] { return probe.presents() > presents + 2; }, 1);
   ASSERT_EQ(kill(demo.pid(), SIGTERM), 0);
   const exit_result r = demo.wait_exit(10);
   kill(xvfb, SIGCONT);
   EXPECT_EQ(r.signal, SIGTERM) << "exited " << r.exited << " status " << r.status;
   EXPECT_LT(r.seconds, 2.0);
   kill(xvfb, SIGTERM);
   waitpid(xvfb, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, StoppedServer,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"window root"},
                                         std::vector<std::string>{"FLAME_DEMO_SCALING=client"}),
                         [](const auto &info) {
                            return info.param.empty() ? std::string("OwnWindow")
                                   : info.param[0] == "window root"
                                       ? std::string("RootWindow")
                                       : std::string("ScaledByTheDemo");
                         });

} // namespace
