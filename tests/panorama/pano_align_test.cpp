// Sorting and thresholds, displacement clustering and match pruning, the
// translation estimate and the gyroscope homography.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "panorama/pano_dbscan.h"
#include "panorama/pano_gyro.h"
#include "panorama/pano_rigid.h"
#include "panorama/pano_sort.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// ---------------------------------------------------------------- sorting

TEST(PanoSort, BubbleSortsMatchTheStandardSort) {
  std::vector<pxInt32> small = {3, 1, 2};
  sort_int(3, small.data());
  EXPECT_EQ(small, (std::vector<pxInt32>{3, 2, 1}));
  std::vector<pxFloat32> smallf = {3, 1, 2};
  sort_float_by_bubble(smallf.data(), 3);
  EXPECT_EQ(smallf, (std::vector<pxFloat32>{1, 2, 3}));

  fixtures::Rng rng(7);
  for (int n : {0, 1, 2, 17, 64}) {
    std::vector<pxInt32> v(n);
    std::vector<pxFloat32> f(n);
    for (int i = 0; i < n; ++i) {
      v[i] = rng.Int(-5, 5);
      f[i] = static_cast<float>(rng.Int(-5, 5)) * 0.5f;
    }
    auto ve = v;
    auto fe = f;
    std::sort(ve.begin(), ve.end(), std::greater<pxInt32>());
    std::sort(fe.begin(), fe.end());
    sort_int(n, v.data());
    sort_float_by_bubble(f.data(), n);
    EXPECT_EQ(v, ve) << n;
    EXPECT_EQ(f, fe) << n;
  }
}

TEST(PanoSort, OtsuSplitOfSortedValues) {
  struct Case {
    std::vector<float> v;
    bool found;
    float th;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 9, 9, 9, 9}, true, 5.0f},
      {{1, 1, 9, 9}, false, 0},           // N g_max 64 < 2.5 g_sum 66.7
      {{4, 4, 4, 4}, false, 0},           // every g is 0
      {{7}, false, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8}, false, 0},
  };
  for (const Case& c : cases) {
    Arena a(4096);
    float th = -1.0f;
    EXPECT_EQ(get_float_th_by_ostu2(&th, c.v.data(), static_cast<int>(c.v.size()), a.info()) != 0,
              c.found)
        << c.v.size();
    EXPECT_FLOAT_EQ(th, c.found ? c.th : -1.0f);
  }
  // Without its scratch block the search finds nothing and writes nothing.
  const std::vector<float> v = {1, 1, 1, 1, 9, 9, 9, 9};
  const size_t need = pano_test::SmallestArena(
      [&](size_t len) {
        Arena a(len);
        float th = 0;
        return get_float_th_by_ostu2(&th, v.data(), 8, a.info()) != 0;
      },
      4096);
  Arena shortA(need - 1);
  float th = -1.0f;
  EXPECT_FALSE(get_float_th_by_ostu2(&th, v.data(), 8, shortA.info()));
  EXPECT_EQ(th, -1.0f);
}

TEST(PanoSort, FirstOtsuFormRefusesTinyInput) {
  float th = -1.0f;
  const float one = 3.0f;
  EXPECT_FALSE(get_float_th_by_ostu(&th, &one, 0));
  EXPECT_FALSE(get_float_th_by_ostu(&th, &one, 1));
  EXPECT_EQ(th, -1.0f);
}

// ------------------------------------------------------------- clustering

// Plain DBSCAN on the definitions: neighbours strictly inside eps (squared),
// core points with at least minPts neighbours, clusters the components of
// core points numbered by their lowest index, a border point takes its
// lowest-index core neighbour's cluster.
int ReferenceDbscan(const std::vector<float>& xy, float eps, int minPts, std::vector<int>* label,
                    std::vector<int>* type, std::vector<int>* neighbours) {
  const int n = static_cast<int>(xy.size() / 2);
  auto near = [&](int i, int j) {
    const float dx = xy[2 * i] - xy[2 * j], dy = xy[2 * i + 1] - xy[2 * j + 1];
    return i != j && dx * dx + dy * dy < eps;
  };
  std::vector<int> nb(n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) nb[i] += near(i, j);
  *neighbours = nb;
  label->assign(n, -1);
  type->assign(n, 0);
  for (int i = 0; i < n; ++i)
    if (nb[i] >= minPts) (*type)[i] = 2;
  int clusters = 0;
  for (int i = 0; i < n; ++i) {
    if ((*type)[i] != 2 || (*label)[i] >= 0) continue;
    std::vector<int> todo = {i};
    (*label)[i] = clusters;
    while (!todo.empty()) {
      const int u = todo.back();
      todo.pop_back();
      for (int v = 0; v < n; ++v)
        if ((*type)[v] == 2 && (*label)[v] < 0 && near(u, v)) {
          (*label)[v] = clusters;
          todo.push_back(v);
        }
    }
    ++clusters;
  }
  for (int i = 0; i < n; ++i) {
    if ((*type)[i] == 2) continue;
    for (int c = 0; c < n; ++c)
      if ((*type)[c] == 2 && near(i, c)) {
        (*label)[i] = (*label)[c];
        (*type)[i] = 1;
        break;
      }
  }
  return clusters;
}

TEST(PanoDbscan, AgreesWithTheDefinitionOnRandomClouds) {
  fixtures::Rng rng(11);
  for (int round = 0; round < 30; ++round) {
    const int n = rng.Int(0, 120);
    std::vector<float> xy(2 * n);
    const int centres = rng.Int(1, 4);
    for (int i = 0; i < n; ++i) {
      const int c = rng.Int(0, centres);  // centres+1: scattered noise
      const double sx = c == centres ? 200.0 : 6.0;
      xy[2 * i] = static_cast<float>(c * 40 + rng.Uniform(-sx, sx));
      xy[2 * i + 1] = static_cast<float>(rng.Uniform(-sx, sx));
    }
    const float eps = static_cast<float>(rng.Int(2, 8) * rng.Int(2, 8));
    const int minPts = rng.Int(1, 5);
    std::vector<int> label, type, nb;
    const int expect = ReferenceDbscan(xy, eps, minPts, &label, &type, &nb);
    std::vector<ZDBObj> ds(n + 1);
    for (bool general : {false, true}) {
      Arena a(1 << 20);
      const int got = general ? dbscan(ds.data(), xy.data(), 2, n, eps, minPts, a.info())
                              : dbscan_f2(ds.data(), xy.data(), n, eps, minPts, a.info());
      ASSERT_EQ(got, expect) << round;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ds[i].data_id, i);
        EXPECT_EQ(ds[i].nb_num, nb[i]) << round << " " << i;
        EXPECT_EQ(ds[i].label_id, label[i]) << round << " " << i;
        EXPECT_EQ(ds[i].pointType, type[i]) << round << " " << i;
      }
    }
  }
}

TEST(PanoDbscan, RadiusIsStrictAndCoreNeedsMinPtsOthers) {
  // Point 0 has neighbours 1, 2, 3 (distance 7), which are 9.9 or more
  // apart; point 4 lies exactly 8 from point 0.
  const std::vector<float> xy = {0, 0, 7, 0, -7, 0, 0, 7, 0, -8};
  std::vector<ZDBObj> ds(5);
  Arena a(1 << 16);
  ASSERT_EQ(dbscan_f2(ds.data(), xy.data(), 5, 64.0f, 3, a.info()), 1);
  EXPECT_EQ(ds[0].pointType, 2);
  EXPECT_EQ(ds[0].nb_num, 3);
  EXPECT_EQ(ds[1].pointType, 1);
  EXPECT_EQ(ds[1].label_id, 0);
  EXPECT_EQ(ds[4].label_id, -1);
  EXPECT_EQ(ds[4].pointType, 0);
  // With two neighbours point 0 is no core point: no cluster at all.
  ASSERT_EQ(dbscan_f2(ds.data(), xy.data(), 3, 64.0f, 3, a.info()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ds[i].label_id, -1);
  // Component and border order: a border point between two clusters joins
  // the one of its lower-index core neighbour.
  const std::vector<float> two = {0, 0, 1, 0, 0, 1, 20, 0, 21, 0, 20, 1, 10, 0};
  std::vector<ZDBObj> d2(7);
  ASSERT_EQ(dbscan_f2(d2.data(), two.data(), 7, 100.0f, 2, a.info()), 2);
  EXPECT_EQ(d2[3].label_id, 1);
  EXPECT_EQ(d2[6].pointType, 1);
  EXPECT_EQ(d2[6].label_id, 0);
  EXPECT_EQ(square_distance(0, two.data(), two.data() + 6), 0.0f);
  EXPECT_EQ(square_distance(2, two.data(), two.data() + 6), 400.0f);
}

// Matches i -> i between current points and reference points displaced by
// disp[i].
struct MatchSet {
  std::vector<ZPOINT_2F> curr, ref;
  std::vector<ZDMatch> m;
  void Add(float dx, float dy) {
    const float x = static_cast<float>(curr.size() * 13 % 500), y = static_cast<float>(curr.size() * 7 % 300);
    curr.push_back({x, y});
    ref.push_back({x + dx, y + dy});
    const int i = static_cast<int>(m.size());
    m.push_back({i, i, 0});
  }
  int Prune(size_t arena = 1 << 20) {
    Arena a(arena);
    int n = static_cast<int>(m.size());
    eliminate_dismatches_by_pos_check_p2f(&n, m.data(), curr.data(), ref.data(), 8.0f, 3, a.info());
    m.resize(n);
    return n;
  }
};

TEST(PanoDbscan, PruningKeepsTheLargestClusterOnly) {
  fixtures::Rng rng(3);
  MatchSet s;
  for (int i = 0; i < 40; ++i) {
    if (i % 5 == 4)
      s.Add(static_cast<float>(rng.Uniform(-300, 300)), static_cast<float>(rng.Uniform(-300, 300)));
    else
      s.Add(static_cast<float>(120 + rng.Uniform(-1.5, 1.5)), static_cast<float>(-4 + rng.Uniform(-1.5, 1.5)));
  }
  ASSERT_EQ(s.Prune(), 32);
  for (const ZDMatch& m : s.m) EXPECT_NE(m.queryIdx % 5, 4);

  // Two clusters of equal size: the one whose first core point comes first.
  MatchSet eq;
  for (int i = 0; i < 8; ++i) eq.Add(i % 2 ? 50.0f : 0.0f, 0.0f);
  ASSERT_EQ(eq.Prune(), 4);
  for (const ZDMatch& m : eq.m) EXPECT_EQ(m.queryIdx % 2, 0);
}

TEST(PanoDbscan, PruningWithoutAClusterLeavesTheMatches) {
  MatchSet none;
  EXPECT_EQ(none.Prune(), 0);
  MatchSet far;
  for (int i = 0; i < 6; ++i) far.Add(static_cast<float>(i * 20), 0.0f);
  const auto before = far.m;
  ASSERT_EQ(far.Prune(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(far.m[i].queryIdx, before[i].queryIdx);
  // An arena one byte short of the clustering's needs keeps every match.
  MatchSet base;
  for (int i = 0; i < 30; ++i) base.Add(i < 20 ? 5.0f : 90.0f + i * 30, 0.0f);
  const size_t need = pano_test::SmallestArena(
      [&](size_t len) { MatchSet t = base; return t.Prune(len) == 20; }, 1 << 20);
  MatchSet t = base;
  EXPECT_EQ(t.Prune(need - 1), 30);
}

// -------------------------------------------------------------- estimate

struct Pairs {
  std::vector<ZPOINT_2F> a, b;
  void Add(float ax, float ay, float dx, float dy) {
    a.push_back({ax, ay});
    b.push_back({ax + dx, ay + dy});
  }
  bool Estimate(double* H, size_t arena = 1 << 16) {
    Arena mem(arena);
    pxMatchPoints mp{a.data(), b.data(), static_cast<pxInt32>(a.size())};
    return px_estimateRigidTransform(&mp, H, 0, mem.info()) != 0;
  }
};

// Indices of the first three-pair sample for points in general position
// (only repeated indices are drawn again).
std::vector<int> FirstSample(int count) {
  pxUInt64 rng = ~pxUInt64{0};
  std::vector<int> out;
  while (out.size() < 3) {
    const int i = static_cast<int>(px_cvRandInt(&rng) % static_cast<unsigned>(count));
    if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  }
  return out;
}

// Pairs with b points in general position inside a 200 x 200 box (T = 10),
// displaced by 10, 3 unless disp says otherwise.
Pairs BoxPairs(int count, const std::vector<std::pair<float, float>>& disp) {
  fixtures::Rng rng(21);
  Pairs p;
  for (int i = 0; i < count; ++i) {
    const float bx = i == 0 ? 0.0f : (i == 1 ? 199.0f : static_cast<float>(rng.Int(2, 197)));
    const float by = i == 0 ? 199.0f : static_cast<float>(rng.Int(0, 198));
    p.a.push_back({bx - disp[i].first, by - disp[i].second});
    p.b.push_back({bx, by});
  }
  return p;
}

TEST(PanoRigid, TooFewOrCoincidentPairsFail) {
  for (int n = 0; n <= 2; ++n) {
    Pairs p;
    for (int i = 0; i < n; ++i) p.Add(10.0f * i, 5.0f * i * i, 3, 4);
    double H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(p.Estimate(H)) << n;
    for (double h : H) EXPECT_EQ(h, 7.0);
  }
  Pairs same;
  for (int i = 0; i < 6; ++i) same.Add(5, 5, static_cast<float>(i), 0);
  double H[9] = {};
  EXPECT_FALSE(same.Estimate(H));
}

TEST(PanoRigid, CommonDisplacementIsFoundExactly) {
  Pairs p;
  fixtures::Rng rng(5);
  for (int i = 0; i < 50; ++i)
    p.Add(static_cast<float>(rng.Int(0, 900)), static_cast<float>(rng.Int(0, 500)), 37.25f, -12.5f);
  double H[9] = {0, 0, 0, 0, 0, 0, -1, -1, -1};
  ASSERT_TRUE(p.Estimate(H));
  const double expect[9] = {1, 0, 37.25, 0, 1, -12.5, -1, -1, -1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(H[i], expect[i]) << i;
  double again[9] = {};
  ASSERT_TRUE(p.Estimate(again));
  EXPECT_EQ(again[2], H[2]);
}

TEST(PanoRigid, ConsensusNeedsFortyPercent) {
  // Of 10 pairs, the first sample's three (and, for 4, one more) share one
  // displacement; the rest scatter far apart.
  const auto first = FirstSample(10);
  for (int agree : {4, 3}) {
    std::vector<std::pair<float, float>> disp(10);
    int extra = agree - 3;
    for (int i = 0; i < 10; ++i) {
      bool in = std::find(first.begin(), first.end(), i) != first.end();
      if (!in && extra > 0) {
        in = true;
        --extra;
      }
      disp[i] = in ? std::make_pair(6.0f, 2.0f) : std::make_pair(70.0f * (i + 1), -45.0f * (i % 3 + 1));
    }
    Pairs p = BoxPairs(10, disp);
    double H[9] = {};
    EXPECT_EQ(p.Estimate(H), agree == 4) << agree;
    if (agree == 4) {
      EXPECT_EQ(H[2], 6.0);
      EXPECT_EQ(H[5], 2.0);
    }
  }
}

TEST(PanoRigid, DisagreementOfExactlyTIsNoInlier) {
  // One pair is off by exactly T = 10 and not in the first sample: only the
  // refit could see it.
  const int count = 8;
  const auto first = FirstSample(count);
  int off = 0;
  while (std::find(first.begin(), first.end(), off) != first.end()) ++off;
  std::vector<std::pair<float, float>> disp(count, {10.0f, 3.0f});
  disp[off].first = 20.0f;
  Pairs p = BoxPairs(count, disp);
  double H[9] = {};
  ASSERT_TRUE(p.Estimate(H));
  EXPECT_EQ(H[2], 10.0);
  EXPECT_EQ(H[5], 3.0);
  // Just inside T it counts.
  disp[off].first = 19.5f;
  Pairs q = BoxPairs(count, disp);
  ASSERT_TRUE(q.Estimate(H));
  EXPECT_EQ(H[2], (7 * 10.0 + 19.5) / 8);
}

TEST(PanoRigid, ShortArenaFailsWithoutWriting) {
  Pairs p;
  fixtures::Rng rng(9);
  for (int i = 0; i < 40; ++i)
    p.Add(static_cast<float>(rng.Uniform(0, 500)), static_cast<float>(rng.Uniform(0, 500)),
          i < 30 ? 4.0f : static_cast<float>(rng.Uniform(50, 400)), 1.0f);
  double H[9] = {};
  const size_t need = pano_test::SmallestArena([&](size_t len) { double h[9]; return p.Estimate(h, len); }, 1 << 16);
  H[2] = 99;
  EXPECT_FALSE(p.Estimate(H, need - 1));
  EXPECT_EQ(H[2], 99.0);
}

// -------------------------------------------------------------- gyroscope

TEST(PanoGyro, HomographyOfZeroAndPureRoll) {
  const float w = 1080, h = 1920, f = 1080 / 0.82842636f;
  double H[9];
  EXPECT_EQ(GenarateHomgraphy(w, h, f, RotateData{0, 0, 0}, H), 1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(H[i], (i % 4 == 0) ? f : 0.0, f * 1e-6) << i;
  EXPECT_EQ(H[2], 0.0);
  EXPECT_EQ(H[5], 0.0);

  const float roll = 0.05f;
  EXPECT_EQ(GenarateHomgraphy(w, h, f, RotateData{0, 0, roll}, H), 1);
  EXPECT_EQ(H[6], 0.0);
  EXPECT_EQ(H[7], 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(H[8]), f);
  // f times an in-plane rotation by -roll about (w/2, h/2).
  EXPECT_NEAR(H[0], f * std::cos(roll), 0.01);
  EXPECT_NEAR(H[1], f * std::sin(roll), 0.01);
  EXPECT_NEAR(H[3], -f * std::sin(roll), 0.01);
  const double cx = H[0] * w / 2 + H[1] * h / 2 + H[2], cy = H[3] * w / 2 + H[4] * h / 2 + H[5];
  EXPECT_NEAR(cx / H[8], w / 2, 1e-2);
  EXPECT_NEAR(cy / H[8], h / 2, 1e-2);
  EXPECT_EQ(GenarateHomgraphy(w, h, f, RotateData{NAN, 1e30f, -7}, H), 1);
}

TEST(PanoGyro, RotationsFromRecordedSamples) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  const std::string root = dir.File("");
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::vector<RotateData> rot;
  EXPECT_EQ(GenarateRotation(rot), 1);  // no files: nothing read
  EXPECT_TRUE(rot.empty());
  ASSERT_EQ(mkdir("srcImg", 0755), 0);
  {
    std::ofstream g("srcImg/GyroTime.txt");
    g << "1000000000 1 0 2\n2000000000 3 0 2\nbroken line\n9000000000 100 100 100\n";
    std::ofstream i("srcImg/imageTime.txt");
    // Before the first sample, on a sample, between two, after the last.
    i << "500000000\n1000000000\n1500000000\n4000000000\n";
  }
  EXPECT_EQ(GenarateRotation(rot), 1);
  ASSERT_EQ(rot.size(), 3u);
  // Rates at the frames: 1, 1, 2, 3 (x); z stays 2.
  EXPECT_FLOAT_EQ(rot[0].x, (1 + 1) * 0.5f * 0.5f);
  EXPECT_FLOAT_EQ(rot[1].x, (1 + 2) * 0.5f * 0.5f);
  EXPECT_FLOAT_EQ(rot[2].x, (2 + 3) * 2.5f * 0.5f);
  EXPECT_FLOAT_EQ(rot[2].z, (2 + 2) * 2.5f * 0.5f);
  EXPECT_EQ(rot[1].y, 0.0f);
  unlink("srcImg/GyroTime.txt");
  unlink("srcImg/imageTime.txt");
  // Records that are not regular files (a FIFO without a writer must not
  // hang the reader) read as none.
  ASSERT_EQ(mkfifo("srcImg/GyroTime.txt", 0600), 0);
  ASSERT_EQ(mkdir("srcImg/imageTime.txt", 0700), 0);
  rot.clear();
  EXPECT_EQ(GenarateRotation(rot), 1);
  EXPECT_TRUE(rot.empty());
  unlink("srcImg/GyroTime.txt");
  rmdir("srcImg/imageTime.txt");
  rmdir("srcImg");
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
