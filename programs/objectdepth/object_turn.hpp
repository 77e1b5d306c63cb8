#pragma once

// One turn of objectdepth, shared by the program, its benchmark and its tests: every configured
// object found in the rectified left image by its colour, matched in a window around it and
// measured.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "objectdepth/object_report.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "stereo/measure/zone.hpp"

namespace stereo {

// One object to measure: its name (the stem of its colour file), the file and its bounds.
struct ObjectSpec {
  std::string name;
  std::string path;
  ColorFilter filter;
};

// Loads the colour files in the order given, each as an object named by the file's stem. A file
// that does not exist is refused with one line that names it and says to choose the colour with
// colorpick; a file that cannot be read as loadColorFilter says. Returns nothing after the line
// was printed.
std::optional<std::vector<ObjectSpec>> loadObjects(const std::vector<std::string>& paths);

// Why these colour files cannot name the objects (one Spanish sentence), or "" when they can: two
// files with the same stem, or a stem with a comma, a quote, a backslash or a control character,
// which the CSV and JSON lines could not carry as they are.
std::string objectNamesFault(const std::vector<std::string>& paths);

// The median of each coordinate over an object's last n measured points. A turn without the
// object adds nothing; after n turns in a row without it the history is cleared, so that a
// returning object is not mixed with where it was.
class PointSmoother {
 public:
  explicit PointSmoother(int n) : n_(n) {}
  // Adds a measured point and returns the median of the history (the point itself when n is 1).
  cv::Point3d add(const cv::Point3d& point);
  // A turn without a measured point.
  void miss();
  std::size_t size() const { return history_.size(); }

 private:
  int n_;
  int misses_ = 0;
  std::deque<cv::Point3d> history_;
};

constexpr int kDefaultSearchEvery = 10;

struct TurnSettings {
  int minArea = 200;       // smallest region taken as an object, px
  bool fullFrame = false;  // rectify, search and match the whole frame in every turn
  int smooth = 1;          // the reported point is the median over the last smooth measurements
  int searchEvery = kDefaultSearchEvery;  // K: the whole frame is searched at least every K turns
};

// What the turns remember of each object.
struct ObjectState {
  explicit ObjectState(const ObjectSpec& spec, int smooth) : spec(spec), smoother(smooth) {}
  ObjectSpec spec;
  PointSmoother smoother;
  std::optional<cv::Rect> lastBox;  // its region's box in the last turn, if it was found
  int turnsSinceSearch = 0;         // turns since the whole frame was searched for it
  // Where the right camera saw it in the last turn it was measured: its centroid's column minus
  // its median disparity, px.
  std::optional<double> lastRightColumn;
  double lastTimeMs = 0;  // that turn's PairTiming::timeMs
};

// When the pair was taken, for the error its cameras' skew adds.
struct PairTiming {
  double timeMs = 0;             // the left grab, ms on any clock that runs with the recording
  std::optional<double> skewMs;  // right grab minus left grab, when known
};

// The disparity error the cameras' skew adds for an object whose image in the right camera moved
// dx px between two pairs dtMs apart: its horizontal speed there times the skew, px (the right
// camera sees it where it was skewMs later). Its right column is its left column minus its
// disparity, so an object that only comes nearer moves there too. 0 when dtMs is not positive.
double skewDisparityError(double dx, double dtMs, double skewMs);

// The window of the rectified pair one matching serves every box in: the union of their
// matchingWindow, made matchable; the whole image with wholeFrame; empty without any box.
cv::Rect turnWindow(const std::vector<cv::Rect>& boxes, cv::Size imageSize,
                    const StereoParams& params, bool wholeFrame);

// What one turn found: one report per object (in the order of the states) then one per zone (in
// their order), the objects' regions and the zones' obstacles for drawing, and the disparity of
// the matched window (empty when nothing needed one).
struct TurnOutcome {
  std::vector<TurnReport> reports;
  std::vector<std::optional<ObjectRegion>> regions;
  std::vector<ZoneObstacle> obstacles;
  cv::Mat disparity;  // CV_16S, 16 x px, of window
  cv::Rect window;
};

// The parts of one pair a turn needs, rectified once each: the whole images when frame holds
// them rectified (or after rectifyWhole), otherwise the windows asked for, rectified from the raw
// images with the maps cut to them (the same pixels); a raw image the rig kept as its JPEG stream
// is decoded over the rows the windows read only. rectifyWhole rectifies the left image whole (the
// right one is rectified whole when it is asked for whole). left and right may be called from two
// threads at once (as matchWindow does for its bands) for windows other than the whole image;
// rectifyWhole may not.
class PairParts {
 public:
  PairParts(const StereoFrame& frame, const StereoCalibration& calibration);
  // The rectified images' size: the whole images' when given, otherwise the maps'.
  cv::Size size() const;
  void rectifyWhole();
  cv::Mat left(const cv::Rect& window);
  cv::Mat right(const cv::Rect& window);
  // A copy of the whole rectified left image, rectified now when the turn needed only windows
  // (for the window's drawing).
  cv::Mat leftForView();
  // The two cameras gave the same pixels: the raw images when the frame holds them (as the
  // right one is turned by the rig), otherwise the rectified ones.
  bool sameImages() const;

 private:
  const StereoFrame& frame_;
  const StereoCalibration& calibration_;
  cv::Mat wholeLeft_, wholeRight_;
};

std::vector<ObjectState> initialStates(const std::vector<ObjectSpec>& specs, int smooth);

// In how many turns the whole frame will be searched for the object (1: the next turn), as
// measureObjects decides it, if the object stays in its tracking window meanwhile.
int turnsUntilSearch(const ObjectState& state, const TurnSettings& settings);
// The fewest of them over the objects; nothing without objects.
std::optional<int> turnsUntilSearch(const std::vector<ObjectState>& states,
                                    const TurnSettings& settings);

// The objects of one pair, in the order of states: each object's largest region of at least
// minArea px in the cleaned left mask of its colour, matched (the matcher in params.mode) in the
// window it needs, made matchable (or the whole frame with fullFrame), and measured.
//
// Where the region is looked for: an object found in the last turn is looked for only in the
// trackingWindow of its last box, and only that window and the matching window are rectified.
// The whole frame is searched instead when the object was not found in the last turn, when it is
// not found in its window or its region reaches the window's edge (wholeInWindow), and in every
// searchEvery-th turn for it, so that a new larger region of its colour elsewhere is taken within
// that many turns. frame may hold the rectified images (then they are used) or only the raw ones.
// The frame number, elapsed time and latency are left to the caller. regions, when given,
// receives each object's region (or nothing) for drawing. windows, when given, matches the
// tracked windows with the workers and matchers it keeps across turns (a program's turns pass
// the same one); otherwise the bands' threads and matchers are made for this turn.
std::vector<TurnReport> measureObjects(PairParts& pair, const StereoCalibration& calibration,
                                       const StereoParams& params, const TurnSettings& settings,
                                       std::vector<ObjectState>& states,
                                       std::vector<std::optional<ObjectRegion>>* regions = nullptr,
                                       WindowMatcher* windows = nullptr);

// The whole turn: the objects located as measureObjects does, then one matching (turnWindow of
// their boxes and the zones' rectangles) for all of them and the zones together, never one per
// object. Each object is measured (measureRegion) and refused ("pocos_validos",
// "fuera_de_rango", "imagenes_identicas" when the two images are the same pixels, sameImages) when
// its pixels do not support a measurement; a region cut by the image's border keeps its Z and
// loses its size. Each zone reports its nearestObstacle. z_err is Z^2 / (f B) times
// kMatchingErrorPx plus, for an object, skewDisparityError from its last turn. windows, when
// given, matches the tracked window with the workers and matchers it keeps across turns (a
// program's turns pass the same one); otherwise the bands' threads and matchers are made for
// this turn. The one matching covers finderBoxes too (image px: the other finders' things that
// need disparities, which they read from the outcome's).
TurnOutcome measureTurn(PairParts& pair, const StereoCalibration& calibration,
                        const StereoParams& params, const TurnSettings& settings,
                        std::vector<ObjectState>& states, const std::vector<Zone>& zones,
                        const PairTiming& timing, WindowMatcher* windows = nullptr,
                        const std::vector<cv::Rect>& finderBoxes = {});

}  // namespace stereo
