// A private X server: started before the first test (or benchmark) of the
// process that needs a display, and stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

// Starts Xvfb on a free display and points DISPLAY at it; -1 if it can't.
// `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
pid_t start_private_xvfb(std::string *display, const char *screen = "640x480x24");
// The same with more of Xvfb's options, e.g. {"-extension", "RENDER"}.
pid_t start_private_xvfb(std::string *display, const char *screen,
                         const std::vector<std::string> &options);
void stop_private_xvfb(pid_t pid);

// Writes an executable "Xvfb" into `dir` that reports `display` (a server it
// did not start) on its -displayfd and then idles: put `dir` first on PATH to
// check that a caller never takes another server for its own.
void write_xvfb_reporting(const std::string &dir, const std::string &display);

class XvfbEnvironment : public testing::Environment {
 public:
   void SetUp() override;
   void TearDown() override;

 private:
   pid_t pid_ = -1;
};

// Registers the environment; use once in a test file, at namespace scope.
#define USE_PRIVATE_XVFB()                                                                         \
   static testing::Environment *const private_xvfb_environment =                                   \
       testing::AddGlobalTestEnvironment(new XvfbEnvironment)
