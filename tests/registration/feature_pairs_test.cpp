// Feature-pair matching, pair refinement and the whole chain from pyramids
// to a homography.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/registration_scenes.h"
#include "tests/registration/failing_array_allocations.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Tests the matcher in three ways: hand-placed points on a constant image, where a single rule
// decides the outcome; a direct reference matcher written here; and generated scenes whose motion
// is known. Match is the common way into InitMatch, which fills the pair array and its count and
// writes partner indexes into both point lists. Since those lists are changed, tests that compare
// two forms give each its own copy. The refinement tests work on the pair array in place, and the
// chain test joins all the steps up to RANSAC.
const testing::Environment* const kPool = fuse_test::UsePool(96ul << 20);

// Feature points at the given positions, their indexes set to a value the
// matcher must overwrite.
template <typename List>
std::vector<tagFeaturePoint> PointsOf(const List& xy) {
  std::vector<tagFeaturePoint> p;
  for (const auto& q : xy) {
    tagFeaturePoint f{};
    f.x = q.first;
    f.y = q.second;
    f.index = 7;
    p.push_back(f);
  }
  return p;
}
// Takes braced integer positions; the overload below takes the scenes' float points.
std::vector<tagFeaturePoint> Points(std::initializer_list<std::pair<int, int>> xy) { return PointsOf(xy); }
std::vector<tagFeaturePoint> Points(const std::vector<fixtures::PointF>& xy) {
  std::vector<std::pair<float, float>> v;
  for (const auto& q : xy) v.push_back({q.x, q.y});
  return PointsOf(v);
}

// The matching tests need no more than equal pixels, but MarkedPairsPicture reads the value 50
// back from the saved file.
void Constant(CGrayImage* g, int w, int h) { regtest::Fill(g, w, h, std::vector<unsigned char>(w * h, 50)); }

// pairs is sized for the largest possible result; the first count entries are the ones the matcher
// filled.
struct Matched {
  std::vector<tagFeaturePointMatchPair> pairs;
  int count = 0;
};

// Runs one match into a fresh result. A point joins at most one pair, so the shorter list bounds
// the number of pairs; the minimum of 1 keeps the array pointer usable when a list is empty. The
// index fields of p1 and p2 are overwritten.
Matched Match(CPyramidMatch& m, CGrayImage* a, CGrayImage* b, std::vector<tagFeaturePoint>& p1,
              std::vector<tagFeaturePoint>& p2, float dx, float dy, int range, int scale) {
  Matched r;
  r.pairs.resize(std::max<size_t>(1, std::min(p1.size(), p2.size())));
  float off[2] = {dx, dy};
  m.InitMatch(a, b, p1.data(), (int)p1.size(), p2.data(), (int)p2.size(), r.pairs.data(), r.count,
              off, range, scale);
  return r;
}

TEST(FeaturePairs, EmptyListsGiveNoPairs) {
  CPyramidMatch m;
  CGrayImage a;
  Constant(&a, 40, 40);
  std::vector<tagFeaturePoint> none, some = Points({{5, 5}, {9, 9}});
  Matched r = Match(m, &a, &a, none, some, 0, 0, 2, 1);
  EXPECT_EQ(r.count, 0);
  // Even with nothing to match against, the preset 7 has to be replaced by -1, the mark of a point
  // without a partner.
  for (const auto& p : some) EXPECT_EQ(p.index, -1);
  r = Match(m, &a, &a, none, none, 0, 0, 2, 1);
  EXPECT_EQ(r.count, 0);
}

// On a constant image every patch distance is 0: the window rules alone
// decide.
TEST(FeaturePairs, SearchWindowBounds) {
  CPyramidMatch m;
  CGrayImage a;
  Constant(&a, 40, 40);
  // The first point is at x = 10 and the range is 2, so 8 and 12 are the last accepted positions
  // and 7 and 13 the first refused: the window includes its borders.
  const struct {
    int x2, pairs;
  } cases[] = {{12, 1}, {13, 0}, {8, 1}, {7, 0}};
  for (const auto& c : cases) {
    auto p1 = Points({{10, 10}});
    auto p2 = Points({{c.x2, 10}});
    Matched r = Match(m, &a, &a, p1, p2, 0, 0, 2, 1);
    EXPECT_EQ(r.count, c.pairs) << c.x2;
    // The index is the partner's place in the other list, here 0.
    EXPECT_EQ(p1[0].index, c.pairs ? 0 : -1);
  }
  // -0.7 at scale 1 rounds to level position 0 (truncation after + 0.5).
  auto p1 = Points({{0, 0}});
  // The sum -0.7 + 0.5 = -0.2 truncates to 0. Rounding down would give -1, and with a range of 0
  // the pair would be lost.
  auto p2 = Points({{0, 0}});
  Matched r = Match(m, &a, &a, p1, p2, -0.7f, 0, 0, 1);
  EXPECT_EQ(r.count, 1);
}

// A rival of the first frame within 2R of the partner's back-projection
// (ties reject) sends the pair to the second pass; at 2R + 1 it does not.
TEST(FeaturePairs, ReverseCheckAndPassOrder) {
  CPyramidMatch m;
  CGrayImage a;
  Constant(&a, 40, 40);
  // The partner at 12 projects back to 12, as the offset is 0, and 2R is 4. A rival at 16 is
  // exactly 4 away and blocks the pair; one at 17 is 5 away and does not.
  for (int rival : {16, 17}) {
    auto p1 = Points({{10, 10}, {rival, 10}, {30, 30}});
    auto p2 = Points({{12, 10}, {30, 30}});
    Matched r = Match(m, &a, &a, p1, p2, 0, 0, 2, 1);
    ASSERT_EQ(r.count, 2) << rival;
    // The blocked pair is found in the second pass, from the side of the second frame, so it is
    // stored after the pair at 30.
    const bool secondPass = rival == 16;
    const auto& first = r.pairs[secondPass ? 1 : 0];
    EXPECT_EQ(first.x1, 10);
    EXPECT_EQ(first.x2, 12);
    EXPECT_EQ(r.pairs[secondPass ? 0 : 1].x1, 30);
    EXPECT_EQ(p1[0].index, 0);
    EXPECT_EQ(p2[0].index, 0);
    // The rival stays without a partner in both cases: it is 4 or 5 away from the point at 12,
    // outside the search range of 2.
    EXPECT_EQ(p1[1].index, -1);
  }
}

TEST(FeaturePairs, EqualDistancesGoToTheEarlierCandidate) {
  CPyramidMatch m;
  CGrayImage a;
  Constant(&a, 40, 40);
  auto p1 = Points({{10, 10}});
  // Both candidates are 1 pixel away with distance 0, so the one listed first wins although its x
  // is larger. The other finds the only point of the first frame taken and keeps -1.
  auto p2 = Points({{11, 10}, {9, 10}});
  Matched r = Match(m, &a, &a, p1, p2, 0, 0, 2, 1);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.pairs[0].x2, 11);
  EXPECT_EQ(p2[1].index, -1);
}

TEST(FeaturePairs, BestPatchWinsOnATexturedFrame) {
  auto s = fixtures::MakeMatchScene(7, 160, 120, fixtures::Homography::Translation(3, -2), 24, 16, 0);
  CPyramidMatch m;
  CGrayImage a, b;
  regtest::FromPlane(&a, s.main);
  regtest::FromPlane(&b, s.other);
  auto p1 = Points(s.mainPoints);
  auto p2 = Points(s.otherPoints);
  // Predict with the true offset; candidates within 2 pixels of it.
  Matched r = Match(m, &a, &b, p1, p2, -3, 2, 2, 1);
  ASSERT_EQ(r.count, s.pairs);
  // The scene's translation is (3, -2), and a point moves the opposite way from the first frame to
  // the second: (50, 40) is found at (47, 42).
  for (int i = 0; i < r.count; ++i) {
    EXPECT_EQ(r.pairs[i].x2, r.pairs[i].x1 - 3);
    EXPECT_EQ(r.pairs[i].y2, r.pairs[i].y1 + 2);
  }
}

#if !defined(EXPOFUSE_BUILD)
TEST(FeaturePairs, NeonFormGivesThePlainPairs) {
  fixtures::Rng rng(9);
  for (int trial = 0; trial < 6; ++trial) {
    auto s = fixtures::MakeMatchScene(20 + trial, 200, 150,
                                      fixtures::Homography::RigidAbout(0.02, 100, 75, 2, -3), 12, 3, 40);
    CGrayImage a, b;
    regtest::FromPlane(&a, s.main);
    regtest::FromPlane(&b, s.other);
    // Copied before the first match, because that one writes its indexes into p1 and p2.
    auto p1 = Points(s.mainPoints), q1 = p1;
    auto p2 = Points(s.otherPoints), q2 = p2;
    CPyramidMatch plain;
    CPyramidMatchOpt opt;
    const int scale = trial % 2 ? 2 : 1;
    Matched r1 = Match(plain, &a, &b, p1, p2, -2, 3, 3, scale);
    Matched r2 = Match(static_cast<CPyramidMatch&>(opt), &a, &b, q1, q2, -2, 3, 3, scale);
    ASSERT_EQ(r1.count, r2.count);
    // Keeps two empty results from passing as agreement.
    ASSERT_GT(r1.count, 0);
    for (int i = 0; i < r1.count; ++i) {
      ASSERT_EQ(r1.pairs[i].x1, r2.pairs[i].x1);
      ASSERT_EQ(r1.pairs[i].y1, r2.pairs[i].y1);
      ASSERT_EQ(r1.pairs[i].x2, r2.pairs[i].x2);
      ASSERT_EQ(r1.pairs[i].y2, r2.pairs[i].y2);
    }
    for (size_t i = 0; i < p1.size(); ++i) ASSERT_EQ(p1[i].index, q1[i].index);
    for (size_t i = 0; i < p2.size(); ++i) ASSERT_EQ(p2[i].index, q2[i].index);
  }
}
#endif

// The two matching passes written out directly: every point of the other
// side is tried in index order, patches are clamped 7x7 blocks, distances
// sums of squared differences.
struct ReferencePairs {
  std::vector<tagFeaturePointMatchPair> pairs;
  // The partner's place in the other list for each point, -1 for none; compared with the index
  // fields that the matcher writes.
  std::vector<int> index1, index2;
};
ReferencePairs ReferenceMatch(const CGrayImage& a, const CGrayImage& b,
                              const std::vector<tagFeaturePoint>& p1,
                              const std::vector<tagFeaturePoint>& p2, float dx, float dy, int range,
                              int scale) {
  ReferencePairs r;
  r.index1.assign(p1.size(), -1);
  r.index2.assign(p2.size(), -1);
  const float inv = 1.0f / (float)scale;
  // From full-size to level coordinates: at scale 16, 40 becomes 2.5 + 0.5 = 3. The cast truncates
  // toward zero, so values a little below 0 also land on 0.
  auto level = [inv](float v) { return (int)(v * inv + 0.5f); };
  auto ssd = [](const CGrayImage& i1, int x1, int y1, const CGrayImage& i2, int x2, int y2) {
    auto at = [](const CGrayImage& g, int x, int y) {
      // Clamping each pixel lets a patch hang over the border, or lie wholly outside, and read the
      // edge pixels.
      x = std::min(std::max(x, 0), g.m_nWidth - 1);
      y = std::min(std::max(y, 0), g.m_nHeight - 1);
      return (int)g.m_pData[(size_t)y * g.m_nWidth + x];
    };
    // An int is enough: 49 * 255 * 255 = 3,186,225 at most.
    int s = 0;
    for (int v = -3; v <= 3; ++v)
      for (int u = -3; u <= 3; ++u) {
        const int d = at(i1, x1 + u, y1 + v) - at(i2, x2 + u, y2 + v);
        s += d * d;
      }
    return s;
  };
  auto near = [](int x, int y, int cx, int cy, int r) {
    return std::abs(x - cx) <= r && std::abs(y - cy) <= r;
  };
  // One matching pass from the points q to the candidates c. sign is 1 going from the first frame
  // to the second and -1 going back, so the same offset serves both directions.
  auto pass = [&](const CGrayImage& qi, const std::vector<tagFeaturePoint>& q, std::vector<int>& qix,
                  const CGrayImage& ci, const std::vector<tagFeaturePoint>& c, std::vector<int>& cix,
                  float sign, bool qFirst) {
    for (size_t i = 0; i < q.size(); ++i) {
      // Points paired earlier are skipped. Pairs take effect at once, so a point early in the list
      // can take a candidate away from a later one, and the order of this loop is part of the
      // result.
      if (qix[i] != -1) continue;
      const int px = level(q[i].x), py = level(q[i].y);
      // The offset is added before scaling and rounding. At scale 16, position 7 with offset 1
      // gives level 1, while rounding each on its own would give 0 + 0.
      const int ex = level(q[i].x + sign * dx), ey = level(q[i].y + sign * dy);
      int best = -1, bestD = 0;
      for (size_t j = 0; j < c.size(); ++j) {
        if (cix[j] != -1 || !near(level(c[j].x), level(c[j].y), ex, ey, range)) continue;
        const int d = ssd(qi, px, py, ci, level(c[j].x), level(c[j].y));
        // Strictly smaller, so of equal distances the earlier candidate stays.
        if (best < 0 || d < bestD) best = (int)j, bestD = d;
      }
      if (best < 0) continue;
      const int bx = level(c[best].x - sign * dx), by = level(c[best].y - sign * dy);
      bool kept = true;
      // Looks for another point of the querying side, paired or not, near the place where the
      // candidate projects back to. One that matches the candidate as well as point i, or better,
      // spoils the pair.
      for (size_t k = 0; k < q.size() && kept; ++k)
        if (k != i && near(level(q[k].x), level(q[k].y), bx, by, 2 * range) &&
            ssd(qi, level(q[k].x), level(q[k].y), ci, level(c[best].x), level(c[best].y)) <= bestD)
          kept = false;
      // The next best candidate is not tried; a point refused in the first pass can still be
      // paired from the other side in the second.
      if (!kept) continue;
      const tagFeaturePoint &m = q[i], &o = c[best];
      const float mx = (float)m.x, my = (float)m.y, ox = (float)o.x, oy = (float)o.y;
      // A pair always lists the first frame's position first, so the second pass swaps the two.
      r.pairs.push_back(qFirst ? tagFeaturePointMatchPair{mx, my, ox, oy}
                               : tagFeaturePointMatchPair{ox, oy, mx, my});
      qix[i] = best;
      cix[best] = (int)i;
    }
  };
  // The second pass has to come after the first, since it works on the points that the first left
  // at -1.
  pass(a, p1, r.index1, b, p2, r.index2, 1.0f, true);
  pass(b, p2, r.index2, a, p1, r.index1, -1.0f, false);
  return r;
}

// Dense point sets on a frame of a few grey levels (many equal distances,
// so every tie rule counts), clustered and scattered, of up to 4096 points
// and beyond (the lists that are not indexed): both forms give the
// reference's pairs and indexes, the Opt form at every team size.
TEST(FeaturePairs, BothFormsGiveTheReferencePairs) {
  fixtures::Rng rng(46);
  // With a single grey level every distance is 0, and the windows, the order and the tie rules
  // alone decide the result.
  const struct {
    int w, h, n1, n2, range, scale;
    float dx, dy;
    int levels;
  } cases[] = {
      {120, 90, 300, 280, 2, 1, 1.5f, -2.0f, 3},   {250, 188, 4096, 700, 2, 16, -20, 12, 2},
      {64, 48, 60, 70, 4, 2, 0, 0, 1},              {200, 150, 1500, 1200, 1, 4, 7, 3, 4},
      {100, 80, 4100, 300, 3, 1, -1, 1, 2},        {90, 90, 40, 5000, 2, 1, 0.5f, 0.25f, 3},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> pa(c.w * c.h), pb(c.w * c.h);
    for (auto& v : pa) v = (unsigned char)(rng.Int(0, c.levels - 1) * 40);
    for (auto& v : pb) v = (unsigned char)(rng.Int(0, c.levels - 1) * 40);
    CGrayImage a, b;
    regtest::Fill(&a, c.w, c.h, pa);
    regtest::Fill(&b, c.w, c.h, pb);
    auto scatter = [&](int n) {
      std::vector<std::pair<float, float>> xy;
      for (int i = 0; i < n; ++i) {
        // A third of the points in one small cluster, the rest anywhere
        // (including a little outside the level's frame).
        const bool cluster = i % 3 == 0;
        const float x = cluster ? (float)rng.Uniform(10, 14) * c.scale
                                : (float)rng.Uniform(-2, c.w + 2) * c.scale;
        const float y = cluster ? (float)rng.Uniform(10, 13) * c.scale
                                : (float)rng.Uniform(-2, c.h + 2) * c.scale;
        // Quarter steps are exact in float and often hit a half, the very place where rounding to
        // a level position turns.
        xy.push_back({std::floor(x * 4) / 4, std::floor(y * 4) / 4});
      }
      return PointsOf(xy);
    };
    const auto p1 = scatter(c.n1), p2 = scatter(c.n2);
    const ReferencePairs want = ReferenceMatch(a, b, p1, p2, c.dx, c.dy, c.range, c.scale);
    // Without pairs in the reference the comparisons below would prove nothing.
    ASSERT_GT(want.pairs.size(), 0u) << c.n1 << " " << c.n2;
    CPyramidMatch plain;
    std::vector<CPyramidMatch*> forms = {&plain};
#if !defined(EXPOFUSE_BUILD)
    CPyramidMatchOpt opt;
    forms.push_back(&opt);
#endif
    // The Opt form works its distances out on the team first: every team
    // size gives the reference's pairs.
    std::vector<std::pair<CPyramidMatch*, int>> runs = {{&plain, 1}};
    // Starts at 1 because the plain form is already listed, once and with a team of one; where
    // there is no other form the loop adds nothing.
    for (size_t f = 1; f < forms.size(); ++f)
      for (int team : {1, 2, 3, omp_get_num_procs()}) runs.push_back({forms[f], team});
    for (const auto& run : runs) {
      CPyramidMatch* m = run.first;
      fuse::ScopedTeamSize ts(run.second);
      // New copies for each run, as a match leaves its indexes in the lists.
      auto q1 = p1, q2 = p2;
      Matched got = Match(*m, &a, &b, q1, q2, c.dx, c.dy, c.range, c.scale);
      ASSERT_EQ(got.count, (int)want.pairs.size()) << c.n1 << " " << c.n2 << " team " << run.second;
      for (int i = 0; i < got.count; ++i) {
        // Compared entry by entry, so the order in which the pairs were found has to agree too.
        ASSERT_EQ(got.pairs[i].x1, want.pairs[i].x1) << i;
        ASSERT_EQ(got.pairs[i].y1, want.pairs[i].y1) << i;
        ASSERT_EQ(got.pairs[i].x2, want.pairs[i].x2) << i;
        ASSERT_EQ(got.pairs[i].y2, want.pairs[i].y2) << i;
      }
      for (size_t i = 0; i < q1.size(); ++i) ASSERT_EQ(q1[i].index, want.index1[i]) << i;
      for (size_t i = 0; i < q2.size(); ++i) ASSERT_EQ(q2[i].index, want.index2[i]) << i;
    }
  }
}

using regtest::Build;
using regtest::Pyr;

TEST(PairRefinement, ThresholdAndKeptPositions) {
  auto s = fixtures::MakeMatchScene(3, 96, 96, fixtures::Homography::Identity(), 32, 32, 0);
  Pyr a;
  Build(&a, s.main, 2);
  CPyramidMatch m;
  // Identical frames: both searches find the true position, a move of 2.
  const struct {
    int threshold;
    int kept;
  } cases[] = {{2, 1}, {1, 0}};
  for (const auto& c : cases) {
    // The second position moves from x = 42 to 40, a distance of 2: a threshold of 2 keeps the
    // pair and 1 drops it, so the limit itself is allowed.
    std::vector<tagFeaturePointMatchPair> pairs = {{40.5f, 41.0f, 42.0f, 41.0f}};
    int n = 1;
    m.RefineMatch(a.level, a.level, 0, pairs.data(), n, c.threshold);
    ASSERT_EQ(n, c.kept) << c.threshold;
    if (n) {
      // Equal distances keep the first position and take F as the second.
      EXPECT_EQ(pairs[0].x1, 40.5f);
      EXPECT_EQ(pairs[0].x2, 40.0f);
      EXPECT_EQ(pairs[0].y2, 41.0f);
    }
  }
  // With no pairs the count stays 0 and the array is left alone, even though it holds an entry.
  int zero = 0;
  std::vector<tagFeaturePointMatchPair> untouched = {{1, 2, 3, 4}};
  m.RefineMatch(a.level, a.level, 2, untouched.data(), zero, 4);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(untouched[0].x2, 3);
}

#if !defined(EXPOFUSE_BUILD)
TEST(PairRefinement, ParallelFormEqualsPlainAtEveryTeamSize) {
  auto s = fixtures::MakeMatchScene(5, 240, 180, fixtures::Homography::RigidAbout(0.01, 120, 90, 1.5, -0.5),
                                    10, 2, 0);
  Pyr a, b;
  Build(&a, s.main, 3);
  Build(&b, s.other, 3);
  std::vector<tagFeaturePointMatchPair> in;
  fixtures::Rng rng(1);
  for (int i = 0; i < s.pairs; ++i)
    in.push_back({s.mainPoints[i].x, s.mainPoints[i].y, s.otherPoints[i].x + rng.Int(-3, 3),
                  s.otherPoints[i].y + rng.Int(-3, 3)});
  // Pairs at the frame's edges and corners too.
  in.push_back({0, 0, 1, 1});
  in.push_back({239, 179, 238, 178});
  in.push_back({239.5f, 0.25f, 237, 2});
  CPyramidMatch plain;
  std::vector<tagFeaturePointMatchPair> ref = in;
  int nref = (int)ref.size();
  plain.RefineMatch(a.level, b.level, 3, ref.data(), nref, 4);
  ASSERT_GT(nref, 0);
  // Some pairs must be dropped, so that the comparison also covers how the remaining ones close up
  // and keep their order.
  ASSERT_LT(nref, (int)in.size());
  const int saved = OMP_thread_num;
  const int procs = omp_get_num_procs();
  // Blocks of pairs go to free threads: the same pairs with thread 1 held up.
  for (auto [team, slow] : {std::pair{1, -1}, {2, -1}, {4, -1}, {7, -1}, {procs, -1},
                            {2 * procs, -1}, {4, 1}, {procs, 1}}) {
    // The team size is set here through the engine's global thread count, which is put back after
    // the loop.
    OMP_thread_num = team;
    fuse::ScopedSlowThread delay(slow, 300);
    CPyramidMatchOpt opt;
    // Refinement shortens the list in place and lowers n, so each run starts from the full input.
    std::vector<tagFeaturePointMatchPair> got = in;
    int n = (int)got.size();
    static_cast<CPyramidMatch&>(opt).RefineMatch(a.level, b.level, 3, got.data(), n, 4);
    ASSERT_EQ(n, nref) << team << " slow " << slow;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(got[i].x1, ref[i].x1);
      ASSERT_EQ(got[i].y1, ref[i].y1);
      ASSERT_EQ(got[i].x2, ref[i].x2);
      ASSERT_EQ(got[i].y2, ref[i].y2);
    }
  }
  OMP_thread_num = saved;
  // Without its result and flag arrays the parallel form runs the plain one.
  CPyramidMatchOpt opt;
  std::vector<tagFeaturePointMatchPair> got = in;
  int n = (int)got.size();
  {
    // The block limits the failure to this one call. Only the non-throwing array new is affected;
    // the vectors allocate through the ordinary one.
    regtest::FailArrayAllocations fail;
    static_cast<CPyramidMatch&>(opt).RefineMatch(a.level, b.level, 3, got.data(), n, 4);
  }
  ASSERT_EQ(n, nref);
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i].x2, ref[i].x2);
}

// Pyramids -> global offset -> pairs on level 3 -> refinement -> RANSAC: the
// recovered homography maps every point of the frame to within 0.25 pixels
// of the true one.
TEST(RegistrationChain, KnownHomographyIsRecovered) {
  const int W = 640, H = 480;
  const fixtures::Homography otherToScene =
      fixtures::Homography::RigidAbout(0.012, W / 2.0, H / 2.0, 17, -9);
  auto s = fixtures::MakeMatchScene(11, W, H, otherToScene, 20, 24, 60);
  Pyr a, b;
  Build(&a, s.main, 6);
  Build(&b, s.other, 6);
  CPyramidMatchOpt m;
  CPyramidMatch& base = m;
  int off[2];
  // Holds back what the steps print; the capture stays open until GetCapturedStdout ends it after
  // RANSAC.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Fast(a.level, b.level, 6, 2, off, 2, 1));
  auto p1 = Points(s.mainPoints);
  auto p2 = Points(s.otherPoints);
  std::vector<tagFeaturePointMatchPair> pairs(std::min(p1.size(), p2.size()));
  int n = 0;
  float foff[2] = {(float)off[0], (float)off[1]};
  // The points are in full-size coordinates, so level 3 goes with a scale of 1 << 3 = 8: a point
  // at x = 80 is looked up at level position 10.
  base.InitMatch(&a.level[3], &b.level[3], p1.data(), (int)p1.size(), p2.data(), (int)p2.size(),
                 pairs.data(), n, foff, 2, 1 << 3);
  ASSERT_GT(n, 100);
  base.RefineMatch(a.level, b.level, 3, pairs.data(), n, 4);
  ASSERT_GT(n, 100);
  CMatrix Hm(3, 3);
  float thr[2] = {64.0f, 8.0f};
  fuse::LibcRand random;
  const int inliers = m.RANSAC(pairs.data(), n, 0, 0, Hm, 1000, thr, random);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(inliers, 100);
  // The scene is built from the map that leads from the other frame to the scene, while the pairs
  // run from the main frame to the other, so the truth is the inverse.
  const fixtures::Homography truth = otherToScene.Inverse();
  double worst = 0;
  // A grid of every eighth pixel, 80 x 60 = 4800 positions over the whole frame; the largest error
  // among them counts.
  for (int y = 0; y < H; y += 8)
    for (int x = 0; x < W; x += 8) {
      const double* h = Hm.m_pData;
      // The division by w makes the result independent of the matrix's overall scale.
      const double w = h[6] * x + h[7] * y + h[8];
      const double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
      double tu, tv;
      truth.Apply(x, y, &tu, &tv);
      worst = std::max(worst, std::hypot(u - tu, v - tv));
    }
  EXPECT_LT(worst, 0.25);
}
#endif

TEST(FeaturePairs, MarkedPairsPicture) {
  TempDir dir;
  CPyramidMatch m;
  CGrayImage g;
  Constant(&g, 20, 12);
  std::vector<tagFeaturePointMatchPair> pairs(10);
  // Pair i joins (i, 5) to (i + 1, 6.4), so the last one, i = 9, ends at x = 10, a pixel that no
  // other pair has as an end.
  for (int i = 0; i < 10; ++i) pairs[i] = {(float)i, 5.0f, (float)(i + 1), 6.4f};
  char* path = dir.File("pairs.bmp");
  ASSERT_TRUE(m.MarkFeaturePointMatchPair(path, &g, pairs.data(), 10, 1, 1, 1));
  CBGRImage pic;
  ASSERT_TRUE(pic.LoadBitmapFile(path));
  // The tenth pair (second position (10, 6.4) -> (10, 6)) in blue 9,
  // green 18, red 228; the upright file reads back with row 0 first.
  const unsigned char* px = pic.m_pData + (6 * 20 + 10) * 3;
  EXPECT_EQ(px[0], 9);
  EXPECT_EQ(px[1], 18);
  EXPECT_EQ(px[2], 228);
  char* plain = dir.File("plain.bmp");
  // With no pairs to mark, the file must hold the grey picture itself, 50 in all three colours.
  ASSERT_TRUE(m.MarkFeaturePointMatchPair(plain, &g, pairs.data(), 0, 1, 1, 0));
  ASSERT_TRUE(pic.LoadBitmapFile(plain));
  for (int i = 0; i < 20 * 12 * 3; ++i) ASSERT_EQ(pic.m_pData[i], 50);
  // The directory does not exist, so the file cannot be created and the call has to report it.
  EXPECT_FALSE(m.MarkFeaturePointMatchPair(dir.File("missing/x.bmp"), &g, pairs.data(), 1, 1, 1, 0));
}

}  // namespace
