#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"

namespace stereo {

// Pictures on flat plates held in front of the wall: printed markers (ArUco and AprilTag) and
// photographs, each at its depth and turned about the vertical axis.

// A plate printed with a picture, seen with its centre at a rectified left pixel.
struct Poster {
  cv::Mat3b picture;   // what is printed on it, BGR, stretched over the whole plate
  double widthMm = 0;  // the plate's size
  double heightMm = 0;
  double depthMm = 0;     // the depth of its centre
  double tiltDeg = 0;     // turned about the vertical axis through its centre: positive puts its
                          // right edge farther away
  cv::Point centrePixel;  // rectified left pixel on its centre
};

// A printed marker: its dictionary (OpenCV's predefined value) and ID, the side of its black
// square (mm) and where it is. It is printed with a white margin of a quarter of its side all
// round, which its detection needs.
struct MarkerSpec {
  std::string dictionaryName;  // as given, e.g. "4X4_50"
  int dictionary = 0;
  int id = 0;
  double sideMm = 0;
  double depthMm = 0;
  double tiltDeg = 0;
  cv::Point centrePixel;
};
constexpr double kMarkerMarginShare = 0.25;

// A picture printed on a plate WIDTH mm wide, as tall as its proportions make it, facing the
// cameras at its depth. path is an image OpenCV reads (FILE), or frame N (from 0) of a video
// (FILE#N), either followed by @X:Y:W:H for that part of it (px).
struct PictureSpec {
  std::string path;
  double widthMm = 0;
  double depthMm = 0;
  cv::Point centrePixel;
};

// The poster of a picture; an empty picture when the file cannot be read.
Poster picturePoster(const PictureSpec& spec);

// truth.csv of a scene of posters and markers, after the markers' rows when there are any:
// "poster,file,x,y,width_mm,height_mm,depth_mm,disparity_px", one row per picture in the order
// given, named poster1, poster2...
std::string posterTruthText(const std::vector<PictureSpec>& pictures,
                            const std::vector<Poster>& posters, const Rectification& rectification);

// The poster that carries a marker.
Poster markerPoster(const MarkerSpec& marker);

// The centre of a poster in the rectified left camera's frame (mm).
cv::Point3d posterCentre(const Poster& poster, const Rectification& rectification);

// Renders the raw images of both cameras: a ray takes the colour of the nearest poster it meets,
// or of the wall (grey-free hues chosen for none of the plates' colours).
void renderPosters(const StereoCameraModel& model, const Rectification& rectification,
                   const std::vector<Poster>& posters, cv::Mat3b& left, cv::Mat3b& right);

// truth.csv of a scene of markers: "marker,dictionary,id,x,y,side_mm,depth_mm,tilt_deg,
// disparity_px,X_mm,Y_mm", one row per marker in the order given: the pixel of its centre, its
// side, its centre's depth, its turn about the vertical axis, the disparity of its centre and its
// centre's X and Y in the rectified left camera's frame.
std::string markerTruthText(const std::vector<MarkerSpec>& markers,
                            const Rectification& rectification);

}  // namespace stereo
