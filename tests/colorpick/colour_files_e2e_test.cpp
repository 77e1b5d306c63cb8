// The colour files that colorpick and scenegen write, judged on scenes rendered by scenegen: how
// selective colorpick finds bounds against the background (not against the rest of the object),
// and what objectdepth then measures with the files, against the scenes' truth.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "colorpick/color_bounds.hpp"
#include "e2e_support.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

std::string rectangleArgument(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// A scene rendered by scenegen, with its first left image rectified as the rig rectifies it.
struct RenderedScene {
  explicit RenderedScene(const std::vector<std::string>& scenegenArgs) {
    e2e::renderScene(folder.path(), scenegenArgs, 240);
    if (!loadCalibration(calibration, folder.path() + "/Data/Calibracion.yml")) {
      throw std::runtime_error("the scene's calibration does not load");
    }
  }
  cv::Mat rectifiedLeft(int frame = 0) const {
    char name[32];
    std::snprintf(name, sizeof(name), "/rec/left_%04d.png", frame);
    const cv::Mat raw = cv::imread(folder.path() + name, cv::IMREAD_COLOR);
    cv::Mat rectified;
    cv::remap(raw, rectified, calibration.map_l1, calibration.map_l2, cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return rectified;
  }
  double focal() const { return calibration.Q.at<double>(2, 3); }
  std::string work() const { return folder.path() + "/work"; }

  e2e::TempDir folder;
  StereoCalibration calibration;
};

// The square a face-on plate of side sideMm at depthMm centred on `centre` covers in the
// rectified left image, shrunk or grown by `share` about its centre and moved by `offset` sides.
cv::Rect plateSquare(const RenderedScene& scene, cv::Point centre, double sideMm, double depthMm,
                     double share, cv::Point2d offset = {0, 0}) {
  const double side = scene.focal() * sideMm / depthMm;
  const double half = share * side / 2.0;
  const cv::Point2d middle = cv::Point2d(centre) + offset * side;
  return cv::Rect(cv::Point(static_cast<int>(std::ceil(middle.x - half)),
                            static_cast<int>(std::ceil(middle.y - half))),
                  cv::Size(static_cast<int>(2 * half), static_cast<int>(2 * half)));
}

// A plate that fills about 30 % of the image: 600 x 450 mm at 800 mm, centred.
const std::vector<std::string> kLargePlate = {"--frames", "1", "--plate", "5,600,450,800,320,240"};

struct SelectivityCase {
  const char* name;
  double share;        // of the plate's width, for the rectangle's side
  cv::Point2d offset;  // of the rectangle's centre from the plate's, in plate widths
  bool warns;
};

// The rectangle well inside the plate leaves most of the plate outside it: that is the object,
// not background, and no warning comes. A rectangle over the plate and the wall, or over the wall
// alone, gives bounds that cover the wall, and does warn: nothing is written without --force.
TEST(ColorpickSelectivity, WarnsOfTheBackgroundOnlyNotOfTheRestOfTheObject) {
  const RenderedScene scene(kLargePlate);
  const cv::Mat left = scene.rectifiedLeft();
  const std::string image = scene.folder.path() + "/left_rectified.png";
  ASSERT_TRUE(cv::imwrite(image, left));
  const double plateShare =
      (scene.focal() * 600 / 800) * (scene.focal() * 450 / 800) / static_cast<double>(left.total());
  ASSERT_NEAR(plateShare, 0.3, 0.03);

  const SelectivityCase cases[] = {
      {"central third of a plate that fills 30 % of the image", 0.33, {0, 0}, false},
      {"small region near the plate's corner", 0.12, {-0.3, -0.2}, false},
      {"half on the plate, half on the wall", 0.25, {-0.5, 0}, true},
      {"on the wall beside the plate", 0.12, {-0.66, 0}, true},
  };
  for (const SelectivityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Rect region = plateSquare(scene, {320, 240}, 600, 800, c.share, c.offset);
    ASSERT_EQ(region & cv::Rect(cv::Point(0, 0), left.size()), region);
    e2e::TempDir out;
    const std::string file = out.path() + "/ColorDetecta.xml";
    e2e::Launch launch;
    launch.program = e2e::binPath("colorpick");
    launch.args = {"--image", image, "--rect", rectangleArgument(region), "--out", file};
    const e2e::Completed done = e2e::run(launch, 60);
    std::cout << c.name << " " << rectangleArgument(region) << ": " << done.out;
    EXPECT_EQ(done.status, c.warns ? 6 : 0) << done.out;
    EXPECT_EQ(done.out.find("estos limites cubren tambien el ") != std::string::npos, c.warns)
        << done.out;
    EXPECT_EQ(fs::exists(file), !c.warns);
    if (!c.warns) {
      // Counted as before, over all of the image outside the rectangle, the rest of the plate
      // would have warned.
      const PickedBounds picked = pickBounds(left, region);
      const Selectivity outsideRectangle = selectivityOf(cleanedMask(left, picked.filter), region);
      EXPECT_TRUE(outsideRectangle.coversBackground()) << describeSelectivity(outsideRectangle);
      EXPECT_FALSE(selectivityAgainstBackground(left, picked.filter, region).coversBackground());
    }
  }
}

// objectdepth's turn lines as columns by the header's names.
struct MeasuredLine {
  int found = 0;
  double Z = 0, width = 0, height = 0;
};

std::vector<MeasuredLine> objectdepthLines(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> names;
  std::istringstream header(line);
  for (std::string name; std::getline(header, name, ',');) {
    names.push_back(name);
  }
  const auto column = [&](const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      throw std::runtime_error("objectdepth's header has no " + name + ": " + output);
    }
    return static_cast<std::size_t>(at - names.begin());
  };
  std::vector<MeasuredLine> measured;
  while (std::getline(lines, line)) {
    if (line.rfind('#', 0) == 0) {
      continue;  // not a row: a note on the run
    }
    // Split on every comma, so that empty cells at the end of a row count.
    std::vector<std::string> cells(1);
    for (const char c : line) {
      if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    if (cells.size() != names.size()) {
      throw std::runtime_error("objectdepth line not understood: " + line);
    }
    MeasuredLine m;
    m.found = std::stoi(cells[column("found")]);
    if (m.found == 1) {
      m.Z = std::stod(cells[column("Z_mm")]);
      m.width = std::stod(cells[column("width_mm")]);
      m.height = std::stod(cells[column("height_mm")]);
    }
    measured.push_back(m);
  }
  return measured;
}

std::vector<MeasuredLine> runObjectdepth(const RenderedScene& scene, int frames,
                                         const std::string& colorFile) {
  e2e::Launch launch;
  launch.program = e2e::binPath("objectdepth");
  launch.args = {"--no-window", "--frames", std::to_string(frames), "--color", colorFile};
  launch.workdir = scene.work();
  launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                {"STEREO_CAMERA_1", "../rec/right_%04d.png"}};
  const e2e::Completed done = e2e::run(launch, 120);
  if (done.status != 0) {
    throw std::runtime_error("objectdepth ended with " +
                             (done.status ? std::to_string(*done.status) : "its deadline") + ": " +
                             done.out);
  }
  return objectdepthLines(done.out);
}

void expectPlateMeasured(const std::vector<MeasuredLine>& lines, int frames, double depthMm,
                         double widthMm, double heightMm) {
  ASSERT_EQ(static_cast<int>(lines.size()), frames);
  for (const MeasuredLine& line : lines) {
    ASSERT_EQ(line.found, 1);
    std::cout << "Z " << line.Z << " mm (true " << depthMm << "), width " << line.width
              << " mm (true " << widthMm << "), height " << line.height << " mm (true " << heightMm
              << ")" << std::endl;
    EXPECT_NEAR(line.Z, depthMm, 0.01 * depthMm);
    EXPECT_NEAR(line.width, widthMm, 0.05 * widthMm);
    EXPECT_NEAR(line.height, heightMm, 0.05 * heightMm);
  }
}

// Sensor noise of sigma 10 levels in every channel of every recorded image, seeded.
void addNoise(const std::string& recFolder, double sigma) {
  cv::RNG rng(20270102);
  for (const auto& entry : fs::directory_iterator(recFolder)) {
    cv::Mat image = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
    cv::Mat noise(image.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    cv::Mat noisy;
    image.convertTo(noisy, CV_32FC3);
    noisy += noise;
    noisy.convertTo(image, CV_8UC3);  // rounded and cut at 0 and 255
    ASSERT_TRUE(cv::imwrite(entry.path().string(), image));
  }
}

struct NoisyPlateCase {
  const char* name;
  std::vector<std::string> scenegenArgs;
  bool hueWraps;  // the noisy plate's hues cross 179/0
};

// A red plate under sensor noise, its bounds picked by colorpick from the noisy image: across
// 179/0 colorpick keeps two hue ranges (where it used to fall back to BGR bounds that let in the
// dark wall), and objectdepth measures the plate with them.
TEST(ColourFilesMeasured, ARedPlateUnderNoiseIsMeasuredWithTheBoundsColorpickPicks) {
  constexpr int kFrames = 2;
  const NoisyPlateCase cases[] = {
      {"red plate of hue 5", {"--frames", "2", "--depth", "1200"}, false},
      {"red plate of hue 0", {"--frames", "2", "--depth", "1200", "--plate-hue", "0"}, true},
  };
  for (const NoisyPlateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedScene scene(c.scenegenArgs);
    addNoise(scene.folder.path() + "/rec", 10.0);
    const std::string image = scene.folder.path() + "/left_rectified.png";
    ASSERT_TRUE(cv::imwrite(image, scene.rectifiedLeft()));
    // The plate of scenegen's moving scene: 300 mm, centred on the rectified left pixel (340, 250).
    const cv::Rect region = plateSquare(scene, {340, 250}, 300, 1200, 0.5);
    e2e::Launch pick;
    pick.program = e2e::binPath("colorpick");
    pick.args = {"--image", image,
                 "--rect",  rectangleArgument(region),
                 "--out",   scene.folder.path() + "/Data/ColorDetecta.xml"};
    const e2e::Completed picked = e2e::run(pick, 60);
    ASSERT_EQ(picked.status, 0) << picked.out;
    std::cout << picked.out;
    EXPECT_EQ(picked.out.rfind(kHueWrapsNotice + "\n", 0) == 0, c.hueWraps) << picked.out;
    ColorFilter filter;
    ASSERT_TRUE(loadColorFilter(filter, scene.folder.path() + "/Data/ColorDetecta.xml"));
    EXPECT_TRUE(filter.modeHSV);
    EXPECT_EQ(filter.secondHue, c.hueWraps) << describeBounds(filter);
    expectPlateMeasured(runObjectdepth(scene, kFrames, "../Data/ColorDetecta.xml"), kFrames, 1200,
                        300, 300);
  }
}

struct PlateSceneCase {
  const char* name;
  std::string plate;  // --plate HUE,WIDTH,HEIGHT,DEPTH,COLUMN,ROW
  double widthMm, heightMm, depthMm;
};

// scenegen's own colour file for each plate, measured by objectdepth: among them a hue the wall
// usually has (100), which the wall now moves away from, and red across 179/0.
TEST(ColourFilesMeasured, ScenegensColourFilesFindItsPlatesAtTheirTrueDepthAndSize) {
  constexpr int kFrames = 2;
  const PlateSceneCase cases[] = {
      {"hue 100", "100,200,150,1200,320,240", 200, 150, 1200},
      {"red across 179/0", "0,200,150,1000,300,260", 200, 150, 1000},
      {"green", "60,250,200,900,340,220", 250, 200, 900},
  };
  for (const PlateSceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedScene scene({"--frames", std::to_string(kFrames), "--plate", c.plate});
    expectPlateMeasured(runObjectdepth(scene, kFrames, "../Data/placa1.xml"), kFrames, c.depthMm,
                        c.widthMm, c.heightMm);
  }
}

}  // namespace

}  // namespace stereo
