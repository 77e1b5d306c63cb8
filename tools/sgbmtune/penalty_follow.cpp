/*
 * Keeps P1 and P2 in proportion to the block's area while the block slider moves. followFrom
 * records the block and penalties to scale from; followBlock then takes each move, rewrites the
 * penalties in the new settings and returns the status text. Between calls only the two by-hand
 * flags in PenaltyFollow change, so rounding and caps do not pile up over several moves.
 */
#include "sgbmtune/penalty_follow.hpp"

#include <algorithm>

namespace stereo {

namespace {

// What happened to one penalty when the block moved: "P1 50 -> 1250", "P2 1600 -> 32000 (tope;
// 40000 con el area del bloque)" or "P1 se queda en 90 (movido a mano)".
std::string followPenalty(const char* key, int& value, int anchor, bool byHand, int fromBlock,
                          int toBlock, int highest) {
  const std::string name(key);
  if (byHand) {
    return name + " se queda en " + std::to_string(value) + " (movido a mano)";
  }
  // The largest int as limit leaves the ratio uncapped, so the text can tell what the slider's end
  // cut off: 1600 from block 5 to 25 is 40000, held to 32000.
  const int unbounded = scaledPenalty(anchor, fromBlock, toBlock, 2147483647);
  const int scaled = std::min(unbounded, std::max(highest, 0));
  std::string text = name + " " + std::to_string(value) + " -> " + std::to_string(scaled);
  if (scaled != unbounded) {
    text += " (tope; " + std::to_string(unbounded) + " con el area del bloque)";
  }
  // Assigned last because the text above still needs the old value.
  value = scaled;
  return text;
}

}  // namespace

PenaltyFollow followFrom(const StereoParams& params) {
  return PenaltyFollow{effectiveBlockSize(params.SADWindowSize), params.P1, params.P2, false,
                       false};
}

int scaledPenalty(int penalty, int fromBlock, int toBlock, int highest) {
  const long long from = effectiveBlockSize(fromBlock);
  const long long to = effectiveBlockSize(toBlock);
  const long long area = from * from;
  // Half the area is added so that the division rounds to nearest: 90 from block 7 to 5 is (2250 +
  // 24) / 49 = 46, where plain division gives 45. The long long operands keep the product from
  // overflowing int.
  const long long scaled = (std::max(penalty, 0) * to * to + area / 2) / area;
  return static_cast<int>(std::min<long long>(scaled, std::max(highest, 0)));
}

std::string followBlock(PenaltyFollow& follow, const StereoParams& before, StereoParams& after,
                        int p1Highest, int p2Highest) {
  // Recorded before the early return below, so a penalty moved while the block stays put still
  // counts. Any difference from before is taken as a hand move, so before must hold the penalties
  // last written to after.
  follow.p1ByHand = follow.p1ByHand || after.P1 != before.P1;
  follow.p2ByHand = follow.p2ByHand || after.P2 != before.P2;
  const int fromBlock = effectiveBlockSize(before.SADWindowSize);
  const int toBlock = effectiveBlockSize(after.SADWindowSize);
  if (fromBlock == toBlock) {
    return std::string();
  }
  // Scaling starts from follow.block, not fromBlock, which serves only the change test and the
  // text.
  const std::string p1 =
      followPenalty("P1", after.P1, follow.P1, follow.p1ByHand, follow.block, toBlock, p1Highest);
  const std::string p2 =
      followPenalty("P2", after.P2, follow.P2, follow.p2ByHand, follow.block, toBlock, p2Highest);
  return "SADWindowSize " + std::to_string(fromBlock) + " -> " + std::to_string(toBlock) + ": " +
         p1 + ", " + p2 +
         (follow.p1ByHand && follow.p2ByHand ? std::string()
                                             : " (P1 y P2 siguen el area del bloque)");
}

std::string largeBlockNote(const StereoParams& params) {
  constexpr int kLargeBlock = 15;
  // The text opens with a semicolon because it is meant to be joined to another message.
  if (params.mode != cv::StereoSGBM::MODE_HH ||
      effectiveBlockSize(params.SADWindowSize) < kLargeBlock) {
    return std::string();
  }
  return "; en mode HH un bloque de 15 o mas da muchos mas pixeles malos con cualquier P1 y P2 (a "
         "ajusta los ajustes a la escena)";
}

}  // namespace stereo
