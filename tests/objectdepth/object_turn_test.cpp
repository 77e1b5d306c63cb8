// objectdepth's figures of an object beyond its median point (size, spread, depth step), its
// smoothing, the windows it matches and the names of its objects; and one turn over two objects.

#include "objectdepth/object_turn.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synthetic_pair.hpp"

namespace stereo {

namespace {

// --- Size and spread ----------------------------------------------------------------------------

TEST(RobustSpread, IsTheStandardDeviationOfNormalValuesWhateverAFewOutliersSay) {
  // A fixed seed gives the same values in each run, so the tolerances cannot fail by chance. For
  // 20000 draws of sigma 4 the sample deviation is typically off by about 0.02, well inside 0.15.
  cv::RNG random(3);
  std::vector<float> normal;
  for (int k = 0; k < 20000; ++k) {
    normal.push_back(static_cast<float>(1000.0 + random.gaussian(4.0)));
  }
  std::vector<float> withOutliers = normal;
  for (int k = 0; k < 200; ++k) {
    // 200 values among 20200, each 1150 above the mean. A plain standard deviation would rise from
    // 4 to about 114, so the tolerance of 0.25 admits only an estimate that hardly feels them.
    withOutliers.push_back(2150.0f);  // the wall behind, 1 % of the points
  }
  struct Case {
    std::string name;
    std::vector<float> values;
    double spread;
    double tolerance;
  };
  // The last two cases allow no error: equal values and an empty list must both give exactly 0,
  // without a division by zero or a read from an empty vector.
  const std::vector<Case> cases = {
      {"normal, sigma 4", normal, 4.0, 0.15},
      {"with 1 % of outliers", withOutliers, 4.0, 0.25},
      {"all equal", std::vector<float>(50, 830.0f), 0.0, 0.0},
      {"none", {}, 0.0, 0.0},
  };
  // Copies the case so that robustSpread gets a vector it may modify while the table stays const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(robustSpread(c.values), c.spread, c.tolerance);
  }
}

// --- Depth step
// -----------------------------------------------------------------------------------

// Z of disparity d at the principal point through Q.
double depthThrough(const cv::Mat& Q, double d) {
  // The result is homogeneous, so Z is the third component over the fourth. In the matrices used
  // below neither of the two depends on x or y, so 0, 0 stands for any pixel. Q must hold doubles,
  // because the product is read as such.
  const cv::Mat p = Q * (cv::Mat_<double>(4, 1) << 0, 0, d, 1);
  return p.at<double>(2) / p.at<double>(3);
}

TEST(DepthStep, IsTheDepthChangeOfOneSixteenthOfAPixelOfDisparity) {
  struct Case {
    std::string name;
    double focal, baselineTx;  // Q as stereoRectify writes it: Q(2,3) = f, Q(3,2) = -1/Tx
    double z;
  };
  const std::vector<Case> cases = {
      {"60 mm rig, 1 m", 700, -60, 1000},
      {"60 mm rig, 3 m: nine times the step", 700, -60, 3000},
      {"wide rig, near", 1400, -250, 600},
      {"Tx positive: the same size of step", 700, 60, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, c.focal, 0,
                       0, -1 / c.baselineTx, 0);
    // Z = f |Tx| / d turned round: 700 * 60 / 1000 gives 42 px for the first case.
    const double d = c.focal * std::abs(c.baselineTx) / c.z;  // the disparity of depth z
    // For the first case, 42 px gives 1000 mm and 42.0625 px gives 998.514 mm, a change of 1.486
    // mm. The absolute value is needed because a positive Tx makes both depths negative.
    const double change = std::abs(depthThrough(Q, d) - depthThrough(Q, d + 1.0 / 16.0));
    // The derivative against a finite step of 1/16 px: equal to the step's share of d.
    EXPECT_NEAR(depthStep(Q, c.z), change, change * (1.0 / 16.0) / d * 1.5);
    cv::Mat Qf;
    Q.convertTo(Qf, CV_32F);
    // A calibration in single precision must work as well. The two results differ slightly because
    // values such as 1/60 are rounded in a float, hence the relative tolerance.
    EXPECT_NEAR(depthStep(Qf, c.z), depthStep(Q, c.z), 1e-4 * depthStep(Q, c.z));
  }
}

// --- Smoothing
// ------------------------------------------------------------------------------------

TEST(PointSmoother, ReportsTheMedianOfTheLastMeasurementsAndForgetsAfterNMisses) {
  // A step is a measured Z (the point's X and Y are -Z and 2Z), or a miss (0).
  struct Case {
    std::string name;
    int n;
    std::vector<double> steps;
    // Misses report nothing, so this list is shorter than the steps wherever there is a 0.
    std::vector<double> reported;  // after each measured step
  };
  // With n 3, the steps 1000, 1010, 1500, 1490, 1500 have the medians 1000, 1005 (mean of two),
  // 1010, then 1490 of {1010, 1500, 1490} and 1500 of {1500, 1490, 1500}: a single jump is held
  // back and a lasting one is followed. With n 2, two misses in a row empty the history, so 700
  // comes out as it is and not averaged with 1200.
  const std::vector<Case> cases = {
      {"n 1: each point as it is", 1, {1000, 1100, 0, 900}, {1000, 1100, 900}},
      {"n 3: a jump is taken after two",
       3,
       {1000, 1010, 1500, 1490, 1500},
       {1000, 1005, 1010, 1490, 1500}},
      {"n 4: even history, mean of the middle two",
       4,
       {1000, 1004, 2000, 1002},
       {1000, 1002, 1004, 1003}},
      {"a miss adds nothing", 3, {1000, 0, 1200, 0, 1100}, {1000, 1100, 1100}},
      {"n misses in a row: history cleared", 2, {1000, 1200, 0, 0, 700}, {1000, 1100, 700}},
      {"misses not in a row keep the history", 3, {1000, 0, 0, 1200, 0, 1100}, {1000, 1100, 1100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointSmoother smoother(c.n);
    std::vector<double> reported;
    for (const double z : c.steps) {
      // An exact comparison is sound, since the zeros are literals of the table and not computed
      // values.
      if (z == 0) {
        smoother.miss();
        continue;
      }
      // X and Y are fixed multiples of Z, and a median, or the mean of the middle two, scales and
      // changes sign with its values. So the same ratios must hold in the reported point; one
      // coordinate left unsmoothed would break them.
      const cv::Point3d p = smoother.add(cv::Point3d(-z, 2 * z, z));
      EXPECT_DOUBLE_EQ(p.x, -p.z);
      EXPECT_DOUBLE_EQ(p.y, 2 * p.z);
      reported.push_back(p.z);
    }
    EXPECT_EQ(reported, c.reported);
  }
}

// --- Windows
// --------------------------------------------------------------------------------------

TEST(MatchableWindow, WidensAWindowTooNarrowForTheBlockOrFallsBackToTheWholeImage) {
  const cv::Size image(640, 480);
  struct Case {
    std::string name;
    int blockSize;
    int numDisparity;
    cv::Rect window;
    // The first and last cases fix the exact window; the two in between are held to the conditions
    // checked in the loop.
    cv::Rect expected;  // empty: widened until the matcher accepts it, within the image
  };
  const std::vector<Case> cases = {
      {"wide enough: unchanged", 5, 4, {100, 50, 200, 100}, {100, 50, 200, 100}},
      {"block 101 on 89 columns at the left border", 101, 4, {0, 100, 89, 60}, {}},
      {"block 101 in the middle", 101, 4, {300, 100, 80, 60}, {}},
      {"nothing narrower than the image will do", 1151, 4, {0, 0, 300, 480}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereoParams params;
    params.numDisparity = c.numDisparity;
    params.SADWindowSize = c.blockSize;
    // The parameters must fit the whole image to begin with, or falling back to it could not give
    // a window the matcher accepts.
    ASSERT_EQ(sgbmRefusal(params, image), "");
    const cv::Rect got = matchableWindow(c.window, image, params);
    EXPECT_EQ(sgbmRefusal(params, got.size()), "") << got;
    // The intersection equals the old window only if the new one contains it; the next check uses
    // the same means to keep the new one inside the image.
    EXPECT_EQ(got & c.window, c.window) << "the window must keep what it had";
    EXPECT_EQ(got & cv::Rect(cv::Point(0, 0), image), got);
    // Only the width may grow; the rows stay as they were asked.
    EXPECT_EQ(got.y, c.window.y);
    EXPECT_EQ(got.height, c.window.height);
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_GT(got.width, c.window.width);
      // An upper bound, so that widening does not simply end in the whole image: for 89 columns
      // and block 101 it is 89 + 32 + 51 + 64 = 236, far below 640.
      EXPECT_LE(got.width, c.window.width + 2 * 16 + (c.blockSize + 1) / 2 + 64);
    }
  }
}

TEST(RegionMaskIn, CutsAnOffsetRegionToAWindowAndLeavesTheRestEmpty) {
  cv::Mat mask = cv::Mat::zeros(20, 30, CV_8UC1);
  mask(cv::Rect(5, 5, 10, 6)).setTo(255);
  // The mask stands for a piece of the image whose corner is at (100, 200), and the region must
  // come back in image coordinates: columns 5 to 14 average 9.5, which gives 109.5, and rows 5 to
  // 10 average 7.5, which gives 207.5.
  const std::optional<ObjectRegion> region = findLargestRegion(mask, 1, cv::Point(100, 200));
  ASSERT_TRUE(region);
  EXPECT_EQ(region->box, cv::Rect(105, 205, 10, 6));
  EXPECT_DOUBLE_EQ(region->centroid.x, 109.5);
  EXPECT_DOUBLE_EQ(region->centroid.y, 207.5);
  struct Case {
    std::string name;
    cv::Rect window;
    int set;
  };
  // The region has 10 x 6 = 60 pixels. A window starting at column 110 keeps columns 110 to 114,
  // so 5 x 6 = 30; one ending before column 100 keeps none but must still give a mask of its full
  // size.
  const std::vector<Case> cases = {
      {"covers the whole region and more", {90, 190, 60, 40}, 60},
      {"cuts its left half", {110, 180, 50, 50}, 30},
      {"beside it", {0, 0, 100, 200}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat in = regionMaskIn(*region, c.window);
    ASSERT_EQ(in.size(), c.window.size());
    EXPECT_EQ(cv::countNonZero(in), c.set);
    for (int y = 0; y < in.rows; ++y) {
      for (int x = 0; x < in.cols; ++x) {
        // Adding the window's corner takes a mask pixel back to the image. The box can stand for
        // the region because the region is a filled rectangle.
        const bool inside = region->box.contains(cv::Point(x, y) + c.window.tl());
        ASSERT_EQ(in.at<uchar>(y, x) != 0, inside) << x << "," << y;
      }
    }
  }
}

// --- Names
// ----------------------------------------------------------------------------------------

TEST(ObjectNames, TheStemOfEachColourFileUnlessTwoShareItOrItCannotBePrinted) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    const char* named;  // null: accepted
  };
  // A shared stem is reported by the stem itself, while a name that cannot be used is reported by
  // its whole path, which tells the user which file to rename.
  const std::vector<Case> cases = {
      {"the default", {"../Data/ColorDetecta.xml"}, nullptr},
      {"two objects", {"../Data/pelota.xml", "porteria.yml"}, nullptr},
      {"the same stem in two folders", {"a/pelota.xml", "b/pelota.yml"}, "pelota"},
      {"a comma", {"roja,grande.xml"}, "roja,grande.xml"},
      {"a quote", {"\"x\".xml"}, "\"x\".xml"},
      {"no stem", {"../Data/"}, "../Data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fault = objectNamesFault(c.paths);
    if (c.named == nullptr) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.named), std::string::npos) << fault;
    }
  }
}

// --- One turn
// -------------------------------------------------------------------------------------

TEST(MeasureObjects, MeasuresEachObjectInTheOrderGivenAndOnlyItsOwnColour) {
  // Each patch is its rectangle in the left image, its disparity and its colour in OpenCV's order
  // of blue, green, red.
  const std::vector<objecttest::Patch> patches = {
      {{100, 80, 120, 100}, 45, {40, 200, 40}},   // green, nearer
      {{380, 260, 160, 120}, 30, {200, 60, 40}},  // blue, farther
  };
  const objecttest::SyntheticPair pair = objecttest::renderPair(patches);
  StereoFrame frame;
  frame.frameIzdaRect = pair.left;
  frame.frameDchaRect = pair.right;
  const StereoCalibration calibration = objecttest::syntheticRig();
  const StereoParams params = objecttest::syntheticPairParams();
  // Starts from the green filter and changes two of its values; the rest stays the same.
  ColorFilter blue = objecttest::greenFilter();
  blue.lH = 100;
  blue.hH = 130;
  // Blue comes first here although green is first among the patches and nearer, so reports ordered
  // by position or by depth would fail. Red has no patch, yet it must still get a report.
  const std::vector<ObjectSpec> specs = {{"azul", "azul.xml", blue},
                                         {"verde", "verde.xml", objecttest::greenFilter()},
                                         {"rojo", "rojo.xml", objecttest::redFilter()}};
  for (const bool fullFrame : {false, true}) {
    SCOPED_TRACE(fullFrame ? "whole frame" : "window");
    TurnSettings settings;
    settings.fullFrame = fullFrame;
    // Fresh states and parts in each pass, so that the whole-frame pass cannot lean on what the
    // window pass found.
    std::vector<ObjectState> states = initialStates(specs, 1);
    PairParts parts(frame, calibration);
    const std::vector<TurnReport> reports =
        measureObjects(parts, calibration, params, settings, states);
    ASSERT_EQ(reports.size(), 3u);
    struct Expected {
      const char* name;
      cv::Rect box;
      int disparity;
    };
    // In the order of the specs, so that index k matches reports[k]; the patches are therefore
    // taken in reverse.
    const Expected expected[] = {{"azul", patches[1].inLeft, 30}, {"verde", patches[0].inLeft, 45}};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(expected[k].name);
      const TurnReport& r = reports[k];
      EXPECT_EQ(r.object, expected[k].name);
      ASSERT_TRUE(r.found());
      // Z = f B / d with f = 1000 px and B = 100 mm: 3333.3 mm for disparity 30 and 2222.2 mm for
      // 45.
      const double z = 1000.0 * 100.0 / expected[k].disparity;
      EXPECT_NEAR(r.measurement.median.z, z, 0.01 * z);
      // X = x B / d: the box's width in px times B / d.
      const double scale = 100.0 / expected[k].disparity;
      // Blue at 100 / 30 = 3.33 mm per pixel: 160 columns make 533.3 mm and 120 rows make 400 mm,
      // each within 3 %.
      EXPECT_NEAR(r.measurement.width, expected[k].box.width * scale,
                  0.03 * expected[k].box.width * scale);
      EXPECT_NEAR(r.measurement.height, expected[k].box.height * scale,
                  0.03 * expected[k].box.height * scale);
      const double measuredZ = r.measurement.median.z;
      // Z * Z / (f B) / 16, where 0.01 is 1 / B: about 6.94 mm at 3333.3 mm. It uses the measured
      // Z and not the ideal one, since an error of up to 1 % in Z would swamp a tolerance of 1e-6.
      EXPECT_NEAR(r.depthStep, measuredZ * measuredZ * 0.01 / 1000 / 16, 1e-6);
      EXPECT_LT(r.measurement.spread, 0.01 * z);
    }
    EXPECT_EQ(reports[2].object, "rojo");
    EXPECT_FALSE(reports[2].regionFound);
  }
}

// --- Tracking
// -------------------------------------------------------------------------------------

// One object (green) over a sequence of pairs, tracked with K = 4, against a search of the whole
// frame in every turn: where the tracked turn finds the object, it finds the region the whole
// frame gives, and within K turns it takes a new larger region.
TEST(MeasureObjects, FollowsTheObjectAndFindsItAgainWhereverItComesBack) {
  using objecttest::Patch;
  const StereoCalibration calibration = objecttest::syntheticRig();
  const StereoParams params = objecttest::syntheticPairParams();
  const std::vector<ObjectSpec> specs = {{"verde", "verde.xml", objecttest::greenFilter()}};
  const Patch small{{100, 100, 60, 50}, 40};
  // One pair of the sequence and what the tracked run must do with it. The states carry over from
  // step to step, so the order of the steps matters and inserting one shifts the turns counted
  // after it.
  struct Step {
    const char* name;
    std::vector<Patch> patches;
    bool searched;   // the whole frame is searched in this turn (K = 4)
    bool announced;  // the turn before said this one would search it (turnsUntilSearch)
  };
  // A search in turn 0 makes the next regular one due in turn 4. Losing the object in turn 5
  // forces a search in that same turn, ahead of the announced turn 8, and while it stays away a
  // search is due in each turn. The jump and the growth force one too, again unannounced, because
  // the window no longer holds the whole object.
  const std::vector<Step> steps = {
      {"first turn: searched", {small}, true, false},
      {"moved a little: tracked", {{{110, 104, 60, 50}, 40}}, false, false},
      {"a larger region of the colour appears elsewhere",
       {{{120, 108, 60, 50}, 40}, {{400, 300, 120, 100}, 30}},
       false,
       false},
      {"still the small one in its window",
       {{{120, 108, 60, 50}, 40}, {{400, 300, 120, 100}, 30}},
       false,
       false},
      {"K-th turn: searched, the larger one taken",
       {{{120, 108, 60, 50}, 40}, {{400, 300, 120, 100}, 30}},
       true,
       true},
      {"the object leaves the image", {}, true, false},
      {"still away: searched again", {}, true, true},
      {"back elsewhere: found at once", {{{450, 60, 80, 70}, 35}}, true, true},
      {"jumps beyond its window: searched in the same turn",
       {{{60, 360, 80, 70}, 35}},
       true,
       false},
      {"grows past its window's edge: searched", {{{40, 300, 200, 150}, 35}}, true, false},
      {"tracked again", {{{44, 302, 200, 150}, 35}}, false, false},
  };
  TurnSettings tracked;
  tracked.searchEvery = 4;
  TurnSettings everyTurn;
  // Searching in each turn makes this run the reference; it needs its own states so that the two
  // runs do not share a position or a count.
  everyTurn.searchEvery = 1;
  std::vector<ObjectState> trackedStates = initialStates(specs, 1);
  std::vector<ObjectState> searchedStates = initialStates(specs, 1);
  std::optional<std::size_t> announced;  // the turn the last one said the next search would be in
  for (std::size_t turn = 0; turn < steps.size(); ++turn) {
    const Step& step = steps[turn];
    SCOPED_TRACE(step.name);
    const objecttest::SyntheticPair pair = objecttest::renderPair(step.patches);
    StereoFrame frame;
    frame.frameIzdaRect = pair.left;
    frame.frameDchaRect = pair.right;
    PairParts trackedParts(frame, calibration);
    PairParts searchedParts(frame, calibration);
    const int before = trackedStates[0].turnsSinceSearch;
    const TurnReport t =
        measureObjects(trackedParts, calibration, params, tracked, trackedStates)[0];
    const TurnReport s =
        measureObjects(searchedParts, calibration, params, everyTurn, searchedStates)[0];
    // The count is back at 0 only after a turn that searched the whole frame, so it tells which
    // way the turn went.
    EXPECT_EQ(trackedStates[0].turnsSinceSearch == 0, step.searched) << "before: " << before;
    // In the first turn the optional is empty and compares unequal to any turn, so nothing counts
    // as announced.
    EXPECT_EQ(announced == turn, step.announced);
    // Kept as an absolute turn number, to compare with the next turn's index: 4 turns to go after
    // turn 0 gives 4, and so does 1 to go after turn 3. A later announcement replaces the earlier
    // one.
    announced = turn + static_cast<std::size_t>(*turnsUntilSearch(trackedStates, tracked));
    // True in turns 2 and 3 only, where the two runs must disagree.
    const bool largerElsewhere = step.patches.size() == 2 && !step.searched;
    if (largerElsewhere) {
      // Tracked: the small one; the whole frame: the larger one.
      ASSERT_TRUE(t.regionFound);
      EXPECT_LT(t.area, s.area);
      // The small patch is 60 columns wide, so its centre lies 29.5 right of its first column: 120
      // + 29.5 = 149.5.
      EXPECT_NEAR(t.centroid.x, step.patches[0].inLeft.x + 29.5, 1.0);
      continue;
    }
    // From here on the tracked window must not show in the result: area and centroid are compared
    // exactly, since a region cut by its window would differ in both.
    EXPECT_EQ(t.regionFound, s.regionFound);
    EXPECT_EQ(t.area, s.area);
    EXPECT_EQ(t.centroid, s.centroid);
    EXPECT_EQ(t.found(), s.found());
    EXPECT_NEAR(t.measurement.median.z, s.measurement.median.z, 1e-9);
  }
}

TEST(RectifyWindow, GivesThePixelsOfTheWholeRectificationCutToTheWindow) {
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  const cv::Mat D = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0.001, -0.002, 0);
  const cv::Matx33d R = cv::Matx33d::eye();
  cv::Mat raw(480, 640, CV_8UC3);
  // Noise makes neighbouring pixels differ, so a shift by one pixel or a slightly different
  // interpolation shows; a smooth picture could hide it.
  cv::RNG(9).fill(raw, cv::RNG::UNIFORM, 0, 256);
  // The two types store positions differently: CV_16SC2 keeps whole coordinates in map1 and
  // interpolation indices in map2, CV_32FC1 keeps x in one and y in the other. Both maps must be
  // cut to the window in either case.
  for (const int mapType : {CV_16SC2, CV_32FC1}) {
    SCOPED_TRACE(mapType == CV_16SC2 ? "fixed-point maps" : "float maps");
    cv::Mat map1, map2, whole;
    cv::initUndistortRectifyMap(K, D, R, K, raw.size(), mapType, map1, map2);
    rectifyWindow(raw, map1, map2, cv::Rect(0, 0, 640, 480), whole);
    // One window at the top left corner, one inside with odd sizes and one ending exactly at the
    // bottom right, 600 + 40 = 640 and 400 + 80 = 480.
    for (const cv::Rect window :
         {cv::Rect(0, 0, 100, 80), cv::Rect(300, 200, 211, 97), cv::Rect(600, 400, 40, 80)}) {
      cv::Mat part;
      rectifyWindow(raw, map1, map2, window, part);
      // Must hold before the comparison, as cv::norm needs two images of the same size.
      ASSERT_EQ(part.size(), window.size());
      EXPECT_EQ(cv::norm(part, whole(window), cv::NORM_INF), 0.0) << window;
    }
  }
}

// A pair kept as JPEG streams is rectified from the rows its windows read only, decoded for the
// window asked and nothing else, with the pixels of the decoded frames (the right one turned);
// each window on a fresh pair, so that no earlier window's rows stand in for missing ones.
TEST(PairParts, RectifiesJpegFramesFromTheRowsTheWindowReads) {
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  const cv::Mat D = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0.001, -0.002, 0);
  // A tilt about the x axis, which moves the rows read by about 500 * 0.04 = 20 near the centre.
  // The rows of a window are thus not the rows it needs from the JPEG, and the transpose tilts the
  // right camera the other way.
  const cv::Matx33d R(1, 0, 0, 0, 0.999, -0.04, 0, 0.04, 0.999);
  StereoCalibration calibration;
  cv::initUndistortRectifyMap(K, D, R, K, cv::Size(640, 480), CV_16SC2, calibration.map_l1,
                              calibration.map_l2);
  cv::initUndistortRectifyMap(K, D, R.t(), K, cv::Size(640, 480), CV_16SC2, calibration.map_r1,
                              calibration.map_r2);
  std::vector<unsigned char> bytes[2];
  cv::Mat raw[2];
  for (int camera = 0; camera < 2; ++camera) {
    cv::Mat picture(480, 640, CV_8UC3);
    // Different seeds give the two cameras different pictures, so mixing them up would show.
    cv::RNG(11 + camera).fill(picture, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(cv::imencode(".jpg", picture, bytes[camera]));
    // JPEG loses detail, so the reference has to be the decoded stream and not the picture that
    // went in.
    raw[camera] = cv::imdecode(bytes[camera], cv::IMREAD_COLOR);
  }
  StereoFrame decoded;
  decoded.frameIzda = raw[0];
  // Flip code -1 mirrors both axes, a turn of 180 degrees. It matches the true given to the right
  // JpegImage below; the left one gets false.
  cv::flip(raw[1], decoded.frameDcha, -1);  // as the rig turns the upside-down camera
  for (const cv::Rect window : {cv::Rect(0, 0, 100, 80), cv::Rect(300, 200, 211, 97),
                                cv::Rect(600, 400, 40, 80), cv::Rect(10, 470, 630, 1)}) {
    SCOPED_TRACE(testing::PrintToString(window));
    StereoFrame kept;
    kept.jpegIzda = std::make_shared<JpegImage>(bytes[0], cv::Size(640, 480), false);
    kept.jpegDcha = std::make_shared<JpegImage>(bytes[1], cv::Size(640, 480), true);
    PairParts fromJpeg(kept, calibration);
    PairParts fromRaw(decoded, calibration);
    EXPECT_EQ(cv::norm(fromJpeg.left(window), fromRaw.left(window), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fromJpeg.right(window), fromRaw.right(window), cv::NORM_INF), 0.0);
    // Decoding the whole frame would give the same pixels, so only this check shows that rows were
    // spared; the tallest window has 97 of the 480.
    EXPECT_LT(kept.jpegIzda->decoded().size(), 480);
    EXPECT_LT(kept.jpegDcha->decoded().size(), 480);
    EXPECT_FALSE(fromJpeg.sameImages());
  }
  // Two separate objects made from equal bytes, so comparing the pointers would not be enough to
  // call the images the same.
  StereoFrame same;
  same.jpegIzda = std::make_shared<JpegImage>(bytes[0], cv::Size(640, 480), false);
  same.jpegDcha = std::make_shared<JpegImage>(bytes[0], cv::Size(640, 480), false);
  EXPECT_TRUE(PairParts(same, calibration).sameImages());
}

}  // namespace

}  // namespace stereo
