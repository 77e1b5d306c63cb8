// objectdepth --serve end to end: the real program on a rendered plate, asked by raw sockets
// (every request case, the access rules, the stream limit) and by Debian's chromium (the page).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "objectdepth/web_view.hpp"
#include "objectdepth_run.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One plate 320 x 240 mm face-on at 800 mm in the image's middle (about 190 x 145 px).
const std::vector<std::string> kPlateScene = {"--frames", "2", "--plate", "5,320,240,800,320,240"};
// Must stay equal to the plate width that kPlateScene renders: the expected distances in mm are
// worked out from it.
constexpr double kPlateWidthMm = 320;

// A port no one listens on now (the kernel's choice for port 0, released).
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port stays 0 and bind takes a port of the kernel's choice; getsockname then
  // writes that port into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Goes in as the room getsockname may fill and comes back as the size it wrote.
  socklen_t size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:port, closed when it goes.
class Connection {
 public:
  // A refused connection does not throw: connected() tells, and a read on it soon ends with
  // closed() true and no text.
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  // The object owns fd_; a copy would close the same descriptor a second time, perhaps after the
  // number was given to another socket.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of a large request, hence the loop. Without MSG_NOSIGNAL, writing
      // to a connection the server has closed would raise SIGPIPE and end the whole test program.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return;  // the server closed first: what it answered is still to be read
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until the text holds `until` (when given), the server closes or the deadline passes.
  // closed tells which of the last two.
  std::string read(double seconds, const std::string& until = "") {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // With `until` empty only a close or the deadline ends the loop. The search covers all text
    // since the connection was made, so a text that came in an earlier call ends the read at once.
    while (Clock::now() < deadline &&
           (until.empty() || received_.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // At least 1 ms: a remainder cut to 0 would make the loop spin, and a negative timeout makes
      // poll wait without end. A timeout or an interrupted call goes back to the loop's own
      // deadline check.
      if (::poll(&p, 1, std::max(1, left)) <= 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Both an orderly end (0) and an error such as a reset (-1) count as closed.
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // Reads one whole answer (its headers and the Content-Length bytes after them) or until the
  // server closes or the deadline passes.
  std::string readAnswer(double seconds) {
    // For connections the server may keep open after answering, where waiting for the close would
    // use up the whole deadline.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline && !closed_) {
      const std::size_t end = received_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::smatch length;
        // A named string, because the match keeps iterators into the text it searched.
        const std::string head = received_.substr(0, end);
        // The 4 is the blank line's length: with the headers ending at 80 and Content-Length 5,
        // the answer is whole at 89 bytes. An answer without that header is read until the close
        // or the deadline.
        if (std::regex_search(head, length, std::regex("Content-Length: (\\d+)")) &&
            received_.size() >= end + 4 + std::stoul(length[1])) {
          break;
        }
      }
      // Waits for a text that answers are not expected to hold, so this takes whatever arrives
      // within 50 ms before the headers are looked at again.
      read(0.05, "\x01never");
    }
    return received_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  // All bytes since the connection was made; nothing is taken out, so each read returns the
  // earlier text too.
  std::string received_;
};

// The status of an HTTP answer ("HTTP/1.1 404 Not Found"), 0 without one.
int statusOf(const std::string& answer) {
  std::smatch match;
  return std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] (\\d{3})"))
             ? std::stoi(match[1])
             : 0;
}

// Gives an empty string when the headers never ended; parsing that as JSON throws, which fails the
// test that asked.
std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A GET with the connection closed after it; the whole answer.
std::string get(int port, const std::string& target, const std::string& headers = "") {
  // `headers` holds whole lines, each with its own \r\n, because the last \r\n added here is the
  // blank line that ends the request. "Connection: close" is what lets the read end before its 20
  // s.
  Connection c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "\r\n");
  return c.read(20);
}

// objectdepth on the plate, serving: started, and waited for until its page has a turn.
class ServedPlate {
 public:
  // The scene must be rendered before the program starts on it. The wait asks for more than one
  // line, so the constructor returns after the second turn; if that takes over 60 s or the program
  // ends first, it throws with the program's output and errors.
  explicit ServedPlate(std::vector<std::string> args, bool waitForTurn = true) {
    e2e::renderScene(folder_.path(), kPlateScene, 240);
    args.insert(args.begin(), "--no-window");
    program_ =
        std::make_unique<e2e::Process>(objecttest::objectdepthLaunch(work(), args, nullptr, true));
    if (waitForTurn && !waitForLines(1, 60)) {
      throw std::runtime_error("objectdepth printed no line: " + program_->output() +
                               program_->errors());
    }
  }
  std::string root() const { return folder_.path(); }
  std::string work() const { return folder_.path() + "/work"; }
  e2e::Process& program() { return *program_; }
  // The turn lines printed so far, CSV or JSON.
  std::size_t lines() const {
    const std::string out = program_->output();
    // JSON turns are counted by the text they open with and CSV turns by parseOutput, so callers
    // need not say which format the program was started with.
    std::size_t json = 0;
    for (std::size_t at = out.find("{\"frame\":"); at != std::string::npos;
         at = out.find("{\"frame\":", at + 1)) {
      ++json;
    }
    return objecttest::parseOutput(out).turns.size() + json;
  }
  // Waits until more than `count` turn lines were printed; false at the deadline or its end.
  bool waitForLines(std::size_t count, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // Stops early when the program ends, so a crash does not cost the whole deadline.
    while (Clock::now() < deadline && program_->running()) {
      if (lines() > count) {
        return true;
      }
      program_->waitExit(0.05);
    }
    // Looks once more, so that lines printed just before the deadline or the program's end still
    // count.
    return lines() > count;
  }

 private:
  // Declared before program_ so that it is destroyed after it: the process object goes while its
  // folder still exists.
  e2e::TempDir folder_;
  std::unique_ptr<e2e::Process> program_;
};

// Waits until the server answers /api/latest with a turn; false at the deadline.
bool waitForServer(int port, double seconds, const std::string& query = "") {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    const std::string answer = get(port, "/api/latest" + query);
    // Before the server listens, get() returns an empty text and the status is 0. Once it listens
    // but has no turn yet, the frame is null. Both mean another try.
    if (statusOf(answer) == 200 && bodyOf(answer).find("\"frame\":null") == std::string::npos) {
      return true;
    }
    // An idle connection read for 0.1 s serves as the pause between tries; it ends sooner if the
    // connection is refused or closed.
    Connection pause(port);
    pause.read(0.1);
  }
  return false;
}

// The plate's region in the rectified left image, found with the core as the program finds it.
cv::Rect plateBox(const std::string& root) {
  StereoCalibration calibration;
  ColorFilter filter;
  if (!loadCalibration(calibration, root + "/Data/Calibracion.yml") ||
      !loadColorFilter(filter, root + "/Data/ColorDetecta.xml")) {
    throw std::runtime_error("the scene's files do not load");
  }
  // The box comes from the first recorded frame alone, so its use for later turns rests on the
  // plate standing still in the scene.
  const cv::Mat raw = cv::imread(root + "/rec/left_0000.png");
  cv::Mat left;
  // The window is the whole map, so the box is in coordinates of the full rectified image, the
  // ones the API's x and y are given in.
  rectifyWindow(raw, calibration.map_l1, calibration.map_l2,
                cv::Rect(cv::Point(0, 0), calibration.map_l1.size()), left);
  cv::Mat mask = thresholdColor(left, filter);
  cleanMask(mask, makeElement());
  // Takes the plate to be the largest region that passes the colour filter.
  const std::optional<ObjectRegion> region = findLargestRegion(mask, 200);
  if (!region) {
    throw std::runtime_error("no plate in the scene");
  }
  return region->box;
}

// A request and what it may get: one of the statuses, or (closed) the connection closed on a
// deadline without an answer.
struct RequestCase {
  std::string name;
  std::string request;         // sent as it is
  std::set<int> statuses;      // accepted answers
  // Needed for oversized requests: a server that closes with request bytes still unread may reset
  // the connection, and the reset can drop the answer on its way.
  bool closedWithout = false;  // a close without answer is accepted too
};

// Asks for the close, so the server does not keep the connection open for a next request once a
// case is done.
std::string plainGet(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

std::vector<RequestCase> requestCases() {
  // The image is 640 x 480, so x = 640 and y = 480 are the first values outside it and 639 and 479
  // the last inside. Cases that accept 408 or a close never finish their request: the server can
  // only give up waiting for the rest.
  return {
      {"the page", plainGet("/"), {200}},
      {"the latest lines", plainGet("/api/latest"), {200}},
      {"a point on the plate", plainGet("/api/point?x=320&y=240"), {200}},
      {"a distance on the plate", plainGet("/api/distance?x1=250&y1=240&x2=390&y2=240"), {200}},
      {"an unknown path", plainGet("/nada"), {404}},
      {"an unknown path below /api", plainGet("/api/latest/mas"), {404}},
      {"dot dot up", plainGet("/../../etc/passwd"), {400}},
      {"dot dot inside", plainGet("/api/../api/latest"), {400}},
      {"dot dot percent-encoded", plainGet("/%2e%2e/%2e%2e/etc/passwd"), {400}},
      {"a POST", "POST /api/latest HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", {405}},
      {"a PUT", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", {405}},
      {"x missing", plainGet("/api/point?y=240"), {400}},
      {"x not a number", plainGet("/api/point?x=abc&y=240"), {400}},
      {"x a fraction", plainGet("/api/point?x=320.5&y=240"), {400}},
      {"x empty", plainGet("/api/point?x=&y=240"), {400}},
      {"x beyond int", plainGet("/api/point?x=99999999999999&y=240"), {400}},
      {"x left of the image", plainGet("/api/point?x=-1&y=240"), {400}},
      {"x right of the image", plainGet("/api/point?x=640&y=240"), {400}},
      {"y below the image", plainGet("/api/point?x=320&y=480"), {400}},
      {"a distance without its second point", plainGet("/api/distance?x1=1&y1=1"), {400}},
      {"a distance's point outside", plainGet("/api/distance?x1=1&y1=1&x2=1&y2=100000"), {400}},
      {"a stream at no rate", plainGet("/stream.mjpg?fps=0"), {400}},
      {"a stream at a rate that is not a number", plainGet("/depth.mjpg?fps=fast"), {400}},
      {"a header of 20 kB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       {400, 413, 414, 431},
       true},
      {"a target of 20 kB", plainGet("/" + std::string(20000, 'a')), {400, 404, 414}, true},
      {"10000 headers",
       [] {
         // Many tiny headers, X-0 to X-9999, test the number of headers, where the 20 kB case
         // above tests the length of one.
         std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int k = 0; k < 10000; ++k)
           r += "X-" + std::to_string(k) + ": y\r\n";
         return r + "\r\n";
       }(),
       {431},
       true},
      {"a body of 1 MB with a GET",
       "GET /api/latest HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
           std::string(1000000, 'b'),
       {413},
       true},
      {"an empty body with a GET",
       "GET /api/latest HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       {200}},
      {"a chunked body with a GET",
       "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {413},
       true},
      {"a body announced as 100 GB",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\nabc",
       {405, 413},
       true},
      {"not HTTP at all", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", {400}, true},
      {"a request line without its end", "GET / HTTP/1.1\r\nHost: x\r\n", {400, 408}, true},
      {"nothing at all", "", {400, 408}, true},
  };
}

// One program serves every test of this suite, started before the first and deleted after the
// last. A test must therefore leave it running and with its streams free, and can compare line
// counts only with one it took itself, since turns go on between tests.
class WebRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freePort();
    plate_ = new ServedPlate({"--serve", std::to_string(port_)});
    // Turn lines alone do not prove that the server answers, so this asks it as well.
    ASSERT_TRUE(waitForServer(port_, 60)) << plate_->program().output();
  }
  static void TearDownTestSuite() {
    // Deleted here, while the test program is still running, because a plain static pointer would
    // never stop the program or remove its folder.
    delete plate_;
    plate_ = nullptr;
  }
  static int port_;
  static ServedPlate* plate_;
};
int WebRequests::port_ = 0;
ServedPlate* WebRequests::plate_ = nullptr;

TEST_F(WebRequests, EachGetsItsStatusOrIsClosedOnADeadlineAndTheTurnsGoOn) {
  for (const RequestCase& c : requestCases()) {
    SCOPED_TRACE(c.name);
    // Counted before the connection is made; the last check of the case needs at least one line
    // more than this.
    const std::size_t before = plate_->lines();
    // A new connection for each case, so that a broken request cannot spoil the next one.
    Connection connection(port_);
    ASSERT_TRUE(connection.connected());
    connection.send(c.request);
    // The server's read timeout is 2 s: an answer or a close must come well within 15 s.
    const std::string answer = connection.readAnswer(15);
    const int status = statusOf(answer);
    if (status == 0) {
      // Without an answer both must hold: the case allows it and the server really closed. A
      // connection still open at the deadline fails even where a close is accepted.
      EXPECT_TRUE(c.closedWithout && connection.closed())
          << "no answer; closed: " << connection.closed() << "; got: " << answer.substr(0, 200);
    } else {
      EXPECT_EQ(c.statuses.count(status), 1u)
          << "status " << status << ": " << answer.substr(0, 300);
    }
    if (status >= 400) {  // every refusal says why
      const std::string body = bodyOf(answer);
      // A refusal without a body passes; one with a body must name the error in it.
      if (!body.empty()) {
        EXPECT_NE(body.find("\"error\""), std::string::npos) << body;
      }
    }
    // Stops the test at the request that ended the program, instead of failing every case after
    // it.
    ASSERT_TRUE(plate_->program().running()) << plate_->program().errors();
    EXPECT_TRUE(plate_->waitForLines(before, 30)) << "no line after the request";
  }
}

TEST_F(WebRequests, PointAndDistanceOnThePlateMeasureIt) {
  const nlohmann::json point = nlohmann::json::parse(bodyOf(get(port_, "/api/point?x=320&y=240")));
  ASSERT_TRUE(point["valid"].get<bool>()) << point.dump();
  // Within 1 % of the 800 mm at which the plate is rendered; the error reported below must stay
  // under the same 8 mm.
  EXPECT_NEAR(point["Z_mm"].get<double>(), 800, 8);
  EXPECT_GT(point["z_err_mm"].get<double>(), 0);
  EXPECT_LT(point["z_err_mm"].get<double>(), 8);
  const nlohmann::json wall = nlohmann::json::parse(bodyOf(get(port_, "/api/point?x=5&y=5")));
  EXPECT_FALSE(wall["valid"].get<bool>()) << "the wall far from the plate is not matched";
  // The reason names the pixel that was asked for.
  EXPECT_NE(wall["reason"].get<std::string>().find("(5, 5)"), std::string::npos);
  // 140 px along the plate's middle row: 140 of its box's px, each kPlateWidthMm / width mm.
  const cv::Rect box = plateBox(plate_->root());
  const nlohmann::json d =
      nlohmann::json::parse(bodyOf(get(port_, "/api/distance?x1=250&y1=240&x2=390&y2=240")));
  ASSERT_TRUE(d["valid"].get<bool>()) << d.dump();
  // With a box about 190 px wide, 140 px are 140 * 320 / 190 = 235.8 mm, and the 2 % allowed are
  // about 4.7 mm.
  EXPECT_NEAR(d["distance_mm"].get<double>(), 140 * kPlateWidthMm / box.width,
              0.02 * 140 * kPlateWidthMm / box.width)
      << d.dump();
  EXPECT_GT(d["distance_err_mm"].get<double>(), 0);
}

TEST_F(WebRequests, StreamsGiveJpegsAndEventsGiveEveryLine) {
  Connection stream(port_);
  stream.send(plainGet("/stream.mjpg?fps=5"));
  // Waits for a blank line followed directly by a JPEG's first bytes, so the headers alone do not
  // end the read.
  const std::string images = stream.read(30, "\r\n\r\n\xff\xd8\xff");  // a JPEG's start
  EXPECT_EQ(statusOf(images), 200) << images.substr(0, 300);
  EXPECT_NE(images.find("multipart/x-mixed-replace; boundary=frame"), std::string::npos);
  // Searched from the first boundary on, so that the image belongs to a part of the stream.
  // Without a boundary the search starts at npos and finds nothing.
  const std::size_t jpeg = images.find("\r\n\r\n\xff\xd8", images.find("--frame"));
  ASSERT_NE(jpeg, std::string::npos);

  Connection events(port_);
  events.send(plainGet("/api/events"));
  // Bare newlines before "data: " occur between two events, not after the HTTP headers, whose
  // lines end in \r\n. The read thus goes on until a second event has begun.
  const std::string text = events.read(30, "\n\ndata: ");
  EXPECT_NE(text.find("text/event-stream"), std::string::npos);
  // Each event is one printed line: the frames of consecutive events follow one another.
  std::regex frame("data: \\{\"frame\":(\\d+),");
  std::vector<int> frames;
  // Five more seconds of events; the text returned starts with the headers and events read above,
  // so the first frames are counted too.
  const std::string more = events.read(5, "");
  for (auto it = std::sregex_iterator(more.begin(), more.end(), frame);
       it != std::sregex_iterator(); ++it) {
    frames.push_back(std::stoi((*it)[1]));
  }
  // Three frames give at least two steps to compare. A run such as 7, 8, 9 passes, and 7, 9, 10
  // fails at its first step.
  ASSERT_GE(frames.size(), 3u) << more.substr(0, 500);
  for (std::size_t k = 1; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k], frames[k - 1] + 1);
  }
}

// Clients that send nothing or read nothing hold no turn: the lines go on meanwhile.
TEST_F(WebRequests, SilentAndStuckClientsNeverStallTheTurns) {
  // Held by pointer because a Connection can be neither copied nor moved. All of them stay open
  // until the test ends.
  std::vector<std::unique_ptr<Connection>> clients;
  for (int k = 0; k < 8; ++k) {
    clients.push_back(std::make_unique<Connection>(port_));  // sends nothing
  }
  for (int k = 0; k < 4; ++k) {
    clients.push_back(std::make_unique<Connection>(port_));
    // The unread images fill the socket's buffers until the server can send no more on this
    // connection.
    clients.back()->send(plainGet("/stream.mjpg"));  // and never reads
  }
  const std::size_t before = plate_->lines();
  // True only with more than before + 60 lines, so at least 61 new ones within 60 s while all
  // twelve clients are connected.
  EXPECT_TRUE(plate_->waitForLines(before + 60, 60));
  // Only the first eight are silent; the four after them sent a whole request and are not expected
  // to be closed.
  for (int k = 0; k < 8; ++k) {
    clients[k]->read(15);
    EXPECT_TRUE(clients[k]->closed()) << "a silent client is closed on the read deadline";
  }
}

TEST_F(WebRequests, OneStreamBeyondTheLimitGets503) {
  std::vector<std::unique_ptr<Connection>> streams;
  for (int k = 0; k < kMaxStreams; ++k) {
    streams.push_back(std::make_unique<Connection>(port_));
    // Events and images take turns, so the limit is reached by both kinds together, and the stream
    // refused below is of a third kind.
    streams.back()->send(plainGet(k % 2 == 0 ? "/api/events" : "/depth.mjpg?fps=1"));
  }
  for (int k = 0; k < kMaxStreams; ++k) {
    // Reads only up to the end of the headers and keeps the connections, so that all places are
    // still taken when one more stream asks.
    EXPECT_EQ(statusOf(streams[k]->read(30, "\r\n\r\n")), 200) << "stream " << k;
  }
  const std::string refused = get(port_, "/stream.mjpg");
  EXPECT_EQ(statusOf(refused), 503) << refused.substr(0, 300);
  // The refusal must state the limit itself.
  EXPECT_NE(bodyOf(refused).find(std::to_string(kMaxStreams)), std::string::npos);
  EXPECT_EQ(statusOf(get(port_, "/api/latest")), 200) << "the API is still answered";
  // Destroying the connections closes them, which is what frees the places.
  streams.clear();
  // Once they are gone (seen by the server within its 1 s keep-alive), a stream is let in.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  // A refusal or a missing answer means another try. Each try's connection closes at the end of
  // its round, so the tries do not fill the places themselves.
  while (Clock::now() < deadline && status != 200) {
    Connection again(port_);
    again.send(plainGet("/api/events"));
    status = statusOf(again.read(10, "\r\n\r\n"));
  }
  EXPECT_EQ(status, 200);
}

// The local addresses of the sockets listening on port (ss -Hltn).
std::vector<std::string> listeners(int port) {
  // -l lists listening sockets, -t TCP ones, -n leaves ports as numbers and -H drops the heading,
  // so each line starts with state, two queue sizes and the local address.
  const e2e::Completed done = e2e::run({"/usr/bin/ss", {"-Hltn"}, "", {}, nullptr}, 20);
  std::vector<std::string> found;
  std::istringstream lines(done.out);
  std::string line;
  const std::string suffix = ":" + std::to_string(port);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string state, recvQ, sendQ, local;
    fields >> state >> recvQ >> sendQ >> local;
    // The colon in the suffix keeps port 80 from matching an address that ends in :8080. The size
    // check comes first because the subtraction in compare would wrap around on a shorter text.
    if (local.size() > suffix.size() &&
        local.compare(local.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(local);
    }
  }
  return found;
}

TEST(WebAccess, TheDefaultAddressListensOnLoopbackOnly) {
  const int port = freePort();
  ServedPlate plate({"--serve", std::to_string(port)});
  ASSERT_TRUE(waitForServer(port, 60));
  const std::vector<std::string> local = listeners(port);
  // With no listener found, the loop below would pass without having checked anything.
  ASSERT_FALSE(local.empty());
  for (const std::string& address : local) {
    // rfind from position 0 matches only at the start of the text.
    EXPECT_TRUE(address.rfind("127.", 0) == 0 || address.rfind("[::1]", 0) == 0) << address;
  }
  EXPECT_EQ(objecttest::parseOutput(plate.program().output()).others.size(), 0u)
      << "no token line on loopback: " << plate.program().output();
}

// Every file under folder whose content holds text.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      // Reads the file whole as bytes, so the text is found in images and other binary files too.
      // The extra parentheses keep the line from being read as a function declaration.
      const std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      if (content.find(text) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

TEST(WebAccess, AnyAddressWithATokenAnswers401WithoutItAnd200WithIt) {
  const int port = freePort();
  const std::string token = "s3cr3t-" + std::to_string(port) + "-tok";
  ServedPlate plate({"--serve", "0.0.0.0:" + std::to_string(port), "--token", token});
  // The token must go with the question: without it the server answers 401 and the wait would run
  // to its deadline.
  ASSERT_TRUE(waitForServer(port, 60, "?token=" + token));
  const std::vector<std::string> local = listeners(port);
  // Exactly one socket, so no second listener, IPv6 for example, stands beside the one asked for.
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0], "0.0.0.0:" + std::to_string(port));
  struct Case {
    const char* name;
    std::string target, headers;
    int status;
  };
  // The unknown path gets 401 and not 404, so without the token a client cannot learn which paths
  // exist.
  const Case cases[] = {
      {"the API without the token", "/api/latest", "", 401},
      {"the page without the token", "/", "", 401},
      {"a stream without the token", "/stream.mjpg", "", 401},
      {"a wrong token", "/api/latest?token=" + token + "x", "", 401},
      {"the token's prefix", "/api/latest?token=" + token.substr(0, 5), "", 401},
      {"an unknown path without the token", "/nada", "", 401},
      {"the token in the query", "/api/latest?token=" + token, "", 200},
      {"the page with the token", "/?token=" + token, "", 200},
      {"the token in a header", "/api/latest", "X-Token: " + token + "\r\n", 200},
      {"a wrong token in a header", "/api/latest", "X-Token: nope\r\n", 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusOf(get(port, c.target, c.headers)), c.status) << c.name;
  }
  // Ended before the search, after requests that carried the token in query and header, so that
  // neither the output nor the files change while they are read.
  plate.program().kill();
  plate.program().waitExit(10);
  EXPECT_EQ(plate.program().output().find(token), std::string::npos);
  EXPECT_EQ(plate.program().errors().find(token), std::string::npos);
  EXPECT_TRUE(filesHolding(plate.root(), token).empty());
}

TEST(WebAccess, AMadeTokenIsAnnouncedOnceAsANonRowLine) {
  struct Case {
    const char* name;
    bool json;
  };
  // The same announcement is checked in both output formats: a comment line among CSV rows and an
  // object of its own among JSON lines.
  for (const Case c : {Case{"CSV", false}, Case{"JSON", true}}) {
    SCOPED_TRACE(c.name);
    const int port = freePort();
    std::vector<std::string> args = {"--serve", "0.0.0.0:" + std::to_string(port)};
    if (c.json) {
      args.push_back("--json");
    }
    ServedPlate plate(args);
    const std::string out = plate.program().output();
    // The group takes the 32 hex digits of the token, which the requests below then use.
    const std::string url = "http://0.0.0.0:" + std::to_string(port) + "/\\?token=([0-9a-f]{32})";
    std::smatch match;
    const std::regex line(c.json ? "\\{\"event\":\"servidor\",\"url\":\"" + url + "\"\\}\n"
                                 : "# servidor web: abra " + url + "\n");
    ASSERT_TRUE(std::regex_search(out, match, line)) << out.substr(0, 600);
    const std::string token = match[1];
    // The first and the last place of the token are the same, so it is printed once.
    EXPECT_EQ(out.find(token), out.rfind(token)) << "announced once";
    EXPECT_EQ(statusOf(get(port, "/api/latest")), 401);
    EXPECT_EQ(statusOf(get(port, "/api/latest?token=" + token)), 200);
  }
}

TEST(WebBrowser, ThePageShowsTheTurnAndMeasuresThePlateByTwoClicks) {
  const std::string script = std::string(WEB_TESTS_DIR) + "/page_check.mjs";
  ASSERT_TRUE(fs::exists(std::string(WEB_TESTS_DIR) + "/node_modules/playwright-core"))
      << "playwright-core is not installed: run scripts/setup.sh";
  const int port = freePort();
  ServedPlate plate({"--serve", std::to_string(port)});
  ASSERT_TRUE(waitForServer(port, 60));
  // The plate's top corners, one pixel inside its region so that the click is on the plate.
  const cv::Rect box = plateBox(plate.root());
  // The last column of the box is x + width - 1, so one pixel inside it is x + width - 2. A box at
  // x = 225 and 190 px wide gives clicks at 226 and 413, 187 px apart.
  const cv::Point a(box.x + 1, box.y + 1), b(box.x + box.width - 2, box.y + 1);
  const std::string shot = plate.root() + "/page.png";
  const e2e::Completed page = e2e::run(
      {"/usr/bin/node",
       {script, "http://127.0.0.1:" + std::to_string(port) + "/", shot, std::to_string(a.x),
        std::to_string(a.y), std::to_string(b.x), std::to_string(b.y)},
       WEB_TESTS_DIR,
       {},
       nullptr},
      240);
  // The script must end with status 0 and print a single JSON document and nothing else, since the
  // parser throws on anything after it.
  ASSERT_EQ(page.status, 0) << page.out << page.err;
  const nlohmann::json shown = nlohmann::json::parse(page.out);
  std::cout << "page: " << shown.dump() << std::endl;
  // Non-blank: the textured scene and the coloured depth spread far beyond JPEG noise.
  EXPECT_GT(shown["live"].get<double>(), 10);
  EXPECT_GT(shown["depth"].get<double>(), 10);
  EXPECT_GT(shown["points"].get<int>(), 2);
  EXPECT_NE(shown["status"].get<std::string>().find("pares/s"), std::string::npos);
  // The table's Z is the Z of the line printed for that frame.
  ASSERT_EQ(shown["table"].size(), 1u);
  const int frame = shown["table"][0]["frame"].get<int>();
  // The table's cell is text; stod takes the number at its start.
  const double tableZ = std::stod(shown["table"][0]["z"].get<std::string>());
  // Without this flag, a frame in the table that matches no printed line would leave the loop with
  // nothing compared.
  bool seen = false;
  for (const objecttest::TurnLine& line : objecttest::parseOutput(plate.program().output()).turns) {
    if (line.frame == frame) {
      ASSERT_TRUE(line.Z);
      // Leaves room for a value rounded to one decimal, off by up to 0.05, and a little for the
      // binary fractions.
      EXPECT_NEAR(tableZ, *line.Z, 0.051) << "frame " << frame;
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "no line for frame " << frame;
  // Two clicks on the corners: the plate's width within 3 %.
  const double distance = shown["distance"].get<double>();
  // Clicks 187 px apart on a 190 px plate measure about 315 mm; those 5 mm short of 320 are within
  // the 9.6 mm allowed.
  EXPECT_NEAR(distance, kPlateWidthMm, 0.03 * kPlateWidthMm) << shown["measure"];
  const cv::Mat screenshot = cv::imread(shot);
  // imread gives an empty image rather than throwing when the file is absent or unreadable, so
  // this proves the script saved one.
  EXPECT_FALSE(screenshot.empty());
}

}  // namespace

}  // namespace stereo
