// The tests' private X server is the one they talk to, even when another
// server answers for the display number it reports (that ours answers is
// checked by every test program's set-up), and it is the kind of server the
// test asks for: without an extension, or with an 8-bit PseudoColor screen.
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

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

// What the tests of other servers rely on: the options and the depth take effect.
TEST(PrivateXvfb, StartsWithoutXRenderOrAtEightBitsWhenAsked) {
   const std::string ours = getenv("DISPLAY");
   struct server_kind {
      const char *screen;
      std::vector<std::string> options;
      bool render;
      int visual_class;
   };
   for (const server_kind &kind :
        {server_kind{"640x480x24", {}, true, TrueColor},
         server_kind{"640x480x24", {"-extension", "RENDER"}, false, TrueColor},
         server_kind{"1024x768x8", {}, true, PseudoColor}}) {
      SCOPED_TRACE(kind.screen + std::string(kind.options.empty() ? "" : " without RENDER"));
      std::string display;
      const pid_t pid = start_private_xvfb(&display, kind.screen, kind.options);
      ASSERT_GT(pid, 0);
      Display *d = XOpenDisplay(display.c_str());
      ASSERT_NE(d, nullptr);
      int opcode, event, error;
      EXPECT_EQ(XQueryExtension(d, "RENDER", &opcode, &event, &error) == True, kind.render);
      const Visual *visual = DefaultVisual(d, DefaultScreen(d));
      EXPECT_EQ(visual->c_class, kind.visual_class);
      XCloseDisplay(d);
      stop_private_xvfb(pid);
   }
   setenv("DISPLAY", ours.c_str(), 1);
}

} // namespace
