// The engines' own rand() sequence against the C library's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/math/libc_rand.h"

namespace {

TEST(LibcRand, GivesTheSequenceOfRandAfterSrand) {
  for (unsigned seed : {0u, 1u, 2u, 7u, 77u, 455u, 12345u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu,
                        0xffffffffu}) {
    std::srand(seed);
    fuse::LibcRand g(seed);
    int differ = 0;
    for (int i = 0; i < 200000; ++i) differ += g.Next() != std::rand();
    EXPECT_EQ(differ, 0) << seed;
  }
}

TEST(LibcRand, StartsAsAProcessThatNeverSeeded) {
  // The first numbers of an unseeded rand() (the same as after srand(1)).
  fuse::LibcRand fresh;
  EXPECT_EQ(fresh.Next(), 1804289383);
  EXPECT_EQ(fresh.Next(), 846930886);
  EXPECT_EQ(fresh.Next(), 1681692777);
  EXPECT_TRUE(fuse::LibcRand() == fuse::LibcRand(1));
  EXPECT_TRUE(fuse::LibcRand(0) == fuse::LibcRand(1));
  EXPECT_TRUE(fuse::LibcRand(2) != fuse::LibcRand(1));
}

TEST(LibcRand, ReseedingStartsTheSequenceAgainWithoutTouchingRand) {
  std::srand(31);
  const int first = std::rand(), second = std::rand();
  std::srand(31);
  EXPECT_EQ(std::rand(), first);
  fuse::LibcRand g(455);
  for (int i = 0; i < 1000; ++i) g.Next();
  g.Seed(455);
  EXPECT_TRUE(g == fuse::LibcRand(455));
  // The process's own sequence went on where it was.
  EXPECT_EQ(std::rand(), second);
}

}  // namespace
