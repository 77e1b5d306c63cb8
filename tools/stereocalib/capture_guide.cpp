/*
 * Guides the taking of calibration pairs by reducing each view of the board to four figures:
 * horizontal place, vertical place, size and skew. The spread of each figure over the views taken
 * becomes a progress from 0 to 1, which feeds both the hint and the bars. A new frame is judged
 * apart from that, by its distance from the views taken and by its stillness and sharpness. The
 * figures are addressed by index 0 to 3 throughout, so their order must agree in the wanted spans,
 * the bar names, figure() and coverageHint.
 */
#include "stereocalib/capture_guide.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

// The size's span is what a stereo rig at 640x480 can give a 9x6 board: OpenCV's quick check
// finds no board under about 0.14 (squares under about 13 px), and a board wholly inside both
// views reaches about 0.47 (scenegen's, one square of white margin, 66 mm baseline); Debian's 13
// real pairs reach 0.51. A span of 0.4 could not be filled.
constexpr std::array<double, 4> kWantedSpan = {0.7, 0.7, 0.3, 0.5};
const char* const kBarNames[] = {"X", "Y", "Tam.", "Incl."};

// Angle at b in radians, from the dot product of the sides towards a and c; both must differ from
// b, or a length of zero divides.
double angleAt(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c) {
  const cv::Point2f ab = a - b;
  const cv::Point2f cb = c - b;
  const double cosine = ab.dot(cb) / (cv::norm(ab) * cv::norm(cb));
  // Rounding can push the cosine of nearly aligned sides just past 1, where acos gives NaN.
  return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// Where a board of the given side (px) centred at `centre` sits in the room a side of `length` px
// leaves it, 0 to 1: a large board cannot go as far out as a small one.
double placeInRoom(double centre, double side, int length) {
  // A side of 160 px in 640 leaves a room of 480: centres at 80, 320 and 560 give 0, 0.5 and 1. A
  // board that fills the length has no room to move and counts as centred, which also avoids
  // dividing by zero.
  const double room = length - side;
  if (room <= 0.0) {
    return 0.5;
  }
  return std::clamp((centre - side / 2.0) / room, 0.0, 1.0);
}

double figure(const ViewCoverage& view, int which) {
  switch (which) {
    case 0:
      return view.x;
    case 1:
      return view.y;
    case 2:
      return view.size;
    default:
      return view.skew;
  }
}

}  // namespace

ViewCoverage poseCoverage(const std::vector<cv::Point2f>& corners, cv::Size board,
                          cv::Size imageSize) {
  ViewCoverage view;
  // The corner count must match the board before the outer corners are picked by index below;
  // otherwise the default view is returned.
  if (corners.size() != static_cast<std::size_t>(board.area()) || imageSize.empty()) {
    return view;
  }
  cv::Point2f sum(0.0f, 0.0f);
  for (const cv::Point2f& c : corners) {
    sum += c;
  }
  const cv::Point2f mean = sum / static_cast<float>(corners.size());
  const cv::Point2f upLeft = corners.front();
  // With corners stored row by row, a 9x6 board has its outer corners at 0, 8, 53 and 45.
  const cv::Point2f upRight = corners[board.width - 1];
  const cv::Point2f downRight = corners.back();
  const cv::Point2f downLeft = corners[corners.size() - board.width];
  // The corners go round the board in order; a crossed outline would give contourArea a wrong
  // area.
  const std::vector<cv::Point2f> outline = {upLeft, upRight, downRight, downLeft};
  const double area = std::abs(cv::contourArea(outline));
  // The root of the area stands for the side, as if the board were a square of equal area.
  view.x = placeInRoom(mean.x, std::sqrt(area), imageSize.width);
  view.y = placeInRoom(mean.y, std::sqrt(area), imageSize.height);
  // Side ratio rather than area ratio: 160x120 px in 640x480 is 1/16 of the area and gives 0.25.
  view.size = std::sqrt(area / imageSize.area());
  // A right angle at the upper right corner gives 0; 75 degrees is 0.26 rad off and gives 0.52;
  // from 0.5 rad, about 29 degrees, it stays at 1.
  view.skew = std::min(1.0, 2.0 * std::abs(CV_PI / 2.0 - angleAt(upLeft, upRight, downRight)));
  return view;
}

std::vector<ViewCoverage> coverageOf(const StereoViews& views, cv::Size board) {
  std::vector<ViewCoverage> coverage;
  for (const auto& corners : views.left) {
    coverage.push_back(poseCoverage(corners, board, views.imageSize));
  }
  return coverage;
}

std::array<double, 4> coverageProgress(const std::vector<ViewCoverage>& taken) {
  std::array<double, 4> progress{};
  if (taken.empty()) {
    return progress;
  }
  for (int which = 0; which < 4; ++which) {
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (const ViewCoverage& view : taken) {
      low = std::min(low, figure(view, which));
      high = std::max(high, figure(view, which));
    }
    // Progress measures spread, not count: sizes from 0.15 to 0.30 fill half of the wanted 0.3,
    // and a single view gives 0 in all four.
    progress[which] = std::min(1.0, (high - low) / kWantedSpan[which]);
  }
  return progress;
}

// The distance is the sum of the four absolute differences, and one view taken that is too near is
// enough to refuse. With nothing taken, the view is accepted.
bool addsCoverage(const std::vector<ViewCoverage>& taken, const ViewCoverage& view) {
  for (const ViewCoverage& other : taken) {
    double distance = 0.0;
    for (int which = 0; which < 4; ++which) {
      distance += std::abs(figure(view, which) - figure(other, which));
    }
    if (distance < kNewViewDistance) {
      return false;
    }
  }
  return true;
}

FrameQuality frameQuality(const cv::Mat& left, cv::Size board, const PairDetection& detection,
                          const std::vector<cv::Point2f>& previousLeft) {
  FrameQuality quality;
  if (!detection.bothFound()) {
    return quality;
  }
  // Stillness is the mean shift of matching corners since the previous frame; without a previous
  // list of equal length, still keeps its default.
  if (previousLeft.size() == detection.left.size()) {
    double moved = 0.0;
    for (std::size_t i = 0; i < previousLeft.size(); ++i) {
      moved += cv::norm(previousLeft[i] - detection.left[i]);
    }
    quality.still = moved / static_cast<double>(previousLeft.size()) < kStillPx;
  }
  cv::Mat grey;
  if (left.channels() == 1) {
    grey = left;
  } else {
    cv::cvtColor(left, grey, cv::COLOR_BGR2GRAY);
  }
  quality.sharpness = cv::estimateChessboardSharpness(grey, board, detection.left)[0];
  // OpenCV's figure is the width of the edges in pixels, so lower is sharper; 0 is not accepted as
  // a measurement.
  quality.sharp = quality.sharpness > 0.0 && quality.sharpness < kSharpnessLimit;
  return quality;
}

std::string coverageHint(const std::vector<ViewCoverage>& taken, int pairs) {
  const std::array<double, 4> progress = coverageProgress(taken);
  const int emptiest =
      static_cast<int>(std::min_element(progress.begin(), progress.end()) - progress.begin());
  // The smallest progress being full means all four are. On a tie min_element takes the first, so
  // place is asked for before size, and size before tilt.
  if (progress[emptiest] >= 1.0) {
    return pairs >= kEnoughPairs ? kReadyHint : "tome mas pares";
  }
  if (emptiest <= 1) {
    // The quarter of the image with the fewest views.
    int counts[2][2] = {{0, 0}, {0, 0}};
    for (const ViewCoverage& view : taken) {
      ++counts[view.y < 0.5 ? 0 : 1][view.x < 0.5 ? 0 : 1];
    }
    int row = 0;
    int col = 0;
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        // The strict comparison keeps the earlier quarter on a tie, so with no views the hint is
        // the upper left corner.
        if (counts[r][c] < counts[row][col]) {
          row = r;
          col = c;
        }
      }
    }
    return std::string("cubra la esquina ") + (row == 0 ? "superior " : "inferior ") +
           (col == 0 ? "izquierda" : "derecha");
  }
  if (emptiest == 2) {
    double mean = 0.0;
    for (const ViewCoverage& view : taken) {
      mean += view.size;
    }
    mean = taken.empty() ? 0.0 : mean / static_cast<double>(taken.size());
    // The size span is still too narrow here, so the hint moves away from the mean size: a large
    // mean asks for a farther board, a small one for a nearer board.
    return mean > 0.45 ? "aleje el tablero" : "acerque el tablero";
  }
  return "incline el tablero";
}

// Draws into the caller's image, which must contain the bars: the last one starts at row 70 and
// ends at 82, and a region outside the image makes OpenCV throw. Progress must be within 0 to 1,
// as coverageProgress gives it, or the fill would leave its frame.
void drawCoverageBars(cv::Mat& image, const std::array<double, 4>& progress) {
  const int left = kCoverageBarsLeft;
  const int width = kCoverageBarWidth;
  const int height = 12;
  for (int which = 0; which < 4; ++which) {
    const int top = 10 + which * (height + 8);
    const cv::Rect frame(left, top, width, height);
    const int filled = static_cast<int>(std::lround(progress[which] * width));
    const cv::Scalar colour =
        progress[which] >= 1.0 ? cv::Scalar(0, 200, 0) : cv::Scalar(0, 200, 255);
    image(cv::Rect(left, top, width, height)).setTo(cv::Scalar(40, 40, 40));
    image(cv::Rect(left, top, filled, height)).setTo(colour);
    cv::rectangle(image, frame, cv::Scalar(255, 255, 255), 1);
    cv::putText(image, kBarNames[which], cv::Point(left + width + 6, top + height - 1),
                cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(255, 255, 255), 1);
  }
}

}  // namespace stereo
