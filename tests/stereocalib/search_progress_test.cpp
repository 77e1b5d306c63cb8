// The progress of a long search for the board: silent while short, then a line every few
// seconds with the pairs searched, the boards found and the time left at the pace so far.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stereocalib/calibration.hpp"
#include "stereocalib/search_progress.hpp"
#include "synthetic_rig.hpp"

namespace stereo {

namespace {

using std::chrono::milliseconds;

// A clock that stands still until the test moves it.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  SearchProgress::Clock function() {
    return [this] { return now; };
  }
};

TEST(SearchProgress, SaysNothingInTheFirstSecondsThenEveryFewSecondsWithTheTimeLeft) {
  FakeClock clock;
  SearchProgress progress(66, clock.function());
  std::vector<std::string> lines;
  // 700 ms per pair, a board in every third one.
  for (std::size_t searched = 0; searched < 66; ++searched) {
    if (const auto line = progress.after(searched, searched / 3)) {
      lines.push_back(*line);
    }
    clock.now += milliseconds(700);
  }
  ASSERT_FALSE(lines.empty());
  // 3 s reached after 5 pairs (3.5 s); at 0.7 s a pair, 61 pairs left take 42.7 s.
  EXPECT_EQ(lines.front(),
            "Buscando el tablero: 5 de 66 pares, 1 con el tablero, quedan unos 43 s");
  // Then one line every 3 s of the 46 s: at 3.5 s and every 5th pair after.
  EXPECT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.back(),
            "Buscando el tablero: 65 de 66 pares, 21 con el tablero, quedan unos 1 s");
}

TEST(SearchProgress, AShortSearchStaysSilent) {
  FakeClock clock;
  SearchProgress progress(13, clock.function());
  for (std::size_t searched = 0; searched < 13; ++searched) {
    EXPECT_FALSE(progress.after(searched, searched).has_value()) << searched;
    clock.now += milliseconds(200);
  }
}

// A calibration's stages as they end, at the times given: silent until 3 s have passed since
// it began, then the stage and the time.
TEST(CalibrationProgress, SaysEachStageOnceTheCalibrationHasTakenAFewSeconds) {
  struct Case {
    const char* name;
    std::vector<int> endsMs;  // when each of the four stages ends
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"Short", {100, 200, 900, 1000}, {}},
           {"Long",
            {12000, 24500, 36100, 36400},
            {"Calibrando: paso 1 de 4 hecho (camara izquierda sola) a los 12.0 s",
             "Calibrando: paso 2 de 4 hecho (camara derecha sola) a los 24.5 s",
             "Calibrando: paso 3 de 4 hecho (las dos juntas) a los 36.1 s",
             "Calibrando: paso 4 de 4 hecho (rectificacion) a los 36.4 s"}},
           {"LongOnlyFromThePair",
            {800, 1600, 3200, 3300},
            {"Calibrando: paso 3 de 4 hecho (las dos juntas) a los 3.2 s",
             "Calibrando: paso 4 de 4 hecho (rectificacion) a los 3.3 s"}},
       }) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    const auto start = clock.now;
    CalibrationProgress progress(clock.function());
    std::vector<std::string> lines;
    for (int stage = 0; stage < kCalibrationStages; ++stage) {
      clock.now = start + milliseconds(c.endsMs[stage]);
      if (const auto line = progress.after(stage)) {
        lines.push_back(*line);
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// The stages are reported by the calibration itself, each once and in order.
TEST(CalibrationProgress, CalibrationReportsItsStagesInOrder) {
  const BoardGeometry board{cv::Size(9, 6), 25.0};
  const StereoViews views = projectPoses(typicalRig(), board, 6, 0.1);
  std::vector<CalibrationStage> stages;
  calibrateStereo(views, board, false, [&](CalibrationStage done) { stages.push_back(done); });
  EXPECT_EQ(stages, (std::vector<CalibrationStage>{kLeftAlone, kRightAlone, kPairTogether,
                                                   kRectification}));
}

}  // namespace

}  // namespace stereo
