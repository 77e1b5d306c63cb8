#include "objectdepth/pair_feed.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stereo {

namespace {

// The rows decoded ahead follow the rows the turns read: still rows are decoded as they were read
// with the slack around them, moving rows where they will be after as many pairs as the frame is
// ahead, a window that grows on both sides, and a jump (an object found again elsewhere) moves the
// rows by at most kMostShiftRows.
TEST(RowsAhead, FollowTheRowsTheLastTurnsReadAsTheyMove) {
  constexpr int kSlack = 8;
  struct Case {
    const char* name;
    RowsRead before;
    RowsRead last;
    std::int64_t pair;
    cv::Range expected;
  };
  const std::vector<Case> cases = {
      {"one read so far", {}, {{100, 300}, 5}, 8, {92, 308}},
      {"still", {{100, 300}, 4}, {{100, 300}, 5}, 8, {92, 308}},
      {"down 4 rows a pair, 3 pairs ahead", {{96, 296}, 4}, {{100, 300}, 5}, 8, {100, 324}},
      {"up 2 rows a pair over a search between", {{104, 304}, 3}, {{100, 300}, 5}, 8, {84, 304}},
      {"growing 2 rows a pair on each side", {{102, 298}, 4}, {{100, 300}, 5}, 7, {86, 314}},
      {"a jump of 100 rows", {{0, 200}, 4}, {{100, 300}, 5}, 7, {92, 372}},
      {"rows read before in a later pair are not a pace",
       {{0, 200}, 6},
       {{100, 300}, 5},
       8,
       {92, 308}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Range rows = rowsAhead(c.last, c.before, c.pair, kSlack);
    EXPECT_EQ(rows.start, c.expected.start);
    EXPECT_EQ(rows.end, c.expected.end);
  }
}

}  // namespace

}  // namespace stereo
