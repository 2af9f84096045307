// The same results in every tree: checksums of the toolkit's outputs on
// fixed inputs, pinned once; the host, ilp32 and aarch64 trees all run this
// table, so a difference between the 64-bit and the TA's 32-bit build (or
// an ARM build) fails here.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "tee/fingerprint/matcher/toolkit/img_blocks.h"
#include "tee/fingerprint/matcher/toolkit/img_kernels3x3.h"
#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tee/fingerprint/matcher/toolkit/img_median.h"
#include "tee/fingerprint/matcher/toolkit/img_object.h"
#include "tee/fingerprint/matcher/toolkit/img_oriented.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"
#include "tee/fingerprint/matcher/toolkit/img_quality.h"
#include "tee/fingerprint/matcher/toolkit/img_repair.h"

namespace {

// Inputs from a fixed linear congruential sequence (no library generator).
struct Lcg {
  uint32_t s;
  uint32_t Next() {
    // The state wraps modulo 2^32, the same in every build. The low eight bits are dropped because
    // they repeat with short periods in such a sequence.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// The odd multiplier spreads the 24-bit draw over 32 bits, so int32_t planes get large and
// negative values too; narrower types keep the low bits. With seed 1 the first draw is 3967065,
// which gives 137 as a uint8_t.
template <typename T>
std::vector<T> Fill(size_t n, uint32_t seed) {
  Lcg g{seed};
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(g.Next() * 2654435761u);
  return v;
}

// A smooth, ridge-like 8-bit image from integer arithmetic only: rings of
// period about 9 from a table of one period.
std::vector<uint8_t> IntRings(uint32_t rows, uint32_t cols, uint32_t seed) {
  static const uint8_t wave[9] = {140, 185, 209, 201, 165, 115, 79, 71, 95};
  Lcg g{seed};
  std::vector<uint8_t> p(rows * cols);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) {
      // The rings' centre lies above and to the left of the plane, at row -rows/2 and column
      // -cols/3, so the unsigned distances never go below zero.
      uint32_t dy = y + rows / 2, dx = x + cols / 3;
      uint32_t r = img_isqrt(dy * dy + dx * dx);
      // The noise runs from -6 to +6, so pixels stay within 65 to 215 and the cast to 8 bits never
      // wraps.
      p[y * cols + x] = static_cast<uint8_t>(wave[r % 9] - 6 + g.Next() % 13);
    }
  return p;
}

// 32-bit FNV-1a over the bytes as they lie in memory. Passing an earlier result as h chains
// several buffers into one checksum, so the order of the calls is part of the pinned value.
uint32_t Hash(const void* data, size_t bytes, uint32_t h = 2166136261u) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t k = 0; k < bytes; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

// Runs one plane kernel out of place on 37 rows by 29 columns; unequal, odd sides make a mix-up of
// rows and columns show in the checksum.
template <typename T>
uint32_t RunPlane(uint32_t (*fn)(const T*, uint32_t, uint32_t, T*), uint32_t seed) {
  std::vector<T> src = Fill<T>(37 * 29, seed), dst(src.size());
  EXPECT_EQ(fn(src.data(), 37, 29, dst.data()), 0u);
  return Hash(dst.data(), dst.size() * sizeof(T));
}

// One pinned result: run builds its own inputs from fixed seeds and returns the checksum that want
// must equal. Changing a seed, a size or the hashing order inside run calls for a new want.
struct Entry {
  const char* name;
  std::function<uint32_t()> run;
  uint32_t want;
};

TEST(ToolkitIdentity, SameChecksumsInEveryTree) {
  std::vector<Entry> table = {
      {"mean u8", [] { return RunPlane<uint8_t>(img_mean3x3_u8, 1); }, 0x5b378de3u},
      {"mean s16", [] { return RunPlane<int16_t>(img_mean3x3_s16, 2); }, 0x38be7f6fu},
      {"mean s32", [] {
         std::vector<int32_t> s = Fill<int32_t>(37 * 29, 3), d(s.size());
         // Brings values down to at most 2^25 in magnitude, so nine of them sum to at most 9 x
         // 2^25, about 302 million, well inside 32 bits.
         for (int32_t& v : s) v /= 64;
         img_mean3x3_s32(s.data(), 37, 29, d.data());
         return Hash(d.data(), d.size() * 4);
       }, 0x1cf07416u},
      {"binomial s8", [] { return RunPlane<int8_t>(img_binomial3x3_s8, 4); }, 0xf04c9462u},
      {"binomial u16", [] { return RunPlane<uint16_t>(img_binomial3x3_u16, 5); }, 0x6b2265a9u},
      {"upsample s8", [] { return RunPlane<int8_t>(img_upsample_binomial3x3_s8, 6); }, 0x4c8d15e0u},
      {"weighted u8/s8/u32/s32", [] {
         std::vector<uint8_t> w = Fill<uint8_t>(37 * 29, 7), u = Fill<uint8_t>(37 * 29, 8), du(u.size());
         std::vector<int8_t> s = Fill<int8_t>(37 * 29, 9), ds(s.size());
         std::vector<uint32_t> u32 = Fill<uint32_t>(37 * 29, 10), d32(u32.size());
         std::vector<int32_t> s32 = Fill<int32_t>(37 * 29, 11), e32(s32.size());
         // The first and last rows are summed in 32 bits over up to six cells: 6 x 2^29 still fits
         // unsigned, and 6 x 2^28 fits signed after the division by 8 below.
         for (uint32_t& v : u32) v >>= 3;
         for (int32_t& v : s32) v /= 8;
         img_weighted_mean3x3_u8(u.data(), 37, 29, w.data(), du.data());
         img_weighted_mean3x3_s8(s.data(), 37, 29, w.data(), ds.data());
         img_weighted_mean3x3_u32(u32.data(), 37, 29, w.data(), d32.data());
         img_weighted_mean3x3_s32(s32.data(), 37, 29, w.data(), e32.data());
         uint32_t h = Hash(du.data(), du.size());
         h = Hash(ds.data(), ds.size(), h);
         h = Hash(d32.data(), d32.size() * 4, h);
         return Hash(e32.data(), e32.size() * 4, h);
       }, 0x6526344au},
      {"frame u8", [] {
         // The kernel writes only the frame, so the interior reaches the hash as the zeros set
         // here.
         std::vector<uint8_t> s = Fill<uint8_t>(37 * 29, 12), d(s.size(), 0);
         img_frame_mean3x3_u8(s.data(), 37, 29, 3, 77, d.data());
         return Hash(d.data(), d.size());
       }, 0x9ea4d049u},
      {"median u32", [] { return RunPlane<uint32_t>(img_median3x3_u32, 13); }, 0x5839f63au},
      {"median s8", [] { return RunPlane<int8_t>(img_median3x3_s8, 14); }, 0x480c180du},
      {"cross s32", [] { return RunPlane<int32_t>(img_median_cross_s32, 15); }, 0x6e237ec8u},
      {"repair", [] {
         std::vector<uint8_t> s = Fill<uint8_t>(37 * 29, 16), m = Fill<uint8_t>(37 * 29, 17);
         std::vector<uint8_t> a(s.size()), b(s.size()), c(s.size()), d = s;
         // Turns the random bytes into a 0/1 mask.
         for (uint8_t& v : m) v = v > 100;
         img_refill_border_rings_u8(s.data(), 37, 29, 3, a.data());
         img_masked_smooth3x3_u8(s.data(), m.data(), 37, 29, b.data());
         img_smooth_alternate_rows_u8(s.data(), 37, 29, 2, c.data());
         // Runs in place: d starts as a copy of s and is both source and destination.
         img_fill_pits_u8(d.data(), 37, 29, 20, d.data());
         uint32_t h = Hash(a.data(), a.size());
         h = Hash(b.data(), b.size(), h);
         h = Hash(c.data(), c.size(), h);
         return Hash(d.data(), d.size(), h);
       }, 0x8e6bfc20u},
      {"oriented", [] {
         std::vector<uint8_t> s = Fill<uint8_t>(37 * 29, 18), a = Fill<uint8_t>(37 * 29, 19);
         // Both outputs start as copies of the source, so a pixel that a kernel leaves alone has a
         // defined value in the hash.
         std::vector<uint8_t> m = s, n = s;
         img_oriented_median5_u8(s.data(), 37, 29, a.data(), m.data());
         img_oriented_mean9_u8(s.data(), 37, 29, a.data(), n.data());
         return Hash(n.data(), n.size(), Hash(m.data(), m.size()));
       }, 0x453fec27u},
      {"convolve sobel", [] {
         std::vector<uint8_t> s = Fill<uint8_t>(37 * 29, 20), c(s.size());
         std::vector<int8_t> gx(s.size()), gy(s.size());
         // Nine different weights without symmetry, so a mirrored or transposed kernel would
         // change the checksum.
         const int8_t k[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
         img_convolve3x3(s.data(), 37, 29, k, c.data());
         img_sobel(s.data(), 37, 29, gx.data(), gy.data());
         uint32_t h = Hash(c.data(), c.size());
         return Hash(gy.data(), gy.size(), Hash(gx.data(), gx.size(), h));
       }, 0x5582081bu},
      {"fft", [] {
         // The input is 32 x 32 = 1024 values; 544 = 32 x 17 holds the half spectrum that is
         // enough for real input.
         std::vector<int32_t> b = Fill<int32_t>(1024, 21), re(544), im(544);
         // Limits values to 2^20 in magnitude, so even a plain sum of all 1024 stays within 2^30.
         for (int32_t& v : b) v /= 2048;
         img_fft32x32(b.data(), re.data(), im.data());
         return Hash(im.data(), im.size() * 4, Hash(re.data(), re.size() * 4));
       }, 0xc1490015u},
      {"transforms", [] {
         // The first target stretches one side and shrinks the other (37 to 61, 29 to 17); the
         // second roughly halves both.
         std::vector<uint8_t> s = Fill<uint8_t>(37 * 29, 22), r(61 * 17), h2(18 * 14);
         img_resample_pixels(s.data(), 37, 29, r.data(), 61, 17);
         img_resample_pixels(s.data(), 37, 29, h2.data(), 18, 14);
         uint8_t* rot = nullptr;
         uint32_t rr = 0, rc = 0;
         int32_t sy = 0, sx = 0;
         // The call hands back a buffer of its own along with its size, so the pixels must be
         // hashed before the free below.
         img_rotate_pixels(s.data(), 37, 29, 23, &rot, &rr, &rc, &sy, &sx);
         uint32_t h = Hash(r.data(), r.size(), Hash(h2.data(), h2.size()));
         h = Hash(rot, rr * rc, h);
         free(rot);
         // The size and offsets are pinned with the pixels, so the same picture with a different
         // shift still fails.
         int32_t dims[4] = {int32_t(rr), int32_t(rc), sy, sx};
         return Hash(dims, sizeof(dims), h);
       }, 0x59fe5470u},
      {"blocks", [] {
         std::vector<uint8_t> p = IntRings(96, 84, 23), e(60 * 50);
         uint8_t g = 0, w = 0;
         uint32_t a = 0;
         img_segment_quality(p.data(), 96, 84, &g, &a, &w, 1);
         img_enhance_blocks(p.data(), 96, 84, 60, 50, e.data());
         // Widened to three 32-bit words, the results hash as 12 bytes with no padding between
         // them.
         uint32_t v[3] = {g, a, w};
         return Hash(e.data(), e.size(), Hash(v, sizeof(v)));
       }, 0x0b142ba4u},
      {"enhance", [] {
         std::vector<uint8_t> p = IntRings(64, 80, 24);
         img_t* im = img_create(64, 80, 508, 508, p.data(), 0);
         img_t* e = img_enhance(im);
         // The pixels belong to the image, so they are hashed before it is released.
         uint32_t h = Hash(img_pixels(e), 64 * 80);
         img_release(e);
         img_release(im);
         return h;
       }, 0x7f832b70u},
      {"features 64x80 and 160x160", [] {
         uint32_t h = 2166136261u;
         for (uint16_t size : {80, 160}) {
           // 80 rows go with 64 columns, and 160 rows with 160.
           uint16_t cols = size == 80 ? 64 : 160;
           std::vector<uint8_t> p = IntRings(size, cols, 25);
           img_t* im = img_create(size, cols, 508, 508, p.data(), 0);
           img_features_t f;
           // The whole struct is hashed, padding included, so it has to be cleared first or stray
           // stack bytes would enter the checksum. A struct layout that differs between builds
           // changes the value as well.
           memset(&f, 0, sizeof(f));
           img_pipeline_run(im, &f);
           h = Hash(&f, sizeof(f), h);
           int ctx = 0;
           uint8_t out[3];
           uint16_t s[2];
           img_quality_assess(&ctx, im, &out[0], &out[1], &out[2], &s[0], &s[1]);
           h = Hash(s, sizeof(s), Hash(out, 3, h));
           img_release(im);
         }
         return h;
       }, 0x287e9e37u},
  };
  // Setting the variable to any value prints each checksum in a form close to the table's own; the
  // comparison still runs.
  bool print = getenv("FP_TOOLKIT_PRINT_CHECKSUMS") != nullptr;
  for (const Entry& e : table) {
    uint32_t got = e.run();
    if (print) printf("      \"%s\": 0x%08xu\n", e.name, got);
    // A mismatch does not stop the loop, so one run reports all the entries that differ.
    EXPECT_EQ(got, e.want) << e.name;
  }
}

}  // namespace
