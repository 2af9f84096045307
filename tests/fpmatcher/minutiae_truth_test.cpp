// Minutiae of synthetic 160 x 160 impressions, through the library's own
// preparation, against the generator's ground truth.
#include <cmath>

#include "fixtures/finger/finger_gray.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

class MinutiaeTruth : public fpm_test::MatcherTest {};

TEST_F(MinutiaeTruth, FoundNearTheGroundTruth) {
  fp_ta_config->log_level = 0;
  int truth = 0, found = 0, truth_hit = 0, found_hit = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    fuse_finger::Master master = fuse_finger::MakeMaster(9000 + seed);
    fuse_finger::ImpressionOptions o;
    o.width = 160;
    o.height = 160;
    o.max_rotation = 15;
    o.pressure = 0.6;
    fuse_finger::Impression imp = fuse_finger::MakeImpression(master, seed, o);
    fpm_test::SkeletonInput in;
    ASSERT_TRUE(fpm_test::PrepareSkeleton(fuse_finger::GrayFrame(imp.field), 160, 160, &in));
    ASSERT_EQ(minutiae_extract(in.skeleton.data(), in.orientation.data(), &in.tpl, 1), 1);
    std::vector<const minutia_record_t*> got;
    for (int k = 0; k < in.tpl.count; ++k) {
      if (in.tpl.records[k].valid) got.push_back(&in.tpl.records[k]);
    }
    auto near = [](double ax, double ay, double bx, double by) {
      return (ax - bx) * (ax - bx) + (ay - by) * (ay - by) <= 36.0;
    };
    // Ground truth inside the area the extractor searches (8 pixels in).
    for (const auto& m : imp.minutiae) {
      if (m.x < 8 || m.y < 8 || m.x > 151 || m.y > 151) continue;
      ++truth;
      for (const auto* r : got) {
        if (near(m.x, m.y, r->x, r->y)) {
          ++truth_hit;
          break;
        }
      }
    }
    for (const auto* r : got) {
      ++found;
      for (const auto& m : imp.minutiae) {
        if (near(m.x, m.y, r->x, r->y)) {
          ++found_hit;
          break;
        }
      }
    }
  }
  ASSERT_GT(truth, 0);
  ASSERT_GT(found, 0);
  const double recall = 100.0 * truth_hit / truth, precision = 100.0 * found_hit / found;
  printf("minutiae within 6 px: recall %d/%d (%.1f %%), precision %d/%d (%.1f %%)\n", truth_hit,
         truth, recall, found_hit, found, precision);
  RecordProperty("recall", std::to_string(recall));
  RecordProperty("precision", std::to_string(precision));
  // At most 20 minutiae per image are kept and the post filter drops
  // crowded ones, so recall stays low (41 of 106 on these six when written)
  // while what is found is mostly true (42 of 49).
  EXPECT_GE(recall, 30.0);
  EXPECT_GE(precision, 75.0);
}

}  // namespace
