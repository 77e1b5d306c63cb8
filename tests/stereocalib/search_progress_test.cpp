// The progress of a long search for the board: silent while short, then a line every few
// seconds with the pairs searched, the boards found and the time left at the pace so far.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stereocalib/search_progress.hpp"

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

}  // namespace

}  // namespace stereo
