// Every finder of objectdepth against rendered truth, in one table: a marker, a box drawn round a
// plate, people on a poster of a real photograph (a frame of OpenCV's vtest.avi) and a face on a
// plate (from OpenCV's messi5.jpg), as scenegen reads them, each at two depths. A case passes when
// in every turn a line of its kind lies on the thing (its centre inside the thing's outline in the
// image) and ranges it.

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"

namespace stereo {

namespace {

const std::string kOpenCvData = "/usr/share/doc/opencv-doc/examples/data/";

using Fields = objecttest::Row;

struct FinderCase {
  const char* name;
  std::vector<std::string> scene;   // scenegen's arguments; PEOPLE and FACE stand for the pictures
  std::vector<std::string> finder;  // objectdepth's finder options
  const char* kind;
  double depthMm;
  cv::Point centre;          // the thing's centre, rectified left px
  double widthMm, heightMm;  // its outline, to place the lines on it
  double tolerancePercent;   // of its depth
};

const FinderCase kCases[] = {
    {"marker 4x4 at 0.6 m",
     {"--marker", "4X4_50,3,100,600,0,300,200"},
     {"--markers", "4X4_50"},
     "marker",
     600,
     {300, 200},
     100,
     100,
     0.5},
    {"AprilTag at 1.8 m",
     {"--marker", "APRILTAG_36h11,8,100,1800,10,380,260"},
     {"--markers", "APRILTAG_36h11"},
     "marker",
     1800,
     {380, 260},
     100,
     100,
     0.5},
    {"box round a plate at 0.9 m",
     {"--plate", "100,200,150,900,300,240"},
     {"--track", "240,191,120,98"},
     "box",
     900,
     {300, 240},
     200,
     150,
     1.0},
    {"box round a plate at 1.5 m",
     {"--plate", "40,300,200,1500,350,220"},
     {"--track", "293,180,115,80"},
     "box",
     1500,
     {350, 220},
     300,
     200,
     1.0},
    {"people on a poster at 1 m",
     {"--poster", "700,1000,320,240,PEOPLE"},
     {"--people", "--detect-every", "2"},
     "person",
     1000,
     {320, 240},
     700,
     583,
     3.0},
    {"people on a poster at 1.6 m",
     {"--poster", "1100,1600,320,240,PEOPLE"},
     {"--people", "--detect-every", "2"},
     "person",
     1600,
     {320, 240},
     1100,
     917,
     3.0},
    {"a face on a plate at 0.8 m",
     {"--poster", "300,800,250,240,FACE"},
     {"--faces", "--detect-every", "2"},
     "face",
     800,
     {250, 240},
     300,
     300,
     3.0},
    {"a face on a plate at 1.4 m",
     {"--poster", "500,1400,300,240,FACE"},
     {"--faces", "--detect-every", "2"},
     "face",
     1400,
     {300, 240},
     500,
     500,
     3.0},
};

constexpr int kTurns = 3;

// The posters' pictures, parts of OpenCV's sample data as scenegen reads them: five people
// walking in frame 100 of vtest.avi, and a face of messi5.jpg.
const std::string kPeople = kOpenCvData + "vtest.avi#100@300:110:240:200";
const std::string kFace = kOpenCvData + "messi5.jpg@200:20:180:180";

TEST(ObjectdepthFinders, EachFinderRangesItsThingInEveryTurn) {
  for (const FinderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir folder;
    e2e::Launch generate;
    generate.program = e2e::binPath("scenegen");
    generate.args = {"--out", folder.path(), "--frames", std::to_string(kTurns)};
    for (std::string arg : c.scene) {
      for (const auto& [name, picture] : {std::make_pair("PEOPLE", kPeople), {"FACE", kFace}}) {
        const std::size_t at = arg.find(name);
        if (at != std::string::npos) {
          arg.replace(at, std::string(name).size(), picture);
        }
      }
      generate.args.push_back(arg);
    }
    const e2e::Completed generated = e2e::run(generate, 240);
    ASSERT_EQ(generated.status, 0) << generated.out;
    cv::FileStorage storage(folder.path() + "/Data/Calibracion.yml", cv::FileStorage::READ);
    cv::Mat Q;
    storage["Q"] >> Q;
    const double pxPerMm = Q.at<double>(2, 3) / c.depthMm;
    const cv::Rect2d outline(c.centre.x - c.widthMm * pxPerMm / 2,
                             c.centre.y - c.heightMm * pxPerMm / 2, c.widthMm * pxPerMm,
                             c.heightMm * pxPerMm);

    std::vector<std::string> args = {"--no-window", "--frames", std::to_string(kTurns)};
    args.insert(args.end(), c.finder.begin(), c.finder.end());
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work", args, nullptr, false), 120);
    ASSERT_EQ(done.status, 0) << done.out;
    std::vector<int> onTheThing(kTurns, 0);
    double worst = 0;
    for (const Fields& line : objecttest::rowsOfKind(done.out, c.kind)) {
      const cv::Point2d centre(std::stod(line.at("x_px")), std::stod(line.at("y_px")));
      if (!outline.contains(centre) || line.at("found") != "1") {
        continue;  // a false find elsewhere is not this case's thing
      }
      const double error = 100.0 * std::abs(std::stod(line.at("Z_mm")) - c.depthMm) / c.depthMm;
      worst = std::max(worst, error);
      EXPECT_LE(error, c.tolerancePercent) << line.at("object") << " in turn " << line.at("frame");
      if (std::string(c.kind) == "box") {
        // A box's object is the plate: its width without the wall the matcher's block spills
        // its disparity onto (11 % more at 1.6 m before).
        const double width = std::stod(line.at("width_mm"));
        std::cout << c.name << ": width " << width << " mm" << std::endl;
        EXPECT_NEAR(width, c.widthMm, 0.04 * c.widthMm) << "turn " << line.at("frame");
      }
      ++onTheThing.at(std::stoi(line.at("frame")));
    }
    std::cout << c.name << ": worst Z error " << worst << " %" << std::endl;
    for (int turn = 0; turn < kTurns; ++turn) {
      EXPECT_GE(onTheThing[turn], 1) << "nothing found on it in turn " << turn << ":\n" << done.out;
    }
  }
}

// Without the cascade, --faces refuses with one line that names the file and the package.
TEST(ObjectdepthFinders, FacesWithoutTheCascadeNameThePackage) {
  e2e::TempDir folder;
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", folder.path(), "--frames", "1", "--plate", "100,200,150,900,300,240"};
  ASSERT_EQ(e2e::run(generate, 240).status, 0);
  e2e::Launch launch = objecttest::objectdepthLaunch(
      folder.path() + "/work", {"--no-window", "--frames", "1", "--faces"}, nullptr, false);
  launch.env.push_back({"STEREO_FACE_CASCADE", folder.path() + "/no_cascade.xml"});
  const e2e::Completed done = e2e::run(launch, 60);
  EXPECT_EQ(done.status, 255);
  EXPECT_EQ(done.out, "ERROR: no se puede leer el clasificador de caras " + folder.path() +
                          "/no_cascade.xml; instale el paquete opencv-data (apt-get install "
                          "opencv-data)\n");
}

}  // namespace

}  // namespace stereo
