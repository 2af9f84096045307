// The generators' frames pinned by content hashes taken from the first,
// plain per-pixel form of each generator: faster forms must make the same
// bytes (noise draws, shake, lights, clipping and all).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fixtures/bracket.h"
#include "fixtures/burst.h"
#include "fixtures/sweep.h"

namespace {

// FNV-1a, 64 bits.
uint64_t Hash(const std::vector<uint8_t>& bytes, uint64_t h = 0xcbf29ce484222325ull) {
  // Passing the previous result as h chains several buffers into one hash, equal to hashing them
  // end to end. Frame order therefore matters, while the boundaries between buffers leave no
  // trace.
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

void Check(const char* what, uint64_t got, uint64_t expected) {
  // The message repeats the computed hash in hex, the form in which the pinned values are written.
  EXPECT_EQ(got, expected) << what << ": 0x" << std::hex << got;
}

// Turns on noise, shake, dark, light, flat and patch settings together, so that the pinned hashes
// cover their interplay. The pins belong to these exact values and to the size passed in.
fixtures::BurstOptions NightLike(int width, int height) {
  fixtures::BurstOptions o;
  o.width = width;
  o.height = height;
  o.frames = 7;
  o.seed = 2026;
  o.sigma = 3.0;
  o.chroma_sigma = 3.0;
  o.shot_noise = 1.5;
  o.shake = 1.5;
  o.brightness = 1.2;
  o.dark = {4, 5, 6};
  o.dark_ratio = 4;
  o.dark_chain = true;
  o.lights = 6;
  o.light_level = 1500;
  o.flat_levels = {40, 70, 110, 160};
  o.flat_size = 40;
  o.patch_x = 200;
  o.patch_y = 80;
  o.patch = 60;
  o.patch_dx = 30;
  o.patch_dy = 16;
  return o;
}

TEST(Generators, BurstFramesAreThePinnedOnes) {
  const fixtures::Burst b = fixtures::MakeBurst(NightLike(480, 272));
  // Stops here on a wrong frame count, before the hashes can fail with a less telling message.
  ASSERT_EQ(b.frames.size(), 7u);
  // Each output gets its own running hash from the same start value, so a mismatch tells which
  // output changed.
  uint64_t yuv = 0xcbf29ce484222325ull, aligned = yuv;
  for (const auto& f : b.frames) {
    yuv = Hash(f.yuv, yuv);
    aligned = Hash(f.aligned, aligned);
  }
  Check("burst frames", yuv, 0x71c599917648a785ull);
  Check("burst aligned frames", aligned, 0xf3b567cabc6838a3ull);
  Check("burst clean frame", Hash(b.clean), 0xdabfeebfb03fe647ull);
}

TEST(Generators, DefaultBurstIsThePinnedOne) {
  const fixtures::Burst b = fixtures::MakeBurst();
  uint64_t h = 0xcbf29ce484222325ull;
  // The inner call runs first, so each frame adds its yuv bytes and then its aligned bytes to a
  // single hash.
  for (const auto& f : b.frames) h = Hash(f.aligned, Hash(f.yuv, h));
  Check("default burst", h, 0xba01d4d8fc8e8518ull);
}

TEST(Generators, BracketFramesAreThePinnedOnes) {
  fixtures::BracketOptions o;
  o.width = 320;
  o.height = 240;
  o.object_size = 0.2;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  uint64_t yuv = 0xcbf29ce484222325ull, bgr = yuv, truth = yuv;
  for (const auto& f : b.frames) {
    yuv = Hash(f.yuv, yuv);
    bgr = Hash(f.bgr, bgr);
    truth = Hash(f.truth, truth);
  }
  Check("bracket frames", yuv, 0x8aeb19450588d7eeull);
  Check("bracket BGR frames", bgr, 0xd7251568017ce80dull);
  Check("bracket truths", truth, 0xaade656d3f10aa4bull);
  // The ghost belongs to the whole bracket, not to a frame, so it is hashed once and from the
  // default start value.
  Check("bracket ghost", Hash(b.ghost), 0x5419540f05c10005ull);
}

TEST(Generators, PhotoBracketFramesAreThePinnedOnes) {
  fixtures::BracketOptions o;
  o.width = 320;
  o.height = 240;
  // Only the scene source differs from the defaults apart from the size, and only the yuv bytes
  // are pinned.
  o.photo = true;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  uint64_t yuv = 0xcbf29ce484222325ull;
  for (const auto& f : b.frames) yuv = Hash(f.yuv, yuv);
  Check("photo bracket frames", yuv, 0xeab4e6251f6dcf7dull);
}

TEST(Generators, DuskBracketFramesAreThePinnedOnes) {
  fixtures::BracketOptions o;
  o.width = 320;
  o.height = 240;
  o.photo = true;
  o.photo_layout = fixtures::PhotoLayout::kDusk;
  // An object size of 0 replaces the default here, and the truths are pinned next to the frames.
  o.object_size = 0;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  uint64_t yuv = 0xcbf29ce484222325ull, truth = yuv;
  for (const auto& f : b.frames) {
    yuv = Hash(f.yuv, yuv);
    truth = Hash(f.truth, truth);
  }
  Check("dusk bracket frames", yuv, 0x1a83583c787804daull);
  Check("dusk bracket truths", truth, 0x1bfbac3f18f1ac01ull);
}

TEST(Generators, PhotoBurstFramesAreThePinnedOnes) {
  fixtures::BurstOptions o;
  o.width = 320;
  o.height = 240;
  o.frames = 3;
  o.iso = 3200;
  o.photo = true;
  o.patch = 0;
  // Asks for a clean view per frame; the loop below hashes these views, and the last checks
  // compare two of them with the burst's own.
  o.clean_frames = true;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  uint64_t yuv = 0xcbf29ce484222325ull, clean = yuv;
  for (const auto& f : b.frames) {
    yuv = Hash(f.yuv, yuv);
    clean = Hash(f.clean, clean);
  }
  Check("photo burst frames", yuv, 0xb5d048c31e8d531eull);
  Check("photo burst clean frames", clean, 0xf696dcdd103e6665ull);
  // The main frame has no shake: its clean view is the burst's clean frame.
  EXPECT_EQ(b.frames[0].clean, b.clean);
  // A later frame's clean view must differ, otherwise the equality above would also hold if every
  // frame got the same view.
  EXPECT_NE(b.frames[1].clean, b.clean);
}

TEST(Generators, SweepFramesAreThePinnedOnes) {
  const fixtures::Sweep s = fixtures::MakeSweep(fixtures::SweepSpec{});
  uint64_t h = 0xcbf29ce484222325ull;
  // A sweep frame is itself the byte vector, with no separate planes to pick from.
  for (const auto& f : s.frames) h = Hash(f, h);
  Check("sweep frames", h, 0x42ed81ada293da6bull);
}

}  // namespace
