/*
 * Feeds StereoRig with PNG sequences instead of cameras and checks the raw and rectified frames it
 * delivers. The fixture puts the recording patterns in environment variables and then opens the
 * rig, an order that matters because the rig is told just the device numbers 0 and 1.
 * numberedFrame() can rebuild any recorded frame, so the tests compute their expectations from
 * camera and turn. A rig that is used for several cases is released after each one.
 */
#include "stereo_rig.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scratch.hpp"

namespace {

const cv::Size kFrameSize(32, 24);

// A frame whose every pixel differs from the others and from the same pixel of other frames.
cv::Mat numberedFrame(int camera, int index) {
  cv::Mat frame(kFrameSize, CV_8UC3);
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) {
      // The first channel tells camera and turn apart, the other two tell row and column. The
      // values must fit in a byte: camera 1 at index 2 gives 240, but index 3 would give 300 and
      // wrap to 44. The 24 rows and 32 columns reach 230 and 217.
      frame.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(20 + 60 * index + 100 * camera),
                                            static_cast<uchar>(10 * r), static_cast<uchar>(7 * c));
    }
  }
  return frame;
}

// Writes frames 0..count-1 of a camera as a PNG sequence and returns its pattern.
std::string writeRecording(const ScratchDir& dir, const std::string& name, int camera, int count) {
  // Numbering starts at 0 without gaps, so "left" with two frames gives left_0000.png and
  // left_0001.png, read through the pattern left_%04d.png.
  for (int i = 0; i < count; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%04d.png", name.c_str(), i);
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(cv::imwrite(dir.file(file), numberedFrame(camera, i)));
  }
  return dir.file(name + "_%04d.png");
}

// Rectification maps in the rig's form that move the image by (dx, dy): the rectified pixel
// (x, y) comes from the raw pixel (x - dx, y - dy).
void shiftMaps(int dx, int dy, cv::Mat& map1, cv::Mat& map2) {
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  const cv::Mat moved = (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
  // With identity intrinsics and no distortion, the new camera matrix contributes just the
  // translation. For (5, 3) the rectified pixel (5, 3) reads raw pixel (0, 0). Whole-number shifts
  // need no interpolation, so results can be compared exactly.
  cv::initUndistortRectifyMap(identity, cv::noArray(), cv::noArray(), moved, kFrameSize, CV_16SC2,
                              map1, map2);
}

// The left maps change nothing, so the rectified left image must equal the raw one. The remaining
// members keep their defaults, and the rig has to manage with these four maps.
StereoCalibration calibrationShiftingTheRightImage(int dx, int dy) {
  StereoCalibration calibration;
  shiftMaps(0, 0, calibration.map_l1, calibration.map_l2);
  shiftMaps(dx, dy, calibration.map_r1, calibration.map_r2);
  return calibration;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A flip code of -1 mirrors both axes, which is a turn by 180 degrees.
cv::Mat turned(const cv::Mat& image) {
  cv::Mat result;
  cv::flip(image, result, -1);
  return result;
}

// Recordings stand in for both cameras; the real devices are never opened.
class StereoRigReplay : public testing::Test {
 protected:
  // emplace() destroys the guard of an earlier replay before it builds the new one, so a test can
  // call this once per case.
  void replay(const std::string& left, const std::string& right, bool loop = false) {
    left_.emplace(cameraVariableName(0), left);
    right_.emplace(cameraVariableName(1), right);
    loop_.emplace("STEREO_CAMERA_LOOP",
                  loop ? std::optional<std::string>("1") : std::optional<std::string>());
    rig.open(0, 1);
  }
  // Runs before the members are destroyed. The guards are declared last and go first, so without
  // this the rig would still be open when they do.
  void TearDown() override { rig.release(); }

  // Acquires one turn and returns what it printed.
  std::string acquire(const StereoCalibration& calibration, StereoFrame& frame, bool& acquired) {
    // This overload reduces the outcome to yes or no: whatever is not kPair becomes false.
    Acquisition::Outcome outcome;
    const std::string printed = acquire(calibration, frame, outcome);
    acquired = outcome == Acquisition::Outcome::kPair;
    return printed;
  }
  std::string acquire(const StereoCalibration& calibration, StereoFrame& frame,
                      Acquisition::Outcome& outcome) {
    testing::internal::CaptureStdout();
    outcome = rig.acquire(calibration, frame).outcome();
    return testing::internal::GetCapturedStdout();
  }

  // Declared before rig and therefore destroyed after it, so the recordings outlast the captures
  // that read them.
  ScratchDir dir;
  StereoRig rig;

 private:
  std::optional<ScopedEnv> left_, right_, loop_;
};

TEST_F(StereoRigReplay, TurnsTheRightFrameThenRectifiesBoth) {
  replay(writeRecording(dir, "left", 0, 1), writeRecording(dir, "right", 1, 1));
  const StereoCalibration calibration = calibrationShiftingTheRightImage(5, 3);
  StereoFrame frame;
  bool acquired = false;

  EXPECT_EQ(acquire(calibration, frame, acquired), "");
  ASSERT_TRUE(acquired);

  const cv::Mat rawLeft = numberedFrame(0, 0), rawRight = numberedFrame(1, 0);
  EXPECT_TRUE(samePixels(frame.frameIzda, rawLeft));
  // Pins the turn without the help of turned(): the first pixel must be the last one of the raw
  // frame, row 23 and column 31.
  EXPECT_EQ(frame.frameDcha.at<cv::Vec3b>(0, 0),
            rawRight.at<cv::Vec3b>(rawRight.rows - 1, rawRight.cols - 1));
  EXPECT_TRUE(samePixels(frame.frameDcha, turned(rawRight)));
  EXPECT_TRUE(samePixels(frame.frameIzdaRect, rawLeft));

  // The turned image is the one rectified; what comes from outside it is black.
  cv::Mat expected = cv::Mat::zeros(kFrameSize, CV_8UC3);
  // A block of 27 x 21 pixels from the turned frame lands at (5, 3), which leaves five black
  // columns on the left and three black rows on top.
  turned(rawRight)(cv::Rect(0, 0, kFrameSize.width - 5, kFrameSize.height - 3))
      .copyTo(expected(cv::Rect(5, 3, kFrameSize.width - 5, kFrameSize.height - 3)));
  EXPECT_TRUE(samePixels(frame.frameDchaRect, expected));
}

struct EndCase {
  std::string name;
  int leftFrames;
  int rightFrames;
};

TEST_F(StereoRigReplay, EndOfEitherRecordingIsACameraError) {
  // The shorter recording has two frames in each case, so two turns succeed and the third must
  // fail, whichever side ends.
  const std::vector<EndCase> cases = {
      {"both end together", 2, 2},
      {"left ends first", 2, 3},
      {"right ends first", 3, 2},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the lengths true: in a shared one, right_0002.png from the second
    // case would lengthen the two-frame recording of the third.
    ScratchDir recordings;
    replay(writeRecording(recordings, "left", 0, c.leftFrames),
           writeRecording(recordings, "right", 1, c.rightFrames));
    const StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
    bool acquired = false;
    for (int turn = 0; turn < 2; ++turn) {
      StereoFrame frame;
      EXPECT_EQ(acquire(calibration, frame, acquired), "");
      EXPECT_TRUE(acquired);
      EXPECT_TRUE(samePixels(frame.frameIzda, numberedFrame(0, turn)));
      EXPECT_TRUE(samePixels(frame.frameDcha, turned(numberedFrame(1, turn))));
    }
    StereoFrame last;
    EXPECT_EQ(acquire(calibration, last, acquired), "Error en camaras\n");
    EXPECT_FALSE(acquired);
    // Closes the captures before their folder goes and before the next case opens new ones.
    rig.release();
  }
}

TEST_F(StereoRigReplay, LoopRestartsTheRecordingsAtTheirFirstFrame) {
  replay(writeRecording(dir, "left", 0, 2), writeRecording(dir, "right", 1, 2), true);
  const StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
  // Five turns over two frames read 0, 1, 0, 1, 0, so the restart is crossed twice.
  for (int turn = 0; turn < 5; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    StereoFrame frame;
    bool acquired = false;
    EXPECT_EQ(acquire(calibration, frame, acquired), "");
    ASSERT_TRUE(acquired);
    EXPECT_TRUE(samePixels(frame.frameIzda, numberedFrame(0, turn % 2)));
    EXPECT_TRUE(samePixels(frame.frameDcha, turned(numberedFrame(1, turn % 2))));
  }
}

TEST_F(StereoRigReplay, ARecordingThatDoesNotOpenIsAMissingCamera) {
  const std::string left = writeRecording(dir, "left", 0, 2);
  const std::string right = writeRecording(dir, "right", 1, 2);
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"left missing", {dir.file("nothing_%04d.png"), right}},
      {"right missing", {left, dir.file("nothing_%04d.png")}},
      {"right not a recording", {left, dir.write("notes.txt", "no es video")}},
      {"right empty name", {left, ""}},
  };
  for (const auto& [name, names] : cases) {
    SCOPED_TRACE(name);
    // Looping is on, yet a recording that never opened must still end in an error.
    replay(names.first, names.second, true);
    // At least one capture has to be closed; the check leaves open which.
    EXPECT_FALSE(rig.capIzda.isOpened() && rig.capDcha.isOpened());
    StereoFrame frame;
    // Starts as true so that the false expected below can come from acquire() alone.
    bool acquired = true;
    EXPECT_EQ(acquire(calibrationShiftingTheRightImage(0, 0), frame, acquired),
              "Error en camaras\n");
    EXPECT_FALSE(acquired);
    rig.release();
  }
}

}  // namespace
