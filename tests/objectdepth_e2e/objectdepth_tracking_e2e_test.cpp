// objectdepth's tracking on a rendered recording in which the object leaves the image and comes
// back elsewhere: against the whole frame searched in every turn (--full-frame), every turn finds
// the same region, and the returning object is found within K turns. The same recording as JPEG
// frames, which a tracked turn decodes only over the rows it reads, gives the lines of its twin
// of PNG frames holding the JPEG frames' pixels. On the moving plate the tracked lines are the
// whole frame's, in every matcher mode whose window margins differ.

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr int kSegmentFrames = 5;

// Renders a held scene of plates and appends its frames to rec, numbered from first on.
void appendSegment(const std::string& rec, int first, const std::vector<std::string>& plates,
                   const std::string& dataTo = std::string()) {
  e2e::TempDir scene;
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", scene.path(), "--frames", std::to_string(kSegmentFrames)};
  for (const std::string& plate : plates) {
    generate.args.push_back("--plate");
    generate.args.push_back(plate);
  }
  const e2e::Completed generated = e2e::run(generate, 240);
  ASSERT_EQ(generated.status, 0) << generated.out;
  for (int k = 0; k < kSegmentFrames; ++k) {
    for (const char* side : {"left", "right"}) {
      char from[64], to[64];
      std::snprintf(from, sizeof from, "/rec/%s_%04d.png", side, k);
      std::snprintf(to, sizeof to, "/%s_%04d.png", side, first + k);
      fs::copy_file(scene.path() + from, rec + to);
    }
  }
  if (!dataTo.empty()) {
    fs::copy(scene.path() + "/Data", dataTo);
  }
}

// The red plate on the left, then only a magenta one (not the object), then the red plate again
// at the bottom right, farther: folder/rec and folder/Data.
void writeLeavingRecording(const std::string& folder) {
  const std::string rec = folder + "/rec";
  fs::create_directories(rec);
  fs::create_directories(folder + "/work");
  appendSegment(rec, 0, {"5,200,160,900,200,180"}, folder + "/Data");
  appendSegment(rec, kSegmentFrames, {"160,200,160,900,200,180"});
  appendSegment(rec, 2 * kSegmentFrames, {"5,200,160,1200,470,330"});
}

TEST(ObjectdepthTracking, AnObjectThatLeavesAndComesBackElsewhereIsFoundWithinKTurns) {
  e2e::TempDir folder;
  writeLeavingRecording(folder.path());
  const int frames = 3 * kSegmentFrames;
  constexpr int kSearchEvery = 4;

  const auto lines = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--no-window", "--frames", std::to_string(frames), "--color",
                                     "../Data/placa1.xml"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work", args, nullptr, false), 120);
    EXPECT_EQ(done.status, 0) << done.out;
    const objecttest::Output out = objecttest::parseOutput(done.out);
    EXPECT_TRUE(out.others.empty()) << done.out;
    return out.turns;
  };
  const std::vector<objecttest::TurnLine> tracked =
      lines({"--search-every", std::to_string(kSearchEvery)});
  const std::vector<objecttest::TurnLine> searched = lines({"--full-frame"});
  ASSERT_EQ(tracked.size(), static_cast<std::size_t>(frames));
  ASSERT_EQ(searched.size(), static_cast<std::size_t>(frames));
  for (int turn = 0; turn < frames; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    const objecttest::TurnLine& t = tracked[turn];
    const objecttest::TurnLine& s = searched[turn];
    EXPECT_EQ(t.frame, turn);
    const bool present = turn < kSegmentFrames || turn >= 2 * kSegmentFrames;
    EXPECT_EQ(t.found, present ? 1 : 0);
    EXPECT_EQ(t.found, s.found);
    EXPECT_EQ(t.x, s.x);
    EXPECT_EQ(t.y, s.y);
    EXPECT_EQ(t.area, s.area);
    ASSERT_EQ(t.Z.has_value(), present);
    if (present) {
      const double depth = turn < kSegmentFrames ? 900.0 : 1200.0;
      EXPECT_NEAR(*t.Z, depth, 0.01 * depth);
      EXPECT_NEAR(*t.x, turn < kSegmentFrames ? 200 : 470, 2.0);
    }
  }
}

// The program's lines without the columns of times (t_ms, latency_ms), which vary from run to run.
std::vector<std::string> linesWithoutTimes(const std::string& out) {
  std::istringstream text(out);
  std::vector<std::string> lines;
  std::vector<bool> keep;
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) {
      fields.push_back(field);
    }
    if (keep.empty()) {
      for (const std::string& name : fields) {
        keep.push_back(name != "t_ms" && name != "latency_ms");
      }
    }
    std::string kept;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      kept += k < keep.size() && !keep[k] ? std::string(",") : fields[k] + ",";
    }
    lines.push_back(kept);
  }
  return lines;
}

TEST(ObjectdepthTracking, AJpegRecordingGivesTheLinesOfItsPngTwin) {
  e2e::TempDir folder;
  writeLeavingRecording(folder.path());
  const int frames = 3 * kSegmentFrames;
  fs::create_directories(folder.path() + "/jpg");
  fs::create_directories(folder.path() + "/twin");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path() + "/rec")) {
    const std::string stem = entry.path().stem().string();
    const std::string jpeg = folder.path() + "/jpg/" + stem + ".jpg";
    ASSERT_TRUE(
        cv::imwrite(jpeg, cv::imread(entry.path().string()), {cv::IMWRITE_JPEG_QUALITY, 90}));
    ASSERT_TRUE(cv::imwrite(folder.path() + "/twin/" + stem + ".png", cv::imread(jpeg)));
  }
  const auto lines = [&](const std::string& rec, const char* extension, bool fullFrame) {
    std::vector<std::string> args = {
        "--no-window",    "--frames", std::to_string(frames), "--color", "../Data/placa1.xml",
        "--search-every", "4"};
    if (fullFrame) {
      args.push_back("--full-frame");
    }
    e2e::Launch launch =
        objecttest::objectdepthLaunch(folder.path() + "/work", args, nullptr, false);
    launch.env[0].second = "../" + rec + "/left_%04d." + extension;
    launch.env[1].second = "../" + rec + "/right_%04d." + extension;
    const e2e::Completed done = e2e::run(launch, 120);
    EXPECT_EQ(done.status, 0) << done.out;
    return std::make_pair(linesWithoutTimes(done.out), done.out);
  };
  for (const bool fullFrame : {false, true}) {
    SCOPED_TRACE(fullFrame ? "--full-frame" : "tracked");
    const auto [jpeg, jpegOut] = lines("jpg", "jpg", fullFrame);
    const auto [twin, twinOut] = lines("twin", "png", fullFrame);
    ASSERT_EQ(jpeg.size(), static_cast<std::size_t>(frames + 1)) << jpegOut;
    EXPECT_EQ(jpeg, twin) << jpegOut << "\n" << twinOut;
  }
}

// The moving plate of scenegen's 100 frames, tracked and with --full-frame, in HH and in the census
// matcher: every line the same but its times. The census matcher's paths carry a disparity farther
// from a window's edges than HH's; with HH's margins its tracked widths differed from the whole
// frame's on 19 of the 100 lines.
TEST(ObjectdepthTracking, TheTrackedLinesAreTheWholeFramesInEveryMatcherMode) {
  e2e::TempDir folder;
  e2e::renderScene(folder.path(), {"--frames", "100"}, 240);
  fs::create_directories(folder.path() + "/work");
  for (const auto& [name, mode] :
       {MatcherModeName{"HH", cv::StereoSGBM::MODE_HH}, MatcherModeName{"CENSUS", kCensusMode}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(objecttest::writeSceneMatcherMode(folder.path(), mode), "");
    const auto lines = [&](bool fullFrame) {
      std::vector<std::string> args = {"--no-window", "--frames", "100"};
      if (fullFrame) {
        args.push_back("--full-frame");
      }
      const e2e::Completed done = e2e::run(
          objecttest::objectdepthLaunch(folder.path() + "/work", args, nullptr, false), 240);
      EXPECT_EQ(done.status, 0) << done.out;
      return std::make_pair(linesWithoutTimes(done.out), done.out);
    };
    const auto [tracked, trackedOut] = lines(false);
    const auto [whole, wholeOut] = lines(true);
    ASSERT_EQ(tracked.size(), 101u) << trackedOut;
    EXPECT_EQ(tracked, whole) << trackedOut << "\n" << wholeOut;
  }
}

}  // namespace

}  // namespace stereo
