// Matching and pruning of 64-value integer descriptors and integer key points.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "panorama/pano_float_match.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// Checks descriptor matching stage by stage: distances, nearest neighbours with the one-to-one
// check, then the pruning of matches by position. Matches refer to points by index, and the
// pruning calls shorten the match list in place and write the new count back, so each comparison
// starts from a fresh list or a copy. Integer and float point variants get the same coordinates
// and have to keep the same matches.
TEST(PanoFloatMatch, SortIsStableAndCutHandlesDegenerateLists) {
  std::vector<ZDMatch> m = {{0, 0, 5}, {1, 0, 3}, {2, 0, 5}, {3, 0, 1}, {4, 0, 3}};
  sort_matches(5, m.data());
  // Distances 5, 3, 5, 1, 3 sort to 1, 3, 3, 5, 5; equal ones keep their input order, so query 1
  // comes before 4 and 0 before 2.
  const int order[] = {3, 1, 4, 0, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m[i].queryIdx, order[i]);
  Arena a(1 << 12);
  EXPECT_EQ(cut_mismatch_points(1, m.data(), a.info()), 1);  // its only score is not a number
  std::vector<ZDMatch> zero(6, ZDMatch{0, 0, 0});
  EXPECT_EQ(cut_mismatch_points(6, zero.data(), a.info()), 6);
  EXPECT_EQ(cut_mismatch_points(0, zero.data(), a.info()), 0);
}

TEST(PanoFloatMatch, DistanceFormsAgreeAndWrapBeyond32Bits) {
  fixtures::Rng rng(4);
  for (int round = 0; round < 200; ++round) {
    // With range 2000 the sum is at most 64 * 4000 * 4000 = 1,024,000,000, which still fits in 32
    // bits.
    const int range = round < 100 ? 2000 : INT_MAX / 2;  // the second half overflows 32 bits
    std::vector<pxInt32> a(64), b(64);
    uint64_t exact = 0;
    for (int k = 0; k < 64; ++k) {
      a[k] = rng.Int(-range, range);
      b[k] = rng.Int(-range, range);
      // The difference is taken in 64 bits, as it could be too large otherwise, and then made
      // unsigned. Squares and sums may wrap modulo 2^64, which leaves the low 32 bits exact.
      const uint64_t d = static_cast<uint64_t>(static_cast<int64_t>(a[k]) - b[k]);
      exact += d * d;
    }
    const pxInt32 want = static_cast<pxInt32>(static_cast<uint32_t>(exact));
    EXPECT_EQ(get_dis_for_float_dim_64_7(a.data(), b.data()), want);
    EXPECT_EQ(get_dis_d64_o1(a.data(), b.data()), want);
    EXPECT_EQ(get_dis_d64_o2(a.data(), b.data()), want);
    EXPECT_EQ(get_dis_d64_o3(a.data(), b.data()), want);
  }
}

// Descriptor of all `v` except element 0, which is `v + off`.
std::vector<pxInt32> Desc(int v, int off = 0) {
  std::vector<pxInt32> d(64, v);
  // Puts Desc(v, off) at squared distance off * off from Desc(v), which lets the tests choose
  // distances directly.
  d[0] += off;
  return d;
}

std::vector<ZDMatch> Knn(const std::vector<std::vector<pxInt32>>& q,
                         const std::vector<std::vector<pxInt32>>& t) {
  std::vector<pxInt32> qa, ta;
  for (const auto& d : q) qa.insert(qa.end(), d.begin(), d.end());
  for (const auto& d : t) ta.insert(ta.end(), d.begin(), d.end());
  // One slot more than there are queries, so the output is never an empty vector.
  std::vector<ZDMatch> m(q.size() + 1);
  int n = -1;
  Arena a(1 << 16);
  kwKnnMatch_o14(qa.data(), ta.data(), static_cast<int>(q.size()), static_cast<int>(t.size()),
                 m.data(), &n, a.info());
  m.resize(n);
  return m;
}

TEST(PanoFloatMatch, NearestNeighbourWithOneToOneCheck) {
  // Two queries at squared distances 9 and 16 from the same train descriptor:
  // only the nearer stays; at equal distances both stay.
  auto m = Knn({Desc(10, 3), Desc(10, 4)}, {Desc(10), Desc(500)});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].queryIdx, 0);
  EXPECT_EQ(m[0].distance, 9);
  // Offsets 3 and -3 both give distance 9, so neither query beats the other and both keep train 0.
  m = Knn({Desc(10, 3), Desc(10, -3)}, {Desc(10), Desc(500)});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].trainIdx, 0);
  EXPECT_TRUE(Knn({Desc(1), Desc(2)}, {}).empty());
  // Far-apart descriptors whose norms overflow 32 bits still find their partners.
  m = Knn({Desc(40000, 1), Desc(-40000, 2)}, {Desc(-40000), Desc(40000)});
  ASSERT_EQ(m.size(), 2u);
  for (const ZDMatch& x : m) EXPECT_EQ(x.trainIdx, 1 - x.queryIdx);
}

// 8 groups of 9 reference points on 3 x 3 grids 100 px apart; the first
// four groups moved by 1 px, the others by `far` px.
struct Regions {
  std::vector<ZKeyPoint> curr, ref;
  std::vector<ZDMatch> m;
  explicit Regions(int groups, int far) {
    for (int g = 0; g < groups; ++g)
      for (int k = 0; k < 9; ++k) {
        ZKeyPoint r{};
        // Points of one group are at most about 2.8 px apart, while neighbouring groups are nearly
        // 100 px apart, so the groups form separate clusters.
        r.x = 100 + 100 * g + k % 3;
        r.y = 200 + k / 3;
        ZKeyPoint c = r;
        c.x -= g < 4 ? 1 : far;
        // Point i of curr pairs with point i of ref, so a surviving match still tells which group
        // it came from.
        const int i = static_cast<int>(m.size());
        ref.push_back(r);
        curr.push_back(c);
        m.push_back({i, i, 0});
      }
  }
  // Shortens m to the survivors, so a second call would start from the pruned list.
  int Moving() {
    Arena a(1 << 20);
    int n = static_cast<int>(m.size());
    eliminate_matches_in_moving_region(&n, m.data(), curr.data(), ref.data(), 1000, 1000, a.info());
    m.resize(n);
    return n;
  }
  int MovingP2f() {
    std::vector<ZPOINT_2F> c, r;
    for (size_t i = 0; i < curr.size(); ++i) {
      c.push_back({float(curr[i].x), float(curr[i].y)});
      r.push_back({float(ref[i].x), float(ref[i].y)});
    }
    Arena a(1 << 20);
    int n = static_cast<int>(m.size());
    eliminate_matches_in_moving_region_p2f(&n, m.data(), c.data(), r.data(), 14.142136f,
                                           static_cast<int>(0.02f * n), a.info());
    m.resize(n);
    return n;
  }
};

TEST(PanoFloatMatch, MovingRegionsAreRemoved) {
  Regions r(8, 3);  // cluster means 9 and 81: split at 45
  // Four groups of nine moved by 1 px remain; the four moved by 3 px go.
  ASSERT_EQ(r.Moving(), 36);
  for (const ZDMatch& x : r.m) EXPECT_EQ(r.ref[x.trainIdx].x - r.curr[x.queryIdx].x, 1);
  Regions p(8, 3);
  ASSERT_EQ(p.MovingP2f(), 36);
  for (const ZDMatch& x : p.m) EXPECT_EQ(p.ref[x.trainIdx].x - p.curr[x.queryIdx].x, 1);
  Regions one(1, 3);  // a single cluster changes nothing
  EXPECT_EQ(one.Moving(), 9);
  // With far equal to 1 all eight groups move alike, so all 72 matches stay.
  Regions same(8, 1);  // no split
  EXPECT_EQ(same.Moving(), 72);
}

TEST(PanoFloatMatch, IntegerPointPruningEqualsTheFloatForm) {
  fixtures::Rng rng(6);
  std::vector<ZKeyPoint> curr(60), ref(60);
  std::vector<ZPOINT_2F> fc(60), fr(60);
  std::vector<ZDMatch> m, mf;
  for (int i = 0; i < 60; ++i) {
    curr[i].x = rng.Int(0, 400);
    curr[i].y = rng.Int(0, 300);
    // Three of four pairs share a shift of (30, -5) within 2 px per axis, so two such shifts
    // differ by at most 5.7 px, below the 8.0 passed later. That makes 45 of 60 matches to keep.
    const bool in = i % 4 != 0;
    ref[i].x = curr[i].x + (in ? 30 + rng.Int(-2, 2) : rng.Int(-200, 200));
    ref[i].y = curr[i].y + (in ? -5 + rng.Int(-2, 2) : rng.Int(-200, 200));
    fc[i] = {float(curr[i].x), float(curr[i].y)};
    fr[i] = {float(ref[i].x), float(ref[i].y)};
    m.push_back({i, i, 0});
  }
  // Copied before pruning, because each form compacts its own list.
  mf = m;
  int n = 60, nf = 60;
  Arena a(1 << 20);
  eliminate_dismatches_by_pos_check(&n, m.data(), curr.data(), ref.data(), 8.0f, 3, a.info());
  eliminate_dismatches_by_pos_check_p2f(&nf, mf.data(), fc.data(), fr.data(), 8.0f, 3, a.info());
  ASSERT_EQ(n, nf);
  EXPECT_EQ(n, 45);
  for (int i = 0; i < n; ++i) EXPECT_EQ(m[i].queryIdx, mf[i].queryIdx);

  std::vector<ZPOINT> cg(n), bg(n);
  select_good_points2(cg.data(), bg.data(), n, m.data(), curr.data(), ref.data(), 2);
  // The last argument scales the coordinates, here by 2, and the output follows the order of the
  // matches.
  EXPECT_EQ(cg[0].x, 2 * curr[m[0].queryIdx].x);
  EXPECT_EQ(bg[0].y, 2 * ref[m[0].trainIdx].y);
  std::vector<ZKeyPoint> cs(n), rs(n);
  select_matched_points(cs.data(), rs.data(), n, m.data(), curr.data(), ref.data());
  EXPECT_EQ(rs[n - 1].x, ref[m[n - 1].trainIdx].x);
}

}  // namespace
