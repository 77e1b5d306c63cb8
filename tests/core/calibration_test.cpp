/*
 * Checks which calibration files loadCalibration accepts and which Q matrices checkDepthMatrix
 * accepts, together with the exact text each prints. The file tests build a small set of matrices
 * in memory, store all or part of it in a scratch folder, load it back and compare what was read
 * with what was written. Q is judged in two stages: loading succeeds without it, and
 * checkDepthMatrix is what refuses a missing or malformed one. Standard output is captured around
 * each call under test, and a capture has to be collected before the next one starts.
 */
#include "stereo_rig.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "scratch.hpp"

namespace {

// Type and size are compared first because cv::norm raises an error on matrices that differ in
// either. Two empty matrices of the same type count as equal, which is how a key left out of the
// file is checked.
bool sameMatrix(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A complete calibration of tiny 8x6 images in the rig's form: CV_16SC2 + CV_16UC1 maps.
std::map<std::string, cv::Mat> completeCalibration() {
  const cv::Size size(8, 6);
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 5, 0, 4, 0, 5, 3, 0, 0, 1);
  // Moving the principal point from column 4 to 3 makes map_r1 differ from map_l1, so a loader
  // that swapped the cameras would be caught. The left maps are the identity, while right pixel u
  // reads source column (u - 3) / 5 * 5 + 4 = u + 1.
  const cv::Mat shifted = (cv::Mat_<double>(3, 3) << 5, 0, 3, 0, 5, 3, 0, 0, 1);
  cv::Mat l1, l2, r1, r2;
  cv::initUndistortRectifyMap(K, cv::noArray(), cv::noArray(), K, size, CV_16SC2, l1, l2);
  cv::initUndistortRectifyMap(K, cv::noArray(), cv::noArray(), shifted, size, CV_16SC2, r1, r2);
  // With this Q, depth is 5 / (0.1 * d): a disparity of 2 gives 25.
  const cv::Mat Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -4, 0, 1, 0, -3, 0, 0, 0, 5, 0, 0, 0.1, 0);
  return {{"Q", Q}, {"map_l1", l1}, {"map_l2", l2}, {"map_r1", r1}, {"map_r2", r2}};
}

// The storage is closed by its destructor on return, so the file is complete by the time the
// caller loads it.
std::string writeCalibration(const ScratchDir& dir, const std::map<std::string, cv::Mat>& keys) {
  const std::string path = dir.file("Calibracion.yml");
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  for (const auto& [key, matrix] : keys) {
    storage << key << matrix;
  }
  return path;
}

struct CalibrationCase {
  std::string name;
  std::set<std::string> leftOut;  // keys of the complete calibration not written
  bool loads;
};

TEST(LoadCalibration, NeedsTheFourMapsButNotQ) {
  const std::vector<CalibrationCase> cases = {
      {"complete", {}, true},
      {"without Q", {"Q"}, true},
      {"without map_l1", {"map_l1"}, false},
      {"without map_l2", {"map_l2"}, false},
      {"without map_r1", {"map_r1"}, false},
      {"without map_r2", {"map_r2"}, false},
      {"without any map", {"map_l1", "map_l2", "map_r1", "map_r2"}, false},
  };
  for (const CalibrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::map<std::string, cv::Mat> written = completeCalibration();
    for (const std::string& key : c.leftOut) {
      written.erase(key);
    }
    const std::string path = writeCalibration(dir, written);
    StereoCalibration calibration;

    testing::internal::CaptureStdout();
    const bool loaded = loadCalibration(calibration, path);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(loaded, c.loads);
    // A missing Q must load silently too; a missing map prints the error once and nothing else.
    EXPECT_EQ(printed, c.loads ? "" : kCalibrationError + "\n");
    if (c.loads) {
      const std::map<std::string, cv::Mat> read = {{"Q", calibration.Q},
                                                   {"map_l1", calibration.map_l1},
                                                   {"map_l2", calibration.map_l2},
                                                   {"map_r1", calibration.map_r1},
                                                   {"map_r2", calibration.map_r2}};
      for (const auto& [key, matrix] : read) {
        SCOPED_TRACE(key);
        // For a key that was left out, the loaded member must still be an empty matrix.
        EXPECT_TRUE(sameMatrix(matrix, written.count(key) ? written.at(key) : cv::Mat()));
      }
    }
  }
}

// cv::remap would take a lone CV_32FC2 map per camera, but the rig asks for both members.
TEST(LoadCalibration, RefusesTheSingleMapForm) {
  ScratchDir dir;
  std::map<std::string, cv::Mat> written = completeCalibration();
  cv::Mat l1, r1, unused;
  // A CV_32FC2 map holds both coordinates in one matrix, so convertMaps has nothing to put in its
  // second output.
  cv::convertMaps(written["map_l1"], written["map_l2"], l1, unused, CV_32FC2);
  cv::convertMaps(written["map_r1"], written["map_r2"], r1, unused, CV_32FC2);
  const std::string path =
      writeCalibration(dir, {{"Q", written["Q"]}, {"map_l1", l1}, {"map_r1", r1}});
  StereoCalibration calibration;

  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadCalibration(calibration, path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kCalibrationError + "\n");
  // The second maps are absent from the file, so they must stay empty after the refusal.
  EXPECT_TRUE(calibration.map_l2.empty());
  EXPECT_TRUE(calibration.map_r2.empty());
}

// Malformed input must end in a false return: an exception escaping from the parser would fail the
// test.
TEST(LoadCalibration, RefusesAMissingOrUnreadableFile) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no file", dir.file("Calibracion.yml")},
      {"garbage", dir.write("garbage.yml", "%YAML:1.0\n: : [ no es yaml\n\x01\x02")},
      {"plain text", dir.write("text.yml", "hola\n")},
      {"empty file", dir.write("empty.yml", "")},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    StereoCalibration calibration;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadCalibration(calibration, path));
    // Spelled out rather than taken from kCalibrationError, so that a change to the constant's
    // text is noticed here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR al cargar fichero de calibracion\n");
  }
}

struct DepthMatrixCase {
  std::string name;
  cv::Mat Q;
  bool accepted;
};

// Each refused matrix breaks one condition: 4x3 has the right number of rows only, and the
// two-channel one has the right size and depth, so checking those alone would let it through.
TEST(CheckDepthMatrix, AcceptsOnlyAFourByFourFloatingPointQ) {
  const std::vector<DepthMatrixCase> cases = {
      {"missing", cv::Mat(), false},
      {"3x3 double", cv::Mat::eye(3, 3, CV_64F), false},
      {"4x3 double", cv::Mat::eye(4, 3, CV_64F), false},
      {"4x4 int", cv::Mat::eye(4, 4, CV_32S), false},
      {"4x4 two-channel double", cv::Mat(4, 4, CV_64FC2, cv::Scalar::all(1)), false},
      {"4x4 double", cv::Mat::eye(4, 4, CV_64F), true},
      {"4x4 float", cv::Mat::eye(4, 4, CV_32F), true},
  };
  for (const DepthMatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoCalibration calibration;
    calibration.Q = c.Q;
    testing::internal::CaptureStdout();
    EXPECT_EQ(checkDepthMatrix(calibration, "../Data/Cal.yml"), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.accepted ? ""
                         : "ERROR en el fichero de calibracion ../Data/Cal.yml: falta Q o no es "
                           "una matriz 4x4 de coma flotante\n");
  }
}

}  // namespace
