#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera_model.hpp"
#include "chessboard.hpp"
#include "scene.hpp"

// Every writer prints one line naming the file and returns false when the file cannot be written.

// Creates DIR, DIR/rec (emptied of earlier recordings, so that a shorter one is not padded with
// stale frames) and, for a scene, DIR/Data and an empty DIR/work.
bool prepareFolders(const std::string& outDir, bool withProgramFolders);

// DIR/camera_truth.yml: raw intrinsics, distortion and relative pose of the true cameras, and the
// board when there is one.
bool writeCameraTruth(const std::string& path, const StereoCameraModel& model,
                      const BoardSpec* board);

// DIR/Data/Calibracion.yml: Q and the four maps the rig reads, with the model for reference.
bool writeCalibration(const std::string& path, const StereoCameraModel& model,
                      const Rectification& rectification);

// DIR/Data/ParametrosStereo.xml: semi-global matcher settings that suit the scene.
bool writeMatcherParameters(const std::string& path);

// DIR/Data/ColorDetecta.xml: HSV and BGR bounds of the plate's colour.
bool writeColorBounds(const std::string& path);

// One frame of each camera as the devices deliver it: the right image turned by 180 degrees.
bool writeFramePair(const std::string& recDir, int frame, const cv::Mat& left,
                    const cv::Mat& right);

// DIR/truth.csv header and rows, "frame,point,x,y,depth_mm,disparity_px".
std::string truthHeader();
std::string truthRows(int frame, const std::vector<ProbeTruth>& probes);
bool writeText(const std::string& path, const std::string& text);
