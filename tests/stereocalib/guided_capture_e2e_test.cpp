// Guided live capture on a replayed recording of a rendered board that is held still, moved with
// motion blur, held still but out of focus, and brought back to a pose already taken: pairs are
// taken by themselves only where the board is still, sharp and in a new pose.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "scenegen/camera_model.hpp"
#include "scenegen/chessboard.hpp"
#include "stereocalib/capture_guide.hpp"
#include "stereocalib/image_pairs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// The pose part of the way from a to b.
BoardPose between(const BoardPose& a, const BoardPose& b, double part) {
  // A blend of two differing unit vectors is shorter than one, so both directions are brought back
  // to unit length. The corner needs no such step: with part 0.25 it lies a quarter of the way
  // from a to b.
  BoardPose pose;
  pose.firstCorner = a.firstCorner + part * (b.firstCorner - a.firstCorner);
  pose.across = cv::normalize(a.across + part * (b.across - a.across));
  pose.down = cv::normalize(a.down + part * (b.down - a.down));
  return pose;
}

cv::Mat3b motionBlurred(const cv::Mat3b& image) {
  // Fifteen equal weights in one row sum to 1, so brightness is kept while vertical edges smear
  // across 15 pixels and horizontal ones stay sharp.
  cv::Mat kernel = cv::Mat::ones(1, 15, CV_32F) / 15.0f;
  cv::Mat3b blurred;
  cv::filter2D(image, blurred, -1, kernel);
  return blurred;
}

cv::Mat3b outOfFocus(const cv::Mat3b& image) {
  cv::Mat3b blurred;
  // The zero size lets OpenCV derive the kernel from the sigma; this blur is equal in both
  // directions, unlike that of motion.
  cv::GaussianBlur(image, blurred, cv::Size(0, 0), 2.5);
  return blurred;
}

struct RecordedPair {
  cv::Mat3b left;
  cv::Mat3b right;
};

class GuidedCapture : public ::testing::Test {
 protected:
  // Appends the pair as the given number of identical frames. The counter runs on between calls,
  // so the order of the calls is the timeline of the recording, and both sides of a pair share one
  // number.
  void record(const RecordedPair& pair, int times) {
    for (int k = 0; k < times; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "_%04d.png", frames++);
      cv::imwrite(folder.path() + "/rec/left" + name, pair.left);
      cv::Mat turned;
      // Flip code -1 mirrors both axes, which is a half-turn.
      cv::flip(pair.right, turned, -1);  // as the right camera delivers it
      cv::imwrite(folder.path() + "/rec/right" + name, turned);
    }
  }

  e2e::TempDir folder;
  int frames = 0;
};

TEST_F(GuidedCapture, TakesPairsOnlyWhereTheBoardIsStillSharpAndNew) {
  // cv::imwrite makes no folders, so this one must exist before the first record().
  fs::create_directories(folder.path() + "/rec");
  const StereoCameraModel model = trueCameraModel();
  const BoardSpec board;
  // The nearest three of eight views: the board large enough to be found in every frame.
  const std::vector<BoardPose> poses = chooseBoardPoses(board, model, 8);
  ASSERT_EQ(poses.size(), 8u);
  const ChessboardRenderer renderer(model, board);
  const auto render = [&](const BoardPose& pose) {
    RecordedPair pair;
    renderer.render(pose, pair.left, pair.right);
    return pair;
  };
  // Three blurred frames at the quarter points, each recorded once, so no frame of a movement
  // repeats the one before. The two end poses are left to the record() calls around it.
  const auto moving = [&](const BoardPose& from, const BoardPose& to) {
    for (const double part : {0.25, 0.5, 0.75}) {
      const RecordedPair pair = render(between(from, to, part));
      record({motionBlurred(pair.left), motionBlurred(pair.right)}, 1);
    }
  };
  const RecordedPair a = render(poses[0]);
  const RecordedPair b = render(poses[1]);
  const RecordedPair c = render(poses[2]);
  // The timeline has 29 frames: a in 0-3, a move in 4-6, b out of focus in 7-10, b sharp in 11-14,
  // the way back in 15-17, a again in 18-21, a move in 22-24 and c in 25-28.
  record(a, 4);
  moving(poses[0], poses[1]);
  record({outOfFocus(b.left), outOfFocus(b.right)}, 4);  // still, but not sharp
  record(b, 4);
  moving(poses[1], poses[0]);
  record(a, 4);  // a pose already taken
  moving(poses[0], poses[2]);
  record(c, 4);

  e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("stereocalib");
  launch.args = {
      "--square", "25", "--save", folder.path() + "/tomados", "--out", folder.path() + "/c.yml"};
  launch.env = {{"STEREO_CAMERA_0", folder.path() + "/rec/left_%04d.png"},
                {"STEREO_CAMERA_1", folder.path() + "/rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "0"}};
  launch.display = &display;
  const e2e::Completed run = e2e::run(launch, 180.0);
  // The run only has to end with some status. Its value is left open because this test judges the
  // pairs taken, not a calibration made from three of them.
  ASSERT_TRUE(run.status.has_value()) << run.out;
  EXPECT_TRUE(e2e::foreignErrorLines(run.err).empty()) << run.err;

  // The pairs taken, told apart by their left image.
  std::vector<std::string> taken;
  for (int index = 0;; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "/tomados/left_%04d.png", index);
    if (!fs::exists(folder.path() + name)) {
      break;
    }
    const cv::Mat saved = cv::imread(folder.path() + name, cv::IMREAD_COLOR);
    std::string which = "other";
    for (const auto& [label, pair] :
         {std::pair<const char*, const RecordedPair*>{"a", &a}, {"b", &b}, {"c", &c}}) {
      // The largest difference over all pixels and channels must be zero. PNG keeps pixels
      // exactly, so a saved sharp frame equals its rendering, while a blurred one stays "other".
      if (cv::norm(saved, pair->left, cv::NORM_INF) == 0.0) {
        which = label;
      }
    }
    taken.push_back(which);
  }
  // Comparing the whole list also catches extra pairs and a wrong order: taking the first pose
  // twice would give a, b, a, c.
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "c"})) << run.out;
  EXPECT_NE(run.out.find("Par 1 tomado (automatico)"), std::string::npos) << run.out;
}

// The calibration `madePath` gives the left focal length and the baseline of the rendered rig
// whose truth is `truthPath`, within 1 %.
void expectNearTruth(const std::string& truthPath, const std::string& madePath) {
  cv::FileStorage truth(truthPath, cv::FileStorage::READ);
  cv::FileStorage made(madePath, cv::FileStorage::READ);
  ASSERT_TRUE(truth.isOpened() && made.isOpened());
  const double trueFocal = static_cast<double>(truth["fx_left"]);
  const double trueBaseline = static_cast<double>(truth["baseline_mm"]);
  cv::Mat K1;
  cv::Mat T;
  made["K1"] >> K1;
  made["T"] >> T;
  ASSERT_FALSE(K1.empty() || T.empty());
  EXPECT_NEAR(K1.at<double>(0, 0), trueFocal, 0.01 * trueFocal);
  EXPECT_NEAR(cv::norm(T), trueBaseline, 0.01 * trueBaseline);
}

// scenegen's chessboard views, each held still for three frames, taken by auto-capture alone:
// the calibration gives back the camera model as well as the same views given as files do.
TEST(GuidedCaptureRoundTrip, AutoCaptureOfHeldViewsRecoversTheRig) {
  e2e::TempDir folder;
  e2e::Launch scenegen;
  scenegen.program = e2e::binPath("scenegen");
  scenegen.args = {"--chessboard", "--out", folder.path() + "/vistas", "--board", "9x6",
                   "--square",     "25"};
  const e2e::Completed rendered = e2e::run(scenegen, 240.0);
  ASSERT_EQ(rendered.status, 0) << rendered.out;
  const std::string rec = folder.path() + "/rec";
  fs::create_directory(rec);
  int frame = 0;
  for (int view = 0;; ++view) {
    char name[32];
    std::snprintf(name, sizeof name, "_%04d.png", view);
    const std::string left = folder.path() + "/vistas/rec/left" + name;
    if (!fs::exists(left)) {
      break;
    }
    for (int k = 0; k < 3; ++k, ++frame) {
      char held[32];
      std::snprintf(held, sizeof held, "_%04d.png", frame);
      fs::create_symlink(left, rec + "/left" + held);
      fs::create_symlink(folder.path() + "/vistas/rec/right" + name, rec + "/right" + held);
    }
  }
  ASSERT_GE(frame, 30);

  e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("stereocalib");
  launch.args = {"--square", "25", "--out", folder.path() + "/c.yml"};
  launch.env = {{"STEREO_CAMERA_0", rec + "/left_%04d.png"},
                {"STEREO_CAMERA_1", rec + "/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "0"}};
  launch.display = &display;
  const e2e::Completed run = e2e::run(launch, 240.0);
  ASSERT_EQ(run.status, 0) << run.out;
  std::smatch used;
  ASSERT_TRUE(std::regex_search(run.out, used, std::regex("Pares usados: ([0-9]+)"))) << run.out;
  EXPECT_GE(std::stoi(used[1].str()), 10) << run.out;

  expectNearTruth(folder.path() + "/vistas/camera_truth.yml", folder.path() + "/c.yml");
}

// The rows of a screenshot of the left window from the first one under its image: scanned up from
// the bottom at the image's right edge (the left image is centred in its window), where the
// status bar holds no text and the image shows scenegen's backdrop.
int statusBarTop(const cv::Mat& shot, int imageLeft) {
  const int column = std::min(shot.cols - 1, imageLeft + 635);
  const cv::Vec3b bar = shot.at<cv::Vec3b>(shot.rows - 1, column);
  int row = shot.rows - 1;
  while (row > 0 && cv::norm(shot.at<cv::Vec3b>(row - 1, column), bar, cv::NORM_INF) < 10) {
    --row;
  }
  return row;
}

// The walk-through without a camera: scenegen's default views, each held still for three frames
// of a looping replay, fill every bar by auto-capture alone; the console and the status bar say
// "listo: pulse c", and one c then calibrates at once, without asking for a second one.
TEST(GuidedCaptureWalkThrough, HeldScenegenViewsReachListoAndOneCCalibrates) {
  e2e::TempDir folder;
  const std::string root = folder.path();
  for (const char* sub : {"/boards", "/held", "/Data", "/work"}) {
    fs::create_directories(root + sub);
  }
  e2e::renderScene(root + "/boards", {"--chessboard", "--board", "9x6", "--square", "25"});
  int frame = 0;
  for (int view = 0;; ++view) {
    char name[32];
    std::snprintf(name, sizeof name, "_%04d.png", view);
    if (!fs::exists(root + "/boards/rec/left" + name)) {
      break;
    }
    for (int k = 0; k < 3; ++k, ++frame) {
      char held[32];
      std::snprintf(held, sizeof held, "_%04d.png", frame);
      for (const std::string side : {"left", "right"}) {
        fs::create_symlink(root + "/boards/rec/" + side + name, root + "/held/" + side + held);
      }
    }
  }
  ASSERT_GE(frame, 30);

  e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("stereocalib");
  launch.args = {"--square", "25"};
  launch.workdir = root + "/work";
  launch.env = {{"STEREO_CAMERA_0", "../held/left_%04d.png"},
                {"STEREO_CAMERA_1", "../held/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"}};
  launch.display = &display;
  e2e::Process tool(launch);
  const auto window = e2e::waitForWindow(display, "Izquierda", 60);
  ASSERT_TRUE(window.has_value()) << tool.output();
  ASSERT_TRUE(tool.waitForOutput(std::string(" pares: ") + kReadyHint + "\n", 120))
      << tool.output();
  const std::regex ready("Cobertura completa con ([0-9]+) pares: listo: pulse c\n");
  std::smatch announced;
  const std::string before = tool.output();
  ASSERT_TRUE(std::regex_search(before, announced, ready)) << before;
  EXPECT_GE(std::stoi(announced[1].str()), kEnoughPairs) << before;

  const cv::Rect place = e2e::windowRect(display, *window);
  const int imageLeft = std::max(0, (place.width - 640) / 2);
  std::string status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status.find(kReadyHint) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    const cv::Mat shot = e2e::screenshot(display, *window);
    status = e2e::statusBarText(display, *window, statusBarTop(shot, imageLeft));
  }
  EXPECT_NE(status.find(kReadyHint), std::string::npos) << "status bar: " << status;

  e2e::sendKey(display, *window, "c");
  ASSERT_EQ(tool.waitExit(120), 0) << tool.output();
  EXPECT_EQ(tool.output().find("Cobertura incompleta"), std::string::npos) << tool.output();
  EXPECT_NE(tool.output().find("Calibracion guardada en ../Data/Calibracion.yml"),
            std::string::npos)
      << tool.output();

  expectNearTruth(root + "/boards/camera_truth.yml", root + "/Data/Calibracion.yml");
}

// A square grid of corners, `side` px from its first to its last corner, with its first corner at
// (left, top).
std::vector<cv::Point2f> squareGrid(cv::Size corners, float side, float left, float top) {
  std::vector<cv::Point2f> grid;
  for (int row = 0; row < corners.height; ++row) {
    for (int col = 0; col < corners.width; ++col) {
      grid.emplace_back(left + side * col / (corners.width - 1),
                        top + side * row / (corners.height - 1));
    }
  }
  return grid;
}

// A board's place is 0 or 1 when it touches the image's edges, small or large: a large board at
// the left edge is as far left as a board of its size can go. Its size stays the square root of
// the share of the image it covers.
TEST(PoseCoverage, PlaceIsTheBoardsShareOfTheRoomItLeaves) {
  struct Case {
    const char* name;
    float side;  // px
    float left;
    float top;
    double x;
    double y;
  };
  const cv::Size corners(6, 6);
  const cv::Size image(640, 480);
  for (const Case& c : std::vector<Case>{
           {"SmallAtTheTopLeft", 60.0f, 0.0f, 0.0f, 0.0, 0.0},
           {"LargeAtTheTopLeft", 300.0f, 0.0f, 0.0f, 0.0, 0.0},
           {"LargeAtTheBottomRight", 300.0f, 340.0f, 180.0f, 1.0, 1.0},
           {"SmallInTheMiddle", 60.0f, 290.0f, 210.0f, 0.5, 0.5},
           {"LargeAQuarterAcross", 300.0f, 85.0f, 45.0f, 0.25, 0.25},
       }) {
    SCOPED_TRACE(c.name);
    const ViewCoverage view =
        poseCoverage(squareGrid(corners, c.side, c.left, c.top), corners, image);
    EXPECT_NEAR(view.x, c.x, 1e-6);
    EXPECT_NEAR(view.y, c.y, 1e-6);
    EXPECT_NEAR(view.size, c.side / std::sqrt(640.0 * 480.0), 1e-6);
    EXPECT_NEAR(view.skew, 0.0, 1e-6);
  }
}

// scenegen's default views of a pinhole rig, as the live capture's quick detector finds them in
// the left image, fill every bar: the guided capture can finish on them, whatever the board.
TEST(ScenegenViewsCoverage, FillEveryBarAsTheLiveDetectorSeesThem) {
  const StereoCameraModel model = trueCameraModel();
  for (const BoardSpec& board :
       {BoardSpec{9, 6, 25.0}, BoardSpec{7, 5, 30.0}, BoardSpec{8, 6, 30.0}}) {
    SCOPED_TRACE(std::to_string(board.cols) + "x" + std::to_string(board.rows));
    const std::vector<BoardPose> poses = chooseBoardPoses(board, model, 18);
    ASSERT_EQ(poses.size(), 18u);
    const ChessboardRenderer renderer(model, board);
    const cv::Size corners(board.cols, board.rows);
    std::vector<ViewCoverage> seen;
    for (const BoardPose& pose : poses) {
      cv::Mat3b left;
      cv::Mat3b right;
      renderer.render(pose, left, right);
      const PairDetection found = detectPair(left, right, corners, true);
      if (found.bothFound()) {
        seen.push_back(poseCoverage(found.left, corners, left.size()));
      }
    }
    const std::array<double, 4> progress = coverageProgress(seen);
    for (int bar = 0; bar < 4; ++bar) {
      EXPECT_GE(progress[bar], 1.0) << "bar " << bar << " with " << seen.size() << " views found";
    }
    EXPECT_EQ(coverageHint(seen, static_cast<int>(seen.size())), kReadyHint);
  }
}

// The bars of the views taken: a span of 0.7 of the image across fills X, none leaves it empty.
TEST(CoverageProgress, FillsWithTheSpanOfTheViewsTaken) {
  struct Case {
    const char* name;
    std::vector<ViewCoverage> taken;
    std::array<double, 4> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Nothing", {}, {0.0, 0.0, 0.0, 0.0}},
           {"OneView", {{0.5, 0.5, 0.3, 0.1}}, {0.0, 0.0, 0.0, 0.0}},
           {"AcrossOnly", {{0.15, 0.5, 0.3, 0.1}, {0.85, 0.5, 0.3, 0.1}}, {1.0, 0.0, 0.0, 0.0}},
           {"HalfOfEach", {{0.3, 0.3, 0.2, 0.0}, {0.65, 0.65, 0.35, 0.25}}, {0.5, 0.5, 0.5, 0.5}},
       }) {
    SCOPED_TRACE(c.name);
    const std::array<double, 4> progress = coverageProgress(c.taken);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(progress[i], c.expected[i], 1e-9) << "bar " << i;
    }
  }
}

TEST(CoverageHint, SaysWhatWouldFillTheEmptiestBar) {
  struct Case {
    const char* name;
    std::vector<ViewCoverage> taken;
    int pairs;
    const char* hint;
  };
  // Together these two span 0.8, 0.8, 0.5 and 0.6, more than each bar needs.
  const ViewCoverage full1{0.1, 0.1, 0.1, 0.0};
  const ViewCoverage full2{0.9, 0.9, 0.6, 0.6};
  // In the first three cases one bar lags far behind: the first value spans 0.1 of 0.7, the third
  // 0.05 of 0.4, the fourth 0.05 of 0.5. The last two cases share the same full views and differ
  // only in the pair count, which alone decides between asking for more and being ready.
  for (const Case& c : std::vector<Case>{
           {"AllInTheLeftHalf",
            {{0.2, 0.2, 0.1, 0.0}, {0.3, 0.8, 0.6, 0.6}, {0.25, 0.5, 0.3, 0.3}},
            3,
            "cubra la esquina superior derecha"},
           {"AllSmall",
            {{0.1, 0.1, 0.1, 0.0}, {0.9, 0.9, 0.15, 0.6}, {0.5, 0.5, 0.12, 0.3}},
            3,
            "acerque el tablero"},
           {"AllFacingTheCamera",
            {{0.1, 0.1, 0.1, 0.0}, {0.9, 0.9, 0.6, 0.05}},
            2,
            "incline el tablero"},
           {"CoveredButFew", {full1, full2}, 2, "tome mas pares"},
           {"Enough", {full1, full2}, kEnoughPairs, "listo: pulse c"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coverageHint(c.taken, c.pairs), c.hint);
  }
}

}  // namespace

}  // namespace stereo
