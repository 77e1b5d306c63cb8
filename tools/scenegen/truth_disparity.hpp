#pragma once

// The true disparity of every pixel of a rendered frame, in the rectified left image, written as
// DIR/truth/disparity_NNNN.png beside the recording: a 16-bit grey PNG of disparity x 16 (the
// matcher's fixed point), rounded, 0 where the truth is unknown. Unknown are the pixels of the
// wall that the plate hides from the right camera and those whose match would lie left of the
// right image.

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"
#include "scenegen/scene.hpp"

namespace stereo {

// The truth of one frame as described above (CV_16UC1 at the model's image size).
cv::Mat truthDisparity(const SceneLayout& layout, const StereoCameraModel& model,
                       const Rectification& rectification, double plateDepth);

// DIR/truth/disparity_NNNN.png.
std::string truthDisparityPath(const std::string& outDir, int frame);

// Writes the truth of frames 0..count-1, the plate at plateDepth(frame), several at a time; the
// same map is computed once for frames of the same depth in a row. When one cannot be written,
// prints the line of the first failure (by frame), removes the maps written and the recording in
// DIR/rec (a scene is never left without its truth) and returns false.
bool writeTruthDisparities(const std::string& outDir, int count, const SceneLayout& layout,
                           const StereoCameraModel& model, const Rectification& rectification,
                           const std::function<double(int)>& plateDepth);

// Removes DIR/truth/disparity_NNNN.png of an earlier run; false, after a line, when one stays.
bool removeTruthDisparities(const std::string& outDir);

}  // namespace stereo
