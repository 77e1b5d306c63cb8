#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// People and faces found in one image by OpenCV's own detectors, with no model to download: the
// HOG people detector built into objdetect, and the frontal-face Haar cascade of Debian's
// opencv-data package. They return boxes; the boxes are measured as any box is (measureBox).

// The people in an 8-bit BGR or grey image: HOGDescriptor's default people detector over
// detectMultiScale's scales (a person at least about 96 px tall fills its 64 x 128 window), the
// boxes that detectMultiScale groups, ordered left to right.
std::vector<cv::Rect> findPeople(const cv::Mat& image);

// Where Debian puts the frontal-face cascade (package opencv-data).
inline const std::string kFaceCascadeFile =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// The cascade read from path; a refusal (kFile) naming the file and the package opencv-data when
// it is missing or cannot be read as a cascade.
Result<cv::CascadeClassifier> loadFaceCascade(const std::string& path = kFaceCascadeFile);

// The faces in an 8-bit BGR or grey image, at least kLeastFacePx a side, ordered left to right.
constexpr int kLeastFacePx = 30;
// How many overlapping detections a face needs (detectMultiScale's minNeighbors, OpenCV's own
// 3). On scenegen's textured wall one patch is taken for a face with 3 and still with 6, while 6
// loses a real face of 47 px at 1.4 m: the cascade's false faces are left to the depth and to the
// user.
constexpr int kFaceNeighbours = 3;
std::vector<cv::Rect> findFaces(cv::CascadeClassifier& cascade, const cv::Mat& image);

}  // namespace stereo
