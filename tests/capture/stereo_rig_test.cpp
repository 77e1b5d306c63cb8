#include "stereo/capture/stereo_rig.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "scratch.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"

namespace stereo {

namespace {

const cv::Size kFrameSize(32, 24);

// A frame whose every pixel differs from the others and from the same pixel of other frames.
cv::Mat numberedFrame(int camera, int index) {
  cv::Mat frame(kFrameSize, CV_8UC3);
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) {
      frame.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(20 + 60 * index + 100 * camera),
                                            static_cast<uchar>(10 * r), static_cast<uchar>(7 * c));
    }
  }
  return frame;
}

std::string frameFile(const std::string& name, int index) {
  char file[64];
  std::snprintf(file, sizeof file, "%s_%04d.png", name.c_str(), index);
  return file;
}

// Writes frames 0..count-1 of a camera as a PNG sequence and returns its pattern.
std::string writeRecording(const ScratchDir& dir, const std::string& name, int camera, int count) {
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(cv::imwrite(dir.file(frameFile(name, i)), numberedFrame(camera, i)));
  }
  return dir.file(name + "_%04d.png");
}

// Writes frames 0..count-1 of a camera as a lossless video and returns its name.
std::string writeVideo(const ScratchDir& dir, const std::string& name, int camera, int count) {
  const std::string path = dir.file(name + ".avi");
  cv::VideoWriter video(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 10,
                        kFrameSize);
  EXPECT_TRUE(video.isOpened());
  for (int i = 0; i < count; ++i) {
    video.write(numberedFrame(camera, i));
  }
  return path;
}

// Rectification maps in the rig's form that move the image by (dx, dy): the rectified pixel
// (x, y) comes from the raw pixel (x - dx, y - dy).
void shiftMaps(int dx, int dy, cv::Mat& map1, cv::Mat& map2) {
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  const cv::Mat moved = (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
  cv::initUndistortRectifyMap(identity, cv::noArray(), cv::noArray(), moved, kFrameSize, CV_16SC2,
                              map1, map2);
}

StereoCalibration calibrationShiftingTheRightImage(int dx, int dy) {
  StereoCalibration calibration;
  shiftMaps(0, 0, calibration.map_l1, calibration.map_l2);
  shiftMaps(dx, dy, calibration.map_r1, calibration.map_r2);
  return calibration;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

cv::Mat turned(const cv::Mat& image) {
  cv::Mat result;
  cv::flip(image, result, -1);
  return result;
}

// Recordings stand in for both cameras; the real devices are never opened. Every case runs with
// the cameras grabbed one after the other and at once (the parameter).
class StereoRigReplay : public testing::TestWithParam<bool> {
 protected:
  void replay(const std::string& left, const std::string& right, bool loop = false) {
    left_.emplace(cameraVariableName(0), left);
    right_.emplace(cameraVariableName(1), right);
    loop_.emplace("STEREO_CAMERA_LOOP",
                  loop ? std::optional<std::string>("1") : std::optional<std::string>());
    ASSERT_TRUE(openRig(rig, 0, 1, dir.file("Camaras.yml")));
    rig.setConcurrentCameras(GetParam());
  }
  void TearDown() override { rig.release(); }

  // Acquires one turn and returns what it printed.
  std::string acquire(const StereoCalibration& calibration, StereoFrame& frame, bool& acquired) {
    Acquisition::Outcome outcome;
    const std::string printed = acquire(calibration, frame, outcome);
    acquired = outcome == Acquisition::Outcome::kPair;
    return printed;
  }
  std::string acquire(const StereoCalibration& calibration, StereoFrame& frame,
                      Acquisition::Outcome& outcome) {
    testing::internal::CaptureStdout();
    const Acquisition acquired = rig.acquire(calibration, frame);
    passed(acquired);
    outcome = acquired.outcome();
    status_ = acquired ? 0 : code(measuringStatus(acquired.refusal().kind));
    return testing::internal::GetCapturedStdout();
  }
  // The status a measuring program ends with after the last acquire.
  int status() const { return status_; }

  ScratchDir dir;
  StereoRig rig;

 private:
  std::optional<ScopedEnv> left_, right_, loop_;
  int status_ = 0;
};

TEST_P(StereoRigReplay, TurnsTheRightFrameThenRectifiesBoth) {
  replay(writeRecording(dir, "left", 0, 1), writeRecording(dir, "right", 1, 1));
  const StereoCalibration calibration = calibrationShiftingTheRightImage(5, 3);
  StereoFrame frame;
  bool acquired = false;

  EXPECT_EQ(acquire(calibration, frame, acquired), "");
  ASSERT_TRUE(acquired);

  const cv::Mat rawLeft = numberedFrame(0, 0), rawRight = numberedFrame(1, 0);
  EXPECT_TRUE(samePixels(frame.frameIzda, rawLeft));
  EXPECT_EQ(frame.frameDcha.at<cv::Vec3b>(0, 0),
            rawRight.at<cv::Vec3b>(rawRight.rows - 1, rawRight.cols - 1));
  EXPECT_TRUE(samePixels(frame.frameDcha, turned(rawRight)));
  EXPECT_TRUE(samePixels(frame.frameIzdaRect, rawLeft));

  // The turned image is the one rectified; what comes from outside it is black.
  cv::Mat expected = cv::Mat::zeros(kFrameSize, CV_8UC3);
  turned(rawRight)(cv::Rect(0, 0, kFrameSize.width - 5, kFrameSize.height - 3))
      .copyTo(expected(cv::Rect(5, 3, kFrameSize.width - 5, kFrameSize.height - 3)));
  EXPECT_TRUE(samePixels(frame.frameDchaRect, expected));
}

struct EndCase {
  std::string name;
  int leftFrames;
  int rightFrames;
};

TEST_P(StereoRigReplay, EndOfEitherRecordingIsACameraError) {
  const std::vector<EndCase> cases = {
      {"both end together", 2, 2},
      {"left ends first", 2, 3},
      {"right ends first", 3, 2},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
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
    rig.release();
  }
}

struct LoopCase {
  std::string name;
  std::string (*write)(const ScratchDir&, const std::string&, int, int);
  int frames;
  int turns;
};

// A video knows no end but the frame it cannot decode; either way both recordings end on the same
// turn and restart together, round after round.
TEST_P(StereoRigReplay, LoopRestartsTheRecordingsAtTheirFirstFrame) {
  const std::vector<LoopCase> cases = {
      {"image sequences of 2 frames", writeRecording, 2, 5},
      {"image sequences of 3 frames over many rounds", writeRecording, 3, 10},
      {"lossless videos of 3 frames", writeVideo, 3, 7},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir recordings;
    replay(c.write(recordings, "left", 0, c.frames), c.write(recordings, "right", 1, c.frames),
           true);
    const StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
    for (int turn = 0; turn < c.turns; ++turn) {
      SCOPED_TRACE("turn " + std::to_string(turn));
      StereoFrame frame;
      bool acquired = false;
      EXPECT_EQ(acquire(calibration, frame, acquired), "");
      ASSERT_TRUE(acquired);
      EXPECT_TRUE(samePixels(frame.frameIzda, numberedFrame(0, turn % c.frames)));
      EXPECT_TRUE(samePixels(frame.frameDcha, turned(numberedFrame(1, turn % c.frames))));
    }
    rig.release();
  }
}

// OpenCV's log as the programs keep it: errors only.
class QuietOpenCvLog {
 public:
  QuietOpenCvLog()
      : previous_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR)) {}
  ~QuietOpenCvLog() { cv::utils::logging::setLogLevel(previous_); }

 private:
  cv::utils::logging::LogLevel previous_;
};

// Without a word on standard error from the readers tried: a missing image sequence used to go
// on to FFmpeg ("Could find no file with path ...") and a name of no recording through every
// back-end of OpenCV, some of which report at error level.
TEST_P(StereoRigReplay, ARecordingThatDoesNotOpenIsAMissingCamera) {
  const std::string left = writeRecording(dir, "left", 0, 2);
  const std::string right = writeRecording(dir, "right", 1, 2);
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"left missing", {dir.file("nothing_%04d.png"), right}},
      {"right missing", {left, dir.file("nothing_%04d.png")}},
      {"right not a recording", {left, dir.write("notes.txt", "no es video")}},
      {"right video file missing", {left, dir.file("missing.avi")}},
      {"right empty file", {left, dir.write("empty.avi", "")}},
      {"right a folder", {left, dir.path()}},
      {"right empty name", {left, ""}},
  };
  const QuietOpenCvLog quiet;
  for (const auto& [name, names] : cases) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    replay(names.first, names.second, true);
    EXPECT_FALSE(rig.capIzda().isOpened() && rig.capDcha().isOpened());
    StereoFrame frame;
    Acquisition::Outcome outcome = Acquisition::Outcome::kPair;
    // A camera that never delivered is named with its recording, and the program ends with 1.
    const bool leftMissing = name == "left missing";
    const std::string named =
        std::string("ERROR: la camara ") +
        (leftMissing ? "izquierda (dispositivo 0" : "derecha (dispositivo 1") + ", grabacion " +
        (leftMissing ? names.first : names.second) + ") ";
    const std::string printed = acquire(calibrationShiftingTheRightImage(0, 0), frame, outcome);
    EXPECT_EQ(printed.rfind("Error en camaras\n" + named, 0), 0u) << printed;
    EXPECT_EQ(outcome, Acquisition::Outcome::kNoCamera);
    EXPECT_EQ(status(), 1);
    rig.release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

struct DamageCase {
  std::string name;
  int leftFrames;
  int rightFrames;
  std::vector<std::string> damaged;  // frame files cut short, as an interrupted write leaves them
  std::vector<std::string> removed;  // frame files deleted
  bool loop;
  int pairs;  // turns that deliver recorded pair k in turn k before the cameras fail
};

// A frame that cannot be read is a camera without an image, and the two recordings never get out
// of step: looping used to restart the camera with the damaged frame while the other went on.
TEST_P(StereoRigReplay, AnUnreadableFrameEndsTheRunWithThePairsInStep) {
  const std::vector<DamageCase> cases = {
      {"left frame 1 damaged, looping", 3, 3, {"left_0001.png"}, {}, true, 1},
      {"right frame 1 damaged, looping", 3, 3, {"right_0001.png"}, {}, true, 1},
      {"left frame 1 damaged, not looping", 3, 3, {"left_0001.png"}, {}, false, 1},
      {"right last frame damaged, looping", 3, 3, {"right_0002.png"}, {}, true, 2},
      {"left first frame damaged", 3, 3, {"left_0000.png"}, {}, true, 0},
      {"left frame 2 missing, looping", 4, 4, {}, {"left_0002.png"}, true, 2},
      {"left recording shorter, looping", 2, 3, {}, {}, true, 2},
      {"right recording shorter, looping", 3, 2, {}, {}, true, 2},
  };
  const QuietOpenCvLog quiet;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir recordings;
    const std::string left = writeRecording(recordings, "left", 0, c.leftFrames);
    const std::string right = writeRecording(recordings, "right", 1, c.rightFrames);
    for (const std::string& file : c.damaged) {
      std::filesystem::resize_file(recordings.file(file), 40);
    }
    for (const std::string& file : c.removed) {
      std::filesystem::remove(recordings.file(file));
    }
    testing::internal::CaptureStderr();
    replay(left, right, c.loop);
    const StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
    bool acquired = false;
    for (int turn = 0; turn < c.pairs; ++turn) {
      StereoFrame frame;
      EXPECT_EQ(acquire(calibration, frame, acquired), "");
      EXPECT_TRUE(acquired);
      EXPECT_TRUE(samePixels(frame.frameIzda, numberedFrame(0, turn)));
      EXPECT_TRUE(samePixels(frame.frameDcha, turned(numberedFrame(1, turn))));
    }
    StereoFrame last;
    Acquisition::Outcome outcome = Acquisition::Outcome::kPair;
    const std::string printed = acquire(calibration, last, outcome);
    if (c.pairs > 0) {
      EXPECT_EQ(printed, "Error en camaras\n");
      EXPECT_EQ(outcome, Acquisition::Outcome::kNoImage);
      EXPECT_EQ(status(), 0);
    } else {
      // Not a single pair: the camera is named, and the program ends with status 1.
      EXPECT_EQ(printed, "Error en camaras\nERROR: la camara izquierda (dispositivo 0, grabacion " +
                             left +
                             ") se abrio pero no ha dado ninguna imagen: compruebe que la "
                             "grabacion existe y se puede leer\n");
      EXPECT_EQ(outcome, Acquisition::Outcome::kNoCamera);
      EXPECT_EQ(status(), 1);
    }
    rig.release();
    // The decoder's own complaint about the damaged file would only repeat the line, and
    // standard error is the process's own again once the grabs are over.
    std::fputs("despues", stderr);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "despues");
  }
}

struct ImageCase {
  std::string name;
  cv::Mat left;       // as recorded
  cv::Mat right;      // as recorded (upside down)
  cv::Size recorded;  // the calibration's image size; empty when not recorded
  std::string fault;  // printed after "ERROR en la camara "; empty when the pair is ready
};

// Images the matcher or the calibration cannot use end the run at the first turn with a line
// naming the camera; a grey camera used to end with a C++ template signature from the colour
// conversion, and another size ran on with wrong depths.
TEST_P(StereoRigReplay, RefusesImagesTheRigCannotUseNamingTheCamera) {
  const cv::Mat colour = numberedFrame(0, 0);
  cv::Mat grey, deep, deepGrey, withAlpha, larger, smaller;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  colour.convertTo(deep, CV_16UC3, 256);
  grey.convertTo(deepGrey, CV_16UC1, 256);
  cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
  cv::resize(colour, larger, kFrameSize * 2);
  cv::resize(colour, smaller, kFrameSize / 2);
  const std::string colourNeeded = " y hacen falta imagenes en color de 8 bits (3 canales)";
  const std::string leftCamera = "izquierda (dispositivo 0, grabacion " + dir.file("l_%04d.png");
  const std::string rightCamera = "derecha (dispositivo 1, grabacion " + dir.file("r_%04d.png");
  const std::vector<ImageCase> cases = {
      {"colour pair", colour, colour, kFrameSize, ""},
      {"colour pair, no recorded size", colour, colour, cv::Size(), ""},
      {"grey left", grey, colour, cv::Size(),
       leftCamera + "): da imagenes de 1 canal de 8 bits" + colourNeeded},
      {"16-bit colour right", colour, deep, cv::Size(),
       rightCamera + "): da imagenes de 3 canales de 16 bits" + colourNeeded},
      {"16-bit grey left", deepGrey, colour, cv::Size(),
       leftCamera + "): da imagenes de 1 canal de 16 bits" + colourNeeded},
      {"colour with alpha right", colour, withAlpha, cv::Size(),
       rightCamera + "): da imagenes de 4 canales de 8 bits" + colourNeeded},
      {"left larger than the calibration's", larger, colour, kFrameSize,
       leftCamera + "): da imagenes de 64x48 pero ../Data/Calibracion.yml se hizo para 32x24; "
                    "hacen falta imagenes de 32x24 o una calibracion hecha a 64x48"},
      {"right smaller than the calibration's", colour, smaller, kFrameSize,
       rightCamera + "): da imagenes de 16x12 pero ../Data/Calibracion.yml se hizo para 32x24; "
                     "hacen falta imagenes de 32x24 o una calibracion hecha a 16x12"},
      {"other sizes without a recorded size", larger, smaller, cv::Size(), ""},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cv::imwrite(dir.file("l_0000.png"), c.left));
    ASSERT_TRUE(cv::imwrite(dir.file("r_0000.png"), c.right));
    replay(dir.file("l_%04d.png"), dir.file("r_%04d.png"));
    StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
    calibration.imageSize = c.recorded;
    calibration.path = "../Data/Calibracion.yml";
    StereoFrame frame;
    Acquisition::Outcome outcome = Acquisition::Outcome::kNoImage;

    const std::string printed = acquire(calibration, frame, outcome);

    if (c.fault.empty()) {
      EXPECT_EQ(printed, "");
      EXPECT_EQ(outcome, Acquisition::Outcome::kPair);
      EXPECT_EQ(frame.frameIzdaRect.size(), kFrameSize);  // the size of the maps
    } else {
      EXPECT_EQ(printed, "ERROR en la camara " + c.fault + "\n");
      EXPECT_EQ(outcome, Acquisition::Outcome::kUnusableImages);
      EXPECT_EQ(status(), 255);
    }
    rig.release();
  }
}

// Writes frames first..first+count-1 of a camera as JPEG files (grey ones when asked) and returns
// their pattern.
std::string writeJpegRecording(const ScratchDir& dir, const std::string& name, int camera,
                               int first, int count, bool grey = false) {
  for (int i = first; i < first + count; ++i) {
    cv::Mat frame = numberedFrame(camera, i);
    if (grey) {
      cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
    }
    char file[64];
    std::snprintf(file, sizeof file, "%s_%04d.jpg", name.c_str(), i);
    EXPECT_TRUE(cv::imwrite(dir.file(file), frame));
  }
  return dir.file(name + "_%04d.jpg");
}

// The frames OpenCV's image reader gives for a recording, as the rig read them before it kept
// JPEG frames undecoded.
std::vector<cv::Mat> readerFrames(const std::string& pattern) {
  cv::VideoCapture reader(pattern, cv::CAP_IMAGES);
  std::vector<cv::Mat> frames;
  cv::Mat frame;
  while (reader.read(frame)) {
    frames.push_back(frame.clone());
  }
  return frames;
}

// With rows on demand, a colour JPEG recording's frames come undecoded, and decoded they are the
// image reader's frames (the right one turned), as many, with the same end; acquire still gives
// them rectified. A grey JPEG recording is decoded as before and refused as before.
TEST_P(StereoRigReplay, GivesJpegFramesUndecodedWithTheReadersPixels) {
  struct Case {
    std::string name;
    int first;  // the recording's first frame number
    bool grey;
    bool rectified;  // acquire instead of acquireUnrectified
  };
  const std::vector<Case> cases = {
      {"colour from frame 0", 0, false, false},
      {"colour from frame 1", 1, false, false},
      {"colour, rectified", 0, false, true},
      {"grey", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir recordings;
    const std::string left = writeJpegRecording(recordings, "left", 0, c.first, 3, c.grey);
    const std::string right = writeJpegRecording(recordings, "right", 1, c.first, 3, c.grey);
    const std::vector<cv::Mat> leftFrames = readerFrames(left);
    const std::vector<cv::Mat> rightFrames = readerFrames(right);
    ASSERT_EQ(leftFrames.size(), 3u);
    ASSERT_EQ(rightFrames.size(), 3u);
    replay(left, right);
    rig.setRowsOnDemand(true);
    const StereoCalibration calibration = calibrationShiftingTheRightImage(0, 0);
    for (std::size_t k = 0; k < leftFrames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      StereoFrame frame;
      std::string line;
      const Acquisition acquired = c.rectified ? rig.acquire(calibration, frame)
                                               : rig.acquireUnrectified(calibration, frame, line);
      if (c.grey) {
        ASSERT_FALSE(acquired);
        EXPECT_EQ(acquired.outcome(), Acquisition::Outcome::kUnusableImages);
        EXPECT_EQ(line, "ERROR en la camara izquierda (dispositivo 0, grabacion " + left +
                            "): da imagenes de 1 canal de 8 bits y hacen falta imagenes en color "
                            "de 8 bits (3 canales)");
        break;
      }
      ASSERT_TRUE(acquired) << line;
      ASSERT_TRUE(frame.jpegIzda && frame.jpegDcha);
      EXPECT_TRUE(samePixels(frame.jpegIzda->whole(), leftFrames[k]));
      EXPECT_TRUE(samePixels(frame.jpegDcha->whole(), turned(rightFrames[k])));
      if (c.rectified) {
        EXPECT_TRUE(samePixels(frame.frameIzdaRect, leftFrames[k]));
        EXPECT_TRUE(samePixels(frame.frameDchaRect, turned(rightFrames[k])));
      } else {
        EXPECT_TRUE(frame.frameIzda.empty());
        EXPECT_TRUE(frame.frameDcha.empty());
      }
    }
    if (!c.grey) {
      StereoFrame after;
      std::string line;
      const Acquisition end = rig.acquireUnrectified(calibration, after, line);
      EXPECT_EQ(end.outcome(), Acquisition::Outcome::kNoImage);
      EXPECT_EQ(line, kCameraError);
    }
    rig.release();
  }
}

// A pipeline that delivers JPEG streams, as an MJPG camera's compressed buffers: with rows on
// demand its frames come undecoded, and decoded they are the frames the rig gives without it,
// decoded whole in colour (they used to come as one row of bytes and be refused as grey).
TEST_P(StereoRigReplay, KeepsAPipelinesJpegStreamsAndDecodesThemOtherwise) {
  const std::string jpeg =
      "videotestsrc num-buffers=3 pattern=ball ! video/x-raw,width=64,height=48 ! jpegenc ! "
      "appsink";
  const StereoCalibration calibration;
  std::vector<cv::Mat> decoded[2];
  for (const bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "rows on demand" : "decoded");
    replay(jpeg, jpeg);
    rig.setRowsOnDemand(onDemand);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      StereoFrame frame;
      std::string line;
      ASSERT_TRUE(rig.acquireUnrectified(calibration, frame, line)) << line;
      if (!onDemand) {
        EXPECT_FALSE(frame.jpegIzda || frame.jpegDcha);
        ASSERT_EQ(frame.frameIzda.size(), cv::Size(64, 48));
        ASSERT_EQ(frame.frameIzda.type(), CV_8UC3);
        decoded[0].push_back(frame.frameIzda);
        decoded[1].push_back(frame.frameDcha);
        continue;
      }
      ASSERT_TRUE(frame.jpegIzda && frame.jpegDcha);
      EXPECT_TRUE(frame.frameIzda.empty());
      EXPECT_TRUE(samePixels(frame.jpegIzda->whole(), decoded[0][k]));
      EXPECT_TRUE(samePixels(frame.jpegDcha->whole(), decoded[1][k]));
    }
    rig.release();
  }
  // The ball moves: each frame is its own, so the comparison is made frame by frame.
  EXPECT_FALSE(samePixels(decoded[0][0], decoded[0][2]));
}

INSTANTIATE_TEST_SUITE_P(Cameras, StereoRigReplay, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AtOnce" : "OneAfterTheOther";
                         });

}  // namespace

}  // namespace stereo
