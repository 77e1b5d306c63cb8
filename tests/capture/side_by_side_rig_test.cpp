/*
 * Runs a whole StereoRig on recordings made of small PNG files, with environment variables
 * pointing it at them. Frames are synthetic, so a test can tell which camera, half and moment an
 * image came from and whether it was turned. The flow is to set the variables, open the rig with a
 * cameras file, then capture or acquire and compare images, printed text and exit status. The
 * variables must be in place before openRig, so their ScopedEnv objects are declared ahead of the
 * rig. Failure cases separate a recording that ran out from a camera that gave no image at all.
 */
#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "scratch.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"

namespace stereo {

namespace {

const cv::Size kHalf(16, 12);

// One camera's frame: every pixel differs from the others and from the other camera's.
cv::Mat cameraFrame(int camera, int index) {
  cv::Mat frame(kHalf, CV_8UC3);
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) {
      // The first channel encodes the source: camera 0 gives 30 and 80 for frames 0 and 1, camera
      // 1 gives 150 and 200. From index 3 on, camera 1 would pass 255 and wrap (300 becomes 44),
      // so keep recordings short or change the factors.
      frame.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(30 + 50 * index + 120 * camera),
                                            static_cast<uchar>(15 * r), static_cast<uchar>(9 * c));
    }
  }
  return frame;
}

cv::Mat turned(const cv::Mat& image) {
  cv::Mat result;
  // A flip code of -1 mirrors both axes, which equals a turn of 180 degrees.
  cv::flip(image, result, -1);
  return result;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // Type and size are tested first because cv::norm throws when they differ.
  return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A side-by-side recording of `count` frames: camera 0's frame on the left half, camera 1's on
// the right, as the device delivers them.
std::string writeSideBySide(const ScratchDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    cv::Mat frame;
    cv::hconcat(cameraFrame(0, i), cameraFrame(1, i), frame);
    char name[32];
    std::snprintf(name, sizeof name, "sbs_%04d.png", i);
    // PNG is lossless, which the exact pixel comparisons depend on; JPEG files would break them.
    EXPECT_TRUE(cv::imwrite(dir.file(name), frame));
  }
  // Returns the numbered pattern, not a file: OpenCV opens it as an image sequence, here from
  // sbs_0000.png onwards.
  return dir.file("sbs_%04d.png");
}

struct Taken {
  bool ok = false;
  std::string out;
  StereoFrame frame;
};

// Holds the output of both the capture and passed, so a successful frame can also be checked for
// silence.
Taken capture(StereoRig& rig) {
  Taken taken;
  testing::internal::CaptureStdout();
  taken.ok = passed(rig.capture(taken.frame));
  taken.out = testing::internal::GetCapturedStdout();
  return taken;
}

TEST(SideBySideRig, SplitsTheFrameIntoTheCamerasTheFileAndTheProgramSay) {
  // Expected results are given by half, so a case states the combined effect of device order and
  // swapped. Either one alone moves the left image to half 1.
  struct Case {
    const char* name;
    std::string file;  // "" for none
    int leftDevice;
    int leftHalf;      // the half that becomes the left image
    bool rightTurned;  // the right image is turned by 180 degrees
  };
  const std::string sbs = "%YAML:1.0\n---\nlayout: side_by_side\ndevice: 0\n";
  // In the second case the right image comes from half 0 and is still turned: the turn belongs to
  // the right-hand role, not to a particular half.
  const Case cases[] = {
      {"replay without a file: right camera upside down, as the rig delivers it", "", 0, 0, true},
      {"maskdepth's order: device 1 is the left camera", "", 1, 1, true},
      {"an upright side-by-side device", sbs + "right_upside_down: 0\n", 0, 0, false},
      {"swapped halves", sbs + "swapped: 1\nright_upside_down: 0\n", 0, 1, false},
      {"a two-device file still replays the side-by-side recording",
       "%YAML:1.0\n---\nlayout: pair\n", 0, 0, true},
  };
  ScratchDir dir;
  const ScopedEnv replay(kSideBySideVariable, writeSideBySide(dir, 2));
  // Without looping the recording ends after its two frames, which the acquire at the end of each
  // case relies on.
  const ScopedEnv noLoop("STEREO_CAMERA_LOOP", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name none.yml is never written in this directory, so that path stands for a missing file
    // and gives the defaults.
    const std::string path =
        c.file.empty() ? dir.file("none.yml") : dir.write("Camaras.yml", c.file);
    StereoRig rig;
    ASSERT_TRUE(openRig(rig, c.leftDevice, 1 - c.leftDevice, path));
    EXPECT_TRUE(rig.sideBySide());
    EXPECT_TRUE(rig.replaying());
    for (int index = 0; index < 2; ++index) {
      const Taken taken = capture(rig);
      ASSERT_TRUE(taken.ok) << taken.out;
      EXPECT_EQ(taken.out, "");
      // The right image is whatever half the left one didn't take.
      const cv::Mat right = cameraFrame(1 - c.leftHalf, index);
      EXPECT_TRUE(samePixels(taken.frame.frameIzda, cameraFrame(c.leftHalf, index)));
      EXPECT_TRUE(samePixels(taken.frame.frameDcha, c.rightTurned ? turned(right) : right));
    }
    // The end of a recording that delivered pairs stays a plain camera error with status 0.
    const StereoCalibration none;
    // The capture spans passed as well as acquire, since the expected text includes what passed
    // prints for the refusal.
    testing::internal::CaptureStdout();
    StereoFrame last;
    const Acquisition end = rig.acquire(none, last);
    passed(end);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error en camaras\n");
    EXPECT_EQ(end.outcome(), Acquisition::Outcome::kNoImage);
    EXPECT_EQ(code(measuringStatus(end.refusal().kind)), 0);
  }
}

TEST(SideBySideRig, ImagesOfAnotherSizeThanTheCalibrationsNameTheCamerasFile) {
  ScratchDir dir;
  const std::string recording = writeSideBySide(dir, 1);
  const ScopedEnv replay(kSideBySideVariable, recording);
  const std::string path = dir.write(
      "Camaras.yml", "%YAML:1.0\n---\nlayout: side_by_side\ndevice: 0\nwidth: 1280\nheight: 480\n");
  StereoRig rig;
  ASSERT_TRUE(openRig(rig, 0, 1, path));
  StereoCalibration calibration;
  // The file asks for 1280x480, thus 640x480 per camera, which agrees with the calibration. Only
  // the recording differs, with halves of 16x12, so the message must show the delivered size
  // beside the requested one.
  calibration.imageSize = cv::Size(640, 480);
  calibration.path = "Calibracion.yml";
  testing::internal::CaptureStdout();
  StereoFrame frame;
  const Acquisition acquired = rig.acquire(calibration, frame);
  passed(acquired);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR en la camara izquierda (dispositivo 0, grabacion " + recording +
                "): da imagenes de 16x12 (" + path +
                " pide 640x480 por camara) pero Calibracion.yml se hizo para 640x480; hacen falta "
                "imagenes de 640x480 o una calibracion hecha a 16x12\n");
  // A size mismatch ends with 255, unlike the 0 of a finished recording and the 1 of a camera
  // without images.
  EXPECT_EQ(code(measuringStatus(acquired.refusal().kind)), 255);
}

TEST(SideBySideRig, ALoopingRecordingStartsAgainAsOneDevice) {
  ScratchDir dir;
  const ScopedEnv replay(kSideBySideVariable, writeSideBySide(dir, 2));
  const ScopedEnv loop("STEREO_CAMERA_LOOP", std::string("1"));
  StereoRig rig;
  ASSERT_TRUE(openRig(rig, 0, 1, dir.file("none.yml")));
  // Five turns over two frames give 0, 1, 0, 1, 0, so the restart is crossed twice. Both images
  // must come from the same frame each time, even right after a restart.
  for (int turn = 0; turn < 5; ++turn) {
    const Taken taken = capture(rig);
    ASSERT_TRUE(taken.ok) << turn;
    EXPECT_TRUE(samePixels(taken.frame.frameIzda, cameraFrame(0, turn % 2))) << turn;
    EXPECT_TRUE(samePixels(taken.frame.frameDcha, turned(cameraFrame(1, turn % 2)))) << turn;
  }
}

TEST(RigFailures, ACameraThatNeverDeliversIsNamedAndEndsWithStatusOne) {
  ScratchDir dir;
  for (int i = 0; i < 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "left_%04d.png", i);
    ASSERT_TRUE(cv::imwrite(dir.file(name), cameraFrame(0, i)));
  }
  const std::string left = dir.file("left_%04d.png");
  const std::string missing = dir.file("missing_%04d.png");
  struct Case {
    const char* name;
    std::optional<std::string> sideBySide, camera0, camera1;
    std::string line;
  };
  // One missing recording names that camera alone, two are joined in one line with a semicolon,
  // and the side-by-side device is named once although it feeds both images.
  const Case cases[] = {
      {"right recording missing", std::nullopt, left, missing,
       "ERROR: la camara derecha (dispositivo 1, grabacion " + missing +
           ") no se pudo abrir: compruebe que la grabacion existe y se puede leer"},
      {"both missing", std::nullopt, missing, missing,
       "ERROR: ninguna camara ha dado imagen: la camara izquierda (dispositivo 0, grabacion " +
           missing +
           ") no se pudo abrir: compruebe que la grabacion existe y se puede leer; la camara "
           "derecha (dispositivo 1, grabacion " +
           missing + ") no se pudo abrir: compruebe que la grabacion existe y se puede leer"},
      {"side-by-side recording missing", missing, std::nullopt, std::nullopt,
       "ERROR: la camara de lado a lado (dispositivo 0, grabacion " + missing +
           ") no se pudo abrir: compruebe que la grabacion existe y se puede leer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are handled in every case, including those without a value, so that
    // settings from the surrounding environment or the previous case don't choose the source.
    const ScopedEnv sbs(kSideBySideVariable, c.sideBySide);
    const ScopedEnv zero("STEREO_CAMERA_0", c.camera0);
    const ScopedEnv one("STEREO_CAMERA_1", c.camera1);
    StereoRig rig;
    // Opening succeeds even though a recording is missing; the failure is reported by the first
    // acquire.
    ASSERT_TRUE(openRig(rig, 0, 1, dir.file("none.yml")));
    const StereoCalibration none;
    testing::internal::CaptureStdout();
    StereoFrame frame;
    const Acquisition acquired = rig.acquire(none, frame);
    passed(acquired);
    // The general error comes first and the line naming the camera follows, whereas a recording
    // that merely ends prints just the first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error en camaras\n" + c.line + "\n");
    EXPECT_EQ(acquired.outcome(), Acquisition::Outcome::kNoCamera);
    EXPECT_EQ(code(measuringStatus(acquired.refusal().kind)), 1);
  }
}

TEST(RigFailures, ABadCamerasFileIsRefusedBeforeAnyCameraOpens) {
  ScratchDir dir;
  const std::string path = dir.write("Camaras.yml", "%YAML:1.0\n---\nlayout: triple\n");
  StereoRig rig;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(openRig(rig, 0, 1, path));
  const std::string out = testing::internal::GetCapturedStdout();
  // Tests only that the output begins with this text, so the list of accepted layouts can change
  // without touching this test.
  EXPECT_EQ(out.rfind("ERROR en el fichero de camaras " + path + ": layout vale \"triple\"", 0), 0u)
      << out;
  // Neither capture may be open after the refusal: the file has to be validated before any device
  // is touched.
  EXPECT_FALSE(rig.capIzda().isOpened());
  EXPECT_FALSE(rig.capDcha().isOpened());
}

}  // namespace

}  // namespace stereo
