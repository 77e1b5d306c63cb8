// A box followed over synthetic pairs of exactly known disparity: measured by the plate it holds
// while the plate moves, lost when the plate is gone, found again when it comes back near its
// last place.

#include "objectdepth/finder_turn.hpp"
#include "synthetic_pair.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

// A grey textured wall at 16 px of disparity and, when at is given, a textured green plate of
// 100 x 80 px at 40 px whose top-left corner is at in the left image. Its texture moves with it.
StereoFrame pairWithPlate(std::optional<cv::Point> at) {
  cv::RNG random(5);
  cv::Mat wall(480, 640 + 16, CV_8UC1);
  random.fill(wall, cv::RNG::UNIFORM, 0, 256);
  cv::blur(wall, wall, cv::Size(3, 3));
  cv::cvtColor(wall, wall, cv::COLOR_GRAY2BGR);
  cv::Mat plate(80, 100, CV_8UC3);
  random.fill(plate, cv::RNG::UNIFORM, cv::Scalar(10, 150, 10), cv::Scalar(90, 250, 90));
  cv::blur(plate, plate, cv::Size(3, 3));
  StereoFrame frame;
  frame.frameIzdaRect = wall(cv::Rect(0, 0, 640, 480)).clone();
  frame.frameDchaRect = wall(cv::Rect(16, 0, 640, 480)).clone();
  if (at) {
    plate.copyTo(frame.frameIzdaRect(cv::Rect(*at, plate.size())));
    plate.copyTo(frame.frameDchaRect(cv::Rect(*at - cv::Point(40, 0), plate.size())));
  }
  return frame;
}

struct Step {
  const char* name;
  std::optional<cv::Point> plate;  // its top-left corner, left image px
  bool lost;
};

TEST(FollowBox, FollowsThePlateLosesItWhenGoneAndFindsItAgainNearby) {
  const StereoCalibration calibration = objecttest::syntheticRig();
  const StereoParams params = objecttest::syntheticPairParams();
  const Step steps[] = {
      {"started on the plate", cv::Point(200, 150), false},
      {"plate moved right", cv::Point(212, 152), false},
      {"plate moved again", cv::Point(224, 150), false},
      {"plate gone", std::nullopt, true},
      {"back near its last place", cv::Point(236, 150), false},
  };
  // The box 40 % larger than the plate, centred on it.
  FinderThings things;
  things.boxes.push_back(
      trackedBox("box", "box1", cv::Rect(191, 143, 118, 94), cv::Size(640, 480)));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const StereoFrame frame = pairWithPlate(step.plate);
    PairParts parts(frame, calibration);
    // As objectdepth's turn: the box moved, then measured from the turn's one matching, which
    // covers it (and nothing else here: no colour, no zone).
    const std::vector<cv::Rect> boxes = locateThings(parts, things);
    EXPECT_EQ(boxes.empty(), step.lost);
    std::vector<ObjectState> noColours;
    const TurnOutcome turn = measureTurn(parts, calibration, params, TurnSettings(), noColours, {},
                                         PairTiming(), nullptr, boxes);
    EXPECT_EQ(turn.disparity.empty(), step.lost);
    const std::vector<FinderReport> reports =
        measureThings(things, {turn.window, turn.disparity}, calibration, params);
    ASSERT_EQ(reports.size(), 1u);
    const FinderReport& report = reports[0];
    EXPECT_EQ(report.object, "box1");
    EXPECT_EQ(report.lost, step.lost);
    if (step.lost) {
      EXPECT_FALSE(report.measured);
      // kind, z_err_mm (none without a depth), reason.
      EXPECT_NE(finderCsvLine(report).find(",box,,lost,"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(report.measured);
    EXPECT_NEAR(report.measured->median.z, 2500.0, 25.0);
    EXPECT_NEAR(report.centre().x, step.plate->x + 50.0, 3.0);
    EXPECT_NEAR(report.centre().y, step.plate->y + 40.0, 3.0);
  }
}

}  // namespace

}  // namespace stereo
