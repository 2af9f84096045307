// The segmentation and the quality grade on synthetic fingers, shown as
// 8-bit pictures with ridges dark.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "fixtures/finger/finger.h"
#include "fixtures/finger/finger_grey.h"
#include "tee/fingerprint/matcher/toolkit/img_blocks.h"
#include "tee/fingerprint/matcher/toolkit/img_quality.h"

namespace {

using fuse_finger::GreyPicture;

// Masters are made on first use and kept, so cases and tests with the same seed share one. The
// slot is seed % 4: seeds 1, 2 and 3, used here, get one each, while seed 5 would be handed the
// master that seed 1 had already put in slot 1.
const fuse_finger::Master& SharedMaster(uint64_t seed) {
  static fuse_finger::Master masters[4];
  static bool made[4] = {};
  if (!made[seed % 4]) {
    masters[seed % 4] = fuse_finger::MakeMaster(seed);
    made[seed % 4] = true;
  }
  return masters[seed % 4];
}

TEST(ToolkitFinger, SegmentedAreaFollowsTheContactArea) {
  struct Case {
    uint64_t seed;
    int width, height;
    bool partial;
  } cases[] = {{1, 64, 80, false}, {2, 64, 80, true}, {3, 96, 96, true},
               {1, 160, 160, false}, {2, 120, 160, false}, {3, 64, 80, true}};
  for (const Case& c : cases) {
    fuse_finger::ImpressionOptions o;
    o.width = c.width;
    o.height = c.height;
    o.partial = c.partial;
    // The impression's own seed follows from the master's: 1, 2 and 3 give 8, 15 and 22.
    fuse_finger::Impression imp = fuse_finger::MakeImpression(SharedMaster(c.seed), c.seed * 7 + 1, o);
    std::vector<uint8_t> g = GreyPicture(imp.field);
    uint32_t contact = 0;
    for (uint8_t t : imp.field.contact) contact += t != 0;
    uint8_t grade = 0, white = 0;
    uint32_t area = 0;
    ASSERT_EQ(img_segment_quality(g.data(), c.height, c.width, &grade, &area, &white, 1), 0u);
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " " << c.width << "x" << c.height
                                      << (c.partial ? " partial" : "") << ": contact " << contact
                                      << ", segmented " << area << ", grade " << int(grade));
    // The generator's contact map is the truth here: a contact of 4000 pixels accepts a segmented
    // area from 3600 to 4400.
    EXPECT_NEAR(double(area), double(contact), 0.1 * contact);
    EXPECT_GT(grade, 0);
  }
}

TEST(ToolkitFinger, GradeFallsAsNoiseRises) {
  for (uint64_t seed : {1, 2}) {
    // Starting at 101 lets the first, least noisy picture pass with any grade up to 100; each
    // later one must be strictly below its predecessor.
    int previous = 101;
    for (double noise : {0.4, 3.0, 6.0, 12.0}) {
      fuse_finger::ImpressionOptions o;
      o.width = 96;
      o.height = 96;
      o.noise = noise;
      // With the pose fixed at the master's centre and the seed unchanged, noise is the only input
      // that differs between the pictures compared.
      o.random_pose = false;
      const fuse_finger::Master& m = SharedMaster(seed);
      o.pose.master_x = m.width / 2.0;
      o.pose.master_y = m.height / 2.0;
      fuse_finger::Impression imp = fuse_finger::MakeImpression(m, seed, o);
      std::vector<uint8_t> g = GreyPicture(imp.field);
      uint8_t grade = 0, white = 0;
      uint32_t area = 0;
      ASSERT_EQ(img_segment_quality(g.data(), 96, 96, &grade, &area, &white, 1), 0u);
      EXPECT_LT(grade, previous) << "seed " << seed << " noise " << noise;
      previous = grade;
    }
  }
}

}  // namespace
