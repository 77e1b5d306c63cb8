#pragma once

// A scene of held things in front of the wall: balls, boxes, plates (face-on or turned about
// their vertical axis) and a floor seen by a rig pitched towards it, with the truth of each thing
// and of the nearest depth in each sector of the image.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"
#include "scenegen/scene.hpp"

namespace stereo {

// One thing, placed by the rectified left pixel its centre is seen at and its depth (mm, the
// rectified left camera's frame).
struct ThingSpec {
  enum class Kind { kPlate, kTilted, kBall, kBox };
  Kind kind = Kind::kPlate;
  int hue = kDefaultObjectHue;
  double widthMm = 0;   // a ball's diameter
  double heightMm = 0;  // a ball's diameter
  double depthMm = 0;   // a plate's or tilted plate's centre, a box's front face, a ball's centre
  cv::Point centrePixel;
  double tiltDeg = 0;  // a tilted plate: turned about its vertical axis, the right side away
};

// A floor heightMm below the left camera, the rig pitched down by pitchDeg towards it.
struct FloorSpec {
  double heightMm = 0;
  double pitchDeg = 0;
};

struct ThingScene {
  std::vector<ThingSpec> things;
  std::optional<FloorSpec> floor;
  int sectors = 0;  // truth of the nearest depth in this many vertical strips (0: none)
};

// A thing's name: placaN, inclinadaN, bolaN or cajaN, numbered by kind in the order given.
std::vector<std::string> thingNames(const std::vector<ThingSpec>& things);

// Renders the raw images of both cameras: a ray takes the colour of the nearest thing it meets,
// of the floor, or of the wall.
void renderThings(const StereoCameraModel& model, const Rectification& rectification,
                  const ThingScene& scene, cv::Mat3b& left, cv::Mat3b& right);

// truth.csv of a scene of things: "thing,kind,color_file,x,y,width_mm,height_mm,depth_mm,
// near_mm,disparity_px": its centre pixel, its size as seen (a tilted plate's width times the
// cosine of its tilt, a ball's diameter), the depth it was placed at, its nearest point's depth
// and the disparity of depth_mm. kind is plate, tilted, ball or box.
std::string thingTruthText(const ThingScene& scene, const Rectification& rectification);

// truth_zones.csv: "zone,x,y,width,height,nearest_mm,nearest_thing_mm", one row per sector
// (sector1..sectorN over the rectified left image, as objectdepth --sectors makes them): the
// nearest depth the rectified left camera sees through any pixel centre of the sector, and the
// nearest of a thing's (floor and wall left out; empty when no thing is seen there).
std::string zoneTruthText(const ThingScene& scene, const Rectification& rectification,
                          cv::Size imageSize);

}  // namespace stereo
