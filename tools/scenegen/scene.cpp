/*
 * Ray-traces flat textured plates in front of a slanted textured wall into both raw camera images,
 * and works out the exact depths and disparities to compare with them. Geometry is kept in
 * millimetres in the rectified left camera's frame, whose origin is the left eye. The truth
 * functions and the renderers place plates and test rays through the same helpers, so a change to
 * one of those moves images and truth together. SceneRenderer does its costly work once, for a
 * plate that moves from frame to frame; the free render functions build their textures and rays
 * anew on each call.
 */
#include "scenegen/scene.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "scenegen/render.hpp"

namespace stereo {

namespace {

// Per axis: each pixel averages 3 x 3 = 9 rays, so render time and the cached rays grow with its
// square.
constexpr int kSubsamples = 3;
// Fixed seeds make the textures repeatable: the same hues give the same wall in every run.
constexpr std::uint64_t kWallSeed = 20240611;
constexpr std::uint64_t kPlateSeed = 777;
// The 10x10 square of the depth probe must stay on the plate, with room for the matcher's window.
constexpr double kProbeMarginPx = 12.0;

// An upright rectangle in the plane Z = depth. corner[2] holds that same depth, and touchedByPlate
// takes it from there while hitPlate reads depth, so the two must agree.
struct Plate {
  cv::Vec3f corner;  // top-left corner (smallest X and Y)
  float width;
  float height;
  float depth;
};

// A plate of width x height mm facing the cameras at depth, centred on a rectified left pixel.
Plate plateCentredOn(cv::Point pixel, double width, double height, double focal, cv::Point2d centre,
                     double depth) {
  // Undoes the pinhole projection. With a focal length of 500 px, a pixel 50 px right of the
  // principal point at 1000 mm lies at x = 100 mm, so a plate 300 mm wide starts at X = -50.
  const double x = (pixel.x - centre.x) / focal * depth;
  const double y = (pixel.y - centre.y) / focal * depth;
  return {cv::Vec3f(static_cast<float>(x - width / 2.0), static_cast<float>(y - height / 2.0),
                    static_cast<float>(depth)),
          static_cast<float>(width), static_cast<float>(height), static_cast<float>(depth)};
}

Plate plateAt(const SceneLayout& layout, double focal, cv::Point2d centre, double depth) {
  return plateCentredOn(layout.plateCentrePixel, layout.plateSide, layout.plateSide, focal, centre,
                        depth);
}

// Plate coordinates (mm from its corner) of the point where a ray meets it, if it does.
bool hitPlate(const Plate& plate, const cv::Vec3f& origin, const cv::Vec3f& direction,
              cv::Point2f& where) {
  // t counts lengths of direction, which need not be a unit vector; callers that pass a whole
  // eye-to-point segment rely on t = 1 being its far end.
  const float t = (plate.depth - origin[2]) / direction[2];
  // Written as a negated test so that NaN, from a ray lying in the plate's own plane, is a miss
  // too, along with plates behind the origin.
  if (!(t > 0.0f)) {
    return false;
  }
  where.x = origin[0] + t * direction[0] - plate.corner[0];
  where.y = origin[1] + t * direction[1] - plate.corner[1];
  return where.x >= 0.0f && where.y >= 0.0f && where.x <= plate.width && where.y <= plate.height;
}

// The wall equation rearranged to -slopeX * X - slopeY * Y + Z = wallDepth. The normal is
// deliberately left unnormalised: scaling it to unit length would require dividing the offset by
// the same amount.
cv::Vec3f wallNormal(const SceneLayout& layout) {
  return cv::Vec3f(static_cast<float>(-layout.wallSlopeX), static_cast<float>(-layout.wallSlopeY),
                   1.0f);
}

// Everything either camera can see of the wall, with room to spare.
cv::Rect2d wallExtent() {
  // X runs from -2200 to 2400 and Y from -1600 to 1600. The rectangle also sets the wall texture's
  // origin and size, so changing it changes the pattern, not just its reach.
  return cv::Rect2d(-2200.0, -1600.0, 4600.0, 3200.0);
}

}  // namespace

// Solves Z / W for d. With Q(2,3) = 500, Q(3,2) = 1/60 and Q(3,3) = 0, a depth of 600 mm gives 500
// / 600 * 60 = 50 px. Q must hold doubles and depth must not be zero.
double disparityForDepth(const cv::Mat& Q, double depth) {
  // Q maps (x, y, d, 1) to (X, Y, Z, W) with Z = Q(2,3) and W = Q(3,2) d + Q(3,3).
  return (Q.at<double>(2, 3) / depth - Q.at<double>(3, 3)) / Q.at<double>(3, 2);
}

// Follows the left eye's ray to the plate or the wall, then, for a wall point only, looks back
// from the right eye to see whether the plate is in the way.
SurfacePoint surfaceAt(const SceneLayout& layout, const Rectification& rectification,
                       const RigPoses& poses, double plateDepth, cv::Point2d pixel) {
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  const Plate plate = plateAt(layout, focal, centre, plateDepth);
  // With Z fixed at 1, the factor that scales this ray to a surface point is that point's depth.
  const cv::Vec3d ray((pixel.x - centre.x) / focal, (pixel.y - centre.y) / focal, 1.0);
  SurfacePoint point;
  cv::Point2f where;
  point.onPlate = hitPlate(plate, cv::Vec3f(0, 0, 0), cv::Vec3f(ray), where);
  if (point.onPlate) {
    point.depthMm = plateDepth;
    return point;  // nothing stands in front of the plate
  }
  // Putting X = ray[0] * Z and Y = ray[1] * Z into the wall's equation and solving for Z. With the
  // default slopes, a ray of (0.2, 0) gives 2150 / (1 - 0.024), about 2203 mm.
  point.depthMm =
      layout.wallDepth / (1.0 - layout.wallSlopeX * ray[0] - layout.wallSlopeY * ray[1]);
  const cv::Vec3d rightEye = poses.right.centre;
  // Runs the full way from the right eye to the wall point, so t below 1 means the plate's plane
  // is crossed before the wall is reached.
  const cv::Vec3d towardsWall = ray * point.depthMm - rightEye;
  const double t = (plateDepth - rightEye[2]) / towardsWall[2];
  point.seenByRight =
      !(t < 1.0 && hitPlate(plate, cv::Vec3f(rightEye), cv::Vec3f(towardsWall), where));
  return point;
}

namespace {

// The pixels of a view a plate can touch: its outline, densely sampled because distortion bends
// it, with a margin of two pixels.
cv::Rect touchedByPlate(const Plate& plate, const CameraIntrinsics& camera,
                        const CameraPose& pose) {
  // Walks all four edges at once, 33 points on each. Corners alone would not do, as a bent edge
  // can bulge beyond the box they span.
  std::vector<cv::Point3d> outline;
  const int steps = 32;
  const cv::Vec3d c(plate.corner);
  for (int k = 0; k <= steps; ++k) {
    const double alongX = plate.width * k / steps;
    const double alongY = plate.height * k / steps;
    outline.emplace_back(c[0] + alongX, c[1], c[2]);
    outline.emplace_back(c[0] + alongX, c[1] + plate.height, c[2]);
    outline.emplace_back(c[0], c[1] + alongY, c[2]);
    outline.emplace_back(c[0] + plate.width, c[1] + alongY, c[2]);
  }
  std::vector<cv::Point2f> seen;
  for (const cv::Point2d& p : projectIntoCamera(outline, camera, pose)) {
    seen.emplace_back(p);
  }
  // Growing by 4 and shifting by 2 leaves two pixels on every side. The result may reach outside
  // the image; renderRegion clips it.
  return cv::boundingRect(seen) + cv::Size(4, 4) - cv::Point(2, 2);
}

}  // namespace

double plateDepthAt(int frame, int frameCount, const SceneLayout& layout,
                    std::optional<double> heldDepth) {
  if (heldDepth) {
    return *heldDepth;
  }
  // A cosine sweep: with the default depths and 100 frames, frame 0 is at 1900 mm, frame 25 at
  // 1250 and frame 50 at 600. Frame 99 stops one step short of 1900, so a loop does not show the
  // far frame twice. frameCount must not be zero here.
  const double phase = 2.0 * CV_PI * frame / frameCount;
  return layout.nearDepth + (layout.farDepth - layout.nearDepth) * (1.0 + std::cos(phase)) / 2.0;
}

PlaneTexture plateTexture(const SceneLayout& layout) {
  return objectTexture(layout.plateSide, kPlateSeed, layout.plateHue);
}

// Lists the probes with the surface each is meant to be on, then checks that against the geometry
// and fills in depth and disparity. A layout that breaks an expectation throws instead of giving
// truth for the wrong surface.
std::vector<ProbeTruth> probeTruth(const SceneLayout& layout, const StereoCameraModel& model,
                                   const Rectification& rectification, double plateDepth) {
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  const Plate plate = plateAt(layout, focal, centre, plateDepth);
  const RigPoses poses = posesInRectifiedFrame(model, rectification);

  const double halfSidePx = focal * layout.plateSide / 2.0 / plateDepth;
  const int quarterSidePx = static_cast<int>(std::lround(halfSidePx / 2.0));
  // What is left between a side probe and the plate's edge is about a quarter of the side. At a
  // focal length of 500 px and 1900 mm, half a 300 mm side is 39.5 px, the probe sits 20 px out
  // and 19.5 px remain. The farthest depth is the tightest case.
  if (halfSidePx - quarterSidePx < kProbeMarginPx) {
    throw std::logic_error("the plate is too small in the image for its side probes");
  }

  std::vector<ProbeTruth> probes;
  const cv::Point plateCentre = layout.plateCentrePixel;
  probes.push_back({"object", plateCentre, true});
  probes.push_back({"object_left", plateCentre - cv::Point(quarterSidePx, 0), true});
  probes.push_back({"object_right", plateCentre + cv::Point(quarterSidePx, 0), true});
  for (size_t k = 0; k < layout.wallProbes.size(); ++k) {
    probes.push_back({"background_" + std::to_string(k + 1), layout.wallProbes[k], false});
  }

  for (ProbeTruth& probe : probes) {
    // The truth in double: only which surface a probe is on is decided with the renderer's floats.
    const cv::Vec3d ray((probe.pixel.x - centre.x) / focal, (probe.pixel.y - centre.y) / focal,
                        1.0);
    cv::Point2f onPlateAt;
    const bool seesPlate = hitPlate(plate, cv::Vec3f(0, 0, 0), cv::Vec3f(ray), onPlateAt);
    // Catches both mistakes: a plate probe that misses the plate and a wall probe that the plate
    // covers in the left view.
    if (seesPlate != probe.onPlate) {
      throw std::logic_error("probe " + probe.name + " is not on the surface it is named after");
    }
    if (seesPlate) {
      probe.depthMm = plateDepth;
    } else {
      const double slopeX = layout.wallSlopeX * ray[0];
      const double slopeY = layout.wallSlopeY * ray[1];
      probe.depthMm = layout.wallDepth / (1.0 - slopeX - slopeY);
      const cv::Vec3d wallPoint = ray * probe.depthMm;
      const cv::Vec3d rightEye = poses.right.centre;
      const cv::Vec3d towardsWall = wallPoint - rightEye;
      cv::Point2f hidden;
      const double t = (plateDepth - rightEye[2]) / towardsWall[2];
      // t is measured in eye-to-wall lengths, as in surfaceAt; a hit before 1 means the right
      // camera has no matching point, so the disparity would be meaningless.
      if (t < 1.0 && hitPlate(plate, cv::Vec3f(rightEye), cv::Vec3f(towardsWall), hidden)) {
        throw std::logic_error("the plate hides probe " + probe.name + " from the right camera");
      }
    }
    probe.disparityPx = disparityForDepth(rectification.Q, probe.depthMm);
  }
  return probes;
}

// Casts the rays of both cameras and draws the bare wall once, since neither depends on the
// plate's depth. render only reads these, so its calls may come in any order of depth.
SceneRenderer::SceneRenderer(const StereoCameraModel& model, const Rectification& rectification,
                             const SceneLayout& layout)
    : layout_(layout),
      centre_(rectification.principalPoint()),
      focal_(rectification.focal()),
      wallTexture_(backgroundTexture(wallExtent(), kWallSeed, wallHuesFor({layout.plateHue}))),
      plateTexture_(plateTexture(layout)) {
  const RigPoses poses = posesInRectifiedFrame(model, rectification);
  left_ = View{model.left, poses.left,
               castRays(model.left, model.imageSize, poses.left, kSubsamples), cv::Mat3b()};
  right_ = View{model.right, poses.right,
                castRays(model.right, model.imageSize, poses.right, kSubsamples), cv::Mat3b()};

  const cv::Vec3f normal = wallNormal(layout_);
  const float offset = static_cast<float>(layout_.wallDepth);
  // Must colour the wall exactly as the shade in renderView does, or the redrawn rectangle would
  // show against the stored wall.
  const auto wallShade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    const cv::Vec3f p = origin + rayPlaneDistance(origin, direction, normal, offset) * direction;
    return wallTexture_.sample(p[0], p[1]);
  };
  for (View* view : {&left_, &right_}) {
    view->wall.create(model.imageSize);
    renderRegion(view->rays, cv::Rect(cv::Point(0, 0), model.imageSize), wallShade, view->wall);
  }
}

void SceneRenderer::render(double plateDepth, cv::Mat3b& left, cv::Mat3b& right) const {
  renderView(left_, plateDepth, left);
  renderView(right_, plateDepth, right);
}

void SceneRenderer::renderView(const View& view, double plateDepth, cv::Mat3b& image) const {
  // Copying the whole wall also wipes out a plate left in the image by an earlier frame.
  view.wall.copyTo(image);
  const Plate plate = plateAt(layout_, focal_, centre_, plateDepth);

  const cv::Rect touched = touchedByPlate(plate, view.camera, view.pose);

  const cv::Vec3f normal = wallNormal(layout_);
  const float offset = static_cast<float>(layout_.wallDepth);
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    cv::Point2f onPlate;
    // The plate wins whenever it is hit, with no comparison against the wall's distance, so
    // plateDepth has to keep it in front of the wall.
    if (hitPlate(plate, origin, direction, onPlate)) {
      return plateTexture_.sample(onPlate.x, onPlate.y);
    }
    const cv::Vec3f p = origin + rayPlaneDistance(origin, direction, normal, offset) * direction;
    return wallTexture_.sample(p[0], p[1]);
  };
  renderRegion(view.rays, touched, shade, image);
}

std::vector<PlateTruth> plateTruth(const std::vector<PlateSpec>& plates,
                                   const Rectification& rectification) {
  std::vector<PlateTruth> truth;
  for (std::size_t k = 0; k < plates.size(); ++k) {
    // Names count from 1 in the order given, not in the order of depth that renderPlates uses.
    truth.push_back({"placa" + std::to_string(k + 1), plates[k],
                     disparityForDepth(rectification.Q, plates[k].depthMm)});
  }
  return truth;
}

void renderPlates(const StereoCameraModel& model, const Rectification& rectification,
                  const std::vector<PlateSpec>& specs, cv::Mat3b& left, cv::Mat3b& right) {
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  const RigPoses poses = posesInRectifiedFrame(model, rectification);
  // Only the wall's depth and slopes are used from this default layout; its plate fields play no
  // part.
  const SceneLayout wallLayout;
  std::vector<int> hues;
  for (const PlateSpec& spec : specs) {
    hues.push_back(spec.hue);
  }
  const PlaneTexture wallTexture = backgroundTexture(wallExtent(), kWallSeed, wallHuesFor(hues));
  // Nearest first: a ray takes the first plate it meets.
  std::vector<PlateSpec> byDepth = specs;
  // Sorting once is enough because the plates are parallel, so the smaller depth is met first
  // wherever two overlap. At equal depths the stable sort lets the plate given first win.
  std::stable_sort(byDepth.begin(), byDepth.end(),
                   [](const PlateSpec& a, const PlateSpec& b) { return a.depthMm < b.depthMm; });
  std::vector<Plate> plates;
  std::vector<PlaneTexture> textures;
  for (std::size_t k = 0; k < byDepth.size(); ++k) {
    const PlateSpec& spec = byDepth[k];
    plates.push_back(
        plateCentredOn(spec.centrePixel, spec.widthMm, spec.heightMm, focal, centre, spec.depthMm));
    // The texture is square, so the longer side is used to cover the plate both ways. The seed
    // follows the rank in depth: plates at 900 and 700 mm get 778 and 777, and swapping their
    // depths swaps their seeds.
    textures.push_back(
        objectTexture(std::max(spec.widthMm, spec.heightMm), kPlateSeed + k, spec.hue));
  }
  const cv::Vec3f normal = wallNormal(wallLayout);
  const float offset = static_cast<float>(wallLayout.wallDepth);
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    for (std::size_t k = 0; k < plates.size(); ++k) {
      cv::Point2f onPlate;
      if (hitPlate(plates[k], origin, direction, onPlate)) {
        return textures[k].sample(onPlate.x, onPlate.y);
      }
    }
    const cv::Vec3f p = origin + rayPlaneDistance(origin, direction, normal, offset) * direction;
    return wallTexture.sample(p[0], p[1]);
  };
  renderBothViews(model, poses, kSubsamples, shade, left, right);
}

void renderInFrontOfWall(const StereoCameraModel& model, const Rectification& rectification,
                         const std::vector<int>& wallHues, const FrontShade& front, cv::Mat3b& left,
                         cv::Mat3b& right) {
  const RigPoses poses = posesInRectifiedFrame(model, rectification);
  const SceneLayout wallLayout;
  const PlaneTexture wallTexture =
      backgroundTexture(wallExtent(), kWallSeed, wallHuesFor(wallHues));
  const cv::Vec3f normal = wallNormal(wallLayout);
  const float offset = static_cast<float>(wallLayout.wallDepth);
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    cv::Vec3f colour;
    // front is asked for every ray of both cameras and must itself pick the nearest of its
    // objects. Its answer is taken without comparing distances with the wall, and colour is used
    // only when it returns true.
    if (front(origin, direction, colour)) {
      return colour;
    }
    const cv::Vec3f p = origin + rayPlaneDistance(origin, direction, normal, offset) * direction;
    return wallTexture.sample(p[0], p[1]);
  };
  renderBothViews(model, poses, kSubsamples, shade, left, right);
}

}  // namespace stereo
