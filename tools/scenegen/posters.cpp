/*
 * Turns printed markers and pictures from image or video files into flat posters, and draws them
 * by casting rays. markerPoster and picturePoster both produce a Poster; renderPosters places each
 * one in space and hands renderInFrontOfWall a callback that finds the nearest poster on a ray.
 * The marker truth table takes its centres from posterCentre, as the renderer does, so the two
 * agree. picturePoster signals failure with an empty picture, which has to be caught before
 * rendering, because hitPoster reads texels without checking for them.
 */
#include "scenegen/posters.hpp"

#include <cmath>
#include <cstdio>

#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "scenegen/scene.hpp"

namespace stereo {

namespace {

// A poster placed in the scene: its centre, its axes along the plate's width and height, its
// normal and its picture as float texels.
struct PlacedPoster {
  cv::Vec3f centre;
  cv::Vec3f across;  // unit, along its width
  cv::Vec3f down;    // unit, along its height
  cv::Vec3f normal;
  float width;
  float height;
  cv::Mat3f texels;
};

PlacedPoster place(const Poster& poster, const Rectification& rectification) {
  const double tilt = poster.tiltDeg * CV_PI / 180.0;
  PlacedPoster placed;
  const cv::Point3d centre = posterCentre(poster, rectification);
  placed.centre = cv::Vec3f(static_cast<float>(centre.x), static_cast<float>(centre.y),
                            static_cast<float>(centre.z));
  // The tilt turns the plate about the vertical axis, and a positive one moves its +x side away.
  // At 30 degrees this is (0.866, 0, 0.5), so the right edge of a 100 mm wide plate lies 25 mm
  // deeper than its centre.
  placed.across =
      cv::Vec3f(static_cast<float>(std::cos(tilt)), 0.0f, static_cast<float>(std::sin(tilt)));
  placed.down = cv::Vec3f(0.0f, 1.0f, 0.0f);
  // Gives (-sin, 0, cos). Its sign does not matter, as hitPoster has the normal both above and
  // below the division.
  placed.normal = placed.across.cross(placed.down);
  placed.width = static_cast<float>(poster.widthMm);
  placed.height = static_cast<float>(poster.heightMm);
  poster.picture.convertTo(placed.texels, CV_32FC3);
  return placed;
}

// The distance along the ray to the poster and its colour there, when the ray meets it.
bool hitPoster(const PlacedPoster& poster, const cv::Vec3f& origin, const cv::Vec3f& direction,
               float& distance, cv::Vec3f& colour) {
  const float facing = poster.normal.dot(direction);
  // A ray parallel to the plate never crosses its plane, and the division below would blow up.
  if (std::abs(facing) < 1e-9f) {
    return false;
  }
  // Measured in lengths of direction, so values compare only along the same ray. It is set even
  // when the ray then misses the plate, so callers may use it only after a true result.
  distance = poster.normal.dot(poster.centre - origin) / facing;
  // Written as a negation so that NaN is refused along with planes behind the origin.
  if (!(distance > 0.0f)) {
    return false;
  }
  const cv::Vec3f offset = origin + distance * direction - poster.centre;
  // The centre maps to 0.5 and the edges to 0 and 1: 25 mm right of the centre of a 100 mm plate
  // gives 0.75.
  const float u = offset.dot(poster.across) / poster.width + 0.5f;
  const float v = offset.dot(poster.down) / poster.height + 0.5f;
  if (u < 0.0f || v < 0.0f || u > 1.0f || v > 1.0f) {
    return false;
  }
  // Bilinear between texel centres, the border texels carrying on to the plate's edge.
  const cv::Mat3f& t = poster.texels;
  // Subtracting 0.5 puts texel k's centre at k. The upper limit keeps ix + 1 inside the picture:
  // with 192 columns, u = 1 gives 191.5, cut to 190.999, so texels 190 and 191 are blended. The
  // picture therefore needs at least two texels each way.
  const float fx = std::min(std::max(u * t.cols - 0.5f, 0.0f), t.cols - 1.001f);
  const float fy = std::min(std::max(v * t.rows - 0.5f, 0.0f), t.rows - 1.001f);
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  const float wx = fx - ix;
  const float wy = fy - iy;
  const cv::Vec3f* top = t.ptr<cv::Vec3f>(iy) + ix;
  const cv::Vec3f* bottom = t.ptr<cv::Vec3f>(iy + 1) + ix;
  colour =
      (top[0] * (1 - wx) + top[1] * wx) * (1 - wy) + (bottom[0] * (1 - wx) + bottom[1] * wx) * wy;
  return true;
}

// The paper's white and the ink's black, away from the ends of the 8-bit range.
constexpr int kInk = 25;
constexpr int kPaper = 230;
constexpr int kTexelsPerBit = 16;

}  // namespace

Poster markerPoster(const MarkerSpec& marker) {
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      cv::aruco::getPredefinedDictionary(marker.dictionary);
  // The 2 matches the border width of 1 passed to drawMarker below. A 4x4 dictionary gives 6
  // cells, 96 texels a side.
  const int bits = dictionary->markerSize + 2;  // with its black border
  cv::Mat1b square;
  cv::aruco::drawMarker(dictionary, marker.id, bits * kTexelsPerBit, square, 1);
  const int margin = static_cast<int>(std::lround(bits * kTexelsPerBit * kMarkerMarginShare));
  cv::Mat1b printed;
  cv::copyMakeBorder(square, printed, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                     cv::Scalar(255));
  // Maps 0 to 25 and 255 to 230.
  printed.convertTo(printed, CV_8U, (kPaper - kInk) / 255.0, kInk);
  Poster poster;
  cv::cvtColor(printed, poster.picture, cv::COLOR_GRAY2BGR);
  // sideMm is the side of the black square, so the plate grows by the margin on both sides; a
  // share of 0.25 would turn 100 mm into 150.
  poster.widthMm = poster.heightMm = marker.sideMm * (1.0 + 2.0 * kMarkerMarginShare);
  poster.depthMm = marker.depthMm;
  poster.tiltDeg = marker.tiltDeg;
  poster.centrePixel = marker.centrePixel;
  return poster;
}

namespace {

// Whole numbers separated by sep, exactly count of them.
bool readWholes(const std::string& text, char sep, std::size_t count, std::vector<int>& values) {
  values.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    const std::string field = text.substr(start, end == std::string::npos ? end : end - start);
    // Digits alone pass, so signs, spaces and empty fields are refused, and six of them at most
    // keep stoi within int.
    if (field.empty() || field.size() > 6 ||
        field.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    values.push_back(std::stoi(field));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return values.size() == count;
}

// The picture of a spec's path: FILE, FILE#FRAME (that frame of a video, from 0), either followed
// by @X:Y:W:H (that part of it). Empty when it cannot be read or the part is not inside it.
cv::Mat3b readPicture(const std::string& path) {
  std::string file = path;
  std::vector<int> crop;
  // The crop is split off before the frame number because it comes last. A suffix that does not
  // parse stays part of the file name.
  const std::size_t at = file.rfind('@');
  if (at != std::string::npos && readWholes(file.substr(at + 1), ':', 4, crop)) {
    file = file.substr(0, at);
  } else {
    // A failed read can leave numbers behind, as "@2" does, and a crop that is not empty would be
    // applied below.
    crop.clear();
  }
  cv::Mat picture;
  std::vector<int> frame;
  const std::size_t hash = file.rfind('#');
  if (hash != std::string::npos && readWholes(file.substr(hash + 1), ',', 1, frame)) {
    cv::VideoCapture video(file.substr(0, hash));
    // Frames are read in turn from the start, so frame 3 takes four reads. A number past the end
    // gives an empty picture, not the last frame read.
    for (int k = 0; k <= frame[0] && video.isOpened(); ++k) {
      if (!video.read(picture)) {
        picture.release();
        break;
      }
    }
  } else {
    picture = cv::imread(file, cv::IMREAD_COLOR);
  }
  if (picture.empty() || picture.type() != CV_8UC3) {
    return cv::Mat3b();
  }
  if (!crop.empty()) {
    const cv::Rect part(crop[0], crop[1], crop[2], crop[3]);
    // The intersection equals the part only when the part lies wholly inside: 600:0:100:50 in a
    // 640 px wide picture shrinks to 40 px wide and is refused.
    if (part.area() == 0 || (part & cv::Rect(cv::Point(0, 0), picture.size())) != part) {
      return cv::Mat3b();
    }
    return picture(part).clone();
  }
  return picture;
}

}  // namespace

Poster picturePoster(const PictureSpec& spec) {
  Poster poster;
  poster.picture = readPicture(spec.path);
  poster.widthMm = spec.widthMm;
  // Keeps the picture's proportions: 300 mm wide from 640x480 pixels gives 225 mm. The test avoids
  // dividing by zero columns.
  poster.heightMm =
      poster.picture.empty() ? 0.0 : spec.widthMm * poster.picture.rows / poster.picture.cols;
  poster.depthMm = spec.depthMm;
  poster.centrePixel = spec.centrePixel;
  return poster;
}

std::string posterTruthText(const std::vector<PictureSpec>& pictures,
                            const std::vector<Poster>& posters,
                            const Rectification& rectification) {
  std::string text = "poster,file,x,y,width_mm,height_mm,depth_mm,disparity_px\n";
  char line[300];
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const PictureSpec& p = pictures[k];
    // The path is appended as a string, so its length is not bound by the buffer. posters[k] must
    // be the poster made from pictures[k].
    std::snprintf(line, sizeof(line), "poster%zu,", k + 1);
    text += line + p.path;
    std::snprintf(line, sizeof(line), ",%d,%d,%.4f,%.4f,%.4f,%.6f\n", p.centrePixel.x,
                  p.centrePixel.y, posters[k].widthMm, posters[k].heightMm, p.depthMm,
                  disparityForDepth(rectification.Q, p.depthMm));
    text += line;
  }
  return text;
}

cv::Point3d posterCentre(const Poster& poster, const Rectification& rectification) {
  const double focal = rectification.focal();
  const cv::Point2d centre = rectification.principalPoint();
  // Inverts the pinhole projection of the rectified view: with focal 500 and centre x 320, pixel
  // 420 at 1000 mm lies 200 mm to the right.
  return cv::Point3d((poster.centrePixel.x - centre.x) / focal * poster.depthMm,
                     (poster.centrePixel.y - centre.y) / focal * poster.depthMm, poster.depthMm);
}

void renderPosters(const StereoCameraModel& model, const Rectification& rectification,
                   const std::vector<Poster>& posters, cv::Mat3b& left, cv::Mat3b& right) {
  std::vector<PlacedPoster> placed;
  for (const Poster& poster : posters) {
    placed.push_back(place(poster, rectification));
  }
  const FrontShade front = [&](const cv::Vec3f& origin, const cv::Vec3f& direction,
                               cv::Vec3f& colour) {
    float nearest = 0.0f;
    bool hit = false;
    for (const PlacedPoster& poster : placed) {
      float distance = 0.0f;
      cv::Vec3f seen;
      // hitPoster has to run first, since it sets distance. The strict comparison lets the earlier
      // poster in the list win a tie.
      if (hitPoster(poster, origin, direction, distance, seen) && (!hit || distance < nearest)) {
        nearest = distance;
        colour = seen;
        hit = true;
      }
    }
    return hit;
  };
  renderInFrontOfWall(model, rectification, {}, front, left, right);
}

std::string markerTruthText(const std::vector<MarkerSpec>& markers,
                            const Rectification& rectification) {
  std::string text = "marker,dictionary,id,x,y,side_mm,depth_mm,tilt_deg,disparity_px,X_mm,Y_mm\n";
  char line[300];
  for (const MarkerSpec& m : markers) {
    const cv::Point3d centre = posterCentre(markerPoster(m), rectification);
    // The depth and disparity are those of the marker's centre; on a tilted marker other points
    // differ.
    std::snprintf(line, sizeof(line), "marker%d,%s,%d,%d,%d,%.4f,%.4f,%.4f,%.6f,%.4f,%.4f\n", m.id,
                  m.dictionaryName.c_str(), m.id, m.centrePixel.x, m.centrePixel.y, m.sideMm,
                  m.depthMm, m.tiltDeg, disparityForDepth(rectification.Q, m.depthMm), centre.x,
                  centre.y);
    text += line;
  }
  return text;
}

}  // namespace stereo
