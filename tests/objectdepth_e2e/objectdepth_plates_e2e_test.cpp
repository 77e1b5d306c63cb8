// objectdepth on scenes of several plates rendered by scenegen (--plate), against the truth of
// each plate: its depth, its size, the depth step of Q; its JSON lines against its CSV lines.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

constexpr int kFrames = 3;

struct PlateTruth {
  std::string name;
  double widthMm = 0, heightMm = 0, depthMm = 0;
};

// truth.csv of a scene of plates: plate,color_file,x,y,width_mm,height_mm,depth_mm,disparity_px.
std::vector<PlateTruth> readPlates(const std::string& path) {
  std::vector<PlateTruth> plates;
  std::istringstream lines(e2e::readFile(path));
  std::string line;
  std::getline(lines, line);
  if (line != "plate,color_file,x,y,width_mm,height_mm,depth_mm,disparity_px") {
    throw std::runtime_error("truth.csv header not understood: " + line);
  }
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) {
      f.push_back(cell);
    }
    if (f.size() != 8) {
      throw std::runtime_error("truth.csv line not understood: " + line);
    }
    plates.push_back({f[0], std::stod(f[4]), std::stod(f[5]), std::stod(f[6])});
  }
  return plates;
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Scene {
  const char* name;
  std::vector<std::string> plates;  // --plate values
};

// Two plates, a red and a magenta (hues the wall does not have), at several depths and places.
const Scene kScenes[] = {
    {"near and far", {"5,200,160,800,200,180", "160,300,260,1300,450,300"}},
    {"side by side, the magenta nearer", {"5,260,200,1500,170,330", "160,180,150,700,470,150"}},
    {"one behind the other's corner", {"5,240,240,1100,300,220", "160,200,180,600,420,330"}},
};

TEST(ObjectdepthPlates, BothPlatesMeasuredEveryTurnWithTheirDepthAndSize) {
  std::vector<double> depthErrors, widthErrors, heightErrors;  // percent
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    e2e::TempDir folder;
    e2e::Launch generate;
    generate.program = e2e::binPath("scenegen");
    generate.args = {"--out", folder.path(), "--frames", std::to_string(kFrames)};
    for (const std::string& plate : scene.plates) {
      generate.args.push_back("--plate");
      generate.args.push_back(plate);
    }
    const e2e::Completed generated = e2e::run(generate, 240);
    ASSERT_EQ(generated.status, 0) << generated.out;
    const std::vector<PlateTruth> truth = readPlates(folder.path() + "/truth.csv");
    ASSERT_EQ(truth.size(), 2u);
    StereoCalibration calibration;
    ASSERT_TRUE(loadCalibration(calibration, folder.path() + "/Data/Calibracion.yml"));

    // Given second first: the lines follow the order of --color, not of the plates.
    const std::vector<std::string> args = {
        "--no-window",        "--frames", std::to_string(kFrames), "--color",
        "../Data/placa2.xml", "--color",  "../Data/placa1.xml"};
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work", args, nullptr, false), 120);
    ASSERT_EQ(done.status, 0) << done.out;
    const objecttest::Output out = objecttest::parseOutput(done.out);
    EXPECT_TRUE(out.others.empty()) << done.out;
    ASSERT_EQ(out.turns.size(), 2u * kFrames) << done.out;
    for (std::size_t k = 0; k < out.turns.size(); ++k) {
      const objecttest::TurnLine& line = out.turns[k];
      const PlateTruth& plate = truth[k % 2 == 0 ? 1 : 0];
      SCOPED_TRACE(plate.name + " in turn " + std::to_string(line.frame));
      EXPECT_EQ(line.frame, static_cast<int>(k / 2));
      EXPECT_EQ(line.object, plate.name);
      ASSERT_EQ(line.found, 1);
      ASSERT_TRUE(line.Z && line.width && line.height && line.dz && line.spread);
      depthErrors.push_back(100.0 * std::abs(*line.Z - plate.depthMm) / plate.depthMm);
      widthErrors.push_back(100.0 * std::abs(*line.width - plate.widthMm) / plate.widthMm);
      heightErrors.push_back(100.0 * std::abs(*line.height - plate.heightMm) / plate.heightMm);
      // dz from Q at the printed Z, to the printed decimal.
      const double f = calibration.Q.at<double>(2, 3);
      const double inverseBaseline = calibration.Q.at<double>(3, 2);
      EXPECT_NEAR(*line.dz, *line.Z * *line.Z * std::abs(inverseBaseline / f) / 16.0, 0.051);
      // A flat plate face-on: its Z hardly spreads, though its depth step is seen.
      EXPECT_LE(*line.spread, 0.01 * plate.depthMm);
    }
  }
  const double worstDepth = *std::max_element(depthErrors.begin(), depthErrors.end());
  std::cout << "Z: median error " << medianOf(depthErrors) << " %, worst " << worstDepth
            << " %; width: median error " << medianOf(widthErrors) << " %, worst "
            << *std::max_element(widthErrors.begin(), widthErrors.end())
            << " %; height: median error " << medianOf(heightErrors) << " %, worst "
            << *std::max_element(heightErrors.begin(), heightErrors.end()) << " %" << std::endl;
  EXPECT_LE(medianOf(depthErrors), 1.0);
  EXPECT_LE(worstDepth, 3.0);
  // Each on its own: pooled, a width that is wrong in every turn would hide behind the heights.
  EXPECT_LE(medianOf(widthErrors), 3.0);
  EXPECT_LE(medianOf(heightErrors), 3.0);
}

// The cells of a CSV line, the empty ones at its end included.
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    cells.push_back(line.substr(start, comma - start));
  }
  cells.push_back(line.substr(start));
  return cells;
}

// Today's sixteen columns and the six appended after them.
constexpr std::size_t kColumns = 22;

// --json: every line parses as JSON (Python's parser), with the CSV's fields in its order and the
// same values, but for the times, which belong to each run.
TEST(ObjectdepthPlates, JsonLinesParseAndHoldTheCsvValues) {
  e2e::TempDir folder;
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out",   folder.path(),           "--frames", "2",
                   "--plate", "5,200,160,800,200,180", "--plate",  "160,300,260,1300,450,300"};
  ASSERT_EQ(e2e::run(generate, 240).status, 0);
  // A third colour that nothing in the scene has: its lines carry the empty fields (null).
  ColorFilter none;
  none.lH = none.hH = 100;
  none.lS = none.hS = 255;
  none.lV = none.hV = 255;
  none.modeHSV = true;
  ASSERT_EQ(writeColorFilter(none, folder.path() + "/Data/nada.xml"), "");
  const std::vector<std::string> common = {"--no-window",
                                           "--frames",
                                           "2",
                                           "--color",
                                           "../Data/placa1.xml",
                                           "--color",
                                           "../Data/nada.xml",
                                           "--color",
                                           "../Data/placa2.xml",
                                           "--smooth",
                                           "2"};
  const e2e::Completed csv =
      e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work", common, nullptr, false), 120);
  std::vector<std::string> jsonArgs = common;
  jsonArgs.push_back("--json");
  const e2e::Completed json = e2e::run(
      objecttest::objectdepthLaunch(folder.path() + "/work", jsonArgs, nullptr, false), 120);
  ASSERT_EQ(csv.status, 0) << csv.out;
  ASSERT_EQ(json.status, 0) << json.out;
  const std::string jsonPath = folder.path() + "/lines.json";
  { std::ofstream(jsonPath) << json.out; }
  // Each line back as CSV, the keys first, with Python's own rendering of what it parsed.
  e2e::Launch parse;
  parse.program = "/usr/bin/python3";
  parse.args = {"-c",
                "import json,sys\n"
                "for line in open(sys.argv[1]):\n"
                "  o = json.loads(line)\n"
                "  print(','.join(o.keys()))\n"
                "  print(','.join('' if v is None else (v if isinstance(v, str) else repr(v)) "
                "for v in o.values()))\n",
                jsonPath};
  const e2e::Completed parsed = e2e::run(parse, 30);
  ASSERT_EQ(parsed.status, 0) << parsed.out << parsed.err;
  std::istringstream csvLines(csv.out);
  std::istringstream parsedLines(parsed.out);
  std::string header;
  std::getline(csvLines, header);
  int lines = 0;
  for (std::string csvLine, keys, values;
       std::getline(csvLines, csvLine) && std::getline(parsedLines, keys) &&
       std::getline(parsedLines, values);
       ++lines) {
    EXPECT_EQ(keys, header);
    const std::vector<std::string> a = cellsOf(csvLine), b = cellsOf(values);
    ASSERT_EQ(a.size(), kColumns) << csvLine;
    ASSERT_EQ(b.size(), kColumns) << values;
    for (std::size_t k = 0; k < kColumns; ++k) {
      if (k == 1 || k == 15) {
        continue;  // t_ms and latency_ms
      }
      EXPECT_EQ(a[k], b[k]) << "field " << k << "\n" << csvLine << "\n" << values;
    }
  }
  EXPECT_EQ(lines, 6);
}

}  // namespace

}  // namespace stereo
