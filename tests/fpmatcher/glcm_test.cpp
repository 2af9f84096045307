// Co-occurrence counts against pairs counted by hand, and the statistics.
#include <cmath>

#include "tee/fingerprint/matcher/glcm.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::RandomImage;

class Glcm : public fpm_test::MatcherTest {};

struct Stats {
  float e, en, c, h;
};

// Filled by position, so the order here must match the fields of Stats; all four are floats, and a
// swap would still compile.
Stats Of(const glcm_t* g) { return {g->entropy, g->energy, g->contrast, g->homogeneity}; }

TEST_F(Glcm, UniformImageAndQuantisation) {
  Image flat(20 * 20, 200);
  glcm_t* g = glcm_create(16, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(glcm_compute(flat.data(), 20, 20, g), 0);
  // With 16 levels a pixel's level is its value >> 4, so 200 lands in level 12 and one diagonal
  // cell holds all 680 counts.
  EXPECT_EQ(g->counts[12 * 16 + 12], 20u * 17 * 2);  // 17 partners per row, both orders
  Stats s = Of(g);
  // One cell with probability exactly 1 gives these values without rounding, so they are compared
  // exactly.
  EXPECT_EQ(s.e, 0.0f);
  EXPECT_EQ(s.en, 1.0f);
  EXPECT_EQ(s.c, 0.0f);
  EXPECT_EQ(s.h, 1.0f);
  glcm_free(g);
  // 255 falls in level 15, 0 to 15 in level 0.
  Image two = {255, 0, 0, 15, 255, 0, 0, 15};
  g = glcm_create(16, 0);
  ASSERT_EQ(glcm_compute(two.data(), 4, 2, g), 0);
  EXPECT_EQ(g->counts[15 * 16 + 0], 2u);  // (0,0)-(0,3) and (1,0)-(1,3)
  EXPECT_EQ(g->counts[0 * 16 + 15], 2u);
  glcm_free(g);
}

TEST_F(Glcm, CountsMatchPairsCountedByHand) {
  const int w = 17, h = 13;
  Image img = RandomImage(w, h, 21);
  region_rows_t region;
  memset(&region, 0, sizeof region);
  // One entry serves two image rows (y / 2), so 7 entries cover 13 rows. The span narrows from
  // columns 2 to 12 at the top to 8 to 12 at the bottom.
  for (int k = 0; k < 7; ++k) region.rows[k] = {static_cast<int16_t>(2 + k), 12};
  for (int dir = 0; dir < 3; ++dir) {
    // Direction 0 pairs along the row, 1 down the column, 2 down and to the right, all at distance
    // 3.
    const int dy[3] = {0, 3, 3}, dx[3] = {3, 0, 3};
    for (bool in_region : {false, true}) {
      std::vector<uint32_t> want(256, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Only the first pixel of a pair must lie in the region. Its partner need only be in the
          // image: on row 0, column 12 still pairs with column 15.
          if (in_region && !(x >= region.rows[y / 2].first && x <= region.rows[y / 2].last)) continue;
          for (int s : {1, -1}) {
            int yy = y + s * dy[dir], xx = x + s * dx[dir];
            if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
            ++want[(img[y * w + x] >> 4) * 16 + (img[yy * w + xx] >> 4)];
          }
        }
      glcm_t* g = glcm_create(16, dir);
      ASSERT_EQ(in_region ? glcm_compute_in_region(img.data(), w, h, g, &region)
                          : glcm_compute(img.data(), w, h, g),
                0);
      EXPECT_EQ(std::vector<uint32_t>(g->counts, g->counts + 256), want) << dir << in_region;
      // Statistics from the probabilities, in double here.
      double total = 0, en = 0, c = 0;
      for (uint32_t v : want) total += v;
      for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
          double p = want[i * 16 + j] / total;
          en += p * p;
          c += p * (i - j) * (i - j);
        }
      EXPECT_NEAR(g->energy, en, 1e-5);
      // Squared level differences reach 225, so contrast gets a wider tolerance than energy, which
      // is at most 1.
      EXPECT_NEAR(g->contrast, c, 1e-3);
      glcm_free(g);
    }
  }
}

TEST_F(Glcm, AdjacentVariantsAndEmptyCounts) {
  const int w = 12, h = 10;
  Image img = RandomImage(w, h, 22), mask(w * h, 0);
  // The width is a multiple of 3, so this masks whole columns: 0, 3, 6 and 9.
  for (int i = 0; i < w * h; i += 3) mask[i] = 1;
  // Row and column steps are read together by direction and k. The numbering differs from
  // glcm_compute: here 2 is vertical, and 1 and 3 are the diagonals.
  const int pdy[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
  const int pdx[4][2] = {{1, -1}, {1, -1}, {0, 0}, {-1, 1}};
  for (int dir = 0; dir < 4; ++dir) {
    for (bool masked : {false, true}) {
      std::vector<uint32_t> want(256, 0);
      // Margin 2 starts the centres at 3, so neighbours one step away reach only 2 to w - 3 and
      // stay out of the margin.
      for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
          // A nonzero mask byte drops the centre pixel; a masked neighbour is still counted.
          if (masked && mask[y * w + x]) continue;
          for (int k = 0; k < 2; ++k)
            ++want[(img[y * w + x] >> 4) * 16 + (img[(y + pdy[dir][k]) * w + x + pdx[dir][k]] >> 4)];
        }
      glcm_t* g = glcm_create(16, dir);
      ASSERT_EQ(masked ? glcm_compute_adjacent_masked(img.data(), mask.data(), w, h, 2, g)
                       : glcm_compute_adjacent(img.data(), w, h, 2, g),
                0);
      EXPECT_EQ(std::vector<uint32_t>(g->counts, g->counts + 256), want) << dir;
      glcm_free(g);
    }
  }
  // Margin 2 on 6 rows, distance 3 on 3 columns, an unknown direction:
  // nothing counted; entropy 0, the others not a number.
  struct Case {
    int w, h, dir;
    bool adjacent;
  };
  // The calls still return 0, so success doesn't promise usable statistics. In the first case
  // centres would run from row 3 to below 6 - 3 = 3.
  for (Case c : {Case{12, 6, 0, true}, Case{3, 8, 0, false}, Case{12, 10, 7, false}}) {
    Image im(c.w * c.h, 9);
    glcm_t* g = glcm_create(16, c.dir);
    ASSERT_EQ(c.adjacent ? glcm_compute_adjacent(im.data(), c.w, c.h, 2, g)
                         : glcm_compute(im.data(), c.w, c.h, g),
              0);
    EXPECT_EQ(g->entropy, 0.0f);
    EXPECT_TRUE(std::isnan(g->energy) && std::isnan(g->contrast) && std::isnan(g->homogeneity));
    glcm_free(g);
  }
  // Twice on one record: counts double, statistics stay.
  glcm_t* g = glcm_create(16, 1);
  glcm_compute(img.data(), w, h, g);
  Stats once = Of(g);
  uint32_t c0 = g->counts[0];
  // The counts are not cleared between calls. Doubling the cells and their total leaves each
  // probability exactly the same, hence the exact comparisons.
  glcm_compute(img.data(), w, h, g);
  EXPECT_EQ(g->counts[0], 2 * c0);
  EXPECT_EQ(g->energy, once.en);
  EXPECT_EQ(g->homogeneity, once.h);
  glcm_free(g);
}

TEST_F(Glcm, Failures) {
  Image img(100, 1);
  EXPECT_EQ(glcm_compute(nullptr, 10, 10, nullptr), 1);
  glcm_t bare = {};
  // A zeroed record gives 2 here but -1 from the adjacent form, so the codes are not
  // interchangeable.
  EXPECT_EQ(glcm_compute(img.data(), 10, 10, &bare), 2);
  EXPECT_EQ(glcm_compute_adjacent(img.data(), 10, 10, 2, &bare), -1);
  EXPECT_EQ(glcm_free(nullptr), 1);
  EXPECT_EQ(glcm_create(0, 0), nullptr);
  // Fails the first, second and third allocation in turn; the live count at the end shows that the
  // earlier ones were released.
  for (uint32_t k = 0; k < 3; ++k) {
    tee_host::FailAllocationsAfter(k);
    EXPECT_EQ(glcm_create(16, 0), nullptr);
    tee_host::FailAllocationsAfter(0, 0);
  }
  glcm_t* g = glcm_create(16, 0);
  // Armed after glcm_create, so the failure hits an allocation inside glcm_compute. Every pixel is
  // level 0, so any counting would have shown in counts[0].
  tee_host::FailAllocationsAfter(0);
  EXPECT_EQ(glcm_compute(img.data(), 10, 10, g), -1);
  tee_host::FailAllocationsAfter(0, 0);
  EXPECT_EQ(g->counts[0], 0u);
  glcm_free(g);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

}  // namespace
