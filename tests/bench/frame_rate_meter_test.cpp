#include "bench/frame_rate_meter.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stereo {

namespace {

// A meter on a clock the test sets by hand, started at 0 ms.
struct ManualRun {
  ManualRun() : meter([this] { return now; }, out) { meter.start(); }
  bool tickAt(std::int64_t ms) {
    now = ms;
    return meter.tick();
  }

  std::int64_t now = 0;
  std::ostringstream out;
  FrameRateMeter meter;
};

std::string reportFor(const std::string& rate) {
  return "\n  El numero de frames medios por segundo obtenidos durante   \n"
         "  un tiempo de ejecucion de 60 segundos es: " +
         rate + "\n";
}

struct TickStep {
  std::int64_t ms;
  float nextStep;  // the meter's i after the tick
  float total;     // media after the tick
  int sinceStep;   // it after the tick
};

struct StepCase {
  std::string name;
  std::int64_t startMs;
  std::vector<TickStep> ticks;
};

TEST(FrameRateMeter, StepsOnceAtTheFirstTickPastEachSecond) {
  const std::vector<StepCase> cases = {
      {"steady",
       0,
       {{500, 2, 0, 1},
        {1999, 2, 0, 2},
        {2000, 2, 0, 3},  // exactly 2 s is not past it
        {2001, 3, 4, 0},
        {2500, 3, 4, 1},
        {3000, 3, 4, 2},
        {3001, 4, 7, 0},
        {3002, 4, 7, 1}}},
      {"stall catches up one step per tick",
       0,
       {{1000, 2, 0, 1},
        {5500, 3, 2, 0},
        {5500, 4, 3, 0},
        {5501, 5, 4, 0},
        {5502, 6, 5, 0},
        {5503, 6, 5, 1},
        {6001, 7, 7, 0}}},
      {"times count from the start", 1'000'000, {{1'002'000, 2, 0, 1}, {1'002'001, 3, 2, 0}}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t now = c.startMs;
    std::ostringstream out;
    FrameRateMeter meter([&now] { return now; }, out);
    meter.start();
    for (const TickStep& t : c.ticks) {
      SCOPED_TRACE("tick at " + std::to_string(t.ms) + " ms");
      now = t.ms;
      EXPECT_FALSE(meter.tick());
      EXPECT_EQ(meter.i(), t.nextStep);
      EXPECT_EQ(meter.media(), t.total);
      EXPECT_EQ(meter.it(), t.sinceStep);
    }
    EXPECT_EQ(out.str(), "");
  }
}

// A whole run at 15 frames per second: 900 ticks, the last one 1 ms past the minute.
TEST(FrameRateMeter, RunsUntilTheFirstTickPastSixtySecondsAndDividesBySixty) {
  ManualRun run;
  int ticks = 0;
  bool done = false;
  std::int64_t lastBeforeEnd = 0;
  while (!done && ticks < 2000) {
    ++ticks;
    const std::int64_t ms = (ticks * std::int64_t{60001} + 899) / 900;  // rounded up
    if (ms <= 60000) {
      lastBeforeEnd = ms;
    }
    done = run.tickAt(ms);
    if (!done) {
      EXPECT_EQ(run.out.str(), "") << "report at " << ms << " ms";
    }
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(ticks, 900);
  EXPECT_EQ(run.now, 60001);
  EXPECT_GT(lastBeforeEnd, 59000);  // a tick past 59 s did not end the run
  EXPECT_EQ(run.out.str(), reportFor("15"));
}

TEST(FrameRateMeter, ATickAtExactlySixtySecondsDoesNotEndTheRun) {
  ManualRun run;
  for (std::int64_t second = 3; second <= 60; ++second) {
    ASSERT_FALSE(run.tickAt(second * 1000 - 500));
  }
  EXPECT_EQ(run.meter.i(), 60.0f);
  EXPECT_FALSE(run.tickAt(60000));
  EXPECT_EQ(run.out.str(), "");
  EXPECT_TRUE(run.tickAt(60001));
  EXPECT_EQ(run.out.str(), reportFor("1"));  // 60 ticks over 60 s
}

struct ReportCase {
  std::string name;
  float framesBeforeLastTick;
  std::string rate;
};

// A run counts at least one frame per step, so totals below 59 cannot be reached by ticks: the
// report is given the total over 60 as the last tick computes it (the whole runs above check
// that tick prints this report).
TEST(FrameRateMeter, ReportsTheTotalOverSixtySeconds) {
  const std::vector<ReportCase> cases = {
      {"900 frames", 899, "15"},
      {"45 frames", 44, "0.75"},
      {"1 frame", 0, "0.0166667"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    reportFrameRate((c.framesBeforeLastTick + 1.0f) / 60.0f, out);
    EXPECT_EQ(out.str(), reportFor(c.rate));
  }
}

}  // namespace

namespace {

struct ProgressCase {
  std::string name;
  std::vector<std::int64_t> ticks;  // ms after the start
  float framesPerSecond;
  int secondsLeft;
  std::string status;
};

TEST(FrameRateMeter, TellsTheRateSoFarAndTheSecondsLeftWithoutPrinting) {
  const std::vector<ProgressCase> cases = {
      {"before the first tick", {}, 0.0f, 60, "midiendo...; informe en 60 s"},
      {"a tick at the start", {0}, 0.0f, 60, "midiendo...; informe en 60 s"},
      {"one frame in half a second", {500}, 2.0f, 60, "2.0 frames/s hasta ahora; informe en 60 s"},
      {"frames on both sides of a step",
       {250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500},
       4.0f,
       58,
       "4.0 frames/s hasta ahora; informe en 58 s"},
      {"a fraction of a second left counts as one",
       {59001},
       1.0f / 59.001f,
       1,
       "0.0 frames/s hasta ahora; informe en 1 s"},
      {"at the minute", {60000}, 1.0f / 60.0f, 0, "0.0 frames/s hasta ahora; informe en 0 s"},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualRun run;
    for (const std::int64_t ms : c.ticks) {
      ASSERT_FALSE(run.tickAt(ms));
    }
    EXPECT_FLOAT_EQ(run.meter.framesPerSecondSoFar(), c.framesPerSecond);
    EXPECT_EQ(run.meter.secondsLeft(), c.secondsLeft);
    EXPECT_EQ(rateStatusText(run.meter), c.status);
    EXPECT_EQ(run.out.str(), "");
  }
}

TEST(FrameRateMeter, TheRateSoFarEndsAtTheReportedRate) {
  // 15 frames per second for the whole minute: just before the report the rate so far is 15.
  ManualRun run;
  int ticks = 0;
  while (!run.tickAt((++ticks * std::int64_t{60001} + 899) / 900)) {
    if (ticks == 899) {
      EXPECT_NEAR(run.meter.framesPerSecondSoFar(), 15.0f, 0.01f);
      EXPECT_EQ(run.meter.secondsLeft(), 1);
    }
  }
  EXPECT_EQ(run.out.str(), reportFor("15"));
}

}  // namespace

}  // namespace stereo
