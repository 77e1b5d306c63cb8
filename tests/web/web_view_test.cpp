// The web view's pieces without a server: the address and token it accepts, the point and
// distance measured at clicked pixels, and the depth view's colours.

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "objectdepth/web_view.hpp"

namespace stereo {

namespace {

struct AddressCase {
  const char* name;
  const char* serve;
  const char* token;
  bool accepted;
  const char* host;  // when accepted
  int port;
  bool tokenMade;  // a token of 32 hex digits made at start
};

const AddressCase kAddressCases[] = {
    {"a port alone is loopback", "8080", "", true, "127.0.0.1", 8080, false},
    {"loopback by name", "localhost:81", "", true, "localhost", 81, false},
    {"loopback IPv6 in brackets", "[::1]:82", "", true, "::1", 82, false},
    {"any address without token makes one", "0.0.0.0:8080", "", true, "0.0.0.0", 8080, true},
    {"any address with a token keeps it", "0.0.0.0:8080", "T0k", true, "0.0.0.0", 8080, false},
    {"port zero (any free port)", "0", "", true, "127.0.0.1", 0, false},
    {"not a number", "http", "", false, "", 0, false},
    {"beyond the last port", "65536", "", false, "", 0, false},
    {"negative", "-1", "", false, "", 0, false},
    {"trailing letters", "8080x", "", false, "", 0, false},
    {"empty address", ":8080", "", false, "", 0, false},
    {"address without port", "0.0.0.0:", "", false, "", 0, false},
};

TEST(WebAddress, ParsedOrRefusedWithTheValueNamed) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.name);
    const Result<WebAddress> address = parseWebAddress({c.serve, c.token});
    ASSERT_EQ(static_cast<bool>(address), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(address.refusal().line.find(std::string("--serve: ") + c.serve + " "),
                std::string::npos)
          << address.refusal().line;
      EXPECT_EQ(address.refusal().kind, Refusal::Kind::kArgument);
      continue;
    }
    EXPECT_EQ(address.value().host, c.host);
    EXPECT_EQ(address.value().port, c.port);
    EXPECT_EQ(address.value().tokenMade, c.tokenMade);
    if (c.tokenMade) {
      EXPECT_TRUE(std::regex_match(address.value().token, std::regex("[0-9a-f]{32}")))
          << address.value().token;
    } else {
      EXPECT_EQ(address.value().token, c.token);
    }
  }
}

TEST(WebAddress, MadeTokensDiffer) {
  const std::string first = parseWebAddress({"0.0.0.0:1", ""}).value().token;
  const std::string second = parseWebAddress({"0.0.0.0:1", ""}).value().token;
  EXPECT_NE(first, second);
}

TEST(WebToken, EqualOnlyWhenEveryCharacterIs) {
  struct Case {
    const char* name;
    const char* given;
    const char* expected;
    bool same;
  };
  const Case cases[] = {
      {"equal", "abc123", "abc123", true},
      {"last character differs", "abc124", "abc123", false},
      {"first character differs", "Xbc123", "abc123", false},
      {"a prefix", "abc", "abc123", false},
      {"longer", "abc1234", "abc123", false},
      {"empty given", "", "abc123", false},
      {"longer, repeating the token", "abc123abc123", "abc123", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameToken(c.given, c.expected), c.same) << c.name;
  }
}

// A camera of focal length 500 px and baseline 100 mm, principal point (320, 240), and one
// matched window holding a flat wall at disparity 20 px (Z = 2500 mm) with one invalid pixel.
constexpr double kF = 500, kB = 100, kCx = 320, kCy = 240;

WebTurn wallTurn() {
  WebTurn turn;
  turn.imageSize = cv::Size(640, 480);
  turn.Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -kCx, 0, 1, 0, -kCy, 0, 0, 0, kF, 0, 0, 1.0 / kB, 0);
  turn.minDisparity = 0;
  turn.numDisparities = 64;
  cv::Mat disparity(100, 200, CV_16S, cv::Scalar(20 * 16));
  disparity.at<short>(10, 10) = -16;  // at (230, 200): the matcher's invalid value
  turn.disparities.push_back({cv::Rect(220, 190, 200, 100), disparity});
  return turn;
}

TEST(WebPointAt, ReprojectsTheClickedPixelWithQ) {
  const WebTurn turn = wallTurn();
  const double z = kF * kB / 20.0;
  struct Case {
    const char* name;
    cv::Point pixel;
    bool valid;
  };
  const Case cases[] = {
      {"on the optical axis", {320, 240}, true},
      {"left of and above it", {250, 210}, true},
      {"the window's first pixel", {220, 190}, true},
      {"the window's last pixel", {419, 289}, true},
      {"the invalid pixel", {230, 200}, false},
      {"outside the matched window", {100, 100}, false},
      {"just right of the window", {420, 240}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WebPoint point = pointAt(turn, c.pixel);
    ASSERT_EQ(point.valid, c.valid) << point.reason;
    if (!c.valid) {
      EXPECT_NE(point.reason.find("(" + std::to_string(c.pixel.x) + ", "), std::string::npos)
          << point.reason;
      continue;
    }
    EXPECT_NEAR(point.xyz.z, z, 1e-9);
    EXPECT_NEAR(point.xyz.x, (c.pixel.x - kCx) * z / kF, 1e-9);
    EXPECT_NEAR(point.xyz.y, (c.pixel.y - kCy) * z / kF, 1e-9);
    // A flat wall: the disparity's error is the matcher's step, 1/16 px (near the invalid pixel
    // too: it is left out of the spread).
    EXPECT_NEAR(point.zError, z * z / (kF * kB) / 16.0, 1e-9);
  }
}

TEST(WebPointAt, ErrorGrowsWithTheDisparitiesSpreadAroundThePixel) {
  WebTurn turn = wallTurn();
  cv::Mat& disparity = turn.disparities[0].disparity;
  // A 5x5 square around (300, 230) whose disparities alternate 19 and 21 px around the 20 px
  // of the clicked pixel: a spread of about 1 px.
  for (int y = -2; y <= 2; ++y) {
    for (int x = -2; x <= 2; ++x) {
      if (x != 0 || y != 0) {
        disparity.at<short>(40 + y, 80 + x) = static_cast<short>(((x + y) % 2 == 0 ? 19 : 21) * 16);
      }
    }
  }
  const WebPoint point = pointAt(turn, {300, 230});
  ASSERT_TRUE(point.valid);
  const double z = kF * kB / 20.0;
  EXPECT_NEAR(point.xyz.z, z, 1e-9);
  EXPECT_NEAR(point.zError, z * z / (kF * kB) * 1.4826, 1e-6);
}

TEST(WebDistance, BetweenTwoPointsOfTheWall) {
  const WebTurn turn = wallTurn();
  const WebPoint a = pointAt(turn, {270, 240});
  const WebPoint b = pointAt(turn, {370, 240});
  ASSERT_TRUE(a.valid && b.valid);
  const WebDistance d = distanceBetween(a, b);
  EXPECT_NEAR(d.distance, 100 * 2500 / kF, 1e-9);  // 100 px at 2500 mm and 500 px
  // Symmetric about the axis: each point's depth error moves it along its ray, whose share
  // along the line between them is |X| / Z.
  const double along = 250.0 / 2500.0 * a.zError;
  EXPECT_NEAR(d.error, std::hypot(along, along), 1e-9);
}

TEST(WebDistance, AlongTheOpticalAxisIsTheDepthDifference) {
  WebPoint near, far;
  near.valid = far.valid = true;
  near.xyz = {0, 0, 1000};
  near.zError = 3;
  far.xyz = {0, 0, 1600};
  far.zError = 4;
  const WebDistance d = distanceBetween(near, far);
  EXPECT_NEAR(d.distance, 600, 1e-9);
  EXPECT_NEAR(d.error, 5, 1e-9);
}

TEST(WebDepthView, NearIsRedFarIsBlueNothingIsBlackWithALegend) {
  WebTurn turn = wallTurn();
  cv::Mat& disparity = turn.disparities[0].disparity;
  disparity(cv::Rect(0, 0, 100, 100)).setTo(60 * 16);   // near: 60 of the 64 disparities
  disparity(cv::Rect(100, 0, 100, 100)).setTo(4 * 16);  // far
  disparity.at<short>(10, 10) = -16;
  const cv::Mat view = depthView(turn);
  ASSERT_EQ(view.type(), CV_8UC3);
  EXPECT_EQ(view.rows, 480);
  EXPECT_GT(view.cols, 640);  // the legend beside the image
  const cv::Vec3b near = view.at<cv::Vec3b>(240, 250), far = view.at<cv::Vec3b>(240, 390);
  EXPECT_GT(near[2], near[0] + 50) << near;  // BGR: red over blue
  EXPECT_GT(far[0], far[2] + 50) << far;
  EXPECT_EQ(view.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 0));    // no disparity there
  EXPECT_EQ(view.at<cv::Vec3b>(200, 230), cv::Vec3b(0, 0, 0));  // the invalid pixel
  // The legend has colour and text.
  const cv::Mat legend = view(cv::Rect(640, 0, view.cols - 640, 480));
  EXPECT_GT(cv::countNonZero(legend.reshape(1)), 1000);
}

}  // namespace

}  // namespace stereo
