// The camera host's own night burst (its demo shot), also taken by the
// quality benchmark: 7 frames of 1920x1080, four at the given ISO, then 1/4,
// 1/16 and 1/64 of their light, with the fixture sensor's noise at that ISO,
// sub-pixel shake, a moving patch, clipping lights and four flat squares.
#pragma once

#include "fixtures/burst.h"

namespace night_burst {

constexpr int kFrames = 7, kExposures = 4, kWidth = 1920, kHeight = 1080, kIso = 3200;

inline fixtures::BurstOptions DemoBurst(int iso = kIso) {
  fixtures::BurstOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.frames = kFrames;
  o.seed = 2026;
  o.iso = iso;  // the fixture sensor's noise at this ISO
  o.shake = 1.5;
  o.brightness = 1.2;
  o.dark = {4, 5, 6};
  o.dark_ratio = 4;
  o.dark_chain = true;
  o.lights = 24;
  o.light_level = 1500;
  o.flat_levels = {40, 70, 110, 160};
  o.patch_x = 900;
  o.patch_y = 420;
  o.patch = 120;
  o.patch_dx = 30;
  o.patch_dy = 16;
  o.aligned = false;  // the shot takes the frames as delivered
  return o;
}

}  // namespace night_burst
