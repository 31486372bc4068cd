// A private X server for the tests that need a display: started before the
// first test of the process and stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include <string>

class XvfbEnvironment : public testing::Environment {
 public:
   void SetUp() override;
   void TearDown() override;
   static const std::string &display();

 private:
   int pid_ = -1;
};

// Registers the environment; call from a test file at namespace scope.
#define USE_PRIVATE_XVFB()                                                                         \
   static testing::Environment *const private_xvfb_environment =                                   \
       testing::AddGlobalTestEnvironment(new XvfbEnvironment)
