#include "objectdepth/web_view.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "objectdepth/web_page.hpp"
#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJpegQuality = 80;
constexpr std::size_t kKeptEvents = 1024;  // lines an events client may fall behind by
constexpr std::size_t kRateTurns = 30;     // turns the frame rate is taken over
constexpr int kSpareThreads = 8;           // beyond the streams, for the page and the API
constexpr int kSharedArenas = 4;           // the C library's arenas, see WebServer::start
constexpr int kProbeHalf = 2;              // the point's error is taken over a 5x5 square
constexpr int kLegendWidth = 90;           // px, at the depth view's right side
constexpr int kRampWidth = 14;             // px, the legend's colour bar
// An events client is sent the lines that came at most this often, in one write, instead of a
// wake-up and a write for every turn (up to about 150 a second) and every client.
constexpr auto kEventsPause = std::chrono::milliseconds(100);

constexpr std::size_t kMostHeaders = 64;
constexpr std::size_t kMostHeaderBytes = 16384;

std::size_t headerBytes(const httplib::Request& request) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : request.headers) {
    bytes += name.size() + value.size() + 4;
  }
  return bytes;
}

// The server's threads run at a lower priority than the turn's (nice +10, this thread only): on
// a busy machine the web then gets fewer frames and the turn keeps its pace. Called by each of
// them as it starts work; failing leaves the thread as it was. They are named "web", so that
// what serving costs can be told apart from the turn's threads (benchmarks/web/web_load.sh).
constexpr int kServerNice = 10;
void lowerThisThread() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  if (::getpriority(PRIO_PROCESS, thread) < kServerNice) {
    ::setpriority(PRIO_PROCESS, thread, kServerNice);
    ::pthread_setname_np(::pthread_self(), "web");
  }
}

// JSON text with any byte that is not UTF-8 (an object's name from a file's stem) replaced,
// where dump() would throw.
std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string madeToken() {
  std::random_device source;
  std::string token;
  for (int k = 0; k < 4; ++k) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    token += part;
  }
  return token;
}

std::optional<int> wholeNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

double matrixAt(const cv::Mat& Q, int row, int col) {
  return Q.depth() == CV_32F ? Q.at<float>(row, col) : Q.at<double>(row, col);
}

// The robust standard deviation (1.4826 x the median absolute deviation) of values.
double robustSigma(std::vector<double> values) {
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double middle = median(values);
  for (double& value : values) {
    value = std::abs(value - middle);
  }
  return 1.4826 * median(values);
}

}  // namespace

std::string webHelp() {
  return "Con --serve, un servidor web de solo lectura (cualquier metodo que no sea GET o HEAD: "
         "405) "
         "muestra el ultimo turno: / la pagina (imagen izquierda rectificada con los objetos, "
         "profundidad en color con su leyenda, tabla de medidas, Z del ultimo minuto y medida con "
         "clics), /api/latest las ultimas lineas en JSON, /api/events una linea por evento "
         "(Server-Sent "
         "Events), /stream.mjpg y /depth.mjpg en MJPEG (?fps=N, a lo sumo lo que dan las camaras), "
         "/api/point?x=&y= y /api/distance?x1=&y1=&x2=&y2= (pixeles de la imagen rectificada, de "
         "la "
         "ultima disparidad, con su error). A lo sumo " +
         std::to_string(kMaxStreams) +
         " flujos a la vez; uno mas recibe 503. Fuera de 127.0.0.1 cada peticion necesita el token "
         "(401 sin el). Un puerto que no se puede usar "
         "termina con estado 2.";
}

void addWebOptions(CLI::App& app, WebOptions& options) {
  app.add_option("--serve", options.serve,
                 "muestra la imagen, la profundidad y las medidas en un navegador, en "
                 "http://ADDR:PORT/ (127.0.0.1 sin ADDR; solo lectura; a lo sumo " +
                     std::to_string(kMaxStreams) +
                     " flujos a la vez (imagen, profundidad y eventos), 503 despues). Fuera de "
                     "127.0.0.1 cada peticion lleva el token (?token= o la cabecera X-Token), "
                     "401 sin el")
      ->type_name("[ADDR:]PORT");
  app.add_option("--token", options.token,
                 "el token que pide --serve (nunca se escribe en ninguna parte); sin la opcion "
                 "y fuera de 127.0.0.1 se crea uno al empezar y se anuncia en una linea que "
                 "empieza por # (un objeto con \"event\" con --json)")
      ->type_name("TEXTO");
}

Result<WebAddress> parseWebAddress(const WebOptions& options) {
  WebAddress address;
  const std::size_t colon = options.serve.rfind(':');
  const std::string port =
      colon == std::string::npos ? options.serve : options.serve.substr(colon + 1);
  if (colon != std::string::npos) {
    address.host = options.serve.substr(0, colon);
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
      address.host = address.host.substr(1, address.host.size() - 2);
    }
  }
  const std::optional<int> number = wholeNumber(port);
  if (address.host.empty() || !number || *number < 0 || *number > 65535) {
    return Refusal{Refusal::Kind::kArgument,
                   "ERROR en --serve: " + options.serve +
                       " no es [ADDR:]PORT; se acepta un puerto de 0 a 65535, con una direccion "
                       "delante o sin ella (127.0.0.1)",
                   {}};
  }
  address.port = *number;
  address.token = options.token;
  if (address.token.empty() && !isLoopback(address.host)) {
    address.token = madeToken();
    address.tokenMade = true;
  }
  return address;
}

bool sameToken(const std::string& given, const std::string& expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t k = 0; k < given.size(); ++k) {
    const char other = expected.empty() ? '\0' : expected[k % expected.size()];
    difference |= static_cast<unsigned char>(given[k] ^ other);
  }
  return difference == 0;
}

WebPoint pointAt(const WebTurn& turn, cv::Point pixel) {
  WebPoint point;
  const MatchedDisparity* found = nullptr;
  for (const MatchedDisparity& part : turn.disparities) {
    if (part.window.contains(pixel) && part.disparity.type() == CV_16S) {
      found = &part;
    }
  }
  const int invalidBelow = turn.minDisparity * 16;
  const short raw =
      found ? found->disparity.at<short>(pixel - found->window.tl()) : short(invalidBelow - 16);
  if (!found || raw < invalidBelow || raw <= 0) {
    point.reason = "sin disparidad valida en (" + std::to_string(pixel.x) + ", " +
                   std::to_string(pixel.y) + ") en el ultimo turno";
    return point;
  }
  const double d = raw / 16.0;
  const cv::Matx44d Q(turn.Q.depth() == CV_64F ? turn.Q : cv::Mat_<double>(turn.Q));
  const cv::Vec4d h = Q * cv::Vec4d(pixel.x, pixel.y, d, 1.0);
  point.xyz = cv::Point3d(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
  std::vector<double> around;
  const cv::Rect square =
      cv::Rect(pixel.x - kProbeHalf, pixel.y - kProbeHalf, 2 * kProbeHalf + 1, 2 * kProbeHalf + 1) &
      found->window;
  for (int y = square.y; y < square.y + square.height; ++y) {
    for (int x = square.x; x < square.x + square.width; ++x) {
      const short value = found->disparity.at<short>(y - found->window.y, x - found->window.x);
      if (value >= invalidBelow && value > 0) {
        around.push_back(value / 16.0);
      }
    }
  }
  const double sigma = std::max(kDisparityStepPx, robustSigma(around));
  point.zError = depthStep(turn.Q, point.xyz.z) / kDisparityStepPx * sigma;
  point.valid = std::isfinite(point.xyz.z);
  if (!point.valid) {
    point.reason = "la disparidad en ese punto no da una profundidad finita";
  }
  return point;
}

WebDistance distanceBetween(const WebPoint& a, const WebPoint& b) {
  const cv::Point3d gap = a.xyz - b.xyz;
  const double distance = cv::norm(gap);
  if (distance == 0) {
    return {0, std::hypot(a.zError, b.zError)};
  }
  const cv::Point3d unit = gap * (1.0 / distance);
  // Each point moves along its ray by zError / Z of itself.
  const double alongA = std::abs(unit.dot(a.xyz)) * a.zError / std::abs(a.xyz.z);
  const double alongB = std::abs(unit.dot(b.xyz)) * b.zError / std::abs(b.xyz.z);
  return {distance, std::hypot(alongA, alongB)};
}

namespace {

// TURBO's 256 colours (BGR), made once: cv::applyColorMap runs a parallel loop at every call.
const cv::Vec3b* turboColours() {
  static const cv::Mat colours = [] {
    cv::Mat ramp(1, 256, CV_8U), coloured;
    for (int k = 0; k < 256; ++k) {
      ramp.at<uchar>(k) = static_cast<uchar>(k);
    }
    cv::applyColorMap(ramp, coloured, cv::COLORMAP_TURBO);
    return coloured;
  }();
  return colours.ptr<cv::Vec3b>();
}

}  // namespace

cv::Mat depthView(const WebTurn& turn) {
  const int numDisp = std::max(1, turn.numDisparities);
  const cv::Vec3b* colours = turboColours();
  cv::Mat view(turn.imageSize.height, turn.imageSize.width + kLegendWidth, CV_8UC3,
               cv::Scalar::all(0));
  cv::Mat image = view(cv::Rect(cv::Point(0, 0), turn.imageSize));
  const double scale = 255.0 / (16.0 * numDisp);
  const short invalidBelow = cv::saturate_cast<short>(16 * turn.minDisparity);
  for (const MatchedDisparity& part : turn.disparities) {
    const cv::Rect window = part.window & cv::Rect(cv::Point(0, 0), turn.imageSize);
    if (window.empty() || part.disparity.size() != part.window.size() ||
        part.disparity.type() != CV_16S) {
      continue;
    }
    const cv::Mat disparity = part.disparity(window - part.window.tl());
    for (int row = 0; row < window.height; ++row) {
      const short* from = disparity.ptr<short>(row);
      cv::Vec3b* to = image.ptr<cv::Vec3b>(window.y + row) + window.x;
      for (int col = 0; col < window.width; ++col) {
        if (from[col] >= invalidBelow) {
          to[col] = colours[cv::saturate_cast<uchar>((from[col] - invalidBelow) * scale)];
        }
      }
    }
  }
  // The legend: the scale from near (top) to far, with Z at five disparities.
  const int top = 10, bottom = turn.imageSize.height - 10, x0 = turn.imageSize.width + 6;
  const int rampRows = std::max(1, bottom - top);
  for (int row = 0; row < rampRows && top + row < view.rows; ++row) {
    const cv::Vec3b colour =
        colours[cv::saturate_cast<uchar>(255.0 * (1.0 - row / double(rampRows)))];
    std::fill_n(view.ptr<cv::Vec3b>(top + row) + x0, kRampWidth, colour);
  }
  const double fB = std::abs(matrixAt(turn.Q, 2, 3)) / std::abs(matrixAt(turn.Q, 3, 2));
  for (int k = 0; k <= 4; ++k) {
    const double d = turn.minDisparity + numDisp * (1.0 - k / 4.0);
    const int row = top + static_cast<int>(k / 4.0 * (rampRows - 1));
    const std::string label = d > 0 ? std::to_string(static_cast<int>(std::lround(fB / d))) + " mm"
                                    : std::string("lejos");
    cv::putText(view, label, cv::Point(x0 + kRampWidth + 4, row + 4), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar::all(255), 1, cv::LINE_AA);
  }
  return view;
}

namespace {

// Each pixel of out taken from raw where source(row, col) points, black outside raw.
template <typename Pixel, typename Source>
void takeFrom(const cv::Mat& raw, cv::Mat& out, Source source) {
  for (int row = 0; row < out.rows; ++row) {
    Pixel* line = out.ptr<Pixel>(row);
    for (int col = 0; col < out.cols; ++col) {
      const cv::Point from = source(row, col);
      const bool inside = static_cast<unsigned>(from.x) < static_cast<unsigned>(raw.cols) &&
                          static_cast<unsigned>(from.y) < static_cast<unsigned>(raw.rows);
      line[col] = inside ? raw.ptr<Pixel>(from.y)[from.x] : Pixel();
    }
  }
}

// The raw pixel nearest to where the maps point, in whole px, for each form of the maps.
template <typename Pixel>
void takeNearest(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& out) {
  constexpr int kHalf = cv::INTER_TAB_SIZE / 2;
  if (map1.type() == CV_16SC2 && map2.empty()) {
    takeFrom<Pixel>(raw, out, [&](int row, int col) {
      const cv::Vec2s& at = map1.ptr<cv::Vec2s>(row)[col];
      return cv::Point(at[0], at[1]);
    });
  } else if (map1.type() == CV_16SC2) {
    // The fractions in 1/INTER_TAB_SIZE px: y's in the high bits, x's in the low.
    takeFrom<Pixel>(raw, out, [&](int row, int col) {
      const cv::Vec2s& at = map1.ptr<cv::Vec2s>(row)[col];
      const int fraction = map2.ptr<ushort>(row)[col] & (cv::INTER_TAB_SIZE2 - 1);
      return cv::Point(at[0] + (fraction % cv::INTER_TAB_SIZE >= kHalf),
                       at[1] + (fraction / cv::INTER_TAB_SIZE >= kHalf));
    });
  } else if (map1.type() == CV_32FC2) {
    takeFrom<Pixel>(raw, out, [&](int row, int col) {
      const cv::Vec2f& at = map1.ptr<cv::Vec2f>(row)[col];
      return cv::Point(cvRound(at[0]), cvRound(at[1]));
    });
  } else {
    takeFrom<Pixel>(raw, out, [&](int row, int col) {
      return cv::Point(cvRound(map1.ptr<float>(row)[col]), cvRound(map2.ptr<float>(row)[col]));
    });
  }
}

bool mapsFit(const cv::Mat& map1, const cv::Mat& map2) {
  switch (map1.type()) {
    case CV_16SC2:
      return map2.empty() || (map2.type() == CV_16UC1 && map2.size() == map1.size());
    case CV_32FC2:
      return map2.empty();
    case CV_32FC1:
      return map2.type() == CV_32FC1 && map2.size() == map1.size();
    default:
      return false;
  }
}

}  // namespace

cv::Mat rectifiedNearest(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2) {
  if (raw.empty() || map1.empty() || raw.depth() != CV_8U || !mapsFit(map1, map2)) {
    return cv::Mat();
  }
  cv::Mat out(map1.size(), raw.type());
  switch (raw.channels()) {
    case 1:
      takeNearest<uchar>(raw, map1, map2, out);
      break;
    case 2:
      takeNearest<cv::Vec2b>(raw, map1, map2, out);
      break;
    case 3:
      takeNearest<cv::Vec3b>(raw, map1, map2, out);
      break;
    case 4:
      takeNearest<cv::Vec4b>(raw, map1, map2, out);
      break;
    default:
      return cv::Mat();
  }
  return out;
}

std::string tokenAnnouncement(const WebAddress& address, int port, bool json) {
  const std::string url =
      "http://" + address.host + ":" + std::to_string(port) + "/?token=" + address.token;
  if (json) {
    return nlohmann::ordered_json{{"event", "servidor"}, {"url", url}}.dump();
  }
  return "# servidor web: abra " + url;
}

// The server's state and threads: the latest turn, its encoded images, the recent lines.
class WebServer {
 public:
  WebServer(const WebAddress& address, std::string statusText)
      : address_(address), status_(std::move(statusText)) {}
  ~WebServer() { stop(); }

  // Binds and starts the listener and the encoder; false when the port cannot be bound.
  bool start();
  void stop();
  int port() const { return port_; }
  void publish(WebTurn turn);

  // A turn's images, each as the whole part of the MJPEG stream that carries it (its head, the
  // JPEG and the line that ends it): made once, written as it is to every client.
  struct Encoded {
    long long turn = -1;
    std::string left, depth;  // "" when not made
  };

 private:
  bool allowed(const httplib::Request& request) const;
  void routes();
  void encodeLoop();
  void streamImages(httplib::Response& response, bool depth, double fps);
  void streamEvents(httplib::Response& response);
  bool openStream(httplib::Response& response);
  void answerLatest(httplib::Response& response);
  void answerPoint(const httplib::Request& request, httplib::Response& response, bool two);
  double framesPerSecond() const;  // under mutex_
  bool encodingDue() const;        // under mutex_

  WebAddress address_;
  std::string status_;
  int port_ = 0;
  httplib::Server http_;
  std::thread listener_, encoder_;
  std::atomic<int> streams_{0};

  mutable std::mutex mutex_;
  // stopped_ is notified only by stop(): the streams' pauses between sends wait on it, so that
  // neither a turn nor an image wakes them before their time.
  std::condition_variable turnArrived_, encodedReady_, eventsAdded_, stopped_;
  bool stopping_ = false;
  std::shared_ptr<const WebTurn> latest_;
  long long turns_ = 0;  // turns published
  std::shared_ptr<const Encoded> encoded_;
  // The rates asked by the open image streams (0: every turn), left image [0] and depth [1]:
  // the encoder makes only the images watched, at most at the fastest rate asked.
  std::multiset<double> rates_[2];
  Clock::time_point lastEncoded_;
  std::deque<Clock::time_point> published_;
  std::deque<std::pair<long long, std::string>> events_;  // number, "data: line\n\n"
  long long nextEvent_ = 0;  // the number of the next line; events_ holds the last numbers
};

namespace {

void refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(nlohmann::ordered_json{{"error", why}}.dump(), "application/json");
}

}  // namespace

bool WebServer::allowed(const httplib::Request& request) const {
  if (address_.token.empty()) {
    return true;
  }
  const std::string given = request.has_param("token") ? request.get_param_value("token")
                                                       : request.get_header_value("X-Token");
  return sameToken(given, address_.token);
}

bool WebServer::start() {
  // One thread a connection: a stream holds its thread while it lasts, so the pool has a thread
  // for every stream allowed and a few for the page and the API beside them.
  http_.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kSpareThreads); };
  // The turns' memory is never given back (keepTurnMemoryMapped), and the C library gives each
  // new thread an arena of its own: every pool thread that ever served kept about 3 MB, and 50
  // clients reconnecting for 30 s grew the process by about 100 MB. The threads started from now
  // on (the pool's, the encoder, the pair feed's) share kSharedArenas arenas instead; measured
  // flat (benchmarks/web/web_load.sh).
  mallopt(M_ARENA_MAX, kSharedArenas);
  http_.set_read_timeout(2, 0);   // a client that sends nothing is closed after 2 s
  http_.set_write_timeout(5, 0);  // one that takes nothing, after 5 s
  http_.set_keep_alive_timeout(2);
  http_.set_payload_max_length(4096);  // the server takes no bodies: more gets 413
  routes();
  port_ = address_.port == 0
              ? http_.bind_to_any_port(address_.host)
              : (http_.bind_to_port(address_.host, address_.port) ? address_.port : -1);
  if (port_ <= 0) {
    return false;
  }
  // Serving and encoding run on threads of their own so that the turn never waits for a client
  // or for a JPEG: the turn only swaps its results in under a lock (publish).
  listener_ = std::thread([this] {
    lowerThisThread();
    http_.listen_after_bind();
  });
  encoder_ = std::thread([this] { encodeLoop(); });
  return true;
}

void WebServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  turnArrived_.notify_all();
  encodedReady_.notify_all();
  eventsAdded_.notify_all();
  stopped_.notify_all();
  http_.stop();
  if (listener_.joinable()) {
    listener_.join();
  }
  if (encoder_.joinable()) {
    encoder_.join();
  }
}

void WebServer::publish(WebTurn turn) {
  // Each line's event is written here once for every client, before taking the lock that the
  // clients share.
  std::vector<std::string> events;
  for (const nlohmann::ordered_json& line : turn.lines) {
    events.push_back("data: " + jsonText(line) + "\n\n");
  }
  auto shared = std::make_shared<const WebTurn>(std::move(turn));
  bool encode = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& event : events) {
      events_.emplace_back(nextEvent_++, std::move(event));
    }
    while (events_.size() > kKeptEvents) {
      events_.pop_front();
    }
    published_.push_back(Clock::now());
    while (published_.size() > kRateTurns) {
      published_.pop_front();
    }
    latest_ = std::move(shared);
    ++turns_;
    encode = encodingDue();
  }
  // The encoder is woken only when an image is due: not at every turn while no one watches or
  // while the fastest stream's interval has not passed.
  if (encode) {
    turnArrived_.notify_one();
  }
  eventsAdded_.notify_all();
}

double WebServer::framesPerSecond() const {
  if (published_.size() < 2) {
    return 0;
  }
  const double seconds =
      std::chrono::duration<double>(published_.back() - published_.front()).count();
  return seconds > 0 ? (published_.size() - 1) / seconds : 0;
}

namespace {

// A JPEG as the part of an MJPEG stream that carries it: its head, the JPEG, the line ending it.
std::string streamPart(const std::vector<uchar>& jpeg) {
  std::string part =
      "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
      "\r\n\r\n";
  part.reserve(part.size() + jpeg.size() + 2);
  part.append(jpeg.begin(), jpeg.end());
  return part + "\r\n";
}

// The turn's images as stream parts, those asked for. An image OpenCV fails on stays empty (its
// streams skip the turn): nothing of the web may end the program.
void encodeImages(const WebTurn& turn, bool left, bool depth, WebServer::Encoded& encoded) {
  const std::vector<int> quality{cv::IMWRITE_JPEG_QUALITY, kJpegQuality};
  std::vector<uchar> bytes;
  try {
    const cv::Mat view = left && turn.leftView ? turn.leftView() : cv::Mat();
    if (!view.empty() && cv::imencode(".jpg", view, bytes, quality)) {
      encoded.left = streamPart(bytes);
    }
    if (depth && !turn.imageSize.empty() && cv::imencode(".jpg", depthView(turn), bytes, quality)) {
      encoded.depth = streamPart(bytes);
    }
  } catch (const std::exception&) {
    encoded.left.clear();
    encoded.depth.clear();
  }
}

}  // namespace

bool WebServer::encodingDue() const {
  if (rates_[0].empty() && rates_[1].empty()) {
    return false;
  }
  double fastest = 0;
  for (const std::multiset<double>& rates : rates_) {
    if (!rates.empty()) {
      fastest = *rates.begin() == 0 ? 1e9 : std::max(fastest, *rates.rbegin());  // 0 first
    }
  }
  return Clock::now() >= lastEncoded_ + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(1.0 / fastest));
}

// Encodes the latest turn's images while someone watches them, at most at the fastest rate a
// stream asked for, skipping the turns that came meanwhile: a turn is never queued for the
// encoder, and what no one watches is not made.
void WebServer::encodeLoop() {
  lowerThisThread();
  long long done = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    turnArrived_.wait(lock, [&] { return stopping_ || (turns_ - 1 > done && encodingDue()); });
    if (stopping_) {
      return;
    }
    const std::shared_ptr<const WebTurn> turn = latest_;
    const long long number = turns_ - 1;
    const bool wantLeft = !rates_[0].empty(), wantDepth = !rates_[1].empty();
    lastEncoded_ = Clock::now();
    lock.unlock();
    auto encoded = std::make_shared<Encoded>();
    encoded->turn = number;
    encodeImages(*turn, wantLeft, wantDepth, *encoded);
    lock.lock();
    encoded_ = std::move(encoded);
    done = number;
    encodedReady_.notify_all();
  }
}

bool WebServer::openStream(httplib::Response& response) {
  if (streams_.fetch_add(1) >= kMaxStreams) {
    --streams_;
    refuse(response, 503,
           "ya hay " + std::to_string(kMaxStreams) + " flujos abiertos, el maximo; cierre uno");
    return false;
  }
  turnArrived_.notify_one();
  return true;
}

void WebServer::streamImages(httplib::Response& response, bool depth, double fps) {
  if (!openStream(response)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rates_[depth].insert(fps);
  }
  turnArrived_.notify_one();
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(fps > 0 ? 1.0 / fps : 0.0));
  auto sent = std::make_shared<long long>(-1);
  auto last = std::make_shared<Clock::time_point>(Clock::now() - interval);
  response.set_content_provider(
      "multipart/x-mixed-replace; boundary=frame",
      [this, depth, interval, sent, last](std::size_t, httplib::DataSink& sink) {
        std::shared_ptr<const Encoded> frame;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          stopped_.wait_until(lock, *last + interval, [&] { return stopping_; });
          const bool fresh = encodedReady_.wait_for(lock, std::chrono::seconds(1), [&] {
            return stopping_ || (encoded_ && encoded_->turn > *sent);
          });
          if (stopping_) {
            return false;
          }
          if (!fresh) {
            return sink.is_writable();
          }
          frame = encoded_;
        }
        const std::string& part = depth ? frame->depth : frame->left;
        *sent = frame->turn;
        *last = Clock::now();
        if (part.empty()) {
          return true;
        }
        return sink.write(part.data(), part.size());
      },
      [this, depth, fps](bool) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          rates_[depth].erase(rates_[depth].find(fps));
        }
        --streams_;
      });
}

void WebServer::streamEvents(httplib::Response& response) {
  if (!openStream(response)) {
    return;
  }
  auto next = std::make_shared<long long>(0);
  auto last = std::make_shared<Clock::time_point>(Clock::now() - kEventsPause);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *next = nextEvent_;
  }
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, next, last](std::size_t, httplib::DataSink& sink) {
        std::string text;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          stopped_.wait_until(lock, *last + kEventsPause, [&] { return stopping_; });
          const bool fresh = eventsAdded_.wait_for(lock, std::chrono::seconds(1),
                                                   [&] { return stopping_ || nextEvent_ > *next; });
          if (stopping_) {
            return false;
          }
          if (!fresh) {
            text = ": sigue\n\n";  // a comment: finds a client that left
          }
          // The numbers follow one another: the first line not sent is found by its number.
          const long long first = events_.empty() ? nextEvent_ : events_.front().first;
          for (auto event = events_.begin() + std::max(0LL, *next - first); event != events_.end();
               ++event) {
            text += event->second;
          }
          *next = nextEvent_;
        }
        *last = Clock::now();
        return sink.write(text.data(), text.size());
      },
      [this](bool) { --streams_; });
}

void WebServer::answerLatest(httplib::Response& response) {
  nlohmann::ordered_json answer{{"frame", nullptr}, {"lines", nlohmann::ordered_json::array()}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer["fps"] = framesPerSecond();
    if (latest_) {
      answer["frame"] = latest_->frame;
      answer["lines"] = latest_->lines;
      answer["image"] = {{"width", latest_->imageSize.width},
                         {"height", latest_->imageSize.height}};
    }
  }
  answer["status"] = status_;
  answer["streams"] = streams_.load();
  answer["max_streams"] = kMaxStreams;
  response.set_header("Cache-Control", "no-cache");
  response.set_content(jsonText(answer), "application/json");
}

namespace {

nlohmann::ordered_json pointJson(const WebPoint& point, cv::Point pixel) {
  nlohmann::ordered_json answer{{"x", pixel.x}, {"y", pixel.y}, {"valid", point.valid}};
  if (point.valid) {
    answer["X_mm"] = point.xyz.x;
    answer["Y_mm"] = point.xyz.y;
    answer["Z_mm"] = point.xyz.z;
    answer["z_err_mm"] = point.zError;
  } else {
    answer["reason"] = point.reason;
  }
  return answer;
}

}  // namespace

void WebServer::answerPoint(const httplib::Request& request, httplib::Response& response,
                            bool two) {
  std::shared_ptr<const WebTurn> turn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    turn = latest_;
  }
  if (!turn) {
    refuse(response, 503, "aun no hay ningun turno medido; pruebe en un momento");
    return;
  }
  const std::vector<std::string> names =
      two ? std::vector<std::string>{"x1", "y1", "x2", "y2"} : std::vector<std::string>{"x", "y"};
  std::vector<int> values;
  for (const std::string& name : names) {
    const std::optional<int> value =
        request.has_param(name) ? wholeNumber(request.get_param_value(name)) : std::nullopt;
    if (!value) {
      refuse(response, 400,
             "falta " + name +
                 " o no es un numero entero de pixeles: " + request.get_param_value(name));
      return;
    }
    const int limit = name[0] == 'x' ? turn->imageSize.width : turn->imageSize.height;
    if (*value < 0 || *value >= limit) {
      refuse(response, 400,
             name + "=" + std::to_string(*value) + " cae fuera de la imagen; se acepta de 0 a " +
                 std::to_string(limit - 1));
      return;
    }
    values.push_back(*value);
  }
  const cv::Point a(values[0], values[1]);
  const WebPoint first = pointAt(*turn, a);
  nlohmann::ordered_json answer = pointJson(first, a);
  answer["frame"] = turn->frame;
  if (two) {
    const cv::Point b(values[2], values[3]);
    const WebPoint second = pointAt(*turn, b);
    answer = {{"frame", turn->frame}, {"a", pointJson(first, a)}, {"b", pointJson(second, b)}};
    answer["valid"] = first.valid && second.valid;
    if (first.valid && second.valid) {
      const WebDistance distance = distanceBetween(first, second);
      answer["distance_mm"] = distance.distance;
      answer["distance_err_mm"] = distance.error;
    }
  }
  response.set_content(jsonText(answer), "application/json");
}

void WebServer::routes() {
  http_.set_pre_routing_handler([this](const httplib::Request& request,
                                       httplib::Response& response) {
    lowerThisThread();
    if (request.method != "GET" && request.method != "HEAD") {
      refuse(response, 405, "solo se aceptan GET y HEAD: el servidor solo muestra");
    } else if ((request.has_header("Content-Length") &&
                request.get_header_value("Content-Length") != "0") ||
               request.has_header("Transfer-Encoding")) {
      refuse(response, 413, "el servidor no recibe cuerpos: solo muestra");
    } else if (request.headers.size() > kMostHeaders || headerBytes(request) > kMostHeaderBytes) {
      refuse(response, 431,
             "cabeceras demasiado grandes; se aceptan " + std::to_string(kMostHeaders) + " y " +
                 std::to_string(kMostHeaderBytes) + " bytes");
    } else if (request.path.find("..") != std::string::npos) {
      refuse(response, 400, "la ruta no puede llevar ..");
    } else if (!allowed(request)) {
      refuse(response, 401, "falta el token o no es el del servidor (?token= o X-Token)");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  http_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      refuse(response, response.status,
             "peticion no atendida; rutas: / /api/latest /api/events /stream.mjpg /depth.mjpg "
             "/api/point?x=&y= /api/distance?x1=&y1=&x2=&y2=");
    }
  });
  http_.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(webPage(), "text/html; charset=utf-8");
  });
  http_.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;  // no icon: the browsers ask for one
  });
  http_.Get("/api/latest", [this](const httplib::Request&, httplib::Response& response) {
    answerLatest(response);
  });
  http_.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    streamEvents(response);
  });
  auto images = [this](bool depth) {
    return [this, depth](const httplib::Request& request, httplib::Response& response) {
      const std::string fps = request.get_param_value("fps");
      char* end = nullptr;
      const double rate = fps.empty() ? 0.0 : std::strtod(fps.c_str(), &end);
      if (!fps.empty() && (end != fps.c_str() + fps.size() || !(rate > 0) || rate > 1000)) {
        refuse(response, 400, "fps=" + fps + " no vale; se acepta un numero mayor que 0");
        return;
      }
      streamImages(response, depth, rate);
    };
  };
  http_.Get("/stream.mjpg", images(false));
  http_.Get("/depth.mjpg", images(true));
  http_.Get("/api/point", [this](const httplib::Request& request, httplib::Response& response) {
    answerPoint(request, response, false);
  });
  http_.Get("/api/distance", [this](const httplib::Request& request, httplib::Response& response) {
    answerPoint(request, response, true);
  });
}

Result<std::shared_ptr<WebView>> WebView::start(const WebAddress& address,
                                                const std::string& statusText) {
  std::shared_ptr<WebView> view(new WebView());
  view->server_ = std::make_unique<WebServer>(address, statusText);
  if (!view->server_->start()) {
    return Refusal{Refusal::Kind::kArgument,
                   "ERROR en --serve: no se puede escuchar en " + address.host + ":" +
                       std::to_string(address.port) +
                       " (puerto ocupado, sin permiso o direccion que no es de esta maquina); "
                       "elija otro puerto o direccion",
                   {}};
  }
  return view;
}

WebView::~WebView() = default;

int WebView::port() const {
  return server_->port();
}

void WebView::publish(WebTurn turn) {
  server_->publish(std::move(turn));
}

}  // namespace stereo
