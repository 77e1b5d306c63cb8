#include "objectdepth/web_turn.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace stereo {

namespace {

// What the web view gets of a turn is what the windows show: the colour objects, the zones and
// the finders' things, as lines and drawn on the left view.
TEST(WebTurn, CarriesAndDrawsTheZonesAndTheFindersThingsBesideTheColours) {
  StereoFrame frame;
  frame.frameIzdaRect = cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(128));
  StereoCalibration calibration;
  calibration.Q = cv::Mat::eye(4, 4, CV_64F);
  calibration.map_l1 = cv::Mat(120, 160, CV_16SC2);
  StereoParams params;
  params.numDisparity = 2;
  TurnReport colour;
  colour.object = "placa";
  TurnReport zone;
  zone.kind = kZoneKind;
  zone.object = "delante";
  const std::vector<TurnReport> reports = {colour, zone};
  const std::vector<std::optional<ObjectRegion>> regions(1);
  const std::vector<Zone> zones = {{"delante", cv::Rect(10, 10, 40, 40)}};
  const std::vector<FinderReport> found = {boxReport("box", "box0", cv::Rect(100, 60, 30, 30))};

  const WebTurn turn = webTurn(7, frame, calibration, params, {reports, regions, zones, found}, {});
  ASSERT_EQ(turn.lines.size(), 3u);
  EXPECT_EQ(turn.lines[0]["object"], "placa");
  EXPECT_EQ(turn.lines[1]["kind"], kZoneKind);
  EXPECT_EQ(turn.lines[2]["kind"], "box");
  EXPECT_EQ(turn.lines[2]["object"], "box0");

  const cv::Mat view = turn.leftView();
  ASSERT_EQ(view.size(), cv::Size(160, 120));
  const auto drawnIn = [&](const cv::Rect& rect) {
    cv::Mat diff;
    cv::absdiff(view(rect), cv::Scalar::all(128), diff);
    return cv::countNonZero(diff.reshape(1)) > 0;
  };
  EXPECT_TRUE(drawnIn(cv::Rect(8, 8, 44, 44))) << "the zone";
  EXPECT_TRUE(drawnIn(cv::Rect(98, 58, 34, 34))) << "the box";
  EXPECT_FALSE(drawnIn(cv::Rect(60, 90, 20, 20))) << "nothing there";
}

}  // namespace

}  // namespace stereo
