// The level-0 band kernels, plain and vector forms. The distance rows
// against the definitions written out in 64 bits: every width from 1 to 40
// and some long rows (the vector steps and every tail), random samples,
// samples at the 16-bit extremes and differences about the saturation
// points (a halved square reaching 65535, a band term reaching 196605). The
// planar window sums against the six-slot window sums over the same
// samples, across the parameter ranges the vector form takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_band_distances.h"
#include "denoise/nlm/nlm_window_sums.h"

namespace {

int64_t HalfSq(int64_t d) { return (d * d) >> 1; }

std::vector<int> Widths() {
  std::vector<int> w;
  for (int i = 1; i <= 40; ++i) w.push_back(i);
  for (int i : {63, 64, 65, 127, 1001}) w.push_back(i);
  return w;
}

// Rows of samples: random, differences about a saturation point, large
// differences in every band, or the extremes.
struct Rows {
  std::vector<short> c[3], n[3];
};

Rows MakeRows(int W, int kind, std::mt19937& rng) {
  Rows r;
  for (int b = 0; b < 3; ++b) {
    r.c[b].resize(W);
    r.n[b].resize(W);
    for (int x = 0; x < W; ++x) {
      int c, d;
      if (kind == 0) {
        c = (int)(rng() % 1024) - 512;
        d = (int)(rng() % 1400) - 700;
      } else if (kind == 1) {
        // about |d| = 362 (square 131072: the luma cap), 627 / 628 (the band cap)
        static const int kEdges[] = {361, 362, 363, 626, 627, 628, 629, 0, 1};
        c = (int)(rng() % 2000) - 1000;
        d = kEdges[rng() % 9] * (rng() % 2 ? 1 : -1);
      } else if (kind == 2) {
        // large differences in every band: the three halves overflow 32 bits
        // (53510 in each band wraps their sum to just above 0)
        const bool wrap = rng() % 2 != 0;
        c = wrap ? -26755 : -32768 + (int)(rng() % 8000);
        d = wrap ? 53510 : 40000 + (int)(rng() % 25536);
      } else {
        c = rng() % 2 ? 32767 : -32768;
        d = rng() % 3 == 0 ? 0 : (c > 0 ? -65535 : 65535);
        if (rng() % 4 == 0) d = (int)(rng() % 65536) - 32768;
      }
      const int n = std::min(32767, std::max(-32768, c + d));
      r.c[b][x] = (short)c;
      r.n[b][x] = (short)n;
    }
  }
  return r;
}

TEST(NlmBandDistances, SquaresOfBothFormsFollowTheDefinition) {
  std::mt19937 rng(5);
  for (int W : Widths())
    for (int kind = 0; kind < 4; ++kind) {
      const Rows r = MakeRows(W, kind, rng);
      std::vector<unsigned short> want1(W), want3(W);
      for (int x = 0; x < W; ++x) {
        want1[x] = (unsigned short)std::min<int64_t>(HalfSq((int64_t)r.n[0][x] - r.c[0][x]), 65535);
        int64_t s = 0;
        for (int b = 0; b < 3; ++b)
          s += std::min<int64_t>(HalfSq((int64_t)r.n[b][x] - r.c[b][x]), 196605);
        want3[x] = (unsigned short)std::min<int64_t>(s / 3, 65535);
      }
      for (int form = 0; form < 2; ++form) {
        std::vector<unsigned short> got1(W + 1, 7), got3(W + 1, 7);
        (form ? nlm::SqDiffRow1Lanes : nlm::SqDiffRow1Plain)(r.c[0].data(), r.n[0].data(),
                                                             got1.data(), W);
        (form ? nlm::SqDiffRow3Lanes : nlm::SqDiffRow3Plain)(
            r.c[0].data(), r.c[1].data(), r.c[2].data(), r.n[0].data(), r.n[1].data(),
            r.n[2].data(), got3.data(), W);
        EXPECT_EQ(got1[W], 7) << "wrote past the row";
        EXPECT_EQ(got3[W], 7) << "wrote past the row";
        got1.pop_back();
        got3.pop_back();
        EXPECT_EQ(got1, want1) << "luma, width " << W << " kind " << kind << " form " << form;
        EXPECT_EQ(got3, want3) << "bands, width " << W << " kind " << kind << " form " << form;
      }
    }
}

TEST(NlmBandDistances, PatchMeansOfBothFormsFollowTheDefinition) {
  std::mt19937 rng(9);
  for (int W : Widths()) {
    if (W < 2) continue;  // a patch row has two columns at least
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<unsigned short> a(W), b(W), c(W);
      for (int x = 0; x < W; ++x) {
        a[x] = (unsigned short)(kind ? 65535 - rng() % 3 : rng() % 65536);
        b[x] = (unsigned short)(kind ? 65535 : rng() % 65536);
        c[x] = (unsigned short)(kind ? 65534 + rng() % 2 : rng() % 4000);
      }
      std::vector<unsigned short> want(W);
      for (int x = 0; x < W; ++x) {
        int64_t s = 0;
        for (int cx = x - 1; cx <= x + 1; ++cx) {
          const int k = std::min(std::max(cx, 0), W - 1);  // the edge column twice
          s += (int64_t)a[k] + b[k] + c[k];
        }
        want[x] = (unsigned short)(s / 9);
      }
      for (int form = 0; form < 2; ++form) {
        std::vector<unsigned int> V(W);
        std::vector<unsigned short> got(W + 1, 3);
        (form ? nlm::PatchMeansLanes : nlm::PatchMeansPlain)(a.data(), b.data(), c.data(),
                                                             V.data(), got.data(), W);
        EXPECT_EQ(got[W], 3) << "wrote past the row";
        got.pop_back();
        EXPECT_EQ(got, want) << "width " << W << " kind " << kind << " form " << form;
      }
    }
  }
}

TEST(NlmBandDistances, MergedDistancesOfBothFormsFollowTheDefinition) {
  std::mt19937 rng(13);
  const int factors[] = {0, 1, 16, 64, 4095, 65535, 65536, 200000};
  for (int W : Widths())
    for (int K : {1, 25, 49}) {
      std::vector<unsigned short> luma(W), band(W);
      for (int x = 0; x < W; ++x) {
        luma[x] = (unsigned short)(rng() % 65536);
        band[x] = (unsigned short)(x % 5 == 0 ? 65535 : rng() % 65536);
      }
      for (int f : factors)
        for (bool withBand : {true, false}) {
          std::vector<unsigned short> want((size_t)W * K, 1), got[2];
          for (int x = 0; x < W; ++x) {
            int64_t v = luma[x];
            if (withBand) v = std::max<int64_t>(v, std::min<int64_t>(((int64_t)f * band[x] + 8) >> 4, 65535));
            want[(size_t)x * K] = (unsigned short)v;
          }
          for (int form = 0; form < 2; ++form) {
            got[form].assign((size_t)W * K, 1);
            (form ? nlm::MergeDistancesLanes : nlm::MergeDistancesPlain)(
                luma.data(), withBand ? band.data() : nullptr, f, got[form].data(), K, W);
            EXPECT_EQ(got[form], want) << "width " << W << " K " << K << " factor " << f
                                       << " band " << withBand << " form " << form;
          }
        }
    }
}

// Eight offsets at once (the vector form transposes eight by eight): the
// eight interleaved columns of each pixel, and nothing else, as the
// definition gives them.
TEST(NlmBandDistances, EightMergedOffsetsFollowTheDefinition) {
  std::mt19937 rng(17);
  for (int W : Widths())
    for (int K : {8, 25, 49}) {
      std::vector<std::vector<unsigned short>> luma(8, std::vector<unsigned short>(W)),
          band(8, std::vector<unsigned short>(W));
      const unsigned short* lp[8];
      const unsigned short* bp[8];
      for (int i = 0; i < 8; ++i) {
        for (int x = 0; x < W; ++x) {
          luma[i][x] = (unsigned short)(rng() % 65536);
          band[i][x] = (unsigned short)(rng() % 3 == 0 ? 65535 : rng() % 65536);
        }
        lp[i] = luma[i].data();
        bp[i] = band[i].data();
      }
      for (int f : {0, 16, 65535, 70000})
        for (bool withBand : {true, false}) {
          std::vector<unsigned short> want((size_t)W * K, 1);
          for (int x = 0; x < W; ++x)
            for (int i = 0; i < 8; ++i) {
              int64_t v = luma[i][x];
              if (withBand)
                v = std::max<int64_t>(v, std::min<int64_t>(((int64_t)f * band[i][x] + 8) >> 4, 65535));
              want[(size_t)x * K + i] = (unsigned short)v;
            }
          for (int form = 0; form < 2; ++form) {
            std::vector<unsigned short> got((size_t)W * K, 1);
            (form ? nlm::MergeDistances8Lanes : nlm::MergeDistances8Plain)(
                lp, withBand ? bp : nullptr, f, got.data(), K, W);
            EXPECT_EQ(got, want) << "width " << W << " K " << K << " factor " << f << " band "
                                 << withBand << " form " << form;
          }
        }
    }
}

// Seven rows of the six planes (or Y, U, V; Y and the high bands; Y) around
// column 3 of a strip 11 wide (the window reads columns 0 to 7), samples
// random or at the extremes the vector form takes (chroma within +-23170,
// where the plain squares stay inside int).
TEST(NlmPlanarWindow, LanesEqualThePlainSums) {
  std::mt19937 rng(21);
  std::vector<short> strip(6 * 7 * 11);
  const short* rows[6][7];
  for (int s = 0; s < 6; ++s)
    for (int r = 0; r < 7; ++r) rows[s][r] = &strip[(size_t)(s * 7 + r) * 11];
  unsigned short dist[56];
  int dirCoef[3], uvInv[2];
  for (int trial = 0; trial < 3000; ++trial) {
    const bool extreme = trial % 4 == 0;
    for (int s = 0; s < 6; ++s) {
      const int span = s == 1 || s == 2 ? 23170 : 32767;
      for (int i = 0; i < 7 * 11; ++i) {
        const int v = extreme ? (rng() % 2 ? span : -span) : (int)(rng() % 1024) - 512;
        strip[(size_t)s * 77 + i] = (short)(s == 0 && !extreme ? std::abs(v) : v);
      }
    }
    for (unsigned short& d : dist)
      d = (unsigned short)(trial % 3 == 0 ? rng() % 65536 : (rng() % 8 == 0 ? 65535 : rng() % 600));
    for (int& c : dirCoef) c = (int)(rng() % 128);
    uvInv[0] = trial % 5 == 0 ? 32768 : (int)(rng() % 32769);
    uvInv[1] = (int)(rng() % 4096);
    const int dir = (int)(rng() % 4);
    nlm::PlanarWindowIn in;
    for (int s = 0; s < 6; ++s) in.rows[s] = rows[s];
    in.chroma = trial % 5 != 2;
    in.high = trial % 3 != 1;
    in.x = 3;
    in.dist = dist;
    in.inv = trial % 7 == 0 ? 32768 : (int)(rng() % (trial % 2 ? 2000 : 32769));
    in.lineIdx = nlm::LineIndex7(dir);
    in.dirCoef = dirCoef;
    in.coefRows = nullptr;
    in.strength = trial % 9 == 0 ? 32 : (int)(rng() % 33);
    in.luma = trial % 6 != 0;
    in.uvwCoef = trial % 8 == 0 ? 16 : (int)(rng() % 17);
    in.uvInv = uvInv;
    in.shift = trial % 10 == 0 ? 15 : (int)(rng() % 4);
    ASSERT_TRUE(nlm::PlanarWindowFits(dirCoef, in.uvwCoef, uvInv, in.shift));
    nlm::WindowSums want, got;
    nlm::PlanarWindowSumsPlain(in, &want);
    nlm::PlanarWindowSumsLanes(in, &got);
    const int a[8] = {got.y, got.total, got.h[0], got.h[1], got.h[2], got.u, got.v, got.totalC};
    const int b[8] = {want.y, want.total, want.h[0], want.h[1], want.h[2], want.u, want.v, want.totalC};
    for (int i = 0; i < 8; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " sum " << i;
  }
  int bad[3] = {0, 128, 0}, inv[2] = {100, 100};
  EXPECT_FALSE(nlm::PlanarWindowFits(bad, 8, inv, 1));
  bad[1] = -1;
  EXPECT_FALSE(nlm::PlanarWindowFits(bad, 8, inv, 1));
  bad[1] = 0;
  EXPECT_FALSE(nlm::PlanarWindowFits(bad, 17, inv, 1));
  inv[1] = 32769;
  EXPECT_FALSE(nlm::PlanarWindowFits(bad, 8, inv, 1));
  inv[1] = 0;
  EXPECT_FALSE(nlm::PlanarWindowFits(bad, 8, inv, 16));
  EXPECT_TRUE(nlm::PlanarWindowFits(bad, 0, inv, 0));
}

}  // namespace
