// The matcher's block-size limit holds for the window objectdepth matches, not only for the whole
// frame: run under valgrind through the matcher probe, the window around an object must read
// nothing the matcher did not write, and the same window left as matchingWindow gives it shows
// the fault the widening mends.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace stereo {

namespace {

struct WindowLimitCase {
  const char* name;
  std::vector<std::string> box;  // X Y W H of the object
  const char* block;
  bool rawWindowOverreads;  // the window before it is made matchable
};

TEST(ObjectdepthWindowLimit, TheWindowMatchedIsWideEnoughForTheBlockUnderValgrind) {
  if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "valgrind is not installed";
  }
  const WindowLimitCase cases[] = {
      {"block 101, a 30 px object at the left border: 89 columns",
       {"0", "200", "30", "30"},
       "101",
       true},
      {"block 75, a 40 px object 10 px from the left border: 96 columns",
       {"10", "100", "40", "40"},
       "75",
       true},
      {"block 5: the window is enough as it is", {"0", "200", "30", "30"}, "5", false},
  };
  for (const WindowLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* kind : {"matchable", "raw"}) {
      SCOPED_TRACE(kind);
      e2e::Launch launch;
      launch.program = "/usr/bin/env";
      launch.args = {"OPENCV_BUFFER_AREA_ALWAYS_SAFE=1",
                     "valgrind",
                     "-q",
                     "--error-exitcode=9",
                     "--log-file=/dev/null",
                     e2e::binPath("matcher_probe"),
                     "--window",
                     kind};
      launch.args.insert(launch.args.end(), c.box.begin(), c.box.end());
      for (const char* value : {"0", "4", c.block, "50", "1600", "1", "63", "10", "100", "2"}) {
        launch.args.push_back(value);
      }
      const e2e::Completed done = e2e::run(launch, 300);
      const bool overreads = std::string(kind) == "raw" && c.rawWindowOverreads;
      EXPECT_EQ(done.status, overreads ? 9 : 0) << done.out << done.err;
      EXPECT_EQ(done.out.rfind("ok ", 0), 0u) << done.out;
    }
  }
}

}  // namespace

}  // namespace stereo
