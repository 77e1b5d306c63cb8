// The four measuring programs without a display: one line that says so and status 1, instead of
// Qt's abort with its lines on standard error. Everything else they need is there: the
// configuration and a recording for both cameras.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// A display number that no X server listens on.
std::string silentDisplay() {
  for (int number = 1000;; ++number) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      return ":" + std::to_string(number);
    }
  }
}

struct DisplayCase {
  std::string name;
  bool displaySet;  // false: DISPLAY unset
  std::vector<std::string> args;
  std::string why;  // the end of the message
};

TEST(NoDisplay, EachProgramSaysSoInOneLineAndEndsWithStatusOne) {
  e2e::RecordedRig rig;
  fs::copy_file(e2e::sampleDataFile("ParametrosStereo.xml"), rig.path("Data/ParametrosStereo.xml"));
  const cv::Mat left(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
  rig.record(left, left);

  const std::string silent = silentDisplay();
  const std::vector<DisplayCase> cases = {
      {"DISPLAY unset", false, {}, "la variable DISPLAY no esta definida"},
      {"DISPLAY naming no server", true, {}, "la pantalla DISPLAY=" + silent + " no responde"},
      // Arguments other than --help are ignored, as they always were.
      {"DISPLAY unset, arguments of no meaning",
       false,
       {"--rapido", "7", "foto.png"},
       "la variable DISPLAY no esta definida"},
  };
  for (const char* program : {"clickdepth", "maskdepth", "ratebench", "tunebench"}) {
    for (const DisplayCase& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.name);
      e2e::Launch launch;
      launch.program = e2e::binPath(program);
      launch.args = c.args;
      launch.workdir = rig.path("work");
      launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                    {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                    {"STEREO_CAMERA_LOOP", "1"}};
      if (c.displaySet) {
        launch.env.emplace_back("DISPLAY", silent);
      }

      const e2e::Completed done = e2e::run(launch, 60);

      EXPECT_EQ(done.status, 1);
      EXPECT_EQ(done.out, "ERROR: " + std::string(program) +
                              " necesita una pantalla para sus ventanas y " + c.why + "\n");
      EXPECT_EQ(done.err, "");
      EXPECT_TRUE(fs::is_empty(rig.path("work")));
    }
  }
}

}  // namespace

}  // namespace stereo
