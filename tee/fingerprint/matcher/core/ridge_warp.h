// Ridge agreement of two half-resolution ridge maps that follows the skin's
// stretch between two touches.
//
// A rigid fit of one touch on another leaves parts of a genuine overlap a
// fraction of a ridge out of step: skin stretches by a pixel or two over a
// few millimetres, smoothly. Here the probe's frame is cut into regions of
// kRegion x kRegion half pixels, and each region may move by up to kReach
// full pixels (half a half pixel a step) either way around the rigid fit.
// The moves are chosen together: the sum over regions of their net
// agreement (agreeing less disagreeing pixels) less kStep for every full
// pixel by which two neighbouring regions' moves differ, so that a
// region gains only by moving with its neighbours, as stretched skin does,
// while two unrelated fingers whose ridges merely run the same course cannot
// bring each region into step on its own.
//
// Moves of a full pixel (half a half pixel) need the probe's map drawn a
// full pixel further on: `phase[1]`, `phase[2]`, `phase[3]` are the probe's
// maps drawn from its picture one full pixel further right, down, and both
// (the pixel at column x of phase[1] is the picture's half pixel x + 1/2);
// without them (null ridge) only moves of whole half pixels are tried.
#pragma once

#include <stdint.h>

namespace mc_warp {

constexpr int kRegion = 8;   // half pixels a region spans either way
constexpr int kReach = 2;    // full pixels a region may move either way
constexpr int kLabels = (2 * kReach + 1) * (2 * kReach + 1);
constexpr int kMaxRegions = (64 / kRegion) * (128 / kRegion);

// One probe map: gh rows of gw bits, ridge and foreground.
struct Map {
  const uint64_t* ridge;
  const uint64_t* mask;
};

struct Result {
  int32_t overlap;  // pixels compared at the regions' moves
  int32_t net;      // agreeing less disagreeing pixels, less the moves' cost
  int32_t moved;    // regions that left the rigid fit
};

// The probe (phase[0], and the three further phases) shifted by (dx, dy)
// half pixels onto the view (probe pixel x on view pixel x + dx), each
// region moved as above (a move of u full pixels puts the probe's picture
// position x on view pixel x + dx + u / 2), `step` the cost of
// a full pixel's difference between neighbours. gw at most 64, gh at most
// 128. `moves` (optional, kMaxRegions pairs) receives each region's move in
// full pixels, row by row.
Result Align(const Map phase[4], const Map& view, int gw, int gh, int dx, int dy, int step,
             int8_t (*moves)[2] = nullptr);

}  // namespace mc_warp
