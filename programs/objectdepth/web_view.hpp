#pragma once

// objectdepth seen from a browser: a small read-only web server (--serve [ADDR:]PORT) that shows
// the latest turn. The turn hands over what it made (publish) and goes on; the server's own
// threads colour and encode the images and answer the clients from the latest values, so that a
// slow or idle client never delays a line.
//
// Paths (all GET; any other method gets 405):
//   /                   the page (self-contained: no outside script, font or style)
//   /api/latest         {"frame", "lines": [...], "fps", "status", "image": {width, height}}
//   /api/events         Server-Sent Events, one "data:" event per line printed, those that
//                       came sent together at most every 100 ms
//   /stream.mjpg?fps=N  the rectified left image with the objects drawn, MJPEG
//   /depth.mjpg?fps=N   the depth view in colour on the matcher's fixed scale with its legend
//   /api/point?x=&y=    X, Y, Z at an image pixel of the latest disparity, with z_err
//   /api/distance?x1=&y1=&x2=&y2=  the 3D distance between two pixels, with its error
// A stream sends each new turn at most once and at most fps per second (the camera's rate when
// fps is not given). At most kMaxStreams streams (MJPEG and events together) at a time; one more
// gets 503. Away from the loopback address every request must carry the token (?token=T or the
// header "X-Token: T"), 401 without it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "objectdepth/matched_disparity.hpp"
#include "stereo/base/refusal.hpp"

namespace CLI {
class App;
}

namespace stereo {

// Simultaneous streams (/stream.mjpg, /depth.mjpg and /api/events together).
constexpr int kMaxStreams = 64;

// The paragraph of the program's --help about --serve: its paths, the token and the limits.
std::string webHelp();

// The options --serve [ADDR:]PORT and --token TEXT as given.
struct WebOptions {
  std::string serve;  // "" without --serve
  std::string token;  // "" without --token
};

// Registers --serve and --token on app.
void addWebOptions(CLI::App& app, WebOptions& options);

// Where to listen and with which token, checked.
struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;            // 1..65535, or 0 for any free port (tests)
  std::string token;       // "" on loopback without --token: no token asked
  bool tokenMade = false;  // made at start (to be announced once); never true for --token
};

// Reads [ADDR:]PORT and the token: the address defaults to 127.0.0.1; an address other than a
// loopback one (127.x.x.x, localhost, ::1) without --token gets a token of 32 hex digits made
// from std::random_device. A refusal (Kind::kArgument) names the value and what is accepted.
Result<WebAddress> parseWebAddress(const WebOptions& options);

// Whether two texts are equal, in a time that depends only on their lengths.
bool sameToken(const std::string& given, const std::string& expected);

// What one turn hands over. The images are made on the server's thread: leftView is called
// there (once per turn the server shows) and must only read what it captured.
struct WebTurn {
  int frame = 0;
  std::vector<nlohmann::ordered_json> lines;  // the turn's lines, as printed with --json
  std::function<cv::Mat()> leftView;  // the rectified left image with the objects, 8-bit BGR
  cv::Size imageSize;                 // the rectified images' size, px
  std::vector<MatchedDisparity> disparities;
  cv::Mat Q;             // 4x4 reprojection matrix of the calibration
  int minDisparity = 0;  // the matcher's range, px: the depth view's fixed scale
  int numDisparities = 16;
};

// The point at a pixel of a turn's disparity: the pixel's own disparity when valid, with the
// robust spread of the valid disparities in the 5x5 square around it (at least 1/16 px) as its
// error. Lengths in the unit of Q.
struct WebPoint {
  bool valid = false;
  std::string reason;  // why not valid (Spanish)
  cv::Point3d xyz;
  double zError = 0;  // Z's error from the disparity's: Z^2 / (f B) x error_d
};
WebPoint pointAt(const WebTurn& turn, cv::Point pixel);

// The distance between two valid points and its error: each point's error lies along its ray
// (X, Y and Z scale with Z), projected on the line between them.
struct WebDistance {
  double distance = 0;
  double error = 0;
};
WebDistance distanceBetween(const WebPoint& a, const WebPoint& b);

// The depth view of a turn: the disparities coloured on the fixed scale of the matcher's range
// (TURBO, near red, far blue; black without disparity), with a legend of Z at the right side.
// Made without OpenCV's parallel loops, as rectifiedNearest.
cv::Mat depthView(const WebTurn& turn);

// raw (8-bit, 1 to 4 channels) rectified by the maps of a calibration, each pixel taken from the
// raw pixel nearest to where the maps point (black outside raw): maps as cv::remap takes them
// (CV_16SC2 with its CV_16UC1 fractions or empty, CV_32FC2 alone, or two CV_32FC1). An empty
// image for maps of any other kind or for an image of another depth. Written as a plain loop
// because OpenCV runs one parallel loop at a time in the whole process: while a server thread
// is inside cv::remap, the turn's own loops in OpenCV's pool (the whole frame's matching with
// --full-frame) run on their caller's thread alone.
cv::Mat rectifiedNearest(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2);

class WebServer;

// The running server. Stops (closing every client) when destroyed.
class WebView {
 public:
  // Listens on address; a refusal (Kind::kArgument) when the port cannot be bound. statusText
  // goes to the page's status line (the cameras and files in use).
  static Result<std::shared_ptr<WebView>> start(const WebAddress& address,
                                                const std::string& statusText);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  int port() const;
  // Hands over a turn: takes a lock to swap it in and wakes the encoder; never waits for a client.
  void publish(WebTurn turn);

 private:
  WebView() = default;
  std::unique_ptr<WebServer> server_;
};

// The non-row line announcing a made token, with the address to open: "# ..." in CSV, an object
// {"event": "servidor", ...} with --json.
std::string tokenAnnouncement(const WebAddress& address, int port, bool json);

}  // namespace stereo
