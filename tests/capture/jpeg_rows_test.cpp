// The part of a JPEG frame decoded alone has the pixels of the whole decode, whatever the window,
// the image's size and the stream's layout; and the rows a rectified window reads are those its
// map points at.

#include "stereo/capture/jpeg_rows.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

struct Stream {
  std::string name;
  cv::Size size;
  std::vector<int> params;  // cv::imencode's
  bool grey = false;
};

// A textured frame with colour edges, so that upsampling and the DCT differ from pixel to pixel.
std::vector<unsigned char> encode(const Stream& stream) {
  cv::Mat image(stream.size, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(5, 5), 1.0);
  cv::circle(image, cv::Point(stream.size.width / 3, stream.size.height / 2),
             stream.size.height / 4, cv::Scalar(0, 200, 40), -1);
  if (stream.grey) {
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  }
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", image, bytes, stream.params)) << stream.name;
  return bytes;
}

TEST(JpegRegion, HasThePixelsOfTheWholeDecode) {
  const std::vector<Stream> streams = {
      {"640x480, 4:2:0, quality 90", {640, 480}, {cv::IMWRITE_JPEG_QUALITY, 90}},
      {"odd 643x481", {643, 481}, {cv::IMWRITE_JPEG_QUALITY, 80}},
      {"restart markers every 3 MCUs", {640, 480}, {cv::IMWRITE_JPEG_RST_INTERVAL, 3}},
      {"progressive", {320, 240}, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"grey", {333, 250}, {}, true},
      {"1280x720", {1280, 720}, {cv::IMWRITE_JPEG_QUALITY, 90}},
  };
  struct Window {
    std::string name;
    // As fractions of the image, so that every stream gets each: x, y, width, height.
    double x, y, width, height;
  };
  const std::vector<Window> windows = {
      {"the whole frame", 0, 0, 1, 1},
      {"the top-left corner", 0, 0, 0.2, 0.1},
      {"the bottom-right corner", 0.7, 0.8, 0.3, 0.2},
      {"one row in the middle", 0.3, 0.5, 0.41, 0},
      {"one column", 0.51, 0.2, 0, 0.5},
      {"the last row", 0, 1, 1, 0},
      {"odd sizes off the iMCU grid", 0.137, 0.261, 0.407, 0.413},
      {"a tracked window", 0.25, 0.3, 0.41, 0.41},
  };
  for (const Stream& stream : streams) {
    const std::vector<unsigned char> bytes = encode(stream);
    const cv::Mat opencv = cv::imdecode(bytes, cv::IMREAD_COLOR);
    const Result<cv::Mat> whole = decodeJpegRegion(bytes, cv::Rect(cv::Point(0, 0), stream.size));
    ASSERT_TRUE(whole) << stream.name << ": " << whole.refusal().line;
    // The whole decode is OpenCV's own: frames read either way give the same lines.
    ASSERT_EQ(whole.value().size(), opencv.size()) << stream.name;
    EXPECT_EQ(cv::norm(whole.value(), opencv, cv::NORM_INF), 0.0) << stream.name;
    for (const Window& w : windows) {
      SCOPED_TRACE(stream.name + ", " + w.name);
      const int x = std::min(stream.size.width - 1, static_cast<int>(w.x * stream.size.width));
      const int y = std::min(stream.size.height - 1, static_cast<int>(w.y * stream.size.height));
      const cv::Rect region(
          x, y, std::max(1, std::min(stream.size.width - x, int(w.width * stream.size.width))),
          std::max(1, std::min(stream.size.height - y, int(w.height * stream.size.height))));
      const Result<cv::Mat> part = decodeJpegRegion(bytes, region);
      ASSERT_TRUE(part) << part.refusal().line;
      ASSERT_EQ(part.value().size(), region.size());
      EXPECT_EQ(cv::norm(part.value(), whole.value()(region), cv::NORM_INF), 0.0)
          << "region " << region;
    }
  }
}

// A region beyond the image is cut to it; an empty one gives an empty image; a stream that is not
// a whole JPEG is refused with libjpeg's reason instead of ending the process.
TEST(JpegRegion, CutsToTheImageAndRefusesBrokenStreams) {
  const std::vector<unsigned char> bytes = encode({"small", {96, 64}, {}});
  const Result<cv::Mat> whole = decodeJpegRegion(bytes, cv::Rect(0, 0, 96, 64));
  ASSERT_TRUE(whole);
  const Result<cv::Mat> beyond = decodeJpegRegion(bytes, cv::Rect(80, 50, 100, 100));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond.value().size(), cv::Size(16, 14));
  EXPECT_EQ(cv::norm(beyond.value(), whole.value()(cv::Rect(80, 50, 16, 14)), cv::NORM_INF), 0.0);
  const Result<cv::Mat> empty = decodeJpegRegion(bytes, cv::Rect(10, 10, 0, 5));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
  const Result<cv::Size> size = jpegSize(bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.value(), cv::Size(96, 64));
  struct Broken {
    std::string name;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Broken> broken = {
      {"no bytes", {}},
      {"a PNG signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
      {"the header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20)},
  };
  for (const Broken& b : broken) {
    const Result<cv::Mat> decoded = decodeJpegRegion(b.bytes, cv::Rect(0, 0, 96, 64));
    ASSERT_FALSE(decoded) << b.name;
    EXPECT_EQ(decoded.refusal().line.rfind("ERROR al leer la imagen JPEG: ", 0), 0u)
        << b.name << ": " << decoded.refusal().line;
  }
}

// A frame kept as its stream gives, in the rows asked and in every row decoded before them, the
// pixels of the whole decode (turned for an upside-down camera), whatever the order of the asks:
// rows below, above, around or apart from those decoded, beyond the image, after a prefetch.
TEST(JpegImage, RowsAskedInAnyOrderHoldTheWholeDecodesPixels) {
  const Stream stream{"640x480", {640, 480}, {cv::IMWRITE_JPEG_QUALITY, 90}};
  const std::vector<unsigned char> bytes = encode(stream);
  const cv::Mat whole = cv::imdecode(bytes, cv::IMREAD_COLOR);
  cv::Mat wholeTurned;
  cv::flip(whole, wholeTurned, -1);
  struct Ask {
    cv::Range rows;
    bool prefetch = false;
  };
  struct Case {
    std::string name;
    std::vector<Ask> asks;
    cv::Range decoded;  // after the asks
    cv::Range asked;
  };
  const std::vector<Case> cases = {
      {"one range", {{{100, 220}}}, {100, 220}, {100, 220}},
      {"then rows below", {{{100, 220}}, {{200, 300}}}, {100, 300}, {100, 300}},
      {"then rows above", {{{100, 220}}, {{37, 101}}}, {37, 220}, {37, 220}},
      {"then rows around", {{{100, 220}}, {{13, 333}}}, {13, 333}, {13, 333}},
      {"then rows apart below", {{{0, 16}}, {{400, 401}}}, {0, 401}, {0, 401}},
      {"then rows apart above", {{{400, 480}}, {{3, 5}}}, {3, 480}, {3, 480}},
      {"beyond the image", {{{-20, 10}}, {{470, 900}}}, {0, 480}, {0, 480}},
      {"the whole after a part", {{{200, 201}}, {{0, 480}}}, {0, 480}, {0, 480}},
      {"a prefetch is not asked", {{{90, 250}, true}, {{100, 220}}}, {90, 250}, {100, 220}},
      {"nothing", {{{50, 50}}}, {0, 0}, {0, 0}},
  };
  for (const bool turned : {false, true}) {
    const cv::Mat& expected = turned ? wholeTurned : whole;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (turned ? ", turned" : ""));
      JpegImage image(bytes, stream.size, turned);
      for (const Ask& ask : c.asks) {
        if (ask.prefetch) {
          image.prefetch(ask.rows);
        } else {
          image.rows(ask.rows);
        }
        const cv::Range decoded = image.decoded();
        if (!decoded.empty()) {
          EXPECT_EQ(
              cv::norm(image.image().rowRange(decoded), expected.rowRange(decoded), cv::NORM_INF),
              0.0)
              << "rows " << decoded.start << ".." << decoded.end;
        }
      }
      EXPECT_EQ(image.decoded(), c.decoded);
      EXPECT_EQ(image.asked(), c.asked);
    }
  }
}

// The stream with a comment segment after its start marker: other bytes, the same pixels.
std::vector<unsigned char> withComment(std::vector<unsigned char> bytes) {
  const std::vector<unsigned char> comment = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
  bytes.insert(bytes.begin() + 2, comment.begin(), comment.end());
  return bytes;
}

// Two frames are the same pixels by their bytes, or else by their pixels: frames that differ only
// in rows neither has decoded yet are not the same (a turn compares them before it has decoded
// all their rows).
TEST(JpegImage, SamePixelsLooksBeyondTheRowsDecoded) {
  const cv::Size size(96, 64);
  cv::Mat picture(size, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  cv::Mat otherBottom = picture.clone();
  otherBottom.rowRange(48, 64).setTo(cv::Scalar(0, 0, 255));
  std::vector<unsigned char> bytes, bottomBytes;
  ASSERT_TRUE(cv::imencode(".jpg", picture, bytes));
  ASSERT_TRUE(cv::imencode(".jpg", otherBottom, bottomBytes));
  struct Case {
    std::string name;
    std::vector<unsigned char> left, right;
    cv::Range leftDecoded, rightDecoded;  // asked before the comparison
    bool same;
  };
  const std::vector<Case> cases = {
      {"the same bytes", bytes, bytes, {0, 16}, {0, 0}, true},
      {"other bytes, the same pixels", bytes, withComment(bytes), {0, 16}, {8, 40}, true},
      {"other rows below those decoded", bytes, bottomBytes, {0, 16}, {0, 16}, false},
      {"other rows, nothing decoded", bytes, bottomBytes, {0, 0}, {0, 0}, false},
      {"other rows decoded", bytes, bottomBytes, {40, 64}, {50, 60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage left(c.left, size, false);
    JpegImage right(c.right, size, false);
    left.rows(c.leftDecoded);
    right.rows(c.rightDecoded);
    EXPECT_EQ(samePixels(left, right), c.same);
  }
  // The fixture's frames agree above their changed rows, so that only a look below tells them
  // apart.
  JpegImage left(bytes, size, false);
  JpegImage right(bottomBytes, size, false);
  EXPECT_EQ(cv::norm(left.rows({0, 16}).rowRange(0, 16), right.rows({0, 16}).rowRange(0, 16),
                     cv::NORM_INF),
            0.0);
}

// The rows a window's remap reads: on a map that shifts by a known amount, the window's rows
// moved by it, one more on each side, cut to the raw image.
TEST(RawRowsRead, AreTheRowsTheMapPointsAtAndTheirNeighbours) {
  struct Case {
    std::string name;
    float shift;  // raw y = rectified y + shift
    cv::Rect window;
    cv::Range expected;
  };
  const std::vector<Case> cases = {
      {"identity", 0.0f, {10, 100, 50, 40}, {99, 141}},
      {"shifted down by 12.5", 12.5f, {10, 100, 50, 40}, {111, 154}},
      {"cut at the top", -20.0f, {0, 0, 640, 10}, {0, 0}},
      {"cut at the bottom", 5.0f, {0, 470, 640, 10}, {474, 480}},
      {"empty window", 0.0f, {0, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    cv::Mat mapX(480, 640, CV_32FC1), mapY(480, 640, CV_32FC1);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        mapX.at<float>(y, x) = static_cast<float>(x);
        mapY.at<float>(y, x) = static_cast<float>(y) + c.shift;
      }
    }
    EXPECT_EQ(rawRowsRead(mapY, c.window, 480), c.expected) << c.name;
    cv::Mat both;
    cv::merge(std::vector<cv::Mat>{mapX, mapY}, both);
    EXPECT_EQ(rawRowsRead(both, c.window, 480), c.expected) << c.name << ", two-channel map";
  }
}

}  // namespace

}  // namespace stereo
