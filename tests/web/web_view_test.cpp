// The web view's pieces without a server: the address and token it accepts, the point and
// distance measured at clicked pixels, the depth view's colours and the live view's
// rectification, and that making the images leaves OpenCV's parallel loops to the turn.

#include <atomic>
#include <cmath>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// A raw image whose pixels say where they are (B = x, G = y, R = 7; black is outside it), and the
// maps of a lens with distortion and a small rotation, in each form cv::remap takes.
constexpr int kRawWidth = 200, kRawHeight = 150;

cv::Mat coordinateImage() {
  cv::Mat raw(kRawHeight, kRawWidth, CV_8UC3);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      raw.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 7);
    }
  }
  return raw;
}

void floatMaps(cv::Mat& mapX, cv::Mat& mapY) {
  const cv::Matx33d K(180, 0, 101.3, 0, 180, 74.6, 0, 0, 1);
  const cv::Vec<double, 5> D(-0.25, 0.08, 0.001, -0.002, 0);
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(0.01, -0.03, 0.02), R);
  const cv::Matx33d P(170, 0, 98.2, 0, 170, 76.9, 0, 0, 1);
  cv::initUndistortRectifyMap(K, D, R, P, cv::Size(kRawWidth, kRawHeight), CV_32FC1, mapX, mapY);
}

struct MapsCase {
  const char* name;
  int type;          // of the first map; the second follows from it
  double tolerance;  // px, between the pixel taken and where the float maps point
};

class RectifiedNearest : public ::testing::TestWithParam<MapsCase> {};

TEST_P(RectifiedNearest, TakesTheRawPixelNearestToWhereTheMapsPoint) {
  const MapsCase& c = GetParam();
  cv::Mat mapX, mapY, map1, map2;
  floatMaps(mapX, mapY);
  if (c.type == CV_32FC1) {
    map1 = mapX;
    map2 = mapY;
  } else {
    cv::convertMaps(mapX, mapY, map1, map2, c.type);
  }
  const cv::Mat raw = coordinateImage();
  const cv::Mat out = rectifiedNearest(raw, map1, map2);
  ASSERT_EQ(out.size(), mapX.size()) << c.name;
  ASSERT_EQ(out.type(), raw.type()) << c.name;
  int inside = 0, outside = 0;
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      const cv::Vec3b at = out.at<cv::Vec3b>(y, x);
      const double toX = mapX.at<float>(y, x), toY = mapY.at<float>(y, x);
      const bool within =
          toX > -0.4 && toY > -0.4 && toX < kRawWidth - 0.6 && toY < kRawHeight - 0.6;
      if (at[2] == 7) {
        ++inside;
        ASSERT_LE(std::abs(at[0] - toX), c.tolerance) << c.name << " at " << x << ", " << y;
        ASSERT_LE(std::abs(at[1] - toY), c.tolerance) << c.name << " at " << x << ", " << y;
      } else {
        ++outside;
        ASSERT_EQ(at, cv::Vec3b(0, 0, 0)) << c.name << " at " << x << ", " << y;
        ASSERT_FALSE(within) << c.name << ": black at " << x << ", " << y << " mapped to " << toX
                             << ", " << toY;
      }
    }
  }
  // The lens's barrel leaves black corners; most of the image comes from the raw one.
  EXPECT_GT(inside, out.rows * out.cols * 3 / 4) << c.name;
  EXPECT_GT(outside, 0) << c.name;
  if (c.type == CV_32FC1) {
    cv::Mat reference;
    cv::remap(raw, reference, map1, map2, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    EXPECT_EQ(cv::norm(out, reference, cv::NORM_INF), 0) << c.name << ": as cv::remap";
  }
}

INSTANTIATE_TEST_SUITE_P(
    MapForms, RectifiedNearest,
    ::testing::Values(MapsCase{"float_x_and_y", CV_32FC1, 0.5},
                      MapsCase{"float_pairs", CV_32FC2, 0.5},
                      // Whole px and fractions of 1/32 px: half a px and the fraction's rounding.
                      MapsCase{"fixed_point", CV_16SC2, 0.5 + 1.0 / 32}),
    [](const ::testing::TestParamInfo<MapsCase>& info) { return std::string(info.param.name); });

TEST(RectifiedNearestRefuses, ImagesAndMapsItCannotTake) {
  cv::Mat mapX, mapY;
  floatMaps(mapX, mapY);
  const cv::Mat raw = coordinateImage();
  EXPECT_TRUE(rectifiedNearest(cv::Mat(raw.size(), CV_16UC3), mapX, mapY).empty()) << "16 bit";
  EXPECT_TRUE(rectifiedNearest(raw, mapX, cv::Mat()).empty()) << "x without y";
  EXPECT_TRUE(rectifiedNearest(raw, mapX, mapY(cv::Rect(0, 0, 10, 10))).empty()) << "sizes";
  EXPECT_TRUE(rectifiedNearest(raw, cv::Mat(mapX.size(), CV_64FC1), mapY).empty()) << "type";
  EXPECT_TRUE(rectifiedNearest(cv::Mat(), mapX, mapY).empty()) << "no image";
}

// OpenCV runs one parallel loop at a time in the whole process: a loop started while another
// thread's loop holds its pool runs on its caller's thread alone. The server's images are made
// beside the turn, so they must never start one: the turn's loops in that pool (the whole frame's
// matching) would run on one thread meanwhile. This backend takes OpenCV's parallel loops in
// place of its threads and counts them.
class CountedLoops : public cv::parallel::ParallelForAPI {
 public:
  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    ++loops;
    body(0, tasks, data);
  }
  int getThreadNum() const override { return 0; }
  int getNumThreads() const override { return 4; }
  int setNumThreads(int) override { return 4; }
  const char* getName() const override { return "counted"; }
  std::atomic<int> loops{0};
};

TEST(WebImages, MadeWithoutOpenCVsParallelLoops) {
  const auto counted = std::make_shared<CountedLoops>();
  cv::parallel::setParallelForBackend(counted);
  WebTurn turn = wallTurn();
  turn.disparities[0].disparity(cv::Rect(0, 0, 100, 100)).setTo(60 * 16);
  cv::Mat mapX, mapY, map1, map2;
  floatMaps(mapX, mapY);
  cv::convertMaps(mapX, mapY, map1, map2, CV_16SC2);
  const cv::Mat raw = coordinateImage();
  // The probe sees a call that does use them.
  cv::Mat remapped;
  cv::remap(raw, remapped, map1, map2, cv::INTER_LINEAR);
  ASSERT_GT(counted->loops.load(), 0) << "cv::remap ran no parallel loop through the backend";
  counted->loops = 0;
  // As the encoder makes a turn's images.
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", depthView(turn), jpeg));
  ASSERT_TRUE(cv::imencode(".jpg", rectifiedNearest(raw, map1, map2), jpeg));
  EXPECT_EQ(counted->loops.load(), 0);
}

}  // namespace

}  // namespace stereo
