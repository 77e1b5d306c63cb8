#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"
#include "scenegen/textures.hpp"

namespace stereo {

// The scene, in the frame of the rectified left camera (mm): a textured wall and, in front of it,
// a red square plate facing the cameras that moves in depth along the line of sight of one
// rectified left pixel, so it stays put in the left image and only grows and shrinks.
struct SceneLayout {
  // The wall: Z = wallDepth + wallSlopeX * X + wallSlopeY * Y, a little turned from the cameras.
  double wallDepth = 2150.0;
  double wallSlopeX = 0.12;
  double wallSlopeY = -0.05;
  double plateSide = 300.0;
  int plateHue = kDefaultObjectHue;      // OpenCV's 0..179 scale; see objectTexture
  cv::Point plateCentrePixel{340, 250};  // rectified left pixel on the plate's centre
  // The depths the plate moves between: the near end keeps the disparity below 64.
  double nearDepth = 600.0;
  double farDepth = 1900.0;
  // Background probes: rectified left pixels on the wall, clear of the plate in both cameras and
  // away from the left 64 columns where the matcher gives nothing.
  std::vector<cv::Point> wallProbes{{110, 70}, {580, 70}, {110, 410}, {580, 410}};
};

// The depths a held plate may be set to: within them the disparity stays inside the matcher's
// 64 and the plate stays in front of the wall.
constexpr double kMinHeldDepth = 500.0;
constexpr double kMaxHeldDepth = 2000.0;

// The plate's depth in each frame: far at the first frame, near half way, far again at the end so
// that a looping replay moves smoothly; the held depth in every frame when one is given.
double plateDepthAt(int frame, int frameCount, const SceneLayout& layout,
                    std::optional<double> heldDepth);

// The plate's texture, in plate coordinates (mm from its top-left corner).
PlaneTexture plateTexture(const SceneLayout& layout);

// The true depth and disparity at a named rectified left pixel.
struct ProbeTruth {
  std::string name;
  cv::Point pixel;
  bool onPlate = false;
  double depthMm = 0.0;
  double disparityPx = 0.0;
};

// The probe points of one frame: the plate's centre and two points either side of it (a quarter
// of the side away, so a 10x10 square round each stays on the plate), and the wall probes.
// Throws std::logic_error if a probe is too close to the plate's edge or if the plate hides a wall
// probe from the right camera: the layout would then no longer make a fair test.
std::vector<ProbeTruth> probeTruth(const SceneLayout& layout, const StereoCameraModel& model,
                                   const Rectification& rectification, double plateDepth);

// The disparity of a depth (mm) through the rectification's Q.
double disparityForDepth(const cv::Mat& Q, double depth);

// What the rectified left camera sees through a pixel (column, row; the centre of pixel (0, 0) is
// (0, 0)): the depth of the first surface, whether it is the plate, and whether the right camera
// sees the same point (the plate hides a strip of the wall from it).
struct SurfacePoint {
  double depthMm = 0.0;
  bool onPlate = false;
  bool seenByRight = true;
};
SurfacePoint surfaceAt(const SceneLayout& layout, const Rectification& rectification,
                       const RigPoses& poses, double plateDepth, cv::Point2d pixel);

// A plate of a scene of held plates (--plate): a hue (OpenCV's 0..179 scale), a size, a depth and
// the rectified left pixel its centre is seen at. It faces the cameras.
struct PlateSpec {
  int hue = kDefaultObjectHue;
  double widthMm = 0;
  double heightMm = 0;
  double depthMm = 0;
  cv::Point centrePixel;
};

// A plate's truth: its name ("placa1" for the first one given), what it was made of and the
// disparity of its depth.
struct PlateTruth {
  std::string name;
  PlateSpec spec;
  double disparityPx = 0.0;
};
std::vector<PlateTruth> plateTruth(const std::vector<PlateSpec>& plates,
                                   const Rectification& rectification);

// Renders the raw images of both cameras for a scene of held plates in front of the wall: a ray
// takes the colour of the nearest plate it meets, or of the wall. Each plate has its own texture
// of its hue.
void renderPlates(const StereoCameraModel& model, const Rectification& rectification,
                  const std::vector<PlateSpec>& plates, cv::Mat3b& left, cv::Mat3b& right);

// Renders the raw images of both cameras for a scene of things held in front of the wall (the
// wall of every scene, its hues chosen for wallHues as wallHuesFor does): a ray takes the colour
// that front gives it (BGR, 0..255) when front returns true, the wall's otherwise. front gets the
// ray's origin and direction in the rectified left camera's frame.
using FrontShade =
    std::function<bool(const cv::Vec3f& origin, const cv::Vec3f& direction, cv::Vec3f& colour)>;
void renderInFrontOfWall(const StereoCameraModel& model, const Rectification& rectification,
                         const std::vector<int>& wallHues, const FrontShade& front, cv::Mat3b& left,
                         cv::Mat3b& right);

// Renders the raw images of both cameras. The wall is drawn once; each frame redraws only the
// pixels the plate can touch.
class SceneRenderer {
 public:
  SceneRenderer(const StereoCameraModel& model, const Rectification& rectification,
                const SceneLayout& layout);
  // Both images as the cameras see them (the right one not yet turned as its device delivers it).
  void render(double plateDepth, cv::Mat3b& left, cv::Mat3b& right) const;

 private:
  struct View {
    CameraIntrinsics camera;
    CameraPose pose;
    RayGrid rays;
    cv::Mat3b wall;
  };
  void renderView(const View& view, double plateDepth, cv::Mat3b& image) const;

  SceneLayout layout_;
  cv::Point2d centre_;  // rectified principal point
  double focal_;
  PlaneTexture wallTexture_;
  PlaneTexture plateTexture_;
  View left_;
  View right_;
};

}  // namespace stereo
