/*
 * Measures the objects and zones of one stereo pair. measureTurn locates each object by colour in
 * the left image, joins the boxes of everything that needs depth into one window, matches that
 * window once and reads every measurement from the resulting disparity. PairParts rectifies the
 * parts of the images as they are asked for and reuses a whole image once it has one. ObjectState
 * carries from turn to turn the last box, the smoothing history and the last right column, so the
 * same states must be passed in order, turn after turn.
 */
#include "objectdepth/object_turn.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/input_file.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// Takes a copy, so sorting leaves the caller's order alone. It needs at least one value. {4, 1, 3}
// gives 3, and {1, 2, 3, 4} gives the mean of the middle two, 2.5.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Drops the folders and the last extension: "a/pelota.yml" gives "pelota", "a/pelota.v2.yml" gives
// "pelota.v2".
std::string stemOf(const std::string& path) {
  return fs::path(path).stem().string();
}

}  // namespace

// Returns the message for the first bad name, or an empty text when all can be used. loadObjects
// does not repeat this check. The forbidden characters are those that would break a CSV row, which
// is written without quoting, or need escaping in JSON.
std::string objectNamesFault(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const std::string name = stemOf(path);
    // The cast matters for accented names: where char is signed, their UTF-8 bytes are negative
    // and would count as control characters.
    const bool unprintable = std::any_of(name.begin(), name.end(), [](char c) {
      return c == ',' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (name.empty() || unprintable) {
      return "el objeto de " + path +
             " se llamaria como el fichero sin extension, que no puede estar vacio ni llevar "
             "comas, comillas, barras invertidas o caracteres de control; cambie el nombre del "
             "fichero";
    }
    // insert reports false when the name was there already, as with "a/pelota.yml" and
    // "b/pelota.yml", whose lines could not be told apart.
    if (!seen.insert(name).second) {
      return "dos ficheros de color dan al objeto el nombre " + name +
             " (el del fichero sin extension); se aceptan ficheros de nombres distintos";
    }
  }
  return std::string();
}

// All or nothing: the first file that fails ends the load, and no partial list is returned. The
// specs keep the order of the paths.
std::optional<std::vector<ObjectSpec>> loadObjects(const std::vector<std::string>& paths) {
  std::vector<ObjectSpec> specs;
  for (const std::string& path : paths) {
    // A missing file is told apart from an unreadable one because its remedy is different:
    // choosing the colour first.
    if (checkInputFile(path).state == InputFile::State::kMissing) {
      std::cout << "ERROR: no existe el fichero de colores " << path
                << "; elija el color del objeto con colorpick" << std::endl;
      return std::nullopt;
    }
    ObjectSpec spec{stemOf(path), path, ColorFilter()};
    if (!passed(loadColorFilter(spec.filter, path))) {
      return std::nullopt;
    }
    specs.push_back(spec);
  }
  return specs;
}

// The median is taken axis by axis, so the result may be a point that was never measured. With n_
// = 3, depths of 1200, 1210 and 1900 give 1210: one outlier does not move the result far. n_ must
// be at least 1, or the history would be empty when the median is taken.
cv::Point3d PointSmoother::add(const cv::Point3d& point) {
  misses_ = 0;
  history_.push_back(point);
  while (history_.size() > static_cast<std::size_t>(n_)) {
    history_.pop_front();
  }
  std::vector<double> xs, ys, zs;
  for (const cv::Point3d& p : history_) {
    xs.push_back(p.x);
    ys.push_back(p.y);
    zs.push_back(p.z);
  }
  return cv::Point3d(medianOf(xs), medianOf(ys), medianOf(zs));
}

// Counts misses in a row, as add sets the count back to 0. With n_ = 3, two misses keep the
// history and the third clears it, so an object that returns later is not averaged with its old
// position.
void PointSmoother::miss() {
  if (++misses_ >= n_) {
    history_.clear();
  }
}

std::vector<ObjectState> initialStates(const std::vector<ObjectSpec>& specs, int smooth) {
  std::vector<ObjectState> states;
  for (const ObjectSpec& spec : specs) {
    states.emplace_back(spec, smooth);
  }
  return states;
}

PairParts::PairParts(const StereoFrame& frame, const StereoCalibration& calibration)
    : frame_(frame), calibration_(calibration) {
  // Both rectified images are needed; with one alone, both sides are rectified from the raw ones.
  // The assignments share the frame's pixels and copy none.
  if (!frame.frameIzdaRect.empty() && !frame.frameDchaRect.empty()) {
    wholeLeft_ = frame.frameIzdaRect;
    wholeRight_ = frame.frameDchaRect;
  }
}

cv::Size PairParts::size() const {
  // The maps have one entry per rectified pixel, so their size is known before anything is
  // rectified.
  return wholeLeft_.empty() ? calibration_.map_l1.size() : wholeLeft_.size();
}

namespace {

// The raw image a window's rectification reads: the frame's, or the rows of it that the window
// reads when the rig kept it as its JPEG stream.
const cv::Mat& rawFor(const cv::Mat& raw, const std::shared_ptr<JpegImage>& jpeg,
                      const cv::Mat& map1, const cv::Mat& map2, const cv::Rect& window) {
  return jpeg ? jpeg->rows(rawRowsRead(map1, map2, window, jpeg->size().height)) : raw;
}

}  // namespace

// The right image is rectified whole only when it is asked for whole: a search reads only the
// left one, and the matching only the windows it matches.
void PairParts::rectifyWhole() {
  const cv::Rect whole(cv::Point(0, 0), size());
  if (wholeLeft_.empty()) {
    // From here on left() returns views of this image, so the matching and the view do not rectify
    // the same pixels again.
    wholeLeft_ = left(whole);
  }
}

// Returns a view that shares pixels with the whole image when there is one, so writing into it
// would change what later calls read. Otherwise the part is rectified anew at each call and not
// kept. The window must lie inside size().
cv::Mat PairParts::left(const cv::Rect& window) {
  if (!wholeLeft_.empty()) {
    return wholeLeft_(window);
  }
  const cv::Mat& map1 = calibration_.map_l1;
  const cv::Mat& map2 = calibration_.map_l2;
  cv::Mat part;
  rectifyWindow(rawFor(frame_.frameIzda, frame_.jpegIzda, map1, map2, window), map1, map2, window,
                part);
  return part;
}

cv::Mat PairParts::right(const cv::Rect& window) {
  if (!wholeRight_.empty()) {
    return wholeRight_(window);
  }
  const cv::Mat& map1 = calibration_.map_r1;
  const cv::Mat& map2 = calibration_.map_r2;
  cv::Mat part;
  rectifyWindow(rawFor(frame_.frameDcha, frame_.jpegDcha, map1, map2, window), map1, map2, window,
                part);
  // A whole image is kept, so later windows are cut from it. left() does not do this by itself;
  // rectifyWhole does it for that side.
  if (window == cv::Rect(cv::Point(0, 0), size())) {
    wholeRight_ = part;
  }
  return part;
}

// Compares the earliest form that both sides have: JPEG images, then raw images, then whole
// rectified ones. With none of them it answers false, as it does for different sizes or types.
bool PairParts::sameImages() const {
  if (frame_.jpegIzda && frame_.jpegDcha) {
    return samePixels(*frame_.jpegIzda, *frame_.jpegDcha);
  }
  const bool raw = !frame_.frameIzda.empty() && !frame_.frameDcha.empty();
  const cv::Mat& left = raw ? frame_.frameIzda : wholeLeft_;
  const cv::Mat& right = raw ? frame_.frameDcha : wholeRight_;
  if (left.empty() || left.size() != right.size() || left.type() != right.type()) {
    return false;
  }
  // Row by row, stopping at the first that differs: two cameras' images differ in their first
  // rows, so this costs next to nothing where a whole comparison read both images every turn.
  const std::size_t rowBytes = left.cols * left.elemSize();
  for (int y = 0; y < left.rows; ++y) {
    // rowBytes counts pixels alone: the padding that a Mat may have at the end of a row can differ
    // between equal images.
    if (std::memcmp(left.ptr(y), right.ptr(y), rowBytes) != 0) {
      return false;
    }
  }
  return true;
}

cv::Mat PairParts::leftForView() {
  if (!wholeLeft_.empty()) {
    // The view is drawn on, so it needs its own pixels; drawing on the shared image would put
    // outlines into what is searched and matched.
    return wholeLeft_.clone();
  }
  return left(cv::Rect(cv::Point(0, 0), size()));
}

// 1 means that this very turn searches. With searchEvery = 5, the turn after a search gives 5, and
// the four tracked turns bring it down to 1, so every fifth turn searches. An object without a
// last box has nothing to track from.
int turnsUntilSearch(const ObjectState& state, const TurnSettings& settings) {
  if (settings.fullFrame || !state.lastBox) {
    return 1;
  }
  return std::max(1, settings.searchEvery - state.turnsSinceSearch);
}

// The soonest search of all the objects: 4 and 2 give 2. Without states there is no value.
std::optional<int> turnsUntilSearch(const std::vector<ObjectState>& states,
                                    const TurnSettings& settings) {
  std::optional<int> fewest;
  for (const ObjectState& state : states) {
    const int turns = turnsUntilSearch(state, settings);
    fewest = fewest ? std::min(*fewest, turns) : turns;
  }
  return fewest;
}

namespace {

// The object's largest region in a window of the left image, or nothing.
std::optional<ObjectRegion> regionIn(PairParts& pair, const cv::Rect& window,
                                     const ObjectSpec& spec, int minArea) {
  cv::Mat mask = thresholdColor(pair.left(window), spec.filter);
  cleanMask(mask, makeElement());
  // The mask starts at (0, 0) wherever the window is; its corner is passed so that the region is
  // placed in the image, where locate compares its box with the window.
  return findLargestRegion(mask, minArea, window.tl());
}

// Where the object is in this pair, tracked from the last turn or searched in the whole frame.
std::optional<ObjectRegion> locate(PairParts& pair, const TurnSettings& settings,
                                   ObjectState& state) {
  const cv::Size size = pair.size();
  // Above 1, lastBox is known to hold a value, since turnsUntilSearch returns 1 without it.
  if (turnsUntilSearch(state, settings) > 1) {
    const cv::Rect window = trackingWindow(*state.lastBox, size);
    std::optional<ObjectRegion> region = regionIn(pair, window, state.spec, settings.minArea);
    // A region that is not whole in the window may go on outside it, which would shift its
    // centroid and area. It is discarded and the whole image is searched in this same turn.
    if (region && wholeInWindow(region->box, window, size)) {
      ++state.turnsSinceSearch;
      state.lastBox = region->box;
      return region;
    }
  }
  pair.rectifyWhole();
  std::optional<ObjectRegion> region =
      regionIn(pair, cv::Rect(cv::Point(0, 0), size), state.spec, settings.minArea);
  // The count restarts even when nothing was found; the empty lastBox then makes the next turn
  // search again.
  state.turnsSinceSearch = 0;
  state.lastBox = region ? std::optional<cv::Rect>(region->box) : std::nullopt;
  return region;
}

}  // namespace

// Speed in px per ms times the skew: 12 px in 40 ms with a skew of 5 ms give 12 / 40 * 5 = 1.5 px.
// Without a positive interval there is no speed, and the error is 0.
double skewDisparityError(double dx, double dtMs, double skewMs) {
  return dtMs > 0 ? std::abs(dx) / dtMs * std::abs(skewMs) : 0.0;
}

cv::Rect turnWindow(const std::vector<cv::Rect>& boxes, cv::Size imageSize,
                    const StereoParams& params, bool wholeFrame) {
  const cv::Rect image(cv::Point(0, 0), imageSize);
  // An empty window tells measureTurn to skip the matching.
  if (boxes.empty()) {
    return cv::Rect();
  }
  if (wholeFrame) {
    return image;
  }
  cv::Rect window;
  for (const cv::Rect& box : boxes) {
    const cv::Rect needed = matchingWindow(box, imageSize, params);
    // The first box's window is taken as it is, so the result does not depend on how an empty
    // rectangle is united. The union also covers what lies between boxes, so two distant objects
    // make a wide window.
    window = window.empty() ? needed : (window | needed);
  }
  return matchableWindow(window, imageSize, params);
}

namespace {

// The disparities of the turn's window, matched once.
cv::Mat matchTurnWindow(PairParts& pair, const cv::Rect& window, const StereoParams& params,
                        bool wholeFrame, WindowMatcher& matcher) {
  cv::Mat disp;
  if (wholeFrame) {
    // The whole frame is matched in one call by a matcher created for it, without using the
    // WindowMatcher.
    createSgbmInMode(params)->compute(pair.left(window), pair.right(window), disp);
    return disp;
  }
  matcher.match(
      [&](const cv::Range& rows) {
        // The rows asked for count from the window's top, while pair works in image coordinates:
        // with window.y = 200, rows 32 to 64 are the band at y = 232, 32 high.
        const cv::Rect band(window.x, window.y + rows.start, window.width, rows.size());
        return std::make_pair(pair.left(band), pair.right(band));
      },
      window.height, params, disp);
  return disp;
}

double largestDisparity(const StereoParams& params) {
  // numDisparity counts blocks of 16: from minDisparity 0, 8 blocks search 0 to 127.
  return params.minDisparity + 16.0 * params.numDisparity - 1.0;
}

int blindColumns(const StereoParams& params) {
  // The left columns where the full range of disparities does not fit: 128 for minDisparity 0 and
  // 8 blocks. A range that is wholly negative gives 0.
  return std::max(0, params.minDisparity + 16 * params.numDisparity);
}

// Fills the report from the turn's disparity and updates the object's state. The skew error comes
// before the state is overwritten, and the smoothing before the depth step and error, which
// therefore belong to the reported Z. The spread and the size stay those of this turn alone.
void measureLocated(const ObjectRegion& region, const TurnOutcome& turn, cv::Size imageSize,
                    bool identical, const StereoCalibration& calibration,
                    const StereoParams& params, const PairTiming& timing, ObjectState& state,
                    TurnReport& report) {
  report.regionFound = true;
  report.centroid = region.centroid;
  report.area = region.area;
  report.measurement =
      measureRegion(region, turn.disparity, turn.window, calibration.Q, params.minDisparity);
  // Identical images outrank any other refusal, as their disparities say nothing about depth.
  report.refusal = identical
                       ? "imagenes_identicas"
                       : measurementRefusal(report.measurement, region.area,
                                            kLeastUsableDisparityPx, largestDisparity(params));
  report.sizeCut = cutByBorder(region.box, imageSize, blindColumns(params));
  double skewError = 0;
  // The matching column in the right image is the left one minus the disparity: 300 - 42.5 =
  // 257.5. Its movement between turns gives the speed that the skew turns into an error.
  const double rightColumn = region.centroid.x - report.measurement.medianDisparity;
  const bool measured = report.refusal.empty() && report.measurement.validPixels > 0;
  if (timing.skewMs && state.lastRightColumn && measured) {
    skewError = skewDisparityError(rightColumn - *state.lastRightColumn,
                                   timing.timeMs - state.lastTimeMs, *timing.skewMs);
  }
  // Stored after its use above; stored earlier, the movement would come out as 0.
  if (measured) {
    state.lastRightColumn = rightColumn;
    state.lastTimeMs = timing.timeMs;
  } else {
    // The next measured turn then has no previous column, so no speed is taken across a gap.
    state.lastRightColumn.reset();
  }
  if (report.found()) {
    report.measurement.median = state.smoother.add(report.measurement.median);
    const double z = report.measurement.median.z;
    report.depthStep = depthStep(calibration.Q, z);
    // The skew's error is in px of disparity, so it is added to the matching error before both
    // become mm.
    report.depthError = depthError(calibration.Q, z, kMatchingErrorPx + skewError);
  }
}

TurnReport zoneReport(const Zone& zone, const ZoneObstacle& obstacle, bool identical,
                      const cv::Mat& Q) {
  TurnReport report;
  report.kind = kZoneKind;
  report.object = zone.name;
  // As a double, so that the shares below are not integer divisions.
  const double zoneArea = static_cast<double>(zone.rect.area());
  report.validShare = 100.0 * obstacle.validPixels / zoneArea;
  report.zone =
      ZoneFigures{obstacle.inLimits > 0, obstacle.medianMm, 100.0 * obstacle.inLimits / zoneArea};
  report.refusal = identical ? "imagenes_identicas" : obstacle.refusal;
  // The same least share of valid pixels as an object's (measurementRefusal): two cameras given
  // the same recording still support some depth with a few hundred chance matches.
  if (report.refusal.empty() && report.validShare < 100.0 * kLeastValidShare) {
    report.refusal = "pocos_validos";
  }
  // Filled even when there is a refusal: found() is then false, and the line gives the obstacle's
  // centre and area but no distance.
  if (obstacle.found) {
    report.regionFound = true;
    report.centroid = obstacle.centre;
    report.area = obstacle.area;
    // found() asks for valid pixels, so the obstacle's area stands for them; the percentage
    // printed comes from validShare.
    report.measurement.validPixels = obstacle.area;
    report.measurement.median = obstacle.point;
    report.measurement.spread = obstacle.spread;
    report.depthStep = depthStep(Q, obstacle.point.z);
    report.depthError = depthError(Q, obstacle.point.z, kMatchingErrorPx);
  }
  return report;
}

}  // namespace

// Reports come out with the objects first, in the order of states, then the zones. regions has one
// entry per state, empty when the object was not located. finderBoxes widen the window but get no
// report here: their caller reads the returned disparity.
TurnOutcome measureTurn(PairParts& pair, const StereoCalibration& calibration,
                        const StereoParams& params, const TurnSettings& settings,
                        std::vector<ObjectState>& states, const std::vector<Zone>& zones,
                        const PairTiming& timing, WindowMatcher* windows,
                        const std::vector<cv::Rect>& finderBoxes) {
  // Serves when the caller passes no matcher; declared outside the choice so that it lives as long
  // as the reference to it.
  WindowMatcher turnOnly;
  WindowMatcher& matcher = windows != nullptr ? *windows : turnOnly;
  const cv::Size imageSize = pair.size();
  TurnOutcome turn;
  std::vector<cv::Rect> boxes;
  for (ObjectState& state : states) {
    turn.regions.push_back(locate(pair, settings, state));
    if (turn.regions.back()) {
      boxes.push_back(turn.regions.back()->box);
    }
  }
  for (const Zone& zone : zones) {
    boxes.push_back(zone.rect);
  }
  boxes.insert(boxes.end(), finderBoxes.begin(), finderBoxes.end());
  // Everything that needs disparities is known before matching: one window for all of it, and
  // nothing when nothing needs one.
  turn.window = turnWindow(boxes, imageSize, params, settings.fullFrame);
  // The comparison is skipped when nothing is to be matched.
  const bool identical = !turn.window.empty() && pair.sameImages();
  if (!turn.window.empty()) {
    turn.disparity = matchTurnWindow(pair, turn.window, params, settings.fullFrame, matcher);
  }
  for (std::size_t k = 0; k < states.size(); ++k) {
    TurnReport report;
    report.object = states[k].spec.name;
    report.skewMs = timing.skewMs;
    if (turn.regions[k]) {
      measureLocated(*turn.regions[k], turn, imageSize, identical, calibration, params, timing,
                     states[k], report);
    } else {
      // measureLocated, which otherwise updates this column, is not called without a region.
      states[k].lastRightColumn.reset();
    }
    // Each turn gives the smoother one call: add inside measureLocated when the object was
    // measured, or this miss when it was absent or refused.
    if (!report.found()) {
      states[k].smoother.miss();
    }
    turn.reports.push_back(report);
  }
  for (const Zone& zone : zones) {
    turn.obstacles.push_back(nearestObstacle(zone, turn.disparity, turn.window, calibration.Q,
                                             params.minDisparity, settings.minArea,
                                             kLeastUsableDisparityPx));
    turn.reports.push_back(zoneReport(zone, turn.obstacles.back(), identical, calibration.Q));
    turn.reports.back().skewMs = timing.skewMs;
  }
  return turn;
}

std::vector<TurnReport> measureObjects(PairParts& pair, const StereoCalibration& calibration,
                                       const StereoParams& params, const TurnSettings& settings,
                                       std::vector<ObjectState>& states,
                                       std::vector<std::optional<ObjectRegion>>* regions,
                                       WindowMatcher* windows) {
  // No zones and a default PairTiming, so the reports are those of the objects alone.
  TurnOutcome turn =
      measureTurn(pair, calibration, params, settings, states, {}, PairTiming(), windows);
  if (regions != nullptr) {
    *regions = std::move(turn.regions);
  }
  // reports is a member of turn, not a local variable, so without the move it would be copied.
  return std::move(turn.reports);
}

}  // namespace stereo
