// Minutiae of a view's half-resolution ridge map, and how two views'
// minutiae pair under a fit the ridge comparison found.
//
// The ridge map (one bit a pixel, 1 on a ridge, inside the foreground mask)
// is thinned with the library's ridge thinning; ridge endings and forks are
// the skeleton's points with one and three branches. Points near the
// foreground's edge (where the mask cuts the ridges), short spurs and points
// closer together than a ridge's width (breaks and bridges of the map) are
// left out. A minutia's direction points from it into its ridge for an
// ending, and away from the stem between the two branches for a fork, so
// that an ending and the fork it becomes when its ridge touches a neighbour
// (dry and wet skin) keep one direction; pairs are made on position and
// direction, whatever the type.
//
// Two fingers whose ridges run the same course agree over most of an overlap
// bit for bit; where one of them has a ridge ending or fork the other has
// none, or one elsewhere, their minutiae do not pair.
#pragma once

#include <stdint.h>

namespace mc_minutiae {

constexpr int kMaxMinutiae = 24;

struct Minutia {
  int16_t x, y;   // half-resolution pixel
  uint8_t angle;  // direction, 256 steps a turn, 0 toward increasing columns, 64 toward increasing rows
  uint8_t type;   // 1 ending, 3 fork
};

struct Minutiae {
  int32_t count;
  Minutia m[kMaxMinutiae];
};

// Minutiae of a ridge map of gh rows of gw bits (bit x of row y is column
// x; gw at most 64, gh at most 128), ridge bits outside `mask` ignored.
void Extract(const uint64_t* ridge, const uint64_t* mask, int gw, int gh, Minutiae* out);

// A fit of a probe onto a view, as the ridge comparison finds it: the probe
// turned about the centre of its w x h full-resolution frame by the angle of
// cosine c and sine s (times 4096; `turn` the same angle in 256 steps a
// turn), then shifted by (dx, dy) half-resolution pixels.
struct Fit {
  int w, h;
  int c, s, turn;
  int dx, dy;
};

struct Pairing {
  int32_t probe;   // probe minutiae that land well inside the view's foreground
  int32_t view;    // view minutiae that land well inside the probe's foreground
  int32_t paired;  // pairs within 2.5 half pixels and 45 degrees of each other
};

// Pairs the probe's minutiae (found on its unturned ridge map, foreground
// `probe_mask`) with the view's under the fit.
Pairing Pair(const Minutiae& probe, const uint64_t* probe_mask, const Minutiae& view, const uint64_t* view_mask,
             int gw, int gh, const Fit& fit);

// What a pairing adds to a fit's score on a sensor type (configuration word
// 0): pairs are evidence of one finger, a fit with none of two.
int ScoreChange(const Pairing& p, int32_t sensor_type);

}  // namespace mc_minutiae
