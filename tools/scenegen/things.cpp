/*
 * Ray-traces a scene of things, floor and wall for both cameras and derives its truth tables from
 * the same description. Each surface is a closure that answers a ray with a distance and a colour,
 * in millimetres in the rectified left camera's frame (X right, Y down, Z forward). allSurfaces
 * lists them in a fixed order and firstHit picks the nearest. Rendering and the sector truth both
 * go through that pair, so images and zone depths agree; the table of things is worked out from
 * their specs by formula instead.
 */
#include "scenegen/things.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#include "scenegen/render.hpp"
#include "scenegen/textures.hpp"

namespace stereo {

namespace {

constexpr int kSubsamples = 3;
// The thing's index is added to this, so two things of the same hue still get different seeds.
constexpr std::uint64_t kThingSeed = 4242;
constexpr std::uint64_t kFloorSeed = 9090;
constexpr std::uint64_t kWallSeed = 20240611;  // the wall of every scene
// Infinity loses the comparison in firstHit, so a miss needs no flag of its own; zoneTruthText
// starts its minima from it too.
constexpr float kNone = std::numeric_limits<float>::infinity();

// What a ray meets first on one surface: the distance along the ray (kNone when it misses) and
// the colour there.
struct Hit {
  // Counted in lengths of the direction vector, which need not be a unit one, so distances compare
  // only along the same ray.
  float t = kNone;
  cv::Vec3f colour;
};
using Surface = std::function<Hit(const cv::Vec3f& origin, const cv::Vec3f& direction)>;

double radians(double degrees) {
  return degrees * CV_PI / 180.0;
}

// A texture's colour at (u, v), the first texel for a point at no finite place (a ray that meets
// a plane almost edge-on).
cv::Vec3f sampleAt(const PlaneTexture& texture, float u, float v) {
  // sample clamps infinities to the border, but NaN slips through its min and max and would reach
  // the cast to a texel index, which is undefined.
  return std::isfinite(u) && std::isfinite(v) ? texture.sample(u, v) : texture.sample(0, 0);
}

// Undoes the pinhole projection, X = (x - cx) / f * Z: with a focal length of 500, a centre seen
// 100 px right of the principal point at 1000 mm lies 200 mm to the right.
cv::Vec3f centreOf(const ThingSpec& thing, double focal, cv::Point2d centre) {
  return cv::Vec3f(static_cast<float>((thing.centrePixel.x - centre.x) / focal * thing.depthMm),
                   static_cast<float>((thing.centrePixel.y - centre.y) / focal * thing.depthMm),
                   static_cast<float>(thing.depthMm));
}

// A rectangle of width x height centred at c, its width along `across`, its height along Y.
Surface rectangle(cv::Vec3f c, cv::Vec3f across, double width, double height,
                  PlaneTexture texture) {
  // across must be a unit vector without a Y part: then the normal has unit length too, and u
  // below comes out in millimetres.
  const cv::Vec3f normal = across.cross(cv::Vec3f(0, 1, 0));
  return [=](const cv::Vec3f& o, const cv::Vec3f& d) {
    Hit hit;
    const float t = rayPlaneDistance(o, d, normal, normal.dot(c));
    // Negated so that a NaN distance counts as a miss as well; an infinite one goes on and fails
    // the edge test below.
    if (!(t > 0)) {
      return hit;
    }
    const cv::Vec3f q = o + t * d - c;
    const float u = q.dot(across), v = q[1];
    if (std::abs(u) <= width / 2 && std::abs(v) <= height / 2) {
      hit.t = t;
      hit.colour = sampleAt(texture, u + width / 2, v + height / 2);
    }
    return hit;
  };
}

// Solves |o + t d - c| = r as a t^2 + b t + k = 0 and takes the smaller root, the near side. A
// ball of radius 50 centred 1000 ahead of the ray (0, 0, 1) has b = -2000, k = 997500 and disc =
// 10000, so t = 950. An origin inside the ball gives a negative root, hence a miss.
Surface ball(cv::Vec3f c, double diameter, PlaneTexture texture) {
  const float r = static_cast<float>(diameter / 2);
  return [=](const cv::Vec3f& o, const cv::Vec3f& d) {
    Hit hit;
    const cv::Vec3f oc = o - c;
    const float a = d.dot(d), b = 2 * d.dot(oc), k = oc.dot(oc) - r * r;
    const float disc = b * b - 4 * a * k;
    if (disc < 0) {
      return hit;
    }
    const float t = (-b - std::sqrt(disc)) / (2 * a);
    if (!(t > 0)) {
      return hit;
    }
    const cv::Vec3f q = o + t * d - c;
    hit.t = t;
    // Longitude and latitude as arc lengths: u runs over 0..2 pi r with the point facing the
    // camera in the middle, which puts the seam at the back, and v over 0..pi r from the top. The
    // clamp keeps a ratio rounded just past 1 from turning asin into NaN.
    hit.colour = sampleAt(texture, r * (std::atan2(q[0], -q[2]) + CV_PI),
                          r * (std::asin(std::clamp(q[1] / r, -1.0f, 1.0f)) + CV_PI / 2));
    return hit;
  };
}

// An upright box: its front face width x height at the depth of c, as deep as it is wide.
Surface box(cv::Vec3f c, double width, double height, PlaneTexture texture) {
  // c is the middle of the front face, not of the box, so the depth range starts at c[2].
  const cv::Vec3f low(c[0] - width / 2, c[1] - height / 2, c[2]);
  const cv::Vec3f high(c[0] + width / 2, c[1] + height / 2, c[2] + width);
  // Intersects the ray's stretches between the three pairs of faces: it enters at the latest entry
  // and leaves at the earliest exit, and the axis that set the entry is the face seen. For X
  // 100..200 and Z 1000..1100, the ray (0.095, 0, 1) has stretches 1052.6..2105.3 and 1000..1100,
  // so it enters at 1052.6 through the left side.
  return [=](const cv::Vec3f& o, const cv::Vec3f& d) {
    Hit hit;
    float enter = -kNone, leave = kNone;
    int face = 0;
    for (int axis = 0; axis < 3; ++axis) {
      // A zero direction component divides to infinities: an origin strictly between the two faces
      // leaves the stretch unlimited, one outside them makes it empty.
      const float a = (low[axis] - o[axis]) / d[axis], b = (high[axis] - o[axis]) / d[axis];
      if (std::min(a, b) > enter) {
        enter = std::min(a, b);
        face = axis;
      }
      leave = std::min(leave, std::max(a, b));
    }
    if (!(enter <= leave) || !(enter > 0)) {
      return hit;
    }
    const cv::Vec3f q = o + enter * d - low;
    hit.t = enter;
    // The front face by X and Y, the sides by Z and Y, top and bottom by X and Z.
    hit.colour = face == 2   ? sampleAt(texture, q[0], q[1])
                 : face == 0 ? sampleAt(texture, q[2], q[1])
                             : sampleAt(texture, q[0], q[2]);
    return hit;
  };
}

// Pitching the rig down by p turns the vertical into (0, cos p, sin p) in the camera's frame, and
// the floor is where down . q = height. At 30 degrees and 1000 mm the optical axis meets it at
// 1000 / sin 30 = 2000 mm.
Surface floorPlane(const FloorSpec& floor, PlaneTexture texture) {
  const float p = static_cast<float>(radians(floor.pitchDeg));
  const cv::Vec3f down(0, std::cos(p), std::sin(p));
  const cv::Vec3f forward(0, -std::sin(p), std::cos(p));
  const float height = static_cast<float>(floor.heightMm);
  return [=](const cv::Vec3f& o, const cv::Vec3f& d) {
    Hit hit;
    const float t = rayPlaneDistance(o, d, down, height);
    // The plane has no edge test to drop an infinite distance later, so it is dropped here.
    if (t > 0 && std::isfinite(t)) {
      const cv::Vec3f q = o + t * d;
      hit.t = t;
      hit.colour = sampleAt(texture, q[0], q.dot(forward));
    }
    return hit;
  };
}

// The things' surfaces in the order given.
std::vector<Surface> thingSurfaces(const ThingScene& scene, const Rectification& rectification) {
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  std::vector<Surface> surfaces;
  for (std::size_t k = 0; k < scene.things.size(); ++k) {
    const ThingSpec& t = scene.things[k];
    const cv::Vec3f c = centreOf(t, focal, centre);
    // A ball needs its whole circumference across. For the others twice the larger side covers
    // each face, a box's depth being its width.
    const double side =
        t.kind == ThingSpec::Kind::kBall ? CV_PI * t.widthMm : std::max(t.widthMm, t.heightMm) * 2;
    const PlaneTexture texture = objectTexture(side, kThingSeed + k, t.hue);
    switch (t.kind) {
      case ThingSpec::Kind::kPlate:
        surfaces.push_back(rectangle(c, cv::Vec3f(1, 0, 0), t.widthMm, t.heightMm, texture));
        break;
      case ThingSpec::Kind::kTilted: {
        // The width direction gains Z towards the right, so a positive tilt takes the right edge
        // away from the camera.
        const float a = static_cast<float>(radians(t.tiltDeg));
        surfaces.push_back(
            rectangle(c, cv::Vec3f(std::cos(a), 0, std::sin(a)), t.widthMm, t.heightMm, texture));
        break;
      }
      case ThingSpec::Kind::kBall:
        surfaces.push_back(ball(c, t.widthMm, texture));
        break;
      case ThingSpec::Kind::kBox:
        surfaces.push_back(box(c, t.widthMm, t.heightMm, texture));
        break;
    }
  }
  return surfaces;
}

// The wall, as every scene has it.
Surface wallSurface() {
  // The plane Z = wallDepth + wallSlopeX * X + wallSlopeY * Y, rearranged to normal . q = offset;
  // that is why the normal is left unnormalised.
  const SceneLayout layout;
  const cv::Vec3f normal(static_cast<float>(-layout.wallSlopeX),
                         static_cast<float>(-layout.wallSlopeY), 1.0f);
  const float offset = static_cast<float>(layout.wallDepth);
  const PlaneTexture texture =
      backgroundTexture(cv::Rect2d(-2200.0, -1600.0, 4600.0, 3200.0), kWallSeed);
  return [=](const cv::Vec3f& o, const cv::Vec3f& d) {
    Hit hit;
    const float t = rayPlaneDistance(o, d, normal, offset);
    if (t > 0 && std::isfinite(t)) {
      const cv::Vec3f q = o + t * d;
      hit.t = t;
      hit.colour = sampleAt(texture, q[0], q[1]);
    }
    return hit;
  };
}

// The first of the surfaces a ray meets, and which (-1: none).
Hit firstHit(const std::vector<Surface>& surfaces, const cv::Vec3f& o, const cv::Vec3f& d,
             int& which) {
  // The strict comparison gives a tie to the earlier surface, so a thing wins over a floor or wall
  // at the same distance.
  Hit first;
  which = -1;
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    const Hit hit = surfaces[k](o, d);
    if (hit.t < first.t) {
      first = hit;
      which = static_cast<int>(k);
    }
  }
  return first;
}

// Every surface: the things, then the floor if any, then the wall.
std::vector<Surface> allSurfaces(const ThingScene& scene, const Rectification& rectification) {
  // The things must come first and in scene order: zoneTruthText takes an index below their count
  // to mean a thing.
  std::vector<Surface> surfaces = thingSurfaces(scene, rectification);
  if (scene.floor) {
    surfaces.push_back(floorPlane(
        *scene.floor, backgroundTexture(cv::Rect2d(-3000.0, -500.0, 6000.0, 6000.0), kFloorSeed)));
  }
  surfaces.push_back(wallSurface());
  return surfaces;
}

const char* kindName(ThingSpec::Kind kind) {
  switch (kind) {
    case ThingSpec::Kind::kPlate:
      return "plate";
    case ThingSpec::Kind::kTilted:
      return "tilted";
    case ThingSpec::Kind::kBall:
      return "ball";
    case ThingSpec::Kind::kBox:
      return "box";
  }
  return "";
}

}  // namespace

std::vector<std::string> thingNames(const std::vector<ThingSpec>& things) {
  std::vector<std::string> names;
  // Both arrays are indexed by the value of Kind, so their order must follow the enum's. Counting
  // up before use starts each kind at 1: plate, ball, plate gives placa1, bola1, placa2.
  int counts[4] = {0, 0, 0, 0};
  const char* stems[4] = {"placa", "inclinada", "bola", "caja"};
  for (const ThingSpec& t : things) {
    const int kind = static_cast<int>(t.kind);
    names.push_back(stems[kind] + std::to_string(++counts[kind]));
  }
  return names;
}

void renderThings(const StereoCameraModel& model, const Rectification& rectification,
                  const ThingScene& scene, cv::Mat3b& left, cv::Mat3b& right) {
  const std::vector<Surface> surfaces = allSurfaces(scene, rectification);
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    int which = -1;
    // A ray that meets nothing takes the default Hit's colour, black.
    return firstHit(surfaces, origin, direction, which).colour;
  };
  const RigPoses poses = posesInRectifiedFrame(model, rectification);
  renderBothViews(model, poses, kSubsamples, shade, left, right);
}

std::string thingTruthText(const ThingScene& scene, const Rectification& rectification) {
  std::string text = "thing,kind,color_file,x,y,width_mm,height_mm,depth_mm,near_mm,disparity_px\n";
  const std::vector<std::string> names = thingNames(scene.things);
  char line[256];
  for (std::size_t k = 0; k < scene.things.size(); ++k) {
    const ThingSpec& t = scene.things[k];
    double width = t.widthMm;
    double near = t.depthMm;
    // The width shrinks by the cosine, and whichever edge turns forward is nearest, hence the
    // absolute sine: 200 mm wide at 1000 mm and 30 degrees gives a width of 173.2051 and a nearest
    // depth of 950. A plate and a box already have their nearest depth in depthMm.
    if (t.kind == ThingSpec::Kind::kTilted) {
      width = t.widthMm * std::cos(radians(t.tiltDeg));
      near = t.depthMm - t.widthMm / 2 * std::abs(std::sin(radians(t.tiltDeg)));
    } else if (t.kind == ThingSpec::Kind::kBall) {
      near = t.depthMm - t.widthMm / 2;
    }
    std::snprintf(line, sizeof(line), "%s,%s,Data/%s.xml,%d,%d,%.4f,%.4f,%.4f,%.4f,%.6f\n",
                  names[k].c_str(), kindName(t.kind), names[k].c_str(), t.centrePixel.x,
                  t.centrePixel.y, width, t.heightMm, t.depthMm, near,
                  disparityForDepth(rectification.Q, t.depthMm));
    text += line;
  }
  return text;
}

std::string zoneTruthText(const ThingScene& scene, const Rectification& rectification,
                          cv::Size imageSize) {
  std::string text = "zone,x,y,width,height,nearest_mm,nearest_thing_mm\n";
  // Returns the header alone, and keeps the division below from dividing by zero.
  if (scene.sectors <= 0) {
    return text;
  }
  const std::vector<Surface> surfaces = allSurfaces(scene, rectification);
  const int things = static_cast<int>(scene.things.size());
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  const int width = imageSize.width / scene.sectors;
  for (int s = 0; s < scene.sectors; ++s) {
    const int x0 = s * width;
    // The last sector takes the remainder of the division: 640 px in 3 sectors gives 213, 213 and
    // 214.
    const int w = s + 1 == scene.sectors ? imageSize.width - x0 : width;
    double nearest = kNone, nearestThing = kNone;
    for (int y = 0; y < imageSize.height; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        const cv::Vec3f ray(static_cast<float>((x - centre.x) / focal),
                            static_cast<float>((y - centre.y) / focal), 1.0f);
        int which = -1;
        const Hit hit = firstHit(surfaces, cv::Vec3f(0, 0, 0), ray, which);
        const double depth = hit.t;  // the ray's Z is 1: t is the depth
        nearest = std::min(nearest, depth);
        if (which >= 0 && which < things) {
          nearestThing = std::min(nearestThing, depth);
        }
      }
    }
    char line[200];
    std::snprintf(line, sizeof(line), "sector%d,%d,0,%d,%d,%.4f,", s + 1, x0, w, imageSize.height,
                  nearest);
    text += line;
    // The comma before this column is already written, so a sector without a thing still has its
    // full number of fields.
    if (nearestThing < kNone) {
      std::snprintf(line, sizeof(line), "%.4f", nearestThing);
      text += line;
    }
    text += "\n";
  }
  return text;
}

}  // namespace stereo
