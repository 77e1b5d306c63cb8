// scenerig's rig of a real scene: what the programs read of it gives the scene's own depths and
// images.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scenerig/scene_rig.hpp"
#include "scratch.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

// Reads the Piano scene, writes it out as a rig in a scratch folder and loads the calibration,
// images, parameters and truth back from there, comparing them with the source scene. That round
// trip runs once for each way the right camera may be mounted. A second test feeds faulty
// calibration texts to the reader and checks that the Spanish message starts with the file's path
// and quotes the key at fault.
const std::string kPiano = std::string(REAL_SCENES_DIR) + "/Piano";

TEST(SceneRig, WritesACalibrationWhoseQGivesTheScenesDepthsAndTheRightImageTurned) {
  for (const bool upright : {false, true}) {
    SCOPED_TRACE(upright ? "right camera upright" : "right camera upside down");
    ScratchDir out;
    SceneRig rig;
    ASSERT_EQ(readSceneRig(kPiano, SAMPLE_PARAMS, rig), "");
    SceneRigOptions options{kPiano, out.path(), 2, upright};
    ASSERT_EQ(writeSceneRig(options, rig), "");
    StereoCalibration calibration;
    ASSERT_TRUE(static_cast<bool>(loadCalibration(calibration, out.file("Data/Calibracion.yml"))));
    ASSERT_TRUE(static_cast<bool>(checkDepthMatrix(calibration, out.file("Data/Calibracion.yml"))));
    EXPECT_EQ(calibration.imageSize, cv::Size(707, 481));
    // Piano: f 713.189, baseline 178.089 mm, doffs 31.34; d 20 px is 2465.4 mm away.
    cv::Mat points;
    // Z depends on the disparity alone, not on the pixel, so a map of one pixel tests f, baseline
    // and doffs in Q together.
    cv::reprojectImageTo3D(cv::Mat1f(1, 1, 20.0f), points, calibration.Q);
    EXPECT_NEAR(points.at<cv::Vec3f>(0, 0)[2], 713.189 * 178.089 / (20 + 31.34), 0.01);
    const cv::Mat left = cv::imread(out.file("rec/left_0001.png"));
    const cv::Mat right = cv::imread(out.file("rec/right_0001.png"));
    EXPECT_EQ(cv::norm(left, cv::imread(kPiano + "/left.png"), cv::NORM_INF), 0);
    cv::Mat published = cv::imread(kPiano + "/right.png");
    // Flip code -1 mirrors both axes, a half turn, which is how a camera mounted upside down
    // delivers the picture.
    if (!upright) {
      cv::flip(published, published, -1);
    }
    EXPECT_EQ(cv::norm(right, published, cv::NORM_INF), 0);
    const StereoParams params = readStereoParams(out.file("Data/ParametrosStereo.xml")).value();
    // numDisparity counts steps of 16 px: 3 would end at 48 px, short of the truth, while 4 reach
    // 64.
    EXPECT_EQ(params.numDisparity, 4) << "the truth reaches 51.4 px";
    EXPECT_EQ(params.mode, kCensusMode);
    cv::Mat truth = cv::imread(out.file("truth/disparity_0000.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat occlusion = cv::imread(kPiano + "/mask0nocc.png", cv::IMREAD_GRAYSCALE);
    // Clears the pixels the mask marks 255, so any value left would be truth written at an
    // occluded pixel.
    EXPECT_EQ(cv::countNonZero(truth.setTo(0, occlusion == 255)), 0) << "occluded truth is 0";
  }
}

TEST(SceneRig, RefusesACalibrationTextNamingTheFileAndTheKey) {
  ScratchDir scene;
  struct Case {
    const char* text;
    const char* fault;
  };
  // The last text also lacks width and height, yet the message must still name doffs.
  const Case cases[] = {
      {"cam1=[1 0 2; 0 1 3; 0 0 1]\ndoffs=0\nbaseline=10\nwidth=4\nheight=4\n", "cam0 falta"},
      {"cam0=[1 0 2; 0 1 3; 0 0 1]\ncam1=[1 0 2; 0 1 3; 0 0 1]\ndoffs=0\nbaseline=-1\nwidth=4\n"
       "height=4\n",
       "baseline vale \"-1\" y debe ser un numero positivo (mm)"},
      {"cam0=[1 0 2; 0 1 3; 0 0 1]\ncam1=[1 0 2; 0 1 3; 0 0 1]\ndoffs=x\nbaseline=1\n",
       "doffs vale \"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string path = scene.write("calib.txt", c.text);
    SceneCalibration calibration;
    const std::string problem = readSceneCalibration(path, calibration);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(problem.rfind("ERROR en " + path + ": ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.fault), std::string::npos) << problem;
  }
}

}  // namespace

}  // namespace stereo
