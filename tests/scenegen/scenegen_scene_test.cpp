// The sample scene: a ready-to-run folder whose calibration rectifies the recording exactly, whose
// truth agrees with the cameras, and on which the matcher and the colour bounds do their job.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scenegen_runs.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

using scenegen_test::countFiles;
using scenegen_test::framePath;
using scenegen_test::isObjectProbe;
using scenegen_test::readTruth;
using scenegen_test::rowsOfFrame;
using scenegen_test::runScenegen;
using scenegen_test::TruthRow;

// Eight frames of the back-and-forth: frame 0 far (1.9 m), frame 2 half way, frame 4 nearest.
constexpr int kFrames = 8;
constexpr int kFarFrame = 0;
constexpr int kMiddleFrame = 2;
constexpr int kNearFrame = 4;
const cv::Size kImageSize(640, 480);

// Frames 0..last of a recording as the rig delivers them: turned and rectified.
std::vector<StereoFrame> replayRecording(const std::string& dir,
                                         const StereoCalibration& calibration, int last) {
  setenv("STEREO_CAMERA_0", (dir + "/rec/left_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_1", (dir + "/rec/right_%04d.png").c_str(), 1);
  unsetenv("STEREO_CAMERA_LOOP");
  StereoRig rig;
  EXPECT_TRUE(rig.open(0, 1));
  std::vector<StereoFrame> frames(last + 1);
  for (StereoFrame& frame : frames) {
    EXPECT_TRUE(rig.acquire(calibration, frame));
  }
  rig.release();
  return frames;
}

// The folder is generated once for the whole suite; each test only reads it.
class SampleScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<e2e::TempDir>();
    dir_ = folder_->path() + "/sample";
    const e2e::Completed run = runScenegen({"--out", dir_, "--frames", std::to_string(kFrames)});
    generated_ = run.status && *run.status == 0;
    output_ = run.out;
    errors_ = run.err;
    if (generated_) {
      truth_ = readTruth(dir_ + "/truth.csv", truthHeader_);
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(generated_) << output_ << errors_;
    ASSERT_TRUE(loadCalibration(calibration_, dir_ + "/Data/Calibracion.yml"));
  }

  // Frames 0..last as the rig delivers them from the recording: turned and rectified.
  std::vector<StereoFrame> replay(int last) const {
    return replayRecording(dir_, calibration_, last);
  }

  double depthFromDisparity(cv::Point pixel, double disparity) const {
    std::vector<cv::Point3d> in{cv::Point3d(pixel.x, pixel.y, disparity)};
    std::vector<cv::Point3d> out;
    cv::perspectiveTransform(in, out, calibration_.Q);
    return out[0].z;
  }

  static inline std::unique_ptr<e2e::TempDir> folder_;
  static inline std::string dir_;
  static inline bool generated_ = false;
  static inline std::string output_;
  static inline std::string errors_;
  static inline std::string truthHeader_;
  static inline std::vector<TruthRow> truth_;
  StereoCalibration calibration_;
};

TEST_F(SampleScene, WritesAReadyToRunFolder) {
  EXPECT_EQ(errors_, "");
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  EXPECT_NE(output_.find("8 pares"), std::string::npos) << output_;

  EXPECT_EQ(calibration_.map_l1.type(), CV_16SC2);
  EXPECT_EQ(calibration_.map_r1.type(), CV_16SC2);
  EXPECT_EQ(calibration_.map_l2.type(), CV_16UC1);
  EXPECT_EQ(calibration_.map_r2.type(), CV_16UC1);
  for (const cv::Mat* map :
       {&calibration_.map_l1, &calibration_.map_l2, &calibration_.map_r1, &calibration_.map_r2}) {
    EXPECT_EQ(map->size(), kImageSize);
  }
  EXPECT_TRUE(checkDepthMatrix(calibration_));
  EXPECT_EQ(calibration_.Q.type(), CV_64F);

  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, dir_ + "/Data/ParametrosStereo.xml"));
  EXPECT_EQ(params.numDisparity, 4);
  EXPECT_TRUE(checkStereoParams(params, calibration_.map_l1.size()));

  ColorFilter filter;
  ASSERT_TRUE(loadColorFilter(filter, dir_ + "/Data/ColorDetecta.xml"));
  EXPECT_TRUE(filter.modeHSV);

  // Exactly the frames asked for, as the devices deliver them, with black kept for the border
  // that rectification leaves.
  EXPECT_EQ(countFiles(dir_ + "/rec"), 2 * kFrames);
  for (int frame = 0; frame < kFrames; ++frame) {
    for (const char* camera : {"left", "right"}) {
      SCOPED_TRACE(framePath(dir_, camera, frame));
      const cv::Mat image = cv::imread(framePath(dir_, camera, frame), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(image.type(), CV_8UC3);
      EXPECT_EQ(image.size(), kImageSize);
      cv::Mat black;
      cv::inRange(image, cv::Scalar::all(0), cv::Scalar::all(0), black);
      EXPECT_EQ(cv::countNonZero(black), 0);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/work"));
  EXPECT_EQ(countFiles(dir_ + "/work"), 0);

  EXPECT_EQ(truthHeader_, "frame,point,x,y,depth_mm,disparity_px");
  EXPECT_EQ(truth_.size(), static_cast<size_t>(kFrames) * 7);

  cv::FileStorage cameras(dir_ + "/camera_truth.yml", cv::FileStorage::READ);
  ASSERT_TRUE(cameras.isOpened());
  cv::Mat T;
  cameras["T"] >> T;
  const double baseline = cameras["baseline_mm"].real();
  EXPECT_NEAR(baseline, cv::norm(T), 1e-9);
  EXPECT_GE(baseline, 60.0);
  EXPECT_LE(baseline, 120.0);
  EXPECT_EQ(static_cast<int>(cameras["image_width"]), kImageSize.width);
  EXPECT_EQ(static_cast<int>(cameras["image_height"]), kImageSize.height);
}

// Where each textured patch of the left image is found in the right one, as vertical offsets with
// subpixel precision. The search spans the whole disparity range sideways and `rows` either way.
// Patches across the plate's edge are left out: two depths in one patch match nowhere exactly.
std::vector<double> verticalOffsets(const cv::Mat& left, const cv::Mat& right, const cv::Mat& plate,
                                    int rows) {
  const int half = 10;
  std::vector<double> offsets;
  for (int y = 40; y <= 440; y += 30) {
    for (int x = 100; x <= 580; x += 30) {
      const cv::Rect patch(x - half, y - half, 2 * half + 1, 2 * half + 1);
      const int onPlate = cv::countNonZero(plate(patch));
      if (onPlate != 0 && onPlate != patch.area()) {
        continue;
      }
      const cv::Rect search =
          cv::Rect(x - half - 70, y - half - rows, 2 * half + 76, 2 * half + 1 + 2 * rows) &
          cv::Rect(cv::Point(0, 0), right.size());
      cv::Mat score;
      cv::matchTemplate(right(search), left(patch), score, cv::TM_CCOEFF_NORMED);
      double best = 0.0;
      cv::Point at;
      cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
      if (best < 0.9 || at.y == 0 || at.y == score.rows - 1) {
        continue;  // hidden in the other view, or matched at the edge of the search
      }
      const float above = score.at<float>(at.y - 1, at.x);
      const float centre = score.at<float>(at.y, at.x);
      const float below = score.at<float>(at.y + 1, at.x);
      const double refined = at.y + 0.5 * (above - below) / (above - 2.0 * centre + below);
      offsets.push_back(search.y + refined - patch.y);
    }
  }
  return offsets;
}

double largestMagnitude(const std::vector<double>& values) {
  double largest = 0.0;
  for (const double v : values) {
    largest = std::max(largest, std::abs(v));
  }
  return largest;
}

TEST_F(SampleScene, RectifiedPairsShareTheirRows) {
  ColorFilter filter;
  ASSERT_TRUE(loadColorFilter(filter, dir_ + "/Data/ColorDetecta.xml"));
  const std::vector<StereoFrame> frames = replay(kNearFrame);
  for (const int frame : {kFarFrame, kNearFrame}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const StereoFrame& pair = frames[frame];
    cv::Mat plate;
    cv::dilate(thresholdColor(pair.frameIzdaRect, filter), plate, cv::Mat(), cv::Point(-1, -1), 2);
    const std::vector<double> rectified =
        verticalOffsets(pair.frameIzdaRect, pair.frameDchaRect, plate, 4);
    ASSERT_GE(rectified.size(), 100u);
    EXPECT_LT(largestMagnitude(rectified), 0.5);
    std::cout << "frame " << frame << ": " << rectified.size()
              << " matched patches, largest row error " << largestMagnitude(rectified) << " px"
              << std::endl;

    // The same search on the raw pair (right image turned upright) finds rows well apart: the
    // maps are doing real work.
    cv::Mat rawPlate;
    cv::dilate(thresholdColor(pair.frameIzda, filter), rawPlate, cv::Mat(), cv::Point(-1, -1), 2);
    const std::vector<double> raw = verticalOffsets(pair.frameIzda, pair.frameDcha, rawPlate, 30);
    ASSERT_GE(raw.size(), 10u);
    EXPECT_GT(largestMagnitude(raw), 5.0);
  }
}

// A float map of the raw positions that a rectified pixel is taken from.
cv::Mat floatMap(const cv::Mat& map1, const cv::Mat& map2) {
  cv::Mat positions;
  cv::Mat unused;
  cv::convertMaps(map1, map2, positions, unused, CV_32FC2);
  return positions;
}

cv::Point2d sampleMap(const cv::Mat& positions, double x, int y) {
  const int x0 = static_cast<int>(std::floor(x));
  const double w = x - x0;
  const cv::Vec2f a = positions.at<cv::Vec2f>(y, x0);
  const cv::Vec2f b = positions.at<cv::Vec2f>(y, x0 + 1);
  return cv::Point2d((1 - w) * a[0] + w * b[0], (1 - w) * a[1] + w * b[1]);
}

TEST_F(SampleScene, TruthAgreesWithTheCamerasAndTheCalibration) {
  cv::FileStorage cameras(dir_ + "/camera_truth.yml", cv::FileStorage::READ);
  cv::Mat K1, D1, K2, D2, R, T;
  cameras["K1"] >> K1;
  cameras["D1"] >> D1;
  cameras["K2"] >> K2;
  cameras["D2"] >> D2;
  cameras["R"] >> R;
  cameras["T"] >> T;
  const cv::Mat leftMap = floatMap(calibration_.map_l1, calibration_.map_l2);
  const cv::Mat rightMap = floatMap(calibration_.map_r1, calibration_.map_r2);
  const cv::Mat leftProjection = cv::Mat::eye(3, 4, CV_64F);
  cv::Mat rightProjection;
  cv::hconcat(R, T, rightProjection);

  ASSERT_FALSE(truth_.empty());
  for (const TruthRow& row : truth_) {
    SCOPED_TRACE("frame " + std::to_string(row.frame) + " " + row.point);
    // Q turns the true disparity into the true depth.
    const double qDepth = depthFromDisparity(row.pixel, row.disparityPx);
    EXPECT_NEAR(qDepth, row.depthMm, 0.005 * row.depthMm);

    // Independently of Q: the raw pixels the maps take this point from in each camera, undone
    // with the true intrinsics and triangulated with the true pose, give a point as far from the
    // left camera as Q's.
    std::vector<cv::Point2d> leftRaw{sampleMap(leftMap, row.pixel.x, row.pixel.y)};
    std::vector<cv::Point2d> rightRaw{
        sampleMap(rightMap, row.pixel.x - row.disparityPx, row.pixel.y)};
    std::vector<cv::Point2d> leftRay;
    std::vector<cv::Point2d> rightRay;
    cv::undistortPoints(leftRaw, leftRay, K1, D1);
    cv::undistortPoints(rightRaw, rightRay, K2, D2);
    cv::Mat homogeneous;
    cv::triangulatePoints(leftProjection, rightProjection, leftRay, rightRay, homogeneous);
    const cv::Vec3d triangulated(homogeneous.at<double>(0) / homogeneous.at<double>(3),
                                 homogeneous.at<double>(1) / homogeneous.at<double>(3),
                                 homogeneous.at<double>(2) / homogeneous.at<double>(3));
    std::vector<cv::Point3d> in{cv::Point3d(row.pixel.x, row.pixel.y, row.disparityPx)};
    std::vector<cv::Point3d> fromQ;
    cv::perspectiveTransform(in, fromQ, calibration_.Q);
    const double range = cv::norm(fromQ[0]);
    EXPECT_NEAR(cv::norm(triangulated), range, 0.005 * range);
  }
}

// The disparity at which a patch round a left pixel is found in the right image, to a fraction of
// a pixel: normalised cross-correlation along the same row, refined with a parabola.
double correlationDisparity(const cv::Mat& left, const cv::Mat& right, cv::Point pixel) {
  const int half = 10;
  const cv::Rect patch(pixel.x - half, pixel.y - half, 2 * half + 1, 2 * half + 1);
  const int firstColumn = std::max(0, patch.x - 70);
  const cv::Rect band(firstColumn, patch.y, patch.x + patch.width + 3 - firstColumn, patch.height);
  cv::Mat score;
  cv::matchTemplate(right(band), left(patch), score, cv::TM_CCOEFF_NORMED);
  double best = 0.0;
  cv::Point at;
  cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
  if (at.x == 0 || at.x == score.cols - 1) {
    return -1.0;
  }
  const float before = score.at<float>(0, at.x - 1);
  const float centre = score.at<float>(0, at.x);
  const float after = score.at<float>(0, at.x + 1);
  const double refined = at.x + 0.5 * (before - after) / (before - 2.0 * centre + after);
  return patch.x - (band.x + refined);
}

TEST_F(SampleScene, TrueDisparityIsWhereTheRightImageShowsThePoint) {
  const std::vector<StereoFrame> frames = replay(kFrames - 1);
  for (const TruthRow& row : truth_) {
    SCOPED_TRACE("frame " + std::to_string(row.frame) + " " + row.point);
    const StereoFrame& pair = frames[row.frame];
    EXPECT_NEAR(correlationDisparity(pair.frameIzdaRect, pair.frameDchaRect, row.pixel),
                row.disparityPx, 0.15);
  }
}

// truth/disparity_NNNN.png: disparity x 16 in 16 bits, equal to truth.csv at the probes, found in
// the images where it is known, and unknown on the strip of wall the plate hides from the right
// camera, as wide as the plate's disparity exceeds the wall's.
TEST_F(SampleScene, TruthMapsGiveTheDisparityOfEveryPixelTheRightCameraSees) {
  const std::vector<StereoFrame> frames = replay(kNearFrame);
  for (const int frame : {kFarFrame, kNearFrame}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    char name[40];
    std::snprintf(name, sizeof name, "/truth/disparity_%04d.png", frame);
    const cv::Mat stored = cv::imread(dir_ + name, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(stored.type(), CV_16UC1);
    ASSERT_EQ(stored.size(), kImageSize);
    cv::Mat truth;
    stored.convertTo(truth, CV_64F, 1.0 / 16.0);
    double plateDisparity = 0.0;
    cv::Point plateCentre;
    for (const TruthRow& row : rowsOfFrame(truth_, frame)) {
      EXPECT_NEAR(truth.at<double>(row.pixel), row.disparityPx, 1.0 / 32.0 + 1e-9) << row.point;
      if (row.point == "object") {
        plateDisparity = row.disparityPx;
        plateCentre = row.pixel;
      }
    }

    const StereoFrame& pair = frames[frame];
    int compared = 0;
    for (int y = 30; y < kImageSize.height - 30; y += 40) {
      for (int x = 100; x < kImageSize.width - 30; x += 40) {
        const cv::Rect patch(x - 10, y - 10, 21, 21);
        double lowest = 0.0;
        double highest = 0.0;
        cv::minMaxLoc(truth(patch), &lowest, &highest);
        if (lowest == 0.0 || highest - lowest > 0.5) {
          continue;  // unknown or an edge in the patch
        }
        ++compared;
        EXPECT_NEAR(correlationDisparity(pair.frameIzdaRect, pair.frameDchaRect, {x, y}),
                    truth.at<double>(y, x), 0.15)
            << "at " << x << "," << y;
      }
    }
    EXPECT_GT(compared, 100);

    // Along the plate's centre row: known from some column on, then one unknown strip right
    // before the plate, as wide as the two disparities differ.
    const int row = plateCentre.y;
    int strip = 0;
    int column = plateCentre.x;
    while (column > 0 && truth.at<double>(row, column) > plateDisparity - 0.1) {
      --column;
    }
    while (column > 0 && truth.at<double>(row, column) == 0.0) {
      ++strip;
      --column;
    }
    ASSERT_GT(column, 0);
    EXPECT_NEAR(strip, plateDisparity - truth.at<double>(row, column), 1.0);
    // Left of the image's first column the right camera sees nothing.
    EXPECT_EQ(truth.at<double>(row, 0), 0.0);
  }
}

TEST_F(SampleScene, MatcherFindsTheTrueDepthNearAndFar) {
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, dir_ + "/Data/ParametrosStereo.xml"));
  const std::vector<StereoFrame> frames = replay(kNearFrame);
  double worst = 0.0;
  double sum = 0.0;
  int count = 0;
  for (const int frame : {kFarFrame, kMiddleFrame, kNearFrame}) {
    cv::Mat disp;
    cv::Mat disparity;
    createSgbm(params)->compute(frames[frame].frameIzdaRect, frames[frame].frameDchaRect, disp);
    toPixels(disp, disparity);
    for (const TruthRow& row : rowsOfFrame(truth_, frame)) {
      SCOPED_TRACE("frame " + std::to_string(frame) + " " + row.point);
      const float measured = disparity.at<float>(row.pixel);
      const double depth = depthFromDisparity(row.pixel, measured);
      const double error = std::abs(depth - row.depthMm) / row.depthMm;
      EXPECT_LT(error, 0.02) << "true " << row.depthMm << " mm, measured " << depth << " mm";
      std::cout << "frame " << frame << " " << row.point << ": true " << row.depthMm
                << " mm, measured " << depth << " mm, error " << 100.0 * error << " %" << std::endl;
      worst = std::max(worst, error);
      sum += error;
      ++count;
    }
  }
  std::cout << "depth error over " << count << " probes: max " << 100.0 * worst << " %, mean "
            << 100.0 * sum / count << " %" << std::endl;
}

// Whether the square of side 2h round a point lies wholly inside (or wholly outside) a mask.
int maskedInSquare(const cv::Mat& mask, cv::Point centre, int h) {
  const cv::Rect square(centre.x - h, centre.y - h, 2 * h, 2 * h);
  return cv::countNonZero(mask(square & cv::Rect(cv::Point(0, 0), mask.size())));
}

TEST_F(SampleScene, ColourBoundsPickOutThePlateAndNothingElse) {
  ColorFilter filter;
  ASSERT_TRUE(loadColorFilter(filter, dir_ + "/Data/ColorDetecta.xml"));
  ColorFilter bgrFilter = filter;
  bgrFilter.modeHSV = false;
  const std::vector<StereoFrame> frames = replay(kNearFrame);
  for (const int frame : {kFarFrame, kNearFrame}) {
    const std::vector<TruthRow> probes = rowsOfFrame(truth_, frame);
    const TruthRow& plateLeft = probes[1];
    const TruthRow& plateRight = probes[2];
    ASSERT_EQ(plateLeft.point, "object_left");
    ASSERT_EQ(plateRight.point, "object_right");
    // The side probes sit a quarter of the plate's side from its centre.
    const int expectedSide = 2 * (plateRight.pixel.x - plateLeft.pixel.x);

    for (const bool leftCamera : {true, false}) {
      SCOPED_TRACE("frame " + std::to_string(frame) + (leftCamera ? " left" : " right"));
      const cv::Mat& image = leftCamera ? frames[frame].frameIzdaRect : frames[frame].frameDchaRect;
      const cv::Mat mask = thresholdColor(image, filter);

      // One blob, the square plate, and not a single pixel elsewhere.
      cv::Mat labels;
      cv::Mat stats;
      cv::Mat centroids;
      const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids);
      ASSERT_EQ(count, 2);
      const int width = stats.at<int>(1, cv::CC_STAT_WIDTH);
      const int height = stats.at<int>(1, cv::CC_STAT_HEIGHT);
      EXPECT_NEAR(width, expectedSide, 3);
      EXPECT_NEAR(height, expectedSide, 3);

      const cv::Mat bgrMask = thresholdColor(image, bgrFilter);
      for (const TruthRow& probe : probes) {
        SCOPED_TRACE(probe.point);
        // The same scene point in the right image is one disparity to the left.
        const cv::Point at =
            leftCamera
                ? probe.pixel
                : probe.pixel - cv::Point(static_cast<int>(std::lround(probe.disparityPx)), 0);
        const int h = 5;
        if (isObjectProbe(probe)) {
          EXPECT_EQ(maskedInSquare(mask, at, h), 4 * h * h);
          EXPECT_EQ(maskedInSquare(bgrMask, at, h), 4 * h * h);
        } else {
          EXPECT_EQ(maskedInSquare(mask, at, h), 0);
        }
      }
    }
  }
}

TEST(HeldDepth, GivesTheSameFramesEveryTimeAndReplacesAnOlderRecording) {
  e2e::TempDir folder;
  const std::string first = folder.path() + "/first";
  const std::string second = folder.path() + "/second";
  // A longer moving recording first: the held one written over it must not keep its extra frames.
  ASSERT_EQ(runScenegen({"--out", first, "--frames", "5"}).status, 0);
  ASSERT_EQ(runScenegen({"--out", first, "--frames", "3", "--depth", "900"}).status, 0);
  ASSERT_EQ(runScenegen({"--out", second, "--frames", "3", "--depth", "900"}).status, 0);

  EXPECT_EQ(countFiles(first + "/rec"), 6);
  EXPECT_EQ(countFiles(first + "/truth"), 3);
  for (const char* camera : {"left", "right"}) {
    const cv::Mat reference = cv::imread(framePath(second, camera, 0));
    ASSERT_FALSE(reference.empty());
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(std::string(camera) + " frame " + std::to_string(frame));
      for (const std::string& dir : {first, second}) {
        const cv::Mat image = cv::imread(framePath(dir, camera, frame));
        ASSERT_EQ(image.size(), reference.size());
        EXPECT_EQ(cv::norm(image, reference, cv::NORM_INF), 0.0);
      }
    }
  }
  std::string header;
  const std::vector<TruthRow> truth = readTruth(first + "/truth.csv", header);
  EXPECT_EQ(truth.size(), 3u * 7u);
  for (const TruthRow& row : truth) {
    if (isObjectProbe(row)) {
      EXPECT_DOUBLE_EQ(row.depthMm, 900.0) << row.frame << " " << row.point;
    }
  }
}

// --plate-hue: the plate rendered round another hue, and colour bounds that pick it out and
// nothing of the wall, whose hues move away from the plate's. A plate whose hues lie on both sides
// of 179/0 gets two hue ranges, the one holding most of the plate first.
struct PlateHueCase {
  const char* name;
  int hue;
  bool acrossWrap;
};

const std::vector<PlateHueCase> kPlateHues = {
    {"red_across_0", 0, true}, {"red_across_179", 178, true},
    {"red_above_0", 8, false}, {"magenta_below_179", 168, false},
    {"green", 60, false},      {"cyan_among_the_usual_wall_hues", 100, false},
};

void PrintTo(const PlateHueCase& c, std::ostream* out) {
  *out << c.name;
}

class PlateHue : public ::testing::TestWithParam<PlateHueCase> {};

TEST_P(PlateHue, ColourFileDescribesThePlate) {
  const PlateHueCase& c = GetParam();
  e2e::TempDir folder;
  const std::string dir = folder.path() + "/sample";
  const e2e::Completed run =
      runScenegen({"--out", dir, "--frames", "1", "--plate-hue", std::to_string(c.hue)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  StereoCalibration calibration;
  ASSERT_TRUE(loadCalibration(calibration, dir + "/Data/Calibracion.yml"));
  ColorFilter filter;
  ASSERT_TRUE(loadColorFilter(filter, dir + "/Data/ColorDetecta.xml"));
  EXPECT_TRUE(filter.modeHSV);
  EXPECT_EQ(filter.secondHue, c.acrossWrap);
  std::string header;
  const std::vector<TruthRow> probes = rowsOfFrame(readTruth(dir + "/truth.csv", header), 0);
  ASSERT_EQ(probes.at(0).point, "object");
  const int side = 2 * (probes.at(2).pixel.x - probes.at(1).pixel.x);
  const StereoFrame pair = replayRecording(dir, calibration, 0).at(0);

  for (const bool leftCamera : {true, false}) {
    SCOPED_TRACE(leftCamera ? "left" : "right");
    const cv::Mat& image = leftCamera ? pair.frameIzdaRect : pair.frameDchaRect;
    const int shift = leftCamera ? 0 : static_cast<int>(std::lround(probes[0].disparityPx));
    const cv::Rect plate(probes[0].pixel.x - shift - side / 2, probes[0].pixel.y - side / 2, side,
                         side);
    // Inside: clear of the edges, where the plate mixes with the wall.
    const cv::Rect inside(plate.x + 4, plate.y + 4, plate.width - 8, plate.height - 8);
    cv::Mat hsv;
    cv::cvtColor(image(inside), hsv, cv::COLOR_BGR2HSV);
    cv::Mat hue;
    cv::extractChannel(hsv, hue, 0);
    cv::Mat nearTop;
    cv::Mat nearZero;
    cv::inRange(hue, 175, 179, nearTop);
    cv::inRange(hue, 0, 5, nearZero);
    const double topShare = cv::countNonZero(nearTop) / static_cast<double>(inside.area());
    const double zeroShare = cv::countNonZero(nearZero) / static_cast<double>(inside.area());
    if (c.acrossWrap) {
      EXPECT_GT(topShare, 0.05);
      EXPECT_GT(zeroShare, 0.05);
      EXPECT_NEAR(topShare + zeroShare, 1.0, 1e-9);
    } else {
      double lowest = 0.0;
      double highest = 0.0;
      cv::minMaxLoc(hue, &lowest, &highest);
      EXPECT_GE(lowest, c.hue - 3);
      EXPECT_LE(highest, c.hue + 3);
    }

    // The bounds take in the whole plate and, beyond its edge, little or nothing of the wall.
    const cv::Mat mask = thresholdColor(image, filter);
    EXPECT_EQ(cv::countNonZero(mask(inside)), inside.area());
    cv::Mat outside = mask.clone();
    outside(cv::Rect(plate.x - 3, plate.y - 3, plate.width + 6, plate.height + 6)) = 0;
    const double wallShare = cv::countNonZero(outside) / static_cast<double>(mask.total());
    std::cout << c.name << (leftCamera ? " left" : " right") << ": hues 175..179 "
              << 100.0 * topShare << " %, 0..5 " << 100.0 * zeroShare << " % of the plate; "
              << 100.0 * wallShare << " % of the wall inside the bounds" << std::endl;
    EXPECT_LT(wallShare, 1e-9);
    if (c.acrossWrap) {
      // The first range alone, as clickdepth and maskdepth read it, holds most of the plate.
      const cv::Mat first = thresholdColor(image(inside), withOneHueRange(filter));
      EXPECT_GT(cv::countNonZero(first), inside.area() / 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenegen, PlateHue, ::testing::ValuesIn(kPlateHues),
                         [](const auto& info) { return std::string(info.param.name); });

std::string describeHue(const ColorFilter& f) {
  return "H " + std::to_string(f.lH) + ".." + std::to_string(f.hH) +
         (f.secondHue ? " and " + std::to_string(f.lH2) + ".." + std::to_string(f.hH2) : "");
}

// A scene of held plates (--plate): hue, width and height (mm), depth (mm), centre pixel.
struct HeldPlate {
  int hue;
  int widthMm, heightMm, depthMm;
  cv::Point centre;
};

std::string plateArgument(const HeldPlate& p) {
  return std::to_string(p.hue) + "," + std::to_string(p.widthMm) + "," +
         std::to_string(p.heightMm) + "," + std::to_string(p.depthMm) + "," +
         std::to_string(p.centre.x) + "," + std::to_string(p.centre.y);
}

struct PlatesCase {
  const char* name;
  std::vector<HeldPlate> plates;
};

// Each plate's colour file, Data/placaN.xml, against the scene's own rectified render: it takes in
// the whole plate and nothing else, neither the wall, whose hues move clear of all the plates',
// nor the other plates, however many hues they take between them.
TEST(PlateColourFiles, EachPicksOutItsPlateAndNothingOfTheWallOrTheOtherPlates) {
  const PlatesCase cases[] = {
      {"red, cyan and orange",
       {{5, 200, 160, 900, {180, 160}},
        {100, 200, 160, 1000, {450, 170}},
        {20, 180, 140, 1100, {320, 350}}}},
      {"red across 179/0 and blue",
       {{0, 220, 180, 1000, {200, 240}}, {120, 220, 180, 1000, {460, 240}}}},
      {"six hues round the circle: a grey wall",
       {{0, 120, 100, 1000, {130, 150}},
        {30, 120, 100, 1000, {320, 150}},
        {60, 120, 100, 1000, {510, 150}},
        {90, 120, 100, 1000, {130, 340}},
        {120, 120, 100, 1000, {320, 340}},
        {150, 120, 100, 1000, {510, 340}}}},
  };
  for (const PlatesCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir folder;
    const std::string dir = folder.path() + "/sample";
    std::vector<std::string> args = {"--out", dir, "--frames", "1"};
    for (const HeldPlate& plate : c.plates) {
      args.push_back("--plate");
      args.push_back(plateArgument(plate));
    }
    const e2e::Completed run = runScenegen(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    StereoCalibration calibration;
    ASSERT_TRUE(loadCalibration(calibration, dir + "/Data/Calibracion.yml"));
    const cv::Mat left = replayRecording(dir, calibration, 0).at(0).frameIzdaRect;
    const double focal = calibration.Q.at<double>(2, 3);
    // Each plate's rectangle in the left image, and all of them grown past their blurred edges.
    std::vector<cv::Rect> onPlate;
    cv::Mat nearAPlate = cv::Mat::zeros(left.size(), CV_8U);
    for (const HeldPlate& p : c.plates) {
      const cv::Size size(static_cast<int>(focal * p.widthMm / p.depthMm),
                          static_cast<int>(focal * p.heightMm / p.depthMm));
      const cv::Rect plate(p.centre - cv::Point(size.width / 2, size.height / 2), size);
      onPlate.push_back(cv::Rect(plate.x + 3, plate.y + 3, plate.width - 6, plate.height - 6));
      nearAPlate(cv::Rect(plate.x - 3, plate.y - 3, plate.width + 6, plate.height + 6)) = 255;
    }
    for (std::size_t k = 0; k < c.plates.size(); ++k) {
      SCOPED_TRACE("placa" + std::to_string(k + 1));
      ColorFilter filter;
      ASSERT_TRUE(loadColorFilter(filter, dir + "/Data/placa" + std::to_string(k + 1) + ".xml"));
      const cv::Mat mask = thresholdColor(left, filter);
      EXPECT_EQ(cv::countNonZero(mask(onPlate[k])), onPlate[k].area());
      for (std::size_t other = 0; other < c.plates.size(); ++other) {
        if (other != k) {
          EXPECT_EQ(cv::countNonZero(mask(onPlate[other])), 0) << "placa" << other + 1;
        }
      }
      cv::Mat onWall = mask.clone();
      onWall.setTo(0, nearAPlate);
      EXPECT_EQ(cv::countNonZero(onWall), 0) << describeHue(filter);
    }
  }
}

}  // namespace

}  // namespace stereo
