// objectdepth --markers on scenes of printed markers rendered by scenegen (--marker), against the
// truth of each marker: its depth, its side and its turn; and against a calibration whose lengths
// are 5 % too large, which the scale field must show.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

struct MarkerTruth {
  double sideMm = 0, depthMm = 0, tiltDeg = 0;
};

// truth.csv of a scene of markers, by object name (marker<ID>).
std::map<std::string, MarkerTruth> readMarkers(const std::string& path) {
  std::istringstream lines(e2e::readFile(path));
  std::string line;
  std::getline(lines, line);
  if (line != "marker,dictionary,id,x,y,side_mm,depth_mm,tilt_deg,disparity_px,X_mm,Y_mm") {
    throw std::runtime_error("truth.csv header not understood: " + line);
  }
  std::map<std::string, MarkerTruth> truth;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = objecttest::csvFields(line);
    truth[f.at(0)] = {std::stod(f.at(5)), std::stod(f.at(6)), std::stod(f.at(7))};
  }
  return truth;
}

// A marker line's fields by name, from the header of objectdepth's output.
using Fields = objecttest::Row;

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string renderMarkers(const e2e::TempDir& folder, const std::vector<std::string>& markers) {
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", folder.path(), "--frames", "2"};
  for (const std::string& marker : markers) {
    generate.args.push_back("--marker");
    generate.args.push_back(marker);
  }
  const e2e::Completed generated = e2e::run(generate, 240);
  return generated.status == 0 ? std::string() : generated.out;
}

// objectdepth's marker lines on folder's scene with args (after --no-window --frames 2), and the
// program's output; a run that fails or prints another number of marker lines than expected
// fails the test.
std::pair<std::vector<Fields>, std::string> markerLines(const e2e::TempDir& folder,
                                                        const std::vector<std::string>& args,
                                                        std::size_t expected) {
  std::vector<std::string> all = {"--no-window", "--frames", "2"};
  all.insert(all.end(), args.begin(), args.end());
  const e2e::Completed done =
      e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work", all, nullptr, false), 120);
  EXPECT_EQ(done.status, 0) << done.out;
  std::vector<Fields> lines = objecttest::rowsOfKind(done.out, "marker");
  EXPECT_EQ(lines.size(), expected) << done.out;
  if (done.status != 0 || lines.size() != expected) {
    lines.clear();
  }
  return {lines, done.out};
}

struct Scene {
  const char* name;
  const char* dictionary;
  std::vector<std::string> markers;  // --marker values
};

// 100 mm markers from 0.5 to 2 m, face-on and turned either way, apart in the image.
const Scene kScenes[] = {
    {"ArUco 4x4 from 0.5 to 2 m",
     "4X4_50",
     {"4X4_50,1,100,500,0,180,150", "4X4_50,2,100,1000,25,470,120", "4X4_50,3,100,1500,-15,470,360",
      "4X4_50,4,100,2000,0,300,380", "4X4_50,5,100,1000,0,330,250", "4X4_50,6,100,2000,20,100,250",
      "4X4_50,7,100,2000,-20,560,250", "4X4_50,8,100,1500,0,150,400"}},
    {"AprilTag 36h11, turned",
     "APRILTAG_36h11",
     {"APRILTAG_36h11,11,100,700,30,200,300", "APRILTAG_36h11,12,100,1000,0,450,150",
      "APRILTAG_36h11,13,100,1300,-20,480,380", "APRILTAG_36h11,14,100,1000,-10,250,110",
      "APRILTAG_36h11,15,100,2000,-25,560,150", "APRILTAG_36h11,16,100,500,15,350,260"}},
};

TEST(ObjectdepthMarkers, EveryMarkerRangedWithItsSideAndTurn) {
  std::vector<double> depthErrors, sideErrorsAt1m, tiltErrors;
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    e2e::TempDir folder;
    ASSERT_EQ(renderMarkers(folder, scene.markers), "");
    const std::map<std::string, MarkerTruth> truth = readMarkers(folder.path() + "/truth.csv");
    const auto [lines, out] = markerLines(
        folder, {"--markers", scene.dictionary, "--marker-size", "100"}, 2 * truth.size());
    for (const Fields& line : lines) {
      const std::string name = line.at("object");
      SCOPED_TRACE(name + " in " + out);
      ASSERT_EQ(truth.count(name), 1u);
      const MarkerTruth& t = truth.at(name);
      EXPECT_EQ(line.at("found"), "1");
      EXPECT_EQ(line.at("reason"), "");
      const double z = std::stod(line.at("Z_mm"));
      const double side = std::stod(line.at("side_mm"));
      const double yaw = std::stod(line.at("yaw_deg"));
      const double pitch = std::stod(line.at("pitch_deg"));
      depthErrors.push_back(100.0 * std::abs(z - t.depthMm) / t.depthMm);
      if (t.depthMm == 1000.0) {
        sideErrorsAt1m.push_back(100.0 * std::abs(side - t.sideMm) / t.sideMm);
      }
      // At 2 m a 100 mm marker is 24 px wide and 2 degrees are 0.03 px of disparity across it:
      // the turn is held to 2 degrees there too.
      tiltErrors.push_back(std::max(std::abs(yaw - t.tiltDeg), std::abs(pitch)));
      // The scale field is the side against --marker-size, to the printed decimal.
      EXPECT_NEAR(std::stod(line.at("scale_pct")), side - 100.0, 0.11);
      EXPECT_LE(std::abs(z - t.depthMm), 0.02 * t.depthMm);
    }
  }
  std::cout << "markers: Z median error " << medianOf(depthErrors) << " %, worst "
            << *std::max_element(depthErrors.begin(), depthErrors.end())
            << " %; side at 1 m: worst "
            << *std::max_element(sideErrorsAt1m.begin(), sideErrorsAt1m.end())
            << " %; turn: median error " << medianOf(tiltErrors) << " deg, worst "
            << *std::max_element(tiltErrors.begin(), tiltErrors.end()) << " deg" << std::endl;
  EXPECT_LE(medianOf(depthErrors), 0.5);
  EXPECT_LE(*std::max_element(sideErrorsAt1m.begin(), sideErrorsAt1m.end()), 1.0);
  EXPECT_LE(*std::max_element(tiltErrors.begin(), tiltErrors.end()), 2.0);
}

// Markers at the left image's edge, which the right image shows only in part (their left side
// falls outside it) and so cannot find: each is measured from the dense disparity inside it and
// its line says so; a marker beside them in both images keeps its own measurement. In HH and in
// the census matcher, which keeps disparities in the first columns where HH has none (there it
// gave the marker at 600 mm the wall's: 1016 mm).
TEST(ObjectdepthMarkers, MarkerOutsideTheRightImageMeasuredFromTheDenseDisparity) {
  e2e::TempDir folder;
  ASSERT_EQ(renderMarkers(folder, {"4X4_50,6,100,600,0,60,120", "4X4_50,7,150,1000,0,50,360",
                                   "4X4_50,8,100,1000,0,400,240"}),
            "");
  const std::map<std::string, MarkerTruth> truth = readMarkers(folder.path() + "/truth.csv");
  for (const auto& [modeName, mode] :
       {MatcherModeName{"HH", cv::StereoSGBM::MODE_HH}, MatcherModeName{"CENSUS", kCensusMode}}) {
    SCOPED_TRACE(modeName);
    ASSERT_EQ(objecttest::writeSceneMatcherMode(folder.path(), mode), "");
    const auto [lines, out] = markerLines(folder, {"--markers", "4X4_50"}, 2 * truth.size());
    for (const Fields& line : lines) {
      const std::string name = line.at("object");
      SCOPED_TRACE(name + " in " + out);
      const bool atTheEdge = name != "marker8";
      EXPECT_EQ(line.at("found"), "1");
      EXPECT_EQ(line.at("reason"), atTheEdge ? "left_only" : "");
      const double depth = truth.at(name).depthMm;
      const double error = 100.0 * std::abs(std::stod(line.at("Z_mm")) - depth) / depth;
      std::cout << modeName << ", " << name << " ("
                << (atTheEdge ? "left image only" : "both images") << "): Z error " << error << " %"
                << std::endl;
      EXPECT_LE(error, atTheEdge ? 2.0 : 0.5);
    }
  }
}

// A calibration whose baseline is 5 % too long, as a board's square given 5 % too large makes
// it: every length, the marker's side included, comes out 5 % larger, and the scale field says so.
TEST(ObjectdepthMarkers, ScaleFieldShowsACalibrationFivePercentOff) {
  e2e::TempDir folder;
  ASSERT_EQ(renderMarkers(folder, {"4X4_50,7,100,1000,0,320,240"}), "");
  const std::string path = folder.path() + "/Data/Calibracion.yml";
  StereoCalibration calibration;
  ASSERT_TRUE(loadCalibration(calibration, path));
  calibration.Q.at<double>(3, 2) /= 1.05;
  {
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    writeCalibration(storage, calibration);
  }
  const e2e::Completed done =
      e2e::run(objecttest::objectdepthLaunch(
                   folder.path() + "/work",
                   {"--no-window", "--frames", "1", "--markers", "4X4_50", "--marker-size", "100"},
                   nullptr, false),
               120);
  ASSERT_EQ(done.status, 0) << done.out;
  const std::vector<Fields> lines = objecttest::rowsOfKind(done.out, "marker");
  ASSERT_EQ(lines.size(), 1u) << done.out;
  std::cout << "scale with a calibration 5 % long: " << lines[0].at("scale_pct") << " %"
            << std::endl;
  EXPECT_NEAR(std::stod(lines[0].at("scale_pct")), 5.0, 0.7) << done.out;
  EXPECT_NEAR(std::stod(lines[0].at("Z_mm")), 1050.0, 5.0) << done.out;
}

// Without --color only markers are looked for; a dictionary OpenCV lacks and --marker-size
// alone are refused.
TEST(ObjectdepthMarkers, ColourLinesBesideMarkersAndAWrongDictionary) {
  e2e::TempDir folder;
  ASSERT_EQ(renderMarkers(folder, {"4X4_50,7,100,1000,0,320,240"}), "");
  const e2e::Completed markersOnly =
      e2e::run(objecttest::objectdepthLaunch(
                   folder.path() + "/work", {"--no-window", "--frames", "1", "--markers", "4X4_50"},
                   nullptr, false),
               120);
  ASSERT_EQ(markersOnly.status, 0) << markersOnly.out;
  EXPECT_EQ(std::count(markersOnly.out.begin(), markersOnly.out.end(), '\n'), 2) << markersOnly.out;
  EXPECT_EQ(objecttest::rowsOfKind(markersOnly.out, "marker").at(0).at("scale_pct"), "");

  const e2e::Completed wrong =
      e2e::run(objecttest::objectdepthLaunch(
                   folder.path() + "/work", {"--no-window", "--frames", "1", "--markers", "4X4_49"},
                   nullptr, false),
               60);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.out.find("ERROR en la opcion --markers: '4X4_49' no es un diccionario de "
                           "marcadores; se acepta 4X4_50,"),
            std::string::npos)
      << wrong.out;
  const e2e::Completed sizeAlone =
      e2e::run(objecttest::objectdepthLaunch(
                   folder.path() + "/work",
                   {"--no-window", "--frames", "1", "--marker-size", "100"}, nullptr, false),
               60);
  EXPECT_EQ(sizeAlone.status, 2);
  EXPECT_EQ(sizeAlone.out, "ERROR en la opcion --marker-size: solo se usa con --markers\n");
}

}  // namespace

}  // namespace stereo
