// Histogram bins and percentiles; the linear/log code tables.
#include "imaging/math/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The bin count is (high - low) / step rounded down, so 0..10 in steps of 3 gives 3 bins and the
// leftover value 9 gets none. A step wider than the range, as in 0..2 by 3, would leave zero bins
// and is refused like an empty range or a step that is not positive.
TEST(Histogram1D, CreateBins) {
  struct Case {
    int low, high, step;
    bool ok;
    int bins;
  };
  const Case cases[] = {
      {0, 256, 1, true, 256}, {0, 10, 3, true, 3},  {-8, 8, 4, true, 4},
      {5, 5, 1, false, 0},    {0, 10, 0, false, 0}, {0, 10, -1, false, 0},
      {0, 2, 3, false, 0},    {9, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << "," << c.high << "," << c.step);
    CHistogram1D h;
    EXPECT_EQ(h.Create(c.low, c.high, c.step), c.ok);
    if (c.ok) {
      EXPECT_EQ(h.m_nBins, c.bins);
      EXPECT_EQ(h.m_nLow, c.low);
      EXPECT_EQ(h.m_nStep, c.step);
      EXPECT_EQ(h.GetTotalSum(), 0);
    }
  }
  // A range whose width does not fit 32 bits is refused rather than wrapped.
  CHistogram1D wide;
  EXPECT_FALSE(wide.Create(-2000000000, 2000000000, 1));
}

TEST(Histogram1D, Percentiles) {
  CHistogram1D h;
  ASSERT_TRUE(h.Create(10, 50, 4));  // 10 bins: 10, 14, ..., 46
  // Empty: never reached.
  EXPECT_EQ(h.LowLevel(1), 10 + 10 * 4);
  // A count never reached from above answers one step below the first bin, 10 - 4 = 6, mirroring
  // the 50 that LowLevel gives past the last bin.
  EXPECT_EQ(h.HighLevel(1), 10 - 4);
  // A count of 0 is met at the first bin looked at, which is the lowest for LowLevel and the
  // highest, 46, for HighLevel.
  EXPECT_EQ(h.LowLevel(0), 10);
  EXPECT_EQ(h.HighLevel(0), 46);

  h.m_pCounts[0] = 7;
  EXPECT_EQ(h.LowLevel(1), 10);
  EXPECT_EQ(h.HighLevel(1), 10);
  EXPECT_EQ(h.LowLevel(8), 50);

  // The counts are now 7 at 10, 3 at 18 and 5 at 46. Summed from below they run 7, 10, 15, so 8 is
  // reached at 18 and 11 at 46. Summed from above they run 5, 8, 15, so 6 is reached at 18 and 9
  // at 10. Asking for 16 exceeds the total and gives 6.
  h.m_pCounts[2] = 3;
  h.m_pCounts[9] = 5;
  EXPECT_EQ(h.GetTotalSum(), 15);
  EXPECT_EQ(h.LowLevel(7), 10);
  EXPECT_EQ(h.LowLevel(8), 18);
  EXPECT_EQ(h.LowLevel(11), 46);
  EXPECT_EQ(h.HighLevel(5), 46);
  EXPECT_EQ(h.HighLevel(6), 18);
  EXPECT_EQ(h.HighLevel(9), 10);
  EXPECT_EQ(h.HighLevel(16), 6);

  h.Clear();
  EXPECT_EQ(h.GetTotalSum(), 0);
  // The total wraps at 32 bits; the percentiles do not.
  h.m_pCounts[0] = 0xFFFFFFFFu;
  h.m_pCounts[1] = 2;
  // 0xFFFFFFFF + 2 is 2^32 + 1, which leaves 1 in 32 bits. HighLevel passes the 2 first and then
  // adds the full bin; a 32-bit running sum would drop to 1 there and miss the count.
  EXPECT_EQ(h.GetTotalSum(), 1);
  EXPECT_EQ(h.LowLevel(0xFFFFFFFFu), 10);
  EXPECT_EQ(h.HighLevel(0xFFFFFFFFu), 10);

  // Without Create there are no bins, so the queries must answer 0 and the dump must fail without
  // touching a missing count array.
  CHistogram1D none;  // never created
  EXPECT_EQ(none.GetTotalSum(), 0);
  EXPECT_EQ(none.LowLevel(1), 0);
  EXPECT_EQ(none.HighLevel(1), 0);
  EXPECT_FALSE(none.DumpToTextFile("/tmp/never-written.txt"));
}

TEST(Histogram1D, DumpToTextFile) {
  CHistogram1D h;
  ASSERT_TRUE(h.Create(0, 10, 3));
  h.m_pCounts[1] = 4;
  char path[] = "/tmp/histogram_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used for its unique name; the descriptor is closed because the dump opens the file
  // again by path.
  close(fd);
  ASSERT_TRUE(h.DumpToTextFile(path));
  FILE* f = fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::remove(path);
  // Each line holds bin index, lower edge and count, separated by tabs. The edges step by 3, and
  // empty bins are written too.
  EXPECT_EQ(std::string(buf, n), "0\t0\t0\n1\t3\t4\n2\t6\t0\n");
  EXPECT_FALSE(h.DumpToTextFile("/nonexistent-dir/hist.txt"));
  // A write that fails only when the text is flushed at the close.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(h.DumpToTextFile("/dev/full"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write File Error /dev/full!!!");
}

// Puts the 12-bit tables back after a test that changes the code width.
class LogTransform : public testing::Test {
 protected:
  // The tables are static members shared by the whole process, so a width left behind by one test
  // would change the results of the next.
  void TearDown() override { CLogTransform::SetLinearBits(12); }
};

// One octave of log codes, 2048 per octave, from 11 * 2048 to 12 * 2048. The first ten steps are
// 1/16 of the octave's linear width and the last three are 2/16: entry 1 is 2048 * log2(2176) =
// 22707, and entry 11 belongs to 3584.
const std::vector<int> kY12 = {22528, 22707, 22876, 23036, 23187, 23331, 23469,
                               23600, 23726, 23847, 23963, 24181, 24385, 24576};
// The inverse table cuts the same octave into 16 equal log steps of 128 codes, so entry k lies
// close to 2048 * 2^(k/16).
const std::vector<int> kX12 = {2048, 2140, 2234, 2333, 2435, 2544, 2657, 2774, 2897,
                               3025, 3159, 3298, 3447, 3598, 3758, 3924, 4096};

std::vector<int> Y() { return {CLogTransform::m_nYList, CLogTransform::m_nYList + 14}; }
std::vector<int> X() { return {CLogTransform::m_nXList, CLogTransform::m_nXList + 17}; }

TEST_F(LogTransform, TablesAtLoadFollowTheRule) {
  EXPECT_EQ(CLogTransform::m_nLog2, 2048);
  EXPECT_EQ(CLogTransform::m_nLinearBits, 12);
  EXPECT_EQ(CLogTransform::m_nLinearMax, 4095);
  EXPECT_EQ(CLogTransform::m_nLogMax, 24576);
  EXPECT_EQ(Y(), kY12);
  EXPECT_EQ(X(), kX12);
  // The difference tables hold one entry fewer than the knots: 13 for the 14 Y knots and 16 for
  // the 17 X knots.
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(CLogTransform::m_nDYList[k], kY12[k + 1] - kY12[k]);
  }
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(CLogTransform::m_nDXList[k], kX12[k + 1] - kX12[k]);
  }
  // Rebuilding from the rule reproduces the load-time tables.
  CLogTransform::BuildYList();
  CLogTransform::BuildXList();
  EXPECT_EQ(Y(), kY12);
  EXPECT_EQ(X(), kX12);
}

TEST_F(LogTransform, SetLinearBitsShiftsByOctaves) {
  // Two bits fewer move every Y knot down by two octaves: 22528 - 2 * 2048 = 18432.
  CLogTransform::SetLinearBits(10);
  EXPECT_EQ(Y(), (std::vector<int>{18432, 18611, 18780, 18940, 19091, 19235, 19373, 19504, 19630,
                                   19751, 19867, 20085, 20289, 20480}));
  EXPECT_EQ(CLogTransform::m_nLinearMax, 1023);
  EXPECT_EQ(CLogTransform::m_nLogMax, 20480);
  for (int bits : {8, 10, 14, 16}) {
    SCOPED_TRACE(bits);
    // Each width starts from the tables the previous one left, so the steps 10 to 8, 8 to 10, 10
    // to 14 and 14 to 16 also show that shifting loses nothing on the way.
    CLogTransform::SetLinearBits(bits);
    const std::vector<int> shifted = Y();
    const std::vector<int> x = X();
    CLogTransform::BuildYList();
    EXPECT_EQ(Y(), shifted);  // the shifted table is the rule's table
    CLogTransform::BuildXList();
    EXPECT_EQ(X(), x);
    EXPECT_EQ(CLogTransform::m_nXList[0], 1 << (bits - 1));
    EXPECT_EQ(CLogTransform::m_nXList[16], 1 << bits);
    // Linear2Log works on x + 1, so the largest code lands exactly on the top knot, while
    // Log2Linear does not take the 1 off again and answers 1 << bits.
    EXPECT_EQ(CLogTransform::Linear2Log((1 << bits) - 1), bits * 2048);
    EXPECT_EQ(CLogTransform::Log2Linear(bits * 2048), 1 << bits);
  }
  CLogTransform::SetLinearBits(12);
  EXPECT_EQ(Y(), kY12);
  EXPECT_EQ(X(), kX12);
  // Unsupported widths leave the tables alone.
  CLogTransform::SetLinearBits(2);
  CLogTransform::SetLinearBits(40);
  EXPECT_EQ(CLogTransform::m_nLinearBits, 12);
  EXPECT_EQ(X(), kX12);
}

TEST_F(LogTransform, Linear2LogAndBack) {
  struct Case {
    int x;
    int log;
  };
  // Codes follow 2048 * log2(x + 1): 3 gives 2 * 2048. For 2048 the interpolation adds 179 / 128,
  // cut to 1, which gives 22529. Input below 0 yields 0, and input above 4095 stays at 24576.
  const Case cases[] = {
      {2047, 22528}, {4095, 24576}, {2048, 22529}, {0, 0},        {1, 2048},
      {3, 4096},     {1023, 20480}, {2175, 22707}, {3071, 23726},
      {3072, 23726}, {3583, 24181}, {-5, 0},       {4096, 24576}, {5000, 24576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(CLogTransform::Linear2Log(c.x), c.log);
  }
  // Here log is the input and x the expected result. 22656 lies 128 codes above 22528, which is
  // exactly the second X knot, 2140.
  const Case inverse[] = {
      {2048, 22528}, {4096, 24576}, {1, 0}, {2, 2048}, {1024, 20480}, {2140, 22656},
  };
  for (const Case& c : inverse) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(CLogTransform::Log2Linear(c.log), c.x);
  }
  // Close to 2048 * log2(x + 1) over the whole code range, and monotonic.
  int previous = -1;
  for (int x = 0; x <= 4095; ++x) {
    const int y = CLogTransform::Linear2Log(x);
    ASSERT_GE(y, previous) << x;
    previous = y;
    ASSERT_NEAR(y, 2048.0 * std::log2(x + 1.0), 4.0) << x;
    // Back to the linear domain within the table's precision.
    const int back = CLogTransform::Log2Linear(y);
    ASSERT_NEAR(back, x + 1, 1.0 + (x + 1) * 0.003) << x;
  }
  // Far outside the range: 0 and saturation instead of undefined shifts.
  EXPECT_EQ(CLogTransform::Log2Linear(-100000), 0);
  // 100000 / 2048 is more than 48 octaves, far past what an int can hold, so the result stops at
  // 2^31 - 1.
  EXPECT_EQ(CLogTransform::Log2Linear(100000), 2147483647);
}

TEST_F(LogTransform, Ratios) {
  // 2^bits < x halves x and lowers the scale.
  EXPECT_EQ(CLogTransform::ComputeLogRatio(4096, 0), 24576);
  EXPECT_EQ(CLogTransform::ComputeLogRatio(8192, 0), 24576 + 2048);
  // The second argument divides by a power of two: log2(2048 / 2) is 10 octaves, or 20480. No 1 is
  // added here, unlike in Linear2Log.
  EXPECT_EQ(CLogTransform::ComputeLogRatio(2048, 1), 22528 - 2048);
  EXPECT_EQ(CLogTransform::ComputeLinearRatio(22528, 0), 2048);
  EXPECT_EQ(CLogTransform::ComputeLinearRatio(20480, 1), 2048);
  // The linear form undoes this by multiplying by 2^bits, and a negative scale divides: 2^12 / 2 =
  // 2048.
  EXPECT_EQ(CLogTransform::ComputeLinearRatio(24576, -1), 2048);
}

}  // namespace
