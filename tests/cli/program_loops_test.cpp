// The loops the measuring programs share, driven without cameras or windows: a scripted pair
// source, a window system that records what the loop asks of it and delivers scripted keys and
// clicks during its key waits, and a meter on a hand-set clock.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>

#include "bench/rate_loop.hpp"
#include "stereo/cli/probe_loop.hpp"

namespace stereo {

namespace {

using Outcome = Acquisition::Outcome;

// What one key wait delivers: the left presses made during it, then the key (-1: none).
struct Wait {
  std::vector<cv::Point> clicks;
  int key = -1;
};

// The scripted side of a loop: pairs (each acquired frame carries its turn number in frameDcha),
// key waits, and a record of what the loop asked for.
Acquisition acquisitionFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPair:
      return Acquisition();
    case Outcome::kNoImage:
      return Acquisition(Refusal{Refusal::Kind::kEnd, kCameraError, {}});
    case Outcome::kNoCamera:
      return Acquisition(Refusal::camera(kCameraError, "ERROR: la camara derecha no da imagenes"));
    case Outcome::kUnusableImages:
      break;
  }
  return Acquisition(Refusal{Refusal::Kind::kImages, "ERROR en la camara izquierda", {}});
}

struct Script {
  std::vector<Outcome> pairs;
  std::vector<Wait> waits;

  std::vector<std::string> log;       // "create W", "watch W", "place", "wait", "release"
  std::vector<std::string> statuses;  // every status text, in order
  std::vector<std::string> bars;      // every status call: "W1,W2: text"
  int turns = 0;
  std::int64_t now = 0;  // the meter's clock, ms
  std::int64_t msPerPair = 0;
  ClickState* click = nullptr;

  PairSource source() {
    return {[this](StereoFrame& frame) {
              const Outcome outcome = turns < static_cast<int>(pairs.size())
                                          ? pairs[static_cast<std::size_t>(turns)]
                                          : Outcome::kNoImage;
              if (outcome == Outcome::kPair) {
                ++turns;
                now += msPerPair;
                frame.frameDcha = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(turns));
              }
              return acquisitionFor(outcome);
            },
            [this] { log.push_back("release"); }};
  }

  WindowSystem windows() {
    WindowSystem system;
    system.create = [this](const std::string& w) { log.push_back("create " + w); };
    system.watchClicks = [this](const std::string& w, ClickState& c) {
      log.push_back("watch " + w);
      click = &c;
    };
    system.show = showNowhere;
    system.place = [this](const std::vector<PlacedWindow>&) { log.push_back("place"); };
    system.status = [this](const std::vector<std::string>& windows, const std::string& text) {
      statuses.push_back(text);
      std::string names;
      for (const std::string& w : windows) {
        names += (names.empty() ? "" : ",") + w;
      }
      bars.push_back(names + ": " + text);
    };
    system.waitKey = [this](int) { return deliverWait(); };
    return system;
  }

  int deliverWait() {
    log.push_back("wait");
    const std::size_t n = static_cast<std::size_t>(turns - 1);
    const Wait wait = n < waits.size() ? waits[n] : Wait{};
    for (const cv::Point& p : wait.clicks) {
      CallBackFunc(cv::EVENT_LBUTTONDOWN, p.x, p.y, 0, click);
    }
    return wait.key;
  }
};

// Points whose depth tells where they are: Z = 1000 * row + col.
cv::Mat encodedPoints() {
  cv::Mat points(20, 30, CV_32FC3);
  for (int r = 0; r < points.rows; ++r) {
    for (int c = 0; c < points.cols; ++c) {
      points.at<cv::Vec3f>(r, c) = cv::Vec3f(0.0f, 0.0f, 1000.0f * r + c);
    }
  }
  return points;
}

ProbeProgram probeProgram() {
  ProbeProgram program;
  program.startWindows = {"A", "Probe", "B"};
  program.probeWindow = "Probe";
  program.half = 2;
  program.turn = [](const StereoFrame&, const ProbeSetup&, const ShowImage&) {
    return ProbeTurn{encodedPoints(), {{"Probe", cv::Size(30, 20)}}, ""};
  };
  return program;
}

const std::string kHint = "Haga clic en \"Probe\" para medir la distancia";

struct ProbeCase {
  std::string name;
  std::vector<Outcome> pairs;
  std::vector<Wait> waits;
  int status;
  std::vector<std::string> log;  // after the start windows
  std::string report;            // what the loop printed
  std::vector<std::string> statuses;
};

TEST(ProbeLoop, MeasuresAClickInTheNextTurnAndEndsOnEscOrAPairThatIsNotReady) {
  const Wait esc{{}, kEscKey};
  // The square of a press at (10, 5) with h = 2: rows 3..6, columns 8..11.
  const std::string at10x5 = "Depth: [4509.5, 0, 0, 0] mm\n";
  const std::string shown10x5 = "Profundidad en (10, 5): 4509.5 mm";
  const std::vector<ProbeCase> cases = {
      {"Esc in the first turn",
       {Outcome::kPair},
       {esc},
       0,
       {"place", "wait", "release"},
       "",
       {kHint}},
      {"a click is measured once, in the next turn",
       {Outcome::kPair, Outcome::kPair, Outcome::kPair},
       {{{{10, 5}}}, {}, esc},
       0,
       {"place", "wait", "wait", "wait", "release"},
       at10x5,
       {kHint, shown10x5, shown10x5}},
      {"two clicks in one wait: the later one",
       {Outcome::kPair, Outcome::kPair},
       {{{{3, 3}, {10, 5}}}, esc},
       0,
       {"place", "wait", "wait", "release"},
       at10x5,
       {kHint, shown10x5}},
      {"a click and Esc in one wait: no report",
       {Outcome::kPair},
       {{{{10, 5}}, kEscKey}},
       0,
       {"place", "wait", "release"},
       "",
       {kHint}},
      {"another key goes on",
       {Outcome::kPair, Outcome::kPair},
       {{{}, 'a'}, esc},
       0,
       {"place", "wait", "wait", "release"},
       "",
       {kHint, kHint}},
      {"the cameras stop after a pair: 0, no release, the click lost",
       {Outcome::kPair, Outcome::kNoImage},
       {{{{10, 5}}}},
       0,
       {"place", "wait"},
       "",
       {kHint}},
      {"a camera never gave an image: 1", {Outcome::kNoCamera}, {}, 1, {}, "", {}},
      {"unusable images: 255", {Outcome::kUnusableImages}, {}, 255, {}, "", {}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.pairs = c.pairs;
    script.waits = c.waits;
    std::ostringstream out;

    const int status =
        runProbeLoop(probeProgram(), ProbeSetup{}, script.source(), script.windows(), out);

    EXPECT_EQ(status, c.status);
    std::vector<std::string> log = {"create A", "create Probe", "watch Probe", "create B"};
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(script.log, log);
    EXPECT_EQ(out.str(), c.report);
    EXPECT_EQ(script.statuses, c.statuses);
  }
}

// The grey windows' bars: the windows that show the map in grey add the turn's scale after the
// line the others show; with no scale they show the line alone.
struct GreyBarsCase {
  std::string name;
  std::vector<std::string> greyWindows;
  std::string scale;
  std::vector<std::string> bars;  // of the first turn
};

std::vector<GreyBarsCase> greyBarsCases(const std::string& line) {
  const std::string scale = "gris 255 = 500 mm, 0 = sin profundidad";
  return {
      {"one grey window", {"Probe"}, scale, {"A,B: " + line, "Probe: " + line + "; " + scale}},
      {"two grey windows",
       {"A", "Probe"},
       scale,
       {"B: " + line, "A,Probe: " + line + "; " + scale}},
      {"no scale: the line alone", {"Probe"}, "", {"A,B: " + line, "Probe: " + line}},
      {"no grey window", {}, scale, {"A,Probe,B: " + line}},
  };
}

TEST(ProbeLoop, GreyWindowsAddTheTurnsGreyScaleToTheReading) {
  for (const GreyBarsCase& c : greyBarsCases(kHint)) {
    SCOPED_TRACE(c.name);
    ProbeProgram program = probeProgram();
    program.statusWindows = {"A", "Probe", "B"};
    program.greyWindows = c.greyWindows;
    program.turn = [&c](const StereoFrame&, const ProbeSetup&, const ShowImage&) {
      return ProbeTurn{encodedPoints(), {{"Probe", cv::Size(30, 20)}}, c.scale};
    };
    Script script;
    script.pairs = {Outcome::kPair};
    script.waits = {{{}, kEscKey}};
    std::ostringstream out;
    EXPECT_EQ(runProbeLoop(program, ProbeSetup{}, script.source(), script.windows(), out), 0);
    EXPECT_EQ(script.bars, c.bars);
  }
}

// A program whose turn returns a map carrying the turn's number, as frameDcha does.
RateProgram rateProgram(bool prefix) {
  RateProgram program;
  program.turn = [](StereoFrame& frame, const ShowImage&) {
    return cv::Mat(1, 1, CV_8UC1, cv::Scalar(100 + frame.frameDcha.at<cv::Vec3b>(0, 0)[0]));
  };
  if (prefix) {
    program.statusPrefix = [] { return "bloque 25"; };
  }
  return program;
}

struct RateCase {
  std::string name;
  std::vector<Outcome> pairs;
  std::vector<Wait> waits;
  std::int64_t msPerPair;
  bool writes;  // whether saving the snapshots succeeds
  bool prefix;
  int status;
  int turns;
  int waitsMade;
  std::vector<std::string> saved;  // "input,result" turn numbers per save
  bool released;
  std::string firstStatus;
  bool reported;
};

TEST(RateLoop, EndsAtTheTickThatCompletesTheRunOrOnEscWithTheTurnsSnapshots) {
  const Wait esc{{}, kEscKey};
  const std::vector<Outcome> many(100, Outcome::kPair);
  const std::string measuring = "midiendo...; informe en 60 s";
  const std::string fast = "100.0 frames/s hasta ahora; informe en 60 s";
  // clang-format off
  // name; pairs, waits, ms per pair, writes, prefix; status, turns, waits made, saved, released,
  // first status text, reported.
  const std::vector<RateCase> cases = {
      // A step per tick from the second on: the 60th tick, at 60.06 s, completes the run.
      {"the run completes: no wait in its last turn",
       many, {}, 1001, true, false,
       0, 60, 59, {}, true, "1.0 frames/s hasta ahora; informe en 59 s", true},
      {"Esc saves the turn's images",
       many, {{}, esc}, 10, true, false,
       0, 2, 2, {"2,102"}, true, fast, false},
      {"a snapshot that cannot be written: 1",
       many, {esc}, 10, false, false,
       1, 1, 1, {"1,101"}, true, fast, false},
      {"the matcher's settings before the rate",
       many, {esc}, 0, true, true,
       0, 1, 1, {"1,101"}, true, "bloque 25; " + measuring, false},
      {"the cameras stop: 0 at once, no release",
       {Outcome::kPair, Outcome::kNoImage}, {}, 10, true, false,
       0, 1, 1, {}, false, fast, false},
      {"a camera never gave an image: 1",
       {Outcome::kNoCamera}, {}, 10, true, false,
       1, 0, 0, {}, false, "", false},
  };
  // clang-format on
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.pairs = c.pairs;
    script.waits = c.waits;
    script.msPerPair = c.msPerPair;
    std::ostringstream out;
    FrameRateMeter meter([&script] { return script.now; }, out);
    std::vector<std::string> saved;
    const SaveSnapshots save = [&](const cv::Mat& input, const cv::Mat& result) {
      saved.push_back(std::to_string(input.at<cv::Vec3b>(0, 0)[0]) + "," +
                      std::to_string(result.at<uchar>(0, 0)));
      return c.writes;
    };

    const int status =
        runRateLoop(rateProgram(c.prefix), script.source(), meter, script.windows(), save, out);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(script.turns, c.turns);
    EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "wait"), c.waitsMade);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(!script.log.empty() && script.log.back() == "release", c.released);
    EXPECT_EQ(script.statuses.empty() ? "" : script.statuses.front(), c.firstStatus);
    const std::string report = "\n  El numero de frames medios por segundo";
    EXPECT_EQ(out.str().rfind("Calculando...\n", 0), 0u) << out.str();
    EXPECT_EQ(out.str().find(report) != std::string::npos, c.reported) << out.str();
  }
}

TEST(RateLoop, GreyWindowsAddTheLastTurnsGreyScaleToTheProgress) {
  for (const GreyBarsCase& c : greyBarsCases("bloque 25; midiendo...; informe en 60 s")) {
    SCOPED_TRACE(c.name);
    RateProgram program = rateProgram(true);
    program.statusWindows = {"A", "Probe", "B"};
    program.greyWindows = c.greyWindows;
    program.greyScale = [&c] { return c.scale; };
    Script script;
    script.pairs = {Outcome::kPair};
    script.waits = {{{}, kEscKey}};
    std::ostringstream out;
    FrameRateMeter meter([&script] { return script.now; }, out);
    const SaveSnapshots save = [](const cv::Mat&, const cv::Mat&) { return true; };
    EXPECT_EQ(runRateLoop(program, script.source(), meter, script.windows(), save, out), 0);
    EXPECT_EQ(script.bars, c.bars);
  }
}

}  // namespace

}  // namespace stereo
