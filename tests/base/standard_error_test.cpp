#include "stereo/base/standard_error.hpp"

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

namespace stereo {

namespace {

void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Two silencings that overlap without nesting, as two cameras grabbed at once end in either
// order: nothing gets through while either lives, and standard error is back once both are gone.
TEST(StandardErrorSilenced, OverlappingSilencersEndWithStandardErrorBack) {
  testing::internal::CaptureStderr();
  say("antes ");
  auto first = std::make_unique<StandardErrorSilenced>();
  say("uno ");
  auto second = std::make_unique<StandardErrorSilenced>();
  say("dos ");
  first.reset();
  say("solo el segundo ");
  second.reset();
  say("despues");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "antes despues");
}

}  // namespace

}  // namespace stereo
