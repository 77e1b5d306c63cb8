/*
 * Finds people and faces in a single image with OpenCV's detectors and returns their boxes from
 * left to right; the face cascade is loaded once by the caller and passed to each search.
 */
#include "stereo/measure/people_finder.hpp"
#include "stereo/measure/grey_image.hpp"

#include <algorithm>
#include <filesystem>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

std::vector<cv::Rect> leftToRight(std::vector<cv::Rect> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
    // Boxes starting at the same column are ordered by row, so the order does not hang on the
    // detector's.
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  return boxes;
}

}  // namespace

std::vector<cv::Rect> findPeople(const cv::Mat& image) {
  cv::HOGDescriptor hog;
  hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  std::vector<cv::Rect> people;
  hog.detectMultiScale(image, people);
  const cv::Rect whole(cv::Point(0, 0), image.size());
  for (cv::Rect& person : people) {
    person &= whole;  // detectMultiScale's boxes may reach past the image's edges
  }
  return leftToRight(people);
}

Result<cv::CascadeClassifier> loadFaceCascade(const std::string& path) {
  std::error_code error;
  cv::CascadeClassifier cascade;
  // The error_code overload makes exists return false instead of throwing when the path cannot be
  // examined, so that case ends in the same refusal.
  if (!std::filesystem::exists(path, error) || !cascade.load(path) || cascade.empty()) {
    return Refusal::file("ERROR: no se puede leer el clasificador de caras " + path +
                             "; instale el paquete opencv-data (apt-get install opencv-data)",
                         "");
  }
  return cascade;
}

std::vector<cv::Rect> findFaces(cv::CascadeClassifier& cascade, const cv::Mat& image) {
  cv::Mat grey = greyOf(image);
  cv::equalizeHist(grey, grey);
  std::vector<cv::Rect> faces;
  // 1.1 is the size ratio between successive search scales.
  cascade.detectMultiScale(grey, faces, 1.1, kFaceNeighbours, 0,
                           cv::Size(kLeastFacePx, kLeastFacePx));
  return leftToRight(faces);
}

}  // namespace stereo
