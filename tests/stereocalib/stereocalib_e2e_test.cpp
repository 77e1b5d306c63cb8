// stereocalib end to end on image files: Debian's sample chessboard pairs, the same pairs as the
// devices deliver them, and the runs it must refuse.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

using stereocalib_test::ImagePair;
using stereocalib_test::pairArguments;
using stereocalib_test::runTool;
using stereocalib_test::samplePairs;

// The number printed after a label, or -1 when the label is not there.
double printedValue(const std::string& output, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no regex metacharacters. The number
  // group takes plain and exponent forms: "0.31 px" yields 0.31 and "1.2e-05" yields 0.000012.
  const std::regex pattern(label + ": ([0-9.eE+-]+)");
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) {
    // Errors are never negative, so -1 cannot be mistaken for a printed figure, and it fails a
    // check that the value is above 0.
    return -1.0;
  }
  return std::stod(match[1].str());
}

// Corners of the board in a rectified image, refined as finely as the tool refines them.
bool rectifiedCorners(const cv::Mat& image, const cv::Mat& map1, const cv::Mat& map2,
                      std::vector<cv::Point2f>& corners) {
  // The image must have a single channel, since cornerSubPix takes no colour image; the callers
  // load theirs as greyscale.
  cv::Mat rectified;
  cv::remap(image, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  // The size counts inner corners, 9 x 6 = 54, not squares. A false result leaves nothing to
  // compare, and the caller then skips the pair.
  if (!cv::findChessboardCorners(rectified, cv::Size(9, 6), corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  // The half window of 5 means a search area of 11x11 pixels, and (-1, -1) leaves out no zone in
  // its middle. Each corner stops after 30 iterations or once it moves by less than 0.01 px.
  cv::cornerSubPix(rectified, corners, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
  return true;
}

// The matcher settings the range report reads: 80 disparities from 0.
constexpr int kSampleLargestDisparity = 79;

// One calibration on all the sample pairs, shared by the checks of its output. It runs as the
// programs do, from work/ next to Data/, so that it writes ../Data/Calibracion.yml and reads
// ../Data/ParametrosStereo.xml.
class SampleCalibration : public ::testing::Test {
 protected:
  // The folders and the parameter file must exist before the tool runs, because it starts inside
  // work/ and finds both of its files by relative path. The outcome is only stored here; SetUp
  // judges it before each test.
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    fs::create_directories(folder->path() + "/Data");
    fs::create_directories(folder->path() + "/work");
    StereoParams params;
    // The unit is 16 disparities: 5 x 16 = 80, searched from 0 to 79. Changing this value means
    // changing kSampleLargestDisparity and the "0..79" expected in the range report.
    params.numDisparity = 5;
    params.SADWindowSize = 5;
    writeStereoParams(params, folder->path() + "/Data/ParametrosStereo.xml");
    output = folder->path() + "/Data/Calibracion.yml";
    // There is no --out here, so this run also covers the default output path, which depends on
    // the working directory given as the last argument.
    run = runTool({"--right-upright", "--square", "25"}, pairArguments(samplePairs()),
                  folder->path() + "/work");
  }
  // The folder is released once the last test of the suite is done, not during static destruction
  // at program exit.
  static void TearDownTestSuite() { folder.reset(); }

  // A fatal failure in SetUp keeps the test body from running, so the tests may take
  // samplePairs().front() and read the calibration without checking again.
  void SetUp() override {
    ASSERT_GE(samplePairs().size(), 10u) << "the opencv-doc sample pairs are missing";
    ASSERT_EQ(run.status, 0) << run.out;
  }

  // ASSERT_ macros need a function returning void, so a failed load is recorded with EXPECT_TRUE
  // and the caller still gets an object. Each call reads the file afresh, so no test sees
  // another's changes.
  static StereoCalibration loaded() {
    StereoCalibration calibration;
    EXPECT_TRUE(loadCalibration(calibration, output));
    return calibration;
  }

  // GoogleTest makes a new fixture object for each test; only static members carry the one
  // calibration from SetUpTestSuite to all of them.
  static std::unique_ptr<e2e::TempDir> folder;
  static std::string output;
  static e2e::Completed run;
};

std::unique_ptr<e2e::TempDir> SampleCalibration::folder;
std::string SampleCalibration::output;
e2e::Completed SampleCalibration::run;

TEST_F(SampleCalibration, PrintsSubpixelErrorsAndThePairsUsed) {
  EXPECT_EQ(run.err, "");
  // The count must equal the number of sample pairs, so a single pair dropped by the tool fails
  // this test.
  EXPECT_NE(run.out.find("Pares usados: " + std::to_string(samplePairs().size())),
            std::string::npos)
      << run.out;
  const double rms = printedValue(run.out, "Error RMS de reproyeccion");
  const double rows = printedValue(run.out, "Error epipolar medio tras rectificar");
  // The lower bound also catches a missing label, for which printedValue returns -1.
  EXPECT_GT(rms, 0.0) << run.out;
  EXPECT_LT(rms, 1.0) << run.out;
  EXPECT_GT(rows, 0.0) << run.out;
  EXPECT_LT(rows, 1.0) << run.out;
  EXPECT_NE(run.out.find("Calibracion guardada en ../Data/Calibracion.yml"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Imagen de comprobacion guardada en ../Data/Calibracion_rectificado.png"),
            std::string::npos)
      << run.out;
}

// The check picture: the first pair rectified side by side, lines every 32 rows, and the corners
// of each half on the same rows. The corners are found afresh in the picture, as a user's eye
// would find them.
TEST_F(SampleCalibration, CheckPictureShowsTheFirstPairWithItsRowsLinedUp) {
  const cv::Mat picture =
      cv::imread(folder->path() + "/Data/Calibracion_rectificado.png", cv::IMREAD_COLOR);
  // Two 640x480 halves side by side make 1280x480. The size is asserted because the two cut-outs
  // below would throw on a smaller picture, or on the empty one imread returns when the file is
  // missing.
  ASSERT_EQ(picture.size(), cv::Size(1280, 480));
  // Both halves are views into the picture's own pixels, not copies.
  const cv::Mat left = picture(cv::Rect(0, 0, 640, 480));
  const cv::Mat right = picture(cv::Rect(640, 0, 640, 480));

  // The halves are the first pair through the calibration's maps, but for what is drawn on them.
  const StereoCalibration calibration = loaded();
  const ImagePair first = samplePairs().front();
  cv::Mat expectedLeft;
  // Interpolation and border must match those behind the picture, or the pixel-for-pixel
  // comparison below would fail. PNG loses nothing, so equality is a fair demand.
  cv::remap(cv::imread(first.left, cv::IMREAD_COLOR), expectedLeft, calibration.map_l1,
            calibration.map_l2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  cv::Mat same;
  // The comparison works per channel, giving 255 where that channel is equal and 0 elsewhere.
  cv::compare(left, expectedLeft, same, cv::CMP_EQ);
  cv::Mat sameAll;
  // Grey is a weighted sum of the three channels, so it reaches 255 only where all three agree. If
  // just blue differs, the result is about 0.886 x 255 = 226 and the pixel does not count.
  cv::cvtColor(same, sameAll, cv::COLOR_BGR2GRAY);
  // The margin of 15% is for what is drawn over the image. Lines one pixel thick on 15 of the 480
  // rows would take about 3% of it.
  EXPECT_GT(cv::countNonZero(sameAll == 255), 0.85 * 640 * 480);

  // A line across both halves every 32 rows, and none between them.
  const auto greenShare = [&](int row) {
    int green = 0;
    for (int x = 0; x < picture.cols; ++x) {
      const cv::Vec3b p = picture.at<cv::Vec3b>(row, x);
      green += p[1] > 150 && p[0] < 80 && p[2] < 80;
    }
    return green / static_cast<double>(picture.cols);
  };
  // The last line row is 448, so row + 16 reaches at most 464 and stays inside the 480 rows. Over
  // 1280 columns, the 0.99 lets at most 12 pixels of a line be off, and the 0.01 lets at most 12
  // stray green ones through between lines.
  for (int row = 0; row < picture.rows; row += 32) {
    EXPECT_GT(greenShare(row), 0.99) << "row " << row;
    EXPECT_LT(greenShare(row + 16), 0.01) << "row " << row + 16;
  }

  const auto cornersOf = [](const cv::Mat& half) {
    cv::Mat grey;
    cv::cvtColor(half, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    // This detector gives subpixel corners by itself, so no cornerSubPix follows. Its return value
    // is not used; the callers check for 54 corners instead.
    cv::findChessboardCornersSB(grey, cv::Size(9, 6), corners,
                                cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_ACCURACY);
    return corners;
  };
  const std::vector<cv::Point2f> leftCorners = cornersOf(left);
  const std::vector<cv::Point2f> rightCorners = cornersOf(right);
  // Both sizes are asserted before the loop because it walks the two lists with one index, taking
  // corner i on the left to be corner i on the right.
  ASSERT_EQ(leftCorners.size(), 54u);
  ASSERT_EQ(rightCorners.size(), 54u);
  double worst = 0.0;
  for (std::size_t i = 0; i < leftCorners.size(); ++i) {
    worst = std::max(worst, static_cast<double>(std::abs(leftCorners[i].y - rightCorners[i].y)));
  }
  std::cout << "check picture: largest row difference of the corners " << worst << " px"
            << std::endl;
  EXPECT_LT(worst, 1.0);
}

// The range report against Z = f B / d from the written Q, with the 80 disparities of the
// matcher settings in ../Data/ParametrosStereo.xml.
TEST_F(SampleCalibration, EndsWithWhatTheRigCanMeasure) {
  // In OpenCV's reprojection matrix, element (2,3) holds the focal length in pixels and (3,2) the
  // inverse of the baseline, whose unit is that of the square side, here mm. The two assertions
  // below pin down the sign this rig uses and keep the divisions that follow meaningful.
  const cv::Mat Q = loaded().Q;
  const double focal = Q.at<double>(2, 3);
  const double baseline = 1.0 / Q.at<double>(3, 2);
  ASSERT_GT(focal, 0.0);
  ASSERT_GT(baseline, 0.0);

  // Takes the first capture group of the pattern as a number, so each pattern needs one. A figure
  // that is not found records a failure with the whole output and gives -1, and the remaining
  // figures are still checked.
  const auto figure = [&](const std::string& pattern) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(run.out, match, std::regex(pattern))) << pattern << "\n"
                                                                        << run.out;
    return match.empty() ? -1.0 : std::stod(match[1].str());
  };
  // The tolerances are half a unit of the last printed decimal: 0.005 for two decimals, 0.05 for
  // one. The extra 1e-9 absorbs floating-point error when a value lies right on the rounding edge.
  EXPECT_NEAR(figure(R"(linea base ([0-9.]+) mm)"), baseline, 0.005 + 1e-9);
  EXPECT_NEAR(figure(R"(focal ([0-9.]+) px)"), focal, 0.05 + 1e-9);
  EXPECT_NE(run.out.find("disparidades buscadas 0..79 px (de ../Data/ParametrosStereo.xml"),
            std::string::npos)
      << run.out;
  // The largest disparity searched belongs to the nearest depth that can be measured. With f B =
  // 15000, for example, 15000 / 79 gives 189.9 mm.
  EXPECT_NEAR(figure(R"(distancia minima medible: ([0-9.]+) mm \(disparidad 79 px\))"),
              focal * baseline / kSampleLargestDisparity, 0.05 + 1e-9);
  EXPECT_NEAR(figure(R"(a 1 px de disparidad: ([0-9.]+) mm)"), focal * baseline, 0.05 + 1e-9);
  for (const double depth : {500.0, 1000.0, 2000.0, 5000.0}) {
    SCOPED_TRACE(depth);
    // One sixteenth of a pixel less disparity than the depth's own.
    const double disparity = focal * baseline / depth;
    // With f B = 15000 and a depth of 1000 mm the disparity is 15 px; at 14.9375 px the depth is
    // 1004.18 mm, so the step is 4.18 mm. At 5000 mm the same sixteenth already makes 106.4 mm.
    // The formula needs a disparity above 1/16 px.
    const double step = focal * baseline / (disparity - 1.0 / 16.0) - depth;
    // The cast drops the decimals that to_string would add to a double: the report says "a 500
    // mm", not "a 500.000000 mm".
    const std::string printed = std::to_string(static_cast<int>(depth));
    // One percent of the step is allowed on top of the print rounding, since the step grows with
    // depth.
    EXPECT_NEAR(figure("([0-9.]+) mm a " + printed + " mm"), step, 0.005 + 0.01 * step);
  }
  // The report is the end of the output.
  EXPECT_EQ(run.out.rfind("  paso de profundidad de 1/16 px:"),
            run.out.rfind('\n', run.out.size() - 2) + 1);
}

TEST_F(SampleCalibration, FileHasTheRigsForm) {
  const StereoCalibration calibration = loaded();
  EXPECT_TRUE(checkDepthMatrix(calibration, output));
  // The tests read Q with at<double>, which is only valid for this element type.
  EXPECT_EQ(calibration.Q.type(), CV_64F);
  // This is remap's fixed-point form: the first map holds whole pixel coordinates in two 16-bit
  // channels, and the second, checked below, holds indices into the table of interpolation
  // weights. The two belong together and are the size of the rectified image.
  for (const cv::Mat* map : {&calibration.map_l1, &calibration.map_r1}) {
    EXPECT_EQ(map->type(), CV_16SC2);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
  for (const cv::Mat* map : {&calibration.map_l2, &calibration.map_r2}) {
    EXPECT_EQ(map->type(), CV_16UC1);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
}

TEST_F(SampleCalibration, RectifiedCornersOfEveryPairLieOnTheSameRows) {
  const StereoCalibration calibration = loaded();
  int measured = 0;
  for (const ImagePair& pair : samplePairs()) {
    SCOPED_TRACE(pair.left);
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    // The right image is only searched when the board was found in the left one, and a pair counts
    // only when both succeed. That leaves 54 corners in each list, so the shared index and the
    // division by left.size() below hold.
    if (!rectifiedCorners(cv::imread(pair.left, cv::IMREAD_GRAYSCALE), calibration.map_l1,
                          calibration.map_l2, left) ||
        !rectifiedCorners(cv::imread(pair.right, cv::IMREAD_GRAYSCALE), calibration.map_r1,
                          calibration.map_r2, right)) {
      continue;  // the board left the cropped rectified view
    }
    ++measured;
    double sum = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double gap = std::abs(left[i].y - right[i].y);
      sum += gap;
      worst = std::max(worst, gap);
    }
    // The mean shows a shift common to the whole board, the worst gap a local error that a mean
    // over 54 corners would hide.
    EXPECT_LT(sum / left.size(), 1.0);
    EXPECT_LT(worst, 1.0);
  }
  // At most two pairs may have been skipped; without this check the test would pass even if no
  // board were found at all.
  EXPECT_GE(measured, static_cast<int>(samplePairs().size()) - 2);
}

// The right images written upside down, the way the mounted camera delivers them; read without
// --right-upright they must give exactly the calibration of the upright ones.
TEST_F(SampleCalibration, RightImagesAsDeliveredGiveTheSameCalibration) {
  e2e::TempDir delivered;
  // A copy, so the new right paths stay in this test; the left paths go on pointing at the
  // original images.
  std::vector<ImagePair> pairs = samplePairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    cv::Mat turned;
    // Flip code -1 mirrors both axes, which is a turn of 180 degrees: in a 640x480 image pixel (0,
    // 0) goes to (639, 479). No pixel is interpolated and PNG is lossless, so turning the image
    // back restores it exactly. That is what lets the maps below be compared for equality.
    cv::flip(cv::imread(pairs[i].right, cv::IMREAD_COLOR), turned, -1);
    pairs[i].right = delivered.path() + "/right_" + std::to_string(i) + ".png";
    ASSERT_TRUE(cv::imwrite(pairs[i].right, turned));
  }
  const std::string deliveredOutput = delivered.path() + "/Calibracion.yml";
  // The flag --right-upright is left out on purpose, so that the tool turns the right images
  // itself. The square side must stay at the fixture's 25, since it sets the scale of Q.
  const e2e::Completed second =
      runTool({"--square", "25", "--out", deliveredOutput}, pairArguments(pairs));
  ASSERT_EQ(second.status, 0) << second.out;

  StereoCalibration fromDelivered;
  ASSERT_TRUE(loadCalibration(fromDelivered, deliveredOutput));
  const StereoCalibration fromUpright = loaded();
  // NORM_INF of two matrices is their largest single difference. Q gets a tiny tolerance as
  // floating point; the integer maps must agree in every element.
  EXPECT_LT(cv::norm(fromDelivered.Q, fromUpright.Q, cv::NORM_INF), 1e-9);
  EXPECT_EQ(cv::norm(fromDelivered.map_l1, fromUpright.map_l1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_l2, fromUpright.map_l2, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_r1, fromUpright.map_r1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_r2, fromUpright.map_r2, cv::NORM_INF), 0.0);
}

// --- round trip on the simulated rig -----------------------------------------------------------

// Chessboard views rendered through a known camera model, right images as delivered; the
// calibration must give back the model.
class ScenegenRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    try {
      e2e::renderScene(folder->path(), {"--chessboard", "--board", "9x6", "--square", "25"}, 240);
    } catch (const std::exception& failure) {
      // The failure is kept as text so that SetUp can report it in each test of the suite; the
      // code below then still runs, with whatever views there are.
      renderFailure = failure.what();
    }
    std::vector<ImagePair> pairs;
    // The number of views is not fixed here: names are tried from 0000 upwards until either half
    // of a pair is missing. A gap in the numbering therefore ends the list, and the views after it
    // are not used.
    for (int view = 0;; ++view) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.png", view);
      const ImagePair pair{folder->path() + "/rec/left_" + name,
                           folder->path() + "/rec/right_" + name};
      if (!fs::exists(pair.left) || !fs::exists(pair.right)) {
        break;
      }
      pairs.push_back(pair);
    }
    viewCount = pairs.size();
    output = folder->path() + "/Calibracion.yml";
    // The rendered right images are upside down as a device delivers them, so --right-upright must
    // not be passed. Board and square must match those given to renderScene, or the recovered
    // scale would be wrong.
    run = runTool({"--board", "9x6", "--square", "25", "--out", output}, pairArguments(pairs));
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    // The render failure is checked first because it would also cause the next two, and its
    // message names the actual cause.
    ASSERT_EQ(renderFailure, "");
    ASSERT_GE(viewCount, 10u);
    ASSERT_EQ(run.status, 0) << run.out;
    // The two storages are ordinary members, opened anew for each test, while the files they read
    // were made once for the suite.
    truth.open(folder->path() + "/camera_truth.yml", cv::FileStorage::READ);
    calibration.open(output, cv::FileStorage::READ);
    ASSERT_TRUE(truth.isOpened() && calibration.isOpened());
  }

  static cv::Mat matrix(const cv::FileStorage& storage, const char* key) {
    cv::Mat value;
    storage[key] >> value;
    return value;
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static std::string renderFailure;
  static e2e::Completed run;
  static std::size_t viewCount;
  static std::string output;
  cv::FileStorage truth;
  cv::FileStorage calibration;
};

std::unique_ptr<e2e::TempDir> ScenegenRoundTrip::folder;
std::string ScenegenRoundTrip::renderFailure;
e2e::Completed ScenegenRoundTrip::run;
std::size_t ScenegenRoundTrip::viewCount = 0;
std::string ScenegenRoundTrip::output;

TEST_F(ScenegenRoundTrip, EveryViewIsUsedWithSubpixelErrors) {
  // Each rendered view must be used, so a board that goes undetected in one of them fails here.
  EXPECT_NE(run.out.find("Pares usados: " + std::to_string(viewCount)), std::string::npos)
      << run.out;
  EXPECT_LT(printedValue(run.out, "Error RMS de reproyeccion"), 0.5) << run.out;
  EXPECT_LT(printedValue(run.out, "Error epipolar medio tras rectificar"), 0.5) << run.out;
}

TEST_F(ScenegenRoundTrip, RecoversTheLeftFocalLengthAndTheBaselineWithinOnePercent) {
  const double trueFocal = static_cast<double>(truth["fx_left"]);
  const double trueBaseline = static_cast<double>(truth["baseline_mm"]);
  ASSERT_GT(trueFocal, 0.0);
  ASSERT_GT(trueBaseline, 0.0);
  // Element (0,0) of a camera matrix is the horizontal focal length in pixels; for a true value of
  // 500 the result may be off by 5.
  EXPECT_NEAR(matrix(calibration, "K1").at<double>(0, 0), trueFocal, 0.01 * trueFocal);
  // T is the shift between the cameras in the unit of --square, so its length is the baseline in
  // mm whatever its direction or sign.
  EXPECT_NEAR(cv::norm(matrix(calibration, "T")), trueBaseline, 0.01 * trueBaseline);
  // The rig measures depth through Q, whose -1/Q(3,2) is the baseline of the rectified pair.
  const cv::Mat Q = matrix(calibration, "Q");
  EXPECT_NEAR(1.0 / std::abs(Q.at<double>(3, 2)), trueBaseline, 0.01 * trueBaseline);
}

TEST_F(ScenegenRoundTrip, RecoversBothCamerasAndTheirTwist) {
  for (const char* key : {"K1", "K2"}) {
    SCOPED_TRACE(key);
    const cv::Mat found = matrix(calibration, key);
    const cv::Mat expected = matrix(truth, key);
    // Elements (1,1), (0,2) and (1,2) are the vertical focal length and the principal point. The
    // centre gets a fixed 3 px, as its error does not scale with its position.
    EXPECT_NEAR(found.at<double>(1, 1), expected.at<double>(1, 1),
                0.01 * expected.at<double>(1, 1));
    EXPECT_NEAR(found.at<double>(0, 2), expected.at<double>(0, 2), 3.0);
    EXPECT_NEAR(found.at<double>(1, 2), expected.at<double>(1, 2), 3.0);
  }
  cv::Mat twist;
  // If the two rotations agree, one times the transpose of the other is the identity. Otherwise
  // the product is the rotation left between them, which Rodrigues turns into a vector whose
  // length is the angle in radians; 0.2 degrees is about 0.0035.
  cv::Rodrigues(matrix(calibration, "R") * matrix(truth, "R").t(), twist);
  EXPECT_LT(cv::norm(twist) * 180.0 / CV_PI, 0.2);
}

// --- runs that must write nothing --------------------------------------------------------------

const char* const kOldCalibration = "%YAML:1.0\n---\nold: 1\n";

// Files made for the refused runs.
struct Inputs {
  std::vector<ImagePair> pairs;  // Debian's
  std::string blank;             // 640x480 grey, no board
  std::string small;             // a sample image at 320x240
  std::string notImage;          // text under an image name
  std::string missing;           // a file that does not exist
  std::string output;            // where the calibration would go
  // Kept for cases that build a path of their own, such as an output inside a folder that does not
  // exist.
  std::string folder;
};

// The arguments and messages are functions because the table is built before any fixture has its
// folder; they are called inside the test, once the paths are known. In the cases below status 2
// goes with a bad command line, 3 with images that cannot give a calibration and 4 with an output
// that cannot be written.
struct RefusedCase {
  const char* name;
  std::function<std::vector<std::string>(const Inputs&)> args;
  int status;
  std::function<std::vector<std::string>(const Inputs&)> messageParts;
};

// Test names show the case instead of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// The output and, unless the case gives its own, the side of a square.
std::vector<std::string> withOutput(const Inputs& in, std::vector<std::string> args) {
  // Options are put in front of the case's own arguments: {"--board", "9-6", L, R} becomes --out P
  // --square 25 --board 9-6 L R. Adding a second --square would blur what the cases about its
  // value test.
  if (std::find(args.begin(), args.end(), "--square") == args.end()) {
    args.insert(args.begin(), {"--square", "25"});
  }
  args.insert(args.begin(), {"--out", in.output});
  return args;
}

// Folder and inputs are ordinary members, so each case works on its own files and cannot see what
// another left behind.
class RefusedRun : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void SetUp() override {
    in.folder = folder.path();
    in.pairs = samplePairs();
    // Four is the highest number of pairs a case takes: UprightRightImagesTurnedAgain uses
    // pairs[3].
    ASSERT_GE(in.pairs.size(), 4u);
    // The output gets a folder of its own, apart from the made images, so that strayOutputs can
    // treat any other entry in it as a leftover.
    fs::create_directory(in.folder + "/Data");
    in.output = in.folder + "/Data/Calibracion.yml";
    in.blank = in.folder + "/blank.png";
    in.small = in.folder + "/small.png";
    in.notImage = in.folder + "/notes.png";
    in.missing = in.folder + "/missing.png";
    // A readable image of the right size, so the lack of a board is the only reason to turn it
    // down. Mat takes rows first, hence 480 before 640.
    cv::imwrite(in.blank, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)));
    cv::Mat small;
    cv::resize(cv::imread(in.pairs[1].right), small, cv::Size(320, 240));
    cv::imwrite(in.small, small);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool reads it.
    std::ofstream(in.notImage) << "not an image\n";
  }

  // Entries of the output folder besides the calibration: leftovers of a write.
  std::vector<std::string> strayOutputs() const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(in.folder + "/Data")) {
      if (entry.path().filename() != "Calibracion.yml") {
        stray.push_back(entry.path().filename().string());
      }
    }
    return stray;
  }

  e2e::TempDir folder;
  Inputs in;
};

TEST_P(RefusedRun, SaysWhyAndLeavesTheOutputAsItWas) {
  const RefusedCase& refused = GetParam();
  // The run without a calibration has to come first: the second round creates the file, and the
  // check that none exists would then fail.
  for (const bool calibrationExists : {false, true}) {
    SCOPED_TRACE(calibrationExists ? "with an existing calibration" : "without a calibration");
    if (calibrationExists) {
      // Binary mode keeps the line ends as they are, so that the text read back can equal
      // kOldCalibration exactly.
      std::ofstream(in.output, std::ios::binary) << kOldCalibration;
    }
    const e2e::Completed run = runTool({}, refused.args(in));
    // The status is an optional, so it must be known to hold a value before it is dereferenced on
    // the next line.
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(*run.status, refused.status) << run.out;
    // Each part has to occur somewhere in the output; their order and the words between them are
    // left free.
    for (const std::string& part : refused.messageParts(in)) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "'" << part << "' missing in:\n"
                                                       << run.out;
    }
    EXPECT_NE(run.out.find("ERROR"), std::string::npos);
    EXPECT_EQ(run.err, "");
    if (calibrationExists) {
      EXPECT_EQ(e2e::readFile(in.output), kOldCalibration);
    } else {
      EXPECT_FALSE(fs::exists(in.output));
    }
    EXPECT_TRUE(strayOutputs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    ::testing::Values(
        RefusedCase{"TooFewPairs",
                    [](const Inputs& in) {
                      // Two good pairs, one short of the minimum of three, so nothing but the
                      // count can be at fault.
                      return withOutput(in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                                             in.pairs[1].left, in.pairs[1].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"Pares usados: 2", "al menos 3"};
                    }},
        RefusedCase{"PairWithoutTheBoardLeftOut",
                    [](const Inputs& in) {
                      // Three pairs are given, but the middle one has no board on its right side,
                      // so two remain and the run falls below the minimum.
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.blank, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      // The message counts pairs from 1, so pairs[1] is "Par 2". It must name both
                      // files and say which side lacks the board.
                      return {"Par 2 descartado (" + in.pairs[1].left + ", " + in.blank + ")",
                              "en la imagen derecha", "Pares usados: 2", "al menos 3"};
                    }},
        RefusedCase{"MissingImage",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right, in.missing,
                               in.pairs[1].right, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"no se puede leer la imagen " + in.missing};
                    }},
        RefusedCase{"NotAnImage",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.notImage, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"no se puede leer la imagen " + in.notImage};
                    }},
        RefusedCase{"ImagesOfDifferentSizes",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.small, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"la imagen " + in.small + " mide 320x240", "640x480"};
                    }},
        RefusedCase{
            "OddImageCount",
            [](const Inputs& in) {
              return withOutput(
                  in, {"--right-upright", in.pairs[0].left, in.pairs[0].right, in.pairs[1].left});
            },
            2, [](const Inputs&) -> std::vector<std::string> { return {"hay 3 imagenes"}; }},
        RefusedCase{
            "BadBoard",
            [](const Inputs& in) {
              // The separator must be an x, as in 9x6. One pair is enough here, because the option
              // is expected to be refused before the pairs are counted.
              return withOutput(in, {"--board", "9-6", in.pairs[0].left, in.pairs[0].right});
            },
            2,
            [](const Inputs&) -> std::vector<std::string> {
              return {"--board", "'9-6'", "COLSxFILAS"};
            }},
        RefusedCase{"BadSquare",
                    [](const Inputs& in) {
                      return withOutput(in, {"--square", "0", in.pairs[0].left, in.pairs[0].right});
                    },
                    2,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"--square", "'0'"};
                    }},
        RefusedCase{"SquareVanishinglySmall",
                    [](const Inputs& in) {
                      // A check for above zero would let 1e-300 through, since it is a valid
                      // positive double; the stated range of 0.1 to 1000 is what refuses it. The
                      // three good pairs leave the square as the only cause.
                      return withOutput(in,
                                        {"--right-upright", "--square", "1e-300", in.pairs[0].left,
                                         in.pairs[0].right, in.pairs[1].left, in.pairs[1].right,
                                         in.pairs[2].left, in.pairs[2].right});
                    },
                    2,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"--square", "'1e-300'", "mm", "entre 0.1 y 1000"};
                    }},
        RefusedCase{"SquareMissing",
                    [](const Inputs& in) -> std::vector<std::string> {
                      // The list is written out in full because withOutput would add the very
                      // option whose absence is tested.
                      return {"--out",           in.output,         "--right-upright",
                              in.pairs[0].left,  in.pairs[0].right, in.pairs[1].left,
                              in.pairs[1].right, in.pairs[2].left,  in.pairs[2].right};
                    },
                    2,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"falta --square", "lado de un cuadro", "mm"};
                    }},
        RefusedCase{"UprightRightImagesTurnedAgain",
                    [](const Inputs& in) {
                      // Sample images are already upright, so without --right-upright the tool
                      // turns the right ones upside down. The message must point to the flag that
                      // cures it.
                      return withOutput(in, {in.pairs[0].left, in.pairs[0].right, in.pairs[1].left,
                                             in.pairs[1].right, in.pairs[2].left, in.pairs[2].right,
                                             in.pairs[3].left, in.pairs[3].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"girada 180 grados", "use --right-upright"};
                    }},
        RefusedCase{"SamePoseOverAndOver",
                    [](const Inputs& in) {
                      // The same pair three times satisfies the count but shows the board in a
                      // single pose, too little to fix the cameras. The refusal must therefore
                      // come after the calibration, from the rows that do not line up.
                      return withOutput(in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                                             in.pairs[0].left, in.pairs[0].right, in.pairs[0].left,
                                             in.pairs[0].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"Pares usados: 3", "las filas de las dos imagenes difieren",
                              "poses variadas"};
                    }},
        RefusedCase{"MissingOutputFolder",
                    [](const Inputs& in) -> std::vector<std::string> {
                      // The case gives its own --out, so withOutput is not used. A single pair is
                      // also too few, yet status 4 is expected: the missing folder has to be
                      // reported before the pairs are judged.
                      return {"--out",           in.folder + "/Nada/Calibracion.yml",
                              "--square",        "25",
                              "--right-upright", in.pairs[0].left,
                              in.pairs[0].right};
                    },
                    4,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {in.folder + "/Nada/Calibracion.yml", "no existe"};
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace

}  // namespace stereo
