// The nearest obstacle of a zone on disparity maps whose every value is known, and the zones
// objectdepth is given on its command line and in its zones file.

#include "stereo/measure/zone.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objectdepth/zone_options.hpp"
#include "stereo/measure/zone_file.hpp"

namespace stereo {

namespace {

// A rig of f 1000 px and B 100 mm with its principal point at the image's origin: the pixel
// (x, y) at disparity d is the point (100 x / d, 100 y / d, 100000 / d).
cv::Mat rigQ() {
  // Multiplying (x, y, d, 1) by this matrix gives (x, y, 1000, 0.01 d), and dividing by the last
  // term gives the point. At d = 40, pixel x = 329.5 becomes X = 823.75 mm and Z = 2500 mm.
  return (cv::Mat_<double>(4, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1000, 0, 0, 0.01, 0);
}
double depthOf(double d) {
  return 100000.0 / d;
}

const cv::Size kImage(640, 480);
constexpr short kInvalid = -16;  // the matcher's invalid value for minDisparity 0

// A map of the whole image: the wall at 16 px (6250 mm), invalid in the 64 columns the matcher
// leaves without disparity.
cv::Mat wallMap() {
  // The map holds disparities in sixteenths of a pixel, so 16 px is stored as 256.
  cv::Mat disparity(kImage, CV_16SC1, cv::Scalar(16 * 16));
  disparity.colRange(0, 64).setTo(kInvalid);
  return disparity;
}

// Sets a rectangle to disparity d in px, stored in sixteenths: 40 becomes 640. The rectangle is
// first cut to the image, because taking a submatrix that reaches outside a cv::Mat throws; the
// case at the right border relies on this.
void paint(cv::Mat& disparity, const cv::Rect& where, double d) {
  disparity(where & cv::Rect(cv::Point(), disparity.size()))
      .setTo(static_cast<short>(std::lround(d * 16)));
}

// A floor seen from 1000 mm above it: Y = 100 y / d = 1000, so d = y / 10, on rows 300 and below.
void paintFloor(cv::Mat& disparity) {
  for (int row = 300; row < kImage.height; ++row) {
    // Integer division drops the fraction, so row 449 gets 718, or 44.875 px. Rounding down can
    // only put the floor slightly lower than 1000 mm, never above it. Starting at column 64 keeps
    // the blind columns invalid.
    disparity.row(row).colRange(64, kImage.width).setTo(static_cast<short>(row * 16 / 10));
  }
}

// Only the name and rectangle are set; the depth and height limits keep the defaults of Zone until
// a test narrows them.
Zone zoneAt(const cv::Rect& rect) {
  Zone zone;
  zone.name = "z";
  zone.rect = rect;
  return zone;
}

struct ZoneCase {
  std::string name;
  cv::Mat disparity;
  Zone zone;
  bool found;
  // Empty when an obstacle is expected.
  std::string refusal;
  double depth;  // mm, of the obstacle when found
  // 0 in a found case means that the count is not compared.
  int area;      // its pixels when found
  // A default point means that the centre is not compared, so no case can expect a centre at
  // exactly (0, 0).
  cv::Point2d centre;
};

TEST(NearestObstacle, IsTheNearestDepthEnoughPixelsSupportWithinTheZonesLimits) {
  const cv::Rect box(300, 100, 60, 50);  // 3000 px at 40 px: 2500 mm
  const cv::Rect zoneRect(200, 50, 240, 400);
  // The mean of the pixel indices, not the middle of the rectangle's edges: columns 300 to 359
  // average 329.5 and rows 100 to 149 average 124.5.
  const cv::Point2d boxCentre(329.5, 124.5);
  cv::Mat withBox = wallMap();
  paint(withBox, box, 40);
  // 30 stray false matches at a tenth of the box's depth, spread over the zone.
  cv::Mat withStrays = withBox.clone();
  // The strays run from (210, 60) to (413, 408), all inside the zone. Those on the box's rows lie
  // in columns 238 to 259, left of the box, so its 3000 pixels stay whole. At 400 px they would be
  // 250 mm away, but 30 pixels are below the minimum of 200.
  for (int k = 0; k < 30; ++k) {
    withStrays.at<short>(60 + 12 * k, 210 + 7 * k) = 400 * 16;
  }
  cv::Mat withFloor = wallMap();
  paintFloor(withFloor);
  paint(withFloor, cv::Rect(300, 100, 60, 50), 20);  // a box at 5000 mm, Y 500..745 mm
  // The small box lies below the large one without touching it. At 2500 mm its 2 % depth band ends
  // at 2550 mm, short of the large box at 2632 mm, so the expected area is 400 pixels with nothing
  // of the large box mixed in.
  cv::Mat twoBoxes = wallMap();
  paint(twoBoxes, cv::Rect(250, 100, 150, 150), 38);  // large, 2632 mm
  paint(twoBoxes, cv::Rect(300, 300, 20, 20), 40);    // 400 px, 5 % nearer
  cv::Mat atTheBorder = wallMap();
  // Only columns 600 to 639 are painted, which gives 40 x 50 pixels centred on column 619.5.
  paint(atTheBorder, cv::Rect(600, 200, 60, 50), 40);  // reaches past the image's right edge
  // There is no wall here: its pixels would be enough to count as an obstacle. The 100 valid ones
  // are too few, and the refusal differs from that of a zone with nothing within its limits.
  cv::Mat fewPixels(kImage, CV_16SC1, cv::Scalar(kInvalid));
  paint(fewPixels, cv::Rect(300, 100, 10, 10), 40);
  Zone nearLimit = zoneAt(zoneRect);
  // Rules out the box at 2500 mm and keeps the wall at 6250 mm.
  nearLimit.nearMm = 3000;
  Zone farLimit = zoneAt(zoneRect);
  // Nearer than both the box and the wall, so no pixel is left.
  farLimit.farMm = 2000;
  Zone aboveTheFloor = zoneAt(zoneRect);
  // Y grows downwards: the box's lowest row is at 745 mm and stays, while the floor at 1000 mm is
  // left out.
  aboveTheFloor.yMaxMm = 900;

  const std::vector<ZoneCase> cases = {
      {"a box before the wall", withBox, zoneAt(zoneRect), true, "", 2500, 3000, boxCentre},
      {"30 stray pixels at a tenth of the depth do not make an obstacle", withStrays,
       zoneAt(zoneRect), true, "", 2500, 3000, boxCentre},
      {"near_mm beyond the box: the wall",
       withBox,
       nearLimit,
       true,
       "",
       6250,
       240 * 400 - 3000,
       {}},
      {"far_mm before everything: nothing within the limits",
       withBox,
       farLimit,
       false,
       "nada_en_limites",
       0,
       0,
       {}},
      // Its nearest rows, d 44.9 down to 44.0 (the 2 % behind the nearest): their median.
      {"without a height band the floor is the nearest",
       withFloor,
       zoneAt(zoneRect),
       true,
       "",
       depthOf(44.45),
       0,
       {}},
      {"the floor left out by y_max_mm: the box", withFloor, aboveTheFloor, true, "", 5000, 3000,
       boxCentre},
      {"a small box 5 % nearer than a large one is the obstacle",
       twoBoxes,
       zoneAt(zoneRect),
       true,
       "",
       2500,
       400,
       {309.5, 309.5}},
      {"an empty zone: the matcher's blind columns",
       withBox,
       zoneAt({0, 0, 64, 480}),
       false,
       "nada_en_limites",
       0,
       0,
       {}},
      {"a zone at the image's border holds the part of the box inside it",
       atTheBorder,
       zoneAt({560, 0, 80, 480}),
       true,
       "",
       2500,
       40 * 50,
       {619.5, 224.5}},
      {"fewer than --min-area pixels at any depth",
       fewPixels,
       zoneAt(zoneRect),
       false,
       "sin_obstaculo",
       0,
       0,
       {}},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ZoneObstacle o =
        nearestObstacle(c.zone, c.disparity, cv::Rect(cv::Point(), kImage), rigQ(), 0, 200, 1.0);
    EXPECT_EQ(o.found, c.found);
    EXPECT_EQ(o.refusal, c.refusal);
    // A refused zone has no obstacle to compare.
    if (!c.found) {
      continue;
    }
    // Half a percent, or 12.5 mm at 2500 mm.
    EXPECT_NEAR(o.point.z, c.depth, 0.005 * c.depth);
    if (c.area > 0) {
      EXPECT_EQ(o.area, c.area);
    }
    if (c.centre != cv::Point2d()) {
      EXPECT_NEAR(o.centre.x, c.centre.x, 0.01);
      EXPECT_NEAR(o.centre.y, c.centre.y, 0.01);
    }
    // Also covers the floor case, whose exact area is not given: any obstacle must have at least
    // the minimum area passed above.
    EXPECT_GE(o.area, 200);
  }
}

// The same obstacle from a window of the map that holds the zone: coordinates and depths of the
// whole image, not of the window.
TEST(NearestObstacle, FromAWindowGivesWhatTheWholeMapGives) {
  cv::Mat disparity = wallMap();
  paint(disparity, cv::Rect(300, 100, 60, 50), 40);
  const Zone zone = zoneAt({250, 60, 200, 200});
  const cv::Rect window(180, 40, 300, 260);
  const ZoneObstacle whole =
      nearestObstacle(zone, disparity, cv::Rect(cv::Point(), kImage), rigQ(), 0, 200, 1.0);
  // The clone has its own pixel coordinates from (0, 0), and only the rectangle passed with it
  // tells where it lies. Without that offset the centre column would come out as 149.5 instead of
  // 329.5.
  const ZoneObstacle part =
      nearestObstacle(zone, disparity(window).clone(), window, rigQ(), 0, 200, 1.0);
  // Two refusals could agree on every field below, so both must have found the obstacle first.
  ASSERT_TRUE(whole.found && part.found);
  EXPECT_EQ(part.point, whole.point);
  EXPECT_EQ(part.centre, whole.centre);
  EXPECT_EQ(part.area, whole.area);
  EXPECT_EQ(part.validPixels, whole.validPixels);
  EXPECT_DOUBLE_EQ(part.medianMm, whole.medianMm);
  // Ties the result to the known geometry, since two equally wrong answers would pass the
  // comparisons above.
  EXPECT_NEAR(whole.point.x, 100 * 329.5 / 40, 1e-3);
}

TEST(SectorZones, StripsOverTheWholeImageFromTheLeft) {
  const std::vector<Zone> sectors = sectorZones(3, kImage);
  ASSERT_EQ(sectors.size(), 3u);
  EXPECT_EQ(sectors[0].name, "sector1");
  EXPECT_EQ(sectors[2].name, "sector3");
  // 640 / 3 is 213 with 1 left over.
  EXPECT_EQ(sectors[0].rect, cv::Rect(0, 0, 213, 480));
  EXPECT_EQ(sectors[1].rect, cv::Rect(213, 0, 213, 480));
  EXPECT_EQ(sectors[2].rect, cv::Rect(426, 0, 214, 480));  // the remainder to the last
}

struct ZoneArgumentCase {
  std::string text;
  std::string refusal;  // "" when accepted
};

TEST(ZoneOptions, ParsesNameAndRectangleAndRefusesWhatDoesNotFit) {
  // The ending shared by the refusals of malformed text. A rectangle outside the image and a bad
  // name have endings of their own.
  const std::string accepted =
      "; se acepta NOMBRE:X,Y,ANCHO,ALTO en pixeles enteros de la imagen izquierda rectificada "
      "(de 640x480)";
  // The two border cases differ by one pixel: 600 + 40 = 640 just fits, while 600 + 41 = 641 does
  // not.
  const std::vector<ZoneArgumentCase> cases = {
      {"delante:100,50,200,300", ""},
      {"borde:600,0,40,480", ""},
      {"100,50,200,300",
       "ERROR en --zone 100,50,200,300: falta el nombre y los dos puntos" + accepted},
      {"a:100,50,200", "ERROR en --zone a:100,50,200: faltan numeros" + accepted},
      {"a:100,50,-2,300", "ERROR en --zone a:100,50,-2,300: -2 no vale" + accepted},
      {"a:1.5,50,2,300", "ERROR en --zone a:1.5,50,2,300: 1.5 no vale" + accepted},
      {"fuera:600,0,41,480",
       "ERROR en --zone fuera:600,0,41,480: el rectangulo 600,0,41,480 debe tener ancho y alto "
       "positivos y estar dentro de la imagen de 640x480"},
      {"a,b:0,0,10,10",
       "ERROR en --zone a,b:0,0,10,10: el nombre \"a,b\" no vale: no puede estar vacio ni llevar "
       "comas, comillas, barras invertidas o caracteres de control"},
  };
  for (const ZoneArgumentCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Zone> zone = parseZone(c.text, kImage);
    // Stops the test on a mismatch, so that a refusal is read only from a result that has one.
    ASSERT_EQ(static_cast<bool>(zone), c.refusal.empty());
    if (!zone) {
      EXPECT_EQ(zone.refusal().line, c.refusal);
      EXPECT_EQ(zone.refusal().kind, Refusal::Kind::kArgument);
    }
  }
  ZoneOptions twice;
  // Valid on its own; the clash appears only when it is gathered with the generated sector1 and
  // sector2.
  twice.zones = {"sector2:0,0,10,10"};
  twice.sectors = 2;
  const Result<std::vector<Zone>> gathered = gatherZones(twice, kImage);
  ASSERT_FALSE(gathered);
  EXPECT_NE(gathered.refusal().line.find("dos zonas se llaman sector2"), std::string::npos);
}

TEST(ZonesFile, ReadsEachZoneWithItsLimitsAndNamesTheKeyAtFault) {
  const std::string path = testing::TempDir() + "/Zonas.yml";
  const auto write = [&](const std::string& zones) {
    // Each call replaces the whole file. The temporary stream closes at the end of the statement,
    // so the text is on disk before the file is loaded.
    std::ofstream(path, std::ios::trunc) << "%YAML:1.0\n---\nzones:\n" << zones;
  };
  write(
      "  - { name: izquierda, x: 0, y: 0, width: 320, height: 480, y_max_mm: 300 }\n"
      "  - { name: delante, x: 200, y: 100, width: 240, height: 300, near_mm: 400, far_mm: 3000.5 "
      "}\n");
  const Result<std::vector<Zone>> zones = loadZonesFile(path, kImage);
  ASSERT_TRUE(zones) << zones.refusal().line;
  ASSERT_EQ(zones.value().size(), 2u);
  const Zone& first = zones.value()[0];
  EXPECT_EQ(first.name, "izquierda");
  EXPECT_EQ(first.rect, cv::Rect(0, 0, 320, 480));
  EXPECT_EQ(first.yMaxMm, 300);
  EXPECT_EQ(first.nearMm, 0);
  // Limits left out of the file do not restrict the zone: near_mm is 0 and the others are
  // infinite.
  EXPECT_TRUE(std::isinf(first.farMm) && std::isinf(first.yMinMm));
  EXPECT_EQ(zones.value()[1].nearMm, 400);
  EXPECT_EQ(zones.value()[1].farMm, 3000.5);

  const std::string prefix = "ERROR en el fichero de zonas " + path + ": ";
  struct FaultCase {
    std::string zones;
    std::string line;
  };
  // Messages count zones from 1, and a repeated name is blamed on the later zone. In the last case
  // 630 + 20 = 650 passes the image's width of 640.
  const std::vector<FaultCase> faults = {
      {"  - { name: a, x: 0, y: 0, width: 10 }\n",
       prefix + "la zona 1 (a): le falta la clave height"},
      {"  - { name: a, x: 0, y: 0, width: 10, height: 2.5 }\n",
       prefix + "la zona 1 (a): height debe ser un numero entero de pixeles"},
      {"  - { name: a, x: 0, y: 0, width: 10, height: 10, far_mm: lejos }\n",
       prefix + "la zona 1 (a): far_mm debe ser un numero (mm)"},
      {"  - { name: a, x: 0, y: 0, width: 10, height: 10, near_mm: 500, far_mm: 400 }\n",
       prefix + "la zona 1 (a): near_mm debe ser menor o igual que far_mm"},
      {"  - { name: a, x: 0, y: 0, width: 10, height: 10 }\n"
       "  - { name: a, x: 0, y: 0, width: 10, height: 10 }\n",
       prefix + "la zona 2 (a): el nombre a ya es de otra zona; cada zona lleva el suyo"},
      {"  - { name: b, x: 630, y: 0, width: 20, height: 10 }\n",
       prefix + "la zona 1 (b): el rectangulo 630,0,20,10 debe tener ancho y alto positivos y "
                "estar dentro de la imagen de 640x480"},
  };
  for (const FaultCase& c : faults) {
    SCOPED_TRACE(c.line);
    // The same path is rewritten for each fault, so one prefix serves every expected line.
    write(c.zones);
    const Result<std::vector<Zone>> refused = loadZonesFile(path, kImage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.refusal().line, c.line);
  }
  // This name is never written. A file that does not exist gets a message of its own, without the
  // prefix used for faults in the content.
  const Result<std::vector<Zone>> missing = loadZonesFile(path + ".no", kImage);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.refusal().line, "ERROR: no existe el fichero de zonas " + path +
                                        ".no; escribalo como explica objectdepth --help");
}

}  // namespace

}  // namespace stereo
