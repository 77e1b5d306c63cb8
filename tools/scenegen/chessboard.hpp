#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"

namespace stereo {

// A printed chessboard: inner corners per row and per column, and the side of a square.
struct BoardSpec {
  int cols = 9;
  int rows = 6;
  double squareMm = 25.0;
};

// Where a board is held, in the frame of the raw left camera: inner corner (i, j) sits at
// firstCorner + i * square * across + j * square * down.
struct BoardPose {
  cv::Vec3d firstCorner;
  cv::Vec3d across;  // unit vector along a row of corners
  cv::Vec3d down;    // unit vector along a column of corners
};

// Views for a calibration, always wholly inside both images with its white margin. Deterministic.
// Random views spread their distances over near to far (0.4-1.0 m for a 9x6 board of 25 mm,
// scaled with the board's size), tilts up to 35 degrees either way (less for the farthest), the
// board in different parts of the image. From 10 views on, a pinhole rig's last five views
// stretch that spread instead of the five farthest random ones: the nearest view that both images
// take whole, and one pushed into each corner of the image at the distance where a square spans
// about 16 px (what a live detector's quick check still finds at 640x480). A wide-angle rig's
// views are all random. Empty when the views cannot be placed.
std::vector<BoardPose> chooseBoardPoses(const BoardSpec& board, const StereoCameraModel& model,
                                        int count);

// Renders one view of the board in both cameras against a plain grey backdrop (the right image
// not yet turned as its device delivers it). The rays are made once per camera and reused.
class ChessboardRenderer {
 public:
  ChessboardRenderer(const StereoCameraModel& model, const BoardSpec& board);
  void render(const BoardPose& pose, cv::Mat3b& left, cv::Mat3b& right) const;

 private:
  void renderView(const RayGrid& rays, const BoardPose& pose, cv::Mat3b& image) const;

  BoardSpec board_;
  RayGrid left_;
  RayGrid right_;
};

}  // namespace stereo
