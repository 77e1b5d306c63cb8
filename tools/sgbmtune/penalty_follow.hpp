#pragma once

// P1 and P2 follow the block size. The matcher's cost of a disparity is a sum over the block's
// w x w pixels, so penalties set for one block weigh w^2 times less against the costs of a block w
// times wider (OpenCV's own rule of thumb scales them as 8 x cn x w^2 and 32 x cn x w^2). Moving
// the block size therefore rescales each penalty by the ratio of the block areas, unless the user
// moved that penalty by hand, which is then kept. docs/sgbmtune.md gives what that was measured
// to do: it helps most in mode CENSUS; in mode HH large blocks fail whatever the penalties
// (largeBlockNote).

#include <string>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// The penalties as they were set for one block, and which of them the user moved by hand.
struct PenaltyFollow {
  int block = 5;  // the block the penalties below were set for (effectiveBlockSize)
  int P1 = 0;
  int P2 = 0;
  bool p1ByHand = false;  // moved on its slider: kept from then on
  bool p2ByHand = false;
};

// The penalties of these settings, set for their block, none moved by hand.
PenaltyFollow followFrom(const StereoParams& params);

// penalty x (toBlock / fromBlock)^2 rounded to the nearest whole number, no more than highest and
// no less than 0 (blocks as effectiveBlockSize takes them).
int scaledPenalty(int penalty, int fromBlock, int toBlock, int highest);

// One move of the sliders, from the settings before to those after: a P1 or P2 that changed was
// moved by hand (recorded in follow); when the block changed, the penalties not moved by hand are
// set in after to follow's scaled to the new block, at most p1Highest and p2Highest (the sliders'
// ends). Returns what happened to them for the status bar, "SADWindowSize 5 -> 25: P1 50 -> 1250,
// P2 1600 -> 32000 (tope; 40000 con el area del bloque)", or "" when the block did not change.
// Scaling from the penalties as set, not from the last scaled ones, brings back the same values
// when the block comes back.
std::string followBlock(PenaltyFollow& follow, const StereoParams& before, StereoParams& after,
                        int p1Highest, int p2Highest);

// The note a block move adds in mode HH at a block of 15 or more, "" otherwise: measured on the
// rendered scene (block 25: 61% to 89% bad > 2 px for every P1 from 50 to 8000 with P2 4 or 32
// times it) and on the four Middlebury scenes of tests/data/real (block 15 with P1 50 and P2 1600:
// a median of 42% bad > 2 px, no disparity counted bad, against 24% at block 5; 67% with P1 and
// P2 following the block).
// OpenCV's matcher keeps the block's summed costs and the penalties in 16 bits.
std::string largeBlockNote(const StereoParams& params);

}  // namespace stereo
