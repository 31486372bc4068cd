// The tests' private X server is the one they talk to, even when another
// server answers for the display number it reports. (That ours answers is
// checked by every test program's set-up.)
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

USE_PRIVATE_XVFB();

namespace {

TEST(PrivateXvfb, AnotherServerAnsweringForItsNumberIsNotTaken) {
   scratch_dir dir;
   const std::string ours = getenv("DISPLAY");
   write_xvfb_reporting(dir.path, ours);
   const std::string path = getenv("PATH");
   setenv("PATH", (dir.path + ":" + path).c_str(), 1);
   std::string display;
   const pid_t pid = start_private_xvfb(&display);
   setenv("PATH", path.c_str(), 1);
   setenv("DISPLAY", ours.c_str(), 1);
   EXPECT_EQ(pid, -1) << "took " << display << ", a server it did not start";
   stop_private_xvfb(pid);
   setenv("DISPLAY", ours.c_str(), 1);
}

} // namespace
