/*
 * Checks the binary-descriptor matcher on hand-made sets of 32-byte descriptors whose distances
 * are known in advance. Test descriptors are made by flipping a chosen run of bits in a random
 * base, so the expected distance is simply the number of bits flipped. The sets are joined into
 * flat arrays and passed to the matcher through one wrapper that supplies the arena and trims the
 * result to the reported count. The last two tests call the library directly, for empty inputs and
 * for the bare distance function.
 */
#include <gtest/gtest.h>

#include <vector>

#include "panorama/pano_match.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// Descriptor i differs from a common base in the bits [0, dist) shifted by
// an offset, so distances are controlled exactly.
std::vector<pxUInt8> Base(uint32_t seed) { return pano_test::RandomBytes(32, seed); }

// Toggles bit b in byte b / 8 at position b % 8, so bit 100 is bit 4 of byte 12. The run must end
// by bit 256. The descriptor is taken by value, so the caller's base stays unchanged.
std::vector<pxUInt8> Flip(std::vector<pxUInt8> d, int first, int count) {
  for (int b = first; b < first + count; ++b) d[b / 8] ^= static_cast<pxUInt8>(1 << (b % 8));
  return d;
}

std::vector<pxUInt8> Concat(const std::vector<std::vector<pxUInt8>>& ds) {
  std::vector<pxUInt8> out;
  for (const auto& d : ds) out.insert(out.end(), d.begin(), d.end());
  return out;
}

std::vector<pxDMatch> Match(const std::vector<pxUInt8>& q, const std::vector<pxUInt8>& t) {
  Arena a(1 << 16);
  const int qn = static_cast<int>(q.size() / 32), tn = static_cast<int>(t.size() / 32);
  // One record more than there are queries keeps the output pointer valid even for an empty query
  // set.
  std::vector<pxDMatch> m(static_cast<size_t>(qn) + 1);
  int n = -1;
  kwKnnMatch_orb(q.data(), t.data(), qn, tn, m.data(), &n, a.info());
  m.resize(static_cast<size_t>(n));
  return m;
}

TEST(PanoMatch, IdenticalSetsMatchInOrder) {
  std::vector<std::vector<pxUInt8>> ds;
  for (uint32_t i = 0; i < 20; ++i) ds.push_back(Base(i + 1));
  const auto set = Concat(ds);
  const auto m = Match(set, set);
  ASSERT_EQ(m.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(m[i].queryIdx, i);
    EXPECT_EQ(m[i].trainIdx, i);
    EXPECT_EQ(m[i].distance, 0);
  }
}

TEST(PanoMatch, SharedTrainPointKeepsOnlyTheClosestQueries) {
  const auto t0 = Base(7);
  const auto far_train = Flip(t0, 0, 256);  // complement: distance 256 from t0
  struct Case {
    int d1, d2;
    size_t survivors;
  };
  // The flipped runs start at bits 0 and 100 and do not overlap. Against the complement the
  // distances are 256 - 20 = 236 or 256 - 25 = 231, so both queries choose train 0.
  for (const Case c : {Case{20, 25, 1}, Case{20, 20, 2}, Case{25, 20, 1}}) {
    const auto q = Concat({Flip(t0, 0, c.d1), Flip(t0, 100, c.d2)});
    const auto m = Match(q, Concat({t0, far_train}));
    ASSERT_EQ(m.size(), c.survivors);
    for (const auto& r : m) {
      EXPECT_EQ(r.trainIdx, 0);
      EXPECT_EQ(r.distance, std::min(c.d1, c.d2));
    }
  }
  // A query alone on its train point survives whatever its distance.
  const auto m = Match(Concat({Flip(t0, 0, 256)}), Concat({t0}));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].distance, 256);
}

TEST(PanoMatch, TiesGoToTheLowerTrainIndex) {
  const auto q = Base(3);
  // The distances are 9, 5 and 5; train 1 wins because train 2 only equals it.
  const auto m = Match(q, Concat({Flip(q, 0, 9), Flip(q, 50, 5), Flip(q, 200, 5)}));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].trainIdx, 1);
  EXPECT_EQ(m[0].distance, 5);
}

TEST(PanoMatch, RemovedRecordsAreReplacedFromTheEnd) {
  // Queries 1 and 3 share train points with closer queries 0 and 2.
  const auto a = Base(21), b = Base(22), c = Base(23);
  const auto q = Concat({a, Flip(a, 0, 10), b, Flip(b, 0, 10), c});
  const auto m = Match(q, Concat({a, b, c}));
  // Slot 1 loses query 1 and takes the last record, query 4. Query 3 is then last itself and is
  // dropped, which leaves 0, 4, 2.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].queryIdx, 0);
  EXPECT_EQ(m[1].queryIdx, 4);
  EXPECT_EQ(m[2].queryIdx, 2);
}

TEST(PanoMatch, EmptySides) {
  Arena a(1024);
  const auto q = Base(1);
  std::vector<pxDMatch> m(1, pxDMatch{9, 9, 9});
  int n = -1;
  kwKnnMatch_orb(q.data(), q.data(), 0, 1, m.data(), &n, a.info());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m[0].queryIdx, 9);  // nothing written
  kwKnnMatch_orb(q.data(), q.data(), 1, 0, m.data(), &n, a.info());
  EXPECT_EQ(n, 0);
}

TEST(PanoMatch, VectorAndPlainDistancesAgree) {
  const auto bytes = pano_test::RandomBytes(32 * 400, 99);
  for (int i = 0; i + 1 < 400; ++i) {
    const pxUInt8* x = &bytes[32 * i];
    const pxUInt8* y = &bytes[32 * (i + 1)];
    ASSERT_EQ(px_hamming32(x, y), px_hamming32_c(x, y)) << i;
  }
  const auto z = Base(5);
  EXPECT_EQ(px_hamming32(z.data(), Flip(z, 0, 256).data()), 256);
  EXPECT_EQ(px_hamming32(z.data(), z.data()), 0);
}

}  // namespace
