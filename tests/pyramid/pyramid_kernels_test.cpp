// Reduce, expand, fill, band and simple-scaler kernels of CGaussianPyramid2:
// worked examples, invariants over random sizes and contents, the small and
// odd sizes, failure results, thread-count independence and the vector
// twins.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/omp/omp_team.h"
#include "tests/engines/virtual_slot.h"
#include "tests/pyramid/pyramid_test_util.h"

// Fault injection for the drivers' scratch allocations (nothrow array new).
static std::atomic<bool> g_failNothrowArrayNew{false};

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (g_failNothrowArrayNew.load()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using pyrtest::Plane;
using pyrtest::RefExpand2;
using pyrtest::RefReduce1;
using pyrtest::RefReduce2;

CGaussianPyramid2 g_pyr;

// A destination with guard samples after it: a kernel that writes past the
// destination changes the guard.
template <typename T>
struct Guarded {
  static constexpr int kGuard = 64;
  std::vector<T> buf;
  size_t n;
  explicit Guarded(size_t count, T fill = T(0x5a)) : buf(count + kGuard, fill), n(count) {
    for (int i = 0; i < kGuard; ++i) buf[count + i] = T(0x7b);
  }
  T* data() { return buf.data(); }
  std::vector<T> out() const { return std::vector<T>(buf.begin(), buf.begin() + n); }
  bool GuardIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (buf[n + i] != T(0x7b)) return false;
    return true;
  }
};

template <typename T>
std::vector<T> Random(size_t n, std::mt19937& rng, long long lo, long long hi) {
  std::uniform_int_distribution<long long> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

// The HDR build's Byte second-kernel reduce and expand never carry, and its
// reduce repeats the pair at an axis of 2 (weights 21 and 11).
#if defined(EXPOFUSE_BUILD)
constexpr bool kHdrByte = true;
#else
constexpr bool kHdrByte = false;
#endif

// Driver adaptors by pixel type.
struct Byte {
  using T = unsigned char;
  static constexpr long long lo = 0, hi = 255;
  static bool Down1(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleByteImage(s, d, w, h, c, k); }
  static bool Down2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleByteImage2(s, d, w, h, c, k); }
  static bool Up2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.UpScaleByteImage2(s, d, w, h, c, k); }
};
struct Short {
  using T = short;
  static constexpr long long lo = -32768, hi = 32767;
  static bool Down1(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleShortImage(s, d, w, h, c, k); }
  static bool Down2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleShortImage2(s, d, w, h, c, k); }
  static bool Up2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.UpScaleShortImage2(s, d, w, h, c, k); }
};
struct Word {
  using T = unsigned short;
  static constexpr long long lo = 0, hi = 65535;
  static bool Down1(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleWordImage(s, d, w, h, c, k); }
  static bool Down2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleWordImage2(s, d, w, h, c, k); }
  static bool Up2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.UpScaleWordImage2(s, d, w, h, c, k); }
};
struct Int {
  using T = int;
  // The reduce kernels are exact for the whole 32-bit range here; keep the
  // sums of the reference in 64 bits.
  static constexpr long long lo = -2147483647LL - 1, hi = 2147483647LL;
  static bool Down1(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleIntImage(s, d, w, h, c, k); }
  static bool Down2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.DownScaleIntImage2(s, d, w, h, c, k); }
  static bool Up2(T* s, T* d, int w, int h, int c, bool k) { return g_pyr.UpScaleIntImage2(s, d, w, h, c, k); }
};

enum class Op { kDown1, kDown2, kUp2 };

template <typename P>
bool RunOp(Op op, typename P::T* s, typename P::T* d, int w, int h, int c, bool carry) {
  switch (op) {
    case Op::kDown1: return P::Down1(s, d, w, h, c, carry);
    case Op::kDown2: return P::Down2(s, d, w, h, c, carry);
    default: return P::Up2(s, d, w, h, c, carry);
  }
}

size_t OutCount(Op op, int w, int h, int c) {
  return op == Op::kUp2 ? size_t(4) * w * h * c : size_t(w / 2) * ((h + 1) / 2) * c;
}

template <typename P>
std::vector<typename P::T> Ref(Op op, const std::vector<typename P::T>& s, int w, int h, bool carry) {
  const bool hdrByte = kHdrByte && std::is_same<P, Byte>::value;
  switch (op) {
    case Op::kDown1: return RefReduce1(s, w, h, 1, carry);
    case Op::kDown2: return RefReduce2(s, w, h, 1, carry && !hdrByte, hdrByte);
    default: return RefExpand2(s, w, h, 1, carry && !hdrByte);
  }
}

// Random sizes (small and odd ones included) and contents: the separable
// drivers equal the direct 2-D sums, per channel, with and without carry;
// the destination is written exactly to its end.
// Widths up to 67 reach the vector blocks of the rows and every tail; every
// third image holds only the extreme samples of its type.
template <typename P>
void CheckSeparableAgainstReference(Op op, std::mt19937& rng, int maxWidth, int maxChannels) {
  using T = typename P::T;
  std::uniform_int_distribution<int> size(1, 13), width(1, maxWidth), chans(1, maxChannels);
  for (int iter = 0; iter < 60; ++iter) {
    const int w = width(rng), h = size(rng), c = chans(rng);
    const bool carry = iter % 2;
    auto src = Random<T>(size_t(w) * h * c, rng, P::lo, P::hi);
    if (iter % 3 == 2) {
      for (auto& v : src) v = static_cast<T>(rng() % 2 ? P::lo : P::hi);
    }
    Guarded<T> dst(OutCount(op, w, h, c));
    ASSERT_TRUE(RunOp<P>(op, src.data(), dst.data(), w, h, c, carry));
    ASSERT_TRUE(dst.GuardIntact()) << w << "x" << h << "x" << c;
    const auto out = dst.out();
    for (int ch = 0; ch < c; ++ch) {
      ASSERT_EQ(Plane(out, c, ch), Ref<P>(op, Plane(src, c, ch), w, h, carry))
          << "size " << w << "x" << h << " channels " << c << " channel " << ch << " carry " << carry;
    }
  }
}

TEST(SeparableKernels, MatchDirectSumsForAllTypesAndSizes) {
  std::mt19937 rng(7);
  const struct {
    int maxWidth, maxChannels;
  } ranges[] = {{13, 3}, {67, 4}};
  for (const auto& r : ranges) {
    for (Op op : {Op::kDown1, Op::kDown2, Op::kUp2}) {
      CheckSeparableAgainstReference<Byte>(op, rng, r.maxWidth, r.maxChannels);
      CheckSeparableAgainstReference<Short>(op, rng, r.maxWidth, r.maxChannels);
      CheckSeparableAgainstReference<Word>(op, rng, r.maxWidth, r.maxChannels);
      // Int: the reference's 64-bit sums hold the whole range for the
      // reduce; the expand's 9,3,3,1 sum too.
      CheckSeparableAgainstReference<Int>(op, rng, r.maxWidth, r.maxChannels);
    }
  }
}

// Constants stay constant through every separable kernel, borders and the
// carry included.
TEST(SeparableKernels, ConstantImagesStayConstant) {
  for (int w : {1, 2, 3, 4, 7}) {
    for (int h : {1, 2, 3, 4, 5}) {
      for (bool carry : {false, true}) {
        std::vector<short> s(w * h * 2);
        for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? -77 : 300;
        for (Op op : {Op::kDown1, Op::kDown2, Op::kUp2}) {
          std::vector<short> d(OutCount(op, w, h, 2));
          ASSERT_TRUE(RunOp<Short>(op, s.data(), d.data(), w, h, 2, carry));
          for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], i % 2 ? -77 : 300);
        }
        std::vector<unsigned char> b(w * h, 200), bd(4 * w * h);
        ASSERT_TRUE(g_pyr.UpScaleByteImage(b.data(), bd.data(), w, h, 1, carry));
        for (unsigned char v : bd) ASSERT_EQ(v, 200);
      }
    }
  }
}

// With the carry on, the remainders of a channel are conserved: the outputs
// times the divisor plus the final remainder equal the sum of all weighted
// sums, so the total drifts by less than one divisor.
TEST(SeparableKernels, CarryConservesTheTotal) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 20; ++iter) {
    const int w = 2 + 2 * (iter % 5), h = 3 + iter % 6;
    auto s = Random<unsigned short>(w * h, rng, 0, 65535);
    for (Op op : {Op::kDown1, Op::kDown2, Op::kUp2}) {
      std::vector<unsigned short> on(OutCount(op, w, h, 1)), off(on.size());
      RunOp<Word>(op, s.data(), on.data(), w, h, 1, true);
      RunOp<Word>(op, s.data(), off.data(), w, h, 1, false);
      const long long div = op == Op::kDown1 ? 256 : (op == Op::kDown2 ? 1024 : 16);
      long long total = 0;
      for (unsigned short v : on) total += v;
      long long exact = 0;
      // The exact sums, undivided.
      if (op == Op::kUp2) {
        for (int y = 0; y < 2 * h; ++y)
          for (int x = 0; x < 2 * w; ++x) exact += pyrtest::Expand2Sum(s, w, h, 1, x, y, 0);
      } else {
        for (int y = 0; y < (h + 1) / 2; ++y)
          for (int x = 0; x < w / 2; ++x)
            exact += op == Op::kDown1 ? pyrtest::Reduce1Sum(s, w, h, 1, x, y, 0)
                                      : pyrtest::Reduce2Sum(s, w, h, 1, x, y, 0, false);
      }
      const long long rem = exact - total * div;
      EXPECT_GE(rem, 0);
      EXPECT_LT(rem, div);
      long long truncated = 0;
      for (unsigned short v : off) truncated += v;
      EXPECT_GE(total, truncated);
    }
  }
}

// Channels never mix: a three-channel image reduces and expands exactly as
// its three planes do, carry included (each channel has its own remainder).
TEST(SeparableKernels, ChannelsNeverMix) {
  std::mt19937 rng(3);
  const int w = 9, h = 7, c = 3;
  auto s = Random<unsigned char>(w * h * c, rng, 0, 255);
  for (bool carry : {false, true}) {
    std::vector<unsigned char> all(4 * w * h * c);
    ASSERT_TRUE(g_pyr.UpScaleByteImage(s.data(), all.data(), w, h, c, carry));
    for (int ch = 0; ch < c; ++ch) {
      auto p = Plane(s, c, ch);
      std::vector<unsigned char> one(4 * w * h);
      ASSERT_TRUE(g_pyr.UpScaleByteImage(p.data(), one.data(), w, h, 1, carry));
      EXPECT_EQ(Plane(all, c, ch), one);
    }
  }
}

struct Sample1 {
  const char* name;
  int w, h;
  std::vector<int> src;
  std::vector<int> out;
};

TEST(FirstKernelReduce, WorkedExamples) {
  // 255 at (0,0): corner weight 11 x 11 = 121, 121 * 255 >> 8 = 120.
  std::vector<unsigned char> s(16, 0), d(4);
  s[0] = 255;
  g_pyr.DownScaleByteImage(s.data(), d.data(), 4, 4, 1, false);
  EXPECT_EQ(d[0], 120);
  // 255 at (2,2) of a 6x6 image: 36 * 255 / 256 = 35 at output (1,1).
  std::vector<unsigned char> s6(36, 0), d6(9);
  s6[2 * 6 + 2] = 255;
  g_pyr.DownScaleByteImage(s6.data(), d6.data(), 6, 6, 1, false);
  EXPECT_EQ(d6[1 * 3 + 1], 35);
  // 4x4 of 200 gives 2x2 of 200.
  std::vector<unsigned char> c(16, 200), cd(4);
  g_pyr.DownScaleByteImage(c.data(), cd.data(), 4, 4, 1, false);
  EXPECT_EQ(cd, std::vector<unsigned char>(4, 200));
}

TEST(FirstKernelReduce, LineKernelsTruncateAndCarryTowardZero) {
  // A Short vertical sum of -255 gives 0 and keeps -255; -256 gives -1 and
  // keeps 0. The sum is placed in the top tap (weight 1) of column 0.
  for (auto [sum, q, rem] : {std::tuple<int, int, int>{-255, 0, -255}, {-256, -1, 0}}) {
    int top[2] = {sum, 0}, zero[2] = {0, 0};
    int* win[5] = {top, zero, zero, zero, zero};
    short out[1];
    int carry[1] = {0};
    CGaussianPyramid2::VDownScaleShortLine(win, out, 2, 1, false, carry);
    EXPECT_EQ(out[0], q);
    EXPECT_EQ(carry[0], 0) << "carry off leaves the array alone";
    CGaussianPyramid2::VDownScaleShortLine(win, out, 2, 1, true, carry);
    EXPECT_EQ(out[0], q);
    EXPECT_EQ(carry[0], rem);
  }
}

TEST(FirstKernelReduce, CarryAlternatesOnRemainderHalf) {
  // Every output sum leaves the remainder 128: with the carry the outputs
  // alternate between the quotient and one more; without it they truncate.
  const int w = 16;
  std::vector<unsigned short> slot(5 * w, 0);
  std::vector<unsigned short> row(5 * w, 0);
  for (int x = 0; x < w; ++x) row[x * 5] = 100 * 256 + 128;  // one tap of weight 1
  unsigned short* win[5] = {row.data(), slot.data(), slot.data(), slot.data(), slot.data()};
  std::vector<unsigned char> on(w / 2), off(w / 2);
  int carry[1] = {0};
  CGaussianPyramid2::VDownScaleByteLine(win, on.data(), w, 1, true, carry);
  CGaussianPyramid2::VDownScaleByteLine(win, off.data(), w, 1, false, carry);
  for (int j = 0; j < w / 2; ++j) {
    EXPECT_EQ(off[j], 100);
    EXPECT_EQ(on[j], j % 2 ? 101 : 100);
  }
}

TEST(FirstKernelReduce, CarryRunsFromRowEndIntoNextRowAndRestartsPerCall) {
  std::mt19937 rng(5);
  auto s = Random<unsigned char>(6 * 6 * 2, rng, 0, 255);
  std::vector<unsigned char> a(3 * 3 * 2), b(a.size());
  g_pyr.DownScaleByteImage(s.data(), a.data(), 6, 6, 2, true);
  g_pyr.DownScaleByteImage(s.data(), b.data(), 6, 6, 2, true);
  EXPECT_EQ(a, b);
  for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(Plane(a, 2, ch), RefReduce1(Plane(s, 2, ch), 6, 6, 1, true));
}

TEST(FirstKernelReduce, IntIsExactAtTheStatedRange) {
  std::vector<int> s(4 * 4);
  for (int i = 0; i < 16; ++i) s[i] = i % 3 ? 357913941 : -357913941;
  std::vector<int> d(4);
  g_pyr.DownScaleIntImage(s.data(), d.data(), 4, 4, 1, false);
  EXPECT_EQ(d, RefReduce1(s, 4, 4, 1, false));
}

// Heights below 4 and widths below 2 are served with edge replication and
// read nothing outside the source (the guard images would show it).
TEST(FirstKernelReduce, SmallSizesUseReplication) {
  // Height 1: every vertical tap is the only row; a 4x1 row 0 16 32 48.
  std::vector<unsigned char> s = {0, 16, 32, 48};
  Guarded<unsigned char> d(2);
  ASSERT_TRUE(g_pyr.DownScaleByteImage(s.data(), d.data(), 4, 1, 1, false));
  // Horizontal (11*0 + 4*16 + 32) / 16 = 6, (0 + 4*16 + 6*32 + 5*48) / 16 = 31.
  EXPECT_EQ(d.out(), (std::vector<unsigned char>{6, 31}));
  EXPECT_TRUE(d.GuardIntact());
  // Height 3: two output rows, the second centred on row 2.
  std::vector<unsigned char> col = {0, 0, 160, 160, 32, 32};  // 2 wide, rows 0, 160, 32
  Guarded<unsigned char> d3(2);
  ASSERT_TRUE(g_pyr.DownScaleByteImage(col.data(), d3.data(), 2, 3, 1, false));
  // Row 0: (11*0 + 4*160 + 32) / 16 = 42; row 1: (0 + 4*160 + 11*32) / 16 = 62.
  EXPECT_EQ(d3.out(), (std::vector<unsigned char>{42, 62}));
  // Width 1: no output column, nothing written, still true.
  Guarded<unsigned char> d1(0);
  std::vector<unsigned char> one = {9, 9, 9};
  EXPECT_TRUE(g_pyr.DownScaleByteImage(one.data(), d1.data(), 1, 3, 1, false));
  EXPECT_TRUE(d1.GuardIntact());
}

TEST(SecondKernelReduce, WorkedExamples) {
  // 4x4: output (0,0) from w(y) = 16 s0 + 10 s1 + 5 s2 + s3 and vertical
  // 16 10 5 1; output (1,1) with 1 5 15 11 both ways.
  std::mt19937 rng(2);
  auto s = Random<unsigned char>(16, rng, 0, 255);
  std::vector<unsigned char> d(4);
  g_pyr.DownScaleByteImage2(s.data(), d.data(), 4, 4, 1, false);
  auto at = [&](int x, int y) { return (int)s[y * 4 + x]; };
  int w0[4], w1[4];
  for (int y = 0; y < 4; ++y) {
    w0[y] = 16 * at(0, y) + 10 * at(1, y) + 5 * at(2, y) + at(3, y);
    w1[y] = at(0, y) + 5 * at(1, y) + 15 * at(2, y) + 11 * at(3, y);
  }
  EXPECT_EQ(d[0], (16 * w0[0] + 10 * w0[1] + 5 * w0[2] + w0[3]) >> 10);
  EXPECT_EQ(d[3], (w1[0] + 5 * w1[1] + 15 * w1[2] + 11 * w1[3]) >> 10);
  // Height 2: vertical weights 16 and 16 (21 and 11 in the HDR build's
  // Byte reduce).
  std::vector<unsigned char> h2 = {0, 0, 64, 64};
  std::vector<unsigned char> o(1);
  g_pyr.DownScaleByteImage2(h2.data(), o.data(), 2, 2, 1, false);
  EXPECT_EQ(o[0], kHdrByte ? 22 : 32);
  std::vector<short> sh2 = {0, 0, 64, 64}, so(1);
  g_pyr.DownScaleShortImage2(sh2.data(), so.data(), 2, 2, 1, false);
  EXPECT_EQ(so[0], 32);
  // Height 5 (width 2): three rows, the third (16 v2 + 16 v3) >> 10; row 4
  // has no influence.
  std::vector<unsigned char> h5 = {10, 10, 20, 20, 30, 30, 40, 40, 250, 250};
  std::vector<unsigned char> o5(3);
  g_pyr.DownScaleByteImage2(h5.data(), o5.data(), 2, 5, 1, false);
  EXPECT_EQ(o5[2], 35);
  h5[8] = h5[9] = 0;
  std::vector<unsigned char> o5b(3);
  g_pyr.DownScaleByteImage2(h5.data(), o5b.data(), 2, 5, 1, false);
  EXPECT_EQ(o5, o5b);
}

TEST(SecondKernelReduce, ShortTruncatesTowardZero) {
  for (auto [sum, q] : {std::pair<int, int>{-1023, 0}, {-1024, -1}, {1023, 0}, {-2047, -1}}) {
    std::vector<int> r0(1, sum), z(1, 0);
    int* win[6] = {r0.data(), z.data(), z.data(), z.data(), z.data(), z.data()};
    short out;
    int carry = 0;
    CGaussianPyramid2::VDownScaleShortLine2(win, &out, 2, 1, false, &carry);
    EXPECT_EQ(out, q) << sum;
  }
}

TEST(SecondKernelReduce, IntIsExactAtTheStatedRange) {
  std::vector<int> s(6 * 4);
  for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 6710886 : -6710886;
  std::vector<int> d(3 * 2);
  g_pyr.DownScaleIntImage2(s.data(), d.data(), 6, 4, 1, true);
  EXPECT_EQ(d, RefReduce2(s, 6, 4, 1, true, false));
}

// Odd widths: the wide rows hold the extra decimated column, and the
// destination gets exactly width / 2 pixels per row.
TEST(SecondKernelReduce, OddWidthAndSmallHeightsStayInBounds) {
  std::mt19937 rng(9);
  for (int w : {1, 3, 5, 7}) {
    for (int h : {1, 2, 3, 5}) {
      auto s = Random<unsigned char>(w * h * 3, rng, 0, 255);
      Guarded<unsigned char> d(size_t(w / 2) * ((h + 1) / 2) * 3);
      ASSERT_TRUE(g_pyr.DownScaleByteImage2(s.data(), d.data(), w, h, 3, false));
      EXPECT_TRUE(d.GuardIntact()) << w << "x" << h;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(Plane(d.out(), 3, ch), RefReduce2(Plane(s, 3, ch), w, h, 1, false, kHdrByte));
      }
    }
  }
  // The wide-row kernel at width 3: 21 s0 + 11 s1, then 16 s0 + 16 s1.
  unsigned char row[3] = {1, 2, 200};
  unsigned short wide[2];
  CGaussianPyramid2::HDownScaleByteLine2(row, wide, 3, 1);
  EXPECT_EQ(wide[0], 21 * 1 + 11 * 2);
  EXPECT_EQ(wide[1], 16 * 1 + 16 * 2);
  // Width 2: the separable kernel replicates (16 16); the HDR build's Byte
  // kernel repeats the pair (21 11).
  CGaussianPyramid2::HDownScaleByteLine2(row, wide, 2, 1);
  EXPECT_EQ(wide[0], kHdrByte ? 21 * 1 + 11 * 2 : 16 * 1 + 16 * 2);
}

TEST(FirstKernelExpand, WorkedExamples) {
  struct Case {
    std::vector<unsigned char> src;
    int w;
    bool carry;
    std::vector<unsigned char> row;  // every destination row
  };
  const Case cases[] = {
      {{0, 16, 0, 16}, 2, false, {2, 8, 14, 16}},
      {{0, 16, 0, 16}, 2, true, {2, 8, 14, 16}},
      {{0, 1, 0, 1}, 2, false, {0, 0, 0, 1}},
      {{0, 1, 0, 1}, 2, true, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned short> wide(2 * c.w);
    CGaussianPyramid2::HUpScaleByteLine(const_cast<unsigned char*>(c.src.data()), wide.data(), c.w, 1);
    std::vector<unsigned char> d(4 * c.w * 2);
    ASSERT_TRUE(g_pyr.UpScaleByteImage(const_cast<unsigned char*>(c.src.data()), d.data(), c.w, 2, 1, c.carry));
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(std::vector<unsigned char>(d.begin() + y * 4, d.begin() + y * 4 + 4), c.row)
          << "row " << y << " carry " << c.carry;
  }
  unsigned char r[2] = {0, 16};
  unsigned short wide[4];
  CGaussianPyramid2::HUpScaleByteLine(r, wide, 2, 1);
  EXPECT_EQ(std::vector<unsigned short>(wide, wide + 4), (std::vector<unsigned short>{4, 16, 28, 32}));
  // One pixel wide, rows 0 and 16: destination rows 2, 8, 14, 16, both
  // pixels of a row equal.
  unsigned char col[2] = {0, 16};
  unsigned char d[8];
  ASSERT_TRUE(g_pyr.UpScaleByteImage(col, d, 1, 2, 1, false));
  EXPECT_EQ(std::vector<unsigned char>(d, d + 8), (std::vector<unsigned char>{2, 2, 8, 8, 14, 14, 16, 16}));
  // One row: its own neighbour above and below, both output rows equal.
  unsigned char one[3] = {0, 8, 16};
  Guarded<unsigned char> d1(12);
  ASSERT_TRUE(g_pyr.UpScaleByteImage(one, d1.data(), 3, 1, 1, false));
  auto o = d1.out();
  EXPECT_TRUE(d1.GuardIntact());
  EXPECT_EQ(std::vector<unsigned char>(o.begin(), o.begin() + 6), std::vector<unsigned char>(o.begin() + 6, o.end()));
}

TEST(SecondKernelExpand, WorkedExamples) {
  // Byte 0 1 (one row): sums 0 4 12 16.
  unsigned char b[2] = {0, 1};
  unsigned short wide[4];
  CGaussianPyramid2::HUpScaleByteLine2(b, wide, 2, 1);
  EXPECT_EQ(std::vector<unsigned short>(wide, wide + 4), (std::vector<unsigned short>{0, 1, 3, 4}));
  unsigned char bd[8];
  g_pyr.UpScaleByteImage2(b, bd, 2, 1, 1, false);
  EXPECT_EQ(std::vector<unsigned char>(bd, bd + 8), (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 1}));
  unsigned short bw[2] = {0, 1}, bwd[8];
  g_pyr.UpScaleWordImage2(bw, bwd, 2, 1, 1, true);
  EXPECT_EQ(std::vector<unsigned short>(bwd, bwd + 8), (std::vector<unsigned short>{0, 0, 1, 1, 0, 0, 1, 1}));
  if (!kHdrByte) {
    g_pyr.UpScaleByteImage2(b, bd, 2, 1, 1, true);
    EXPECT_EQ(std::vector<unsigned char>(bd, bd + 8), (std::vector<unsigned char>{0, 0, 1, 1, 0, 0, 1, 1}));
  }
  // Short -1 0: toward zero; with the carry -1 0 -1 0.
  short s[2] = {-1, 0};
  short sd[8];
  g_pyr.UpScaleShortImage2(s, sd, 2, 1, 1, false);
  EXPECT_EQ(std::vector<short>(sd, sd + 4), (std::vector<short>{-1, 0, 0, 0}));
  g_pyr.UpScaleShortImage2(s, sd, 2, 1, 1, true);
  EXPECT_EQ(std::vector<short>(sd, sd + 8), (std::vector<short>{-1, 0, -1, 0, -1, 0, -1, 0}));
  // Extremes keep their value; 1x1 of any channel count gives four copies.
  unsigned short wmax[4] = {65535, 65535, 65535, 65535}, wd[16];
  g_pyr.UpScaleWordImage2(wmax, wd, 2, 2, 1, true);
  for (unsigned short v : wd) EXPECT_EQ(v, 65535);
  for (int v : {2147483647, -2147483647 - 1}) {
    int i[3] = {v, v, v}, id[12];
    g_pyr.UpScaleIntImage2(i, id, 1, 1, 3, true);
    for (int x : id) EXPECT_EQ(x, v);
  }
}

TEST(AllDrivers, SizesBelowOneFail) {
  unsigned char b[16] = {};
  short s[16] = {};
  for (auto [w, h, c] : {std::tuple<int, int, int>{0, 4, 1}, {4, 0, 1}, {4, 4, 0}, {-2, 4, 1}}) {
    EXPECT_FALSE(g_pyr.DownScaleByteImage(b, b, w, h, c, false));
    EXPECT_FALSE(g_pyr.UpScaleByteImage(b, b, w, h, c, false));
    EXPECT_FALSE(g_pyr.DownScaleShortImage2(s, s, w, h, c, false));
    EXPECT_FALSE(g_pyr.UpScaleShortImage2(s, s, w, h, c, false));
  }
}

TEST(AllDrivers, FailedScratchAllocationFails) {
  unsigned char b[64] = {};
  short s[64] = {};
  int i[64] = {};
  g_failNothrowArrayNew = true;
  const bool results[] = {
      g_pyr.DownScaleByteImage(b, b + 32, 4, 4, 1, false), g_pyr.UpScaleByteImage(b, b + 16, 2, 2, 1, false),
      g_pyr.DownScaleShortImage(s, s + 32, 4, 4, 1, true), g_pyr.DownScaleShortImage2(s, s + 32, 4, 4, 1, false),
      g_pyr.UpScaleShortImage2(s, s + 16, 2, 2, 1, false), g_pyr.DownScaleIntImage2(i, i + 32, 4, 4, 1, false),
      g_pyr.UpScaleIntImage2(i, i + 16, 2, 2, 1, false),
  };
  g_failNothrowArrayNew = false;
  for (bool r : results) EXPECT_FALSE(r);
}

// ---- one-direction reduce ------------------------------------------------

TEST(OneDirectionReduce, WorkedRows) {
  struct Case {
    std::vector<unsigned char> row;
    std::vector<unsigned char> first, second;
  };
  const Case cases[] = {
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {13, 30, 50, 70, 89}, {17, 35, 55, 75, 91}},
      {{10, 20, 30, 40, 50}, {13, 30, 46}, {17, 31, 35}},
      {{32, 0}, {22}, {21}},  // (11 * 32) / 16, (21 * 32) / 32
  };
  for (const auto& c : cases) {
    const int w = (int)c.row.size();
    std::vector<unsigned char> d1((w + 1) / 2), d2((w + 1) / 2);
    CGaussianPyramid2::HDownScaleByteLine(const_cast<unsigned char*>(c.row.data()), d1.data(), w, 1);
    CGaussianPyramid2::HDownScaleByteLine2(const_cast<unsigned char*>(c.row.data()), d2.data(), w, 1);
    EXPECT_EQ(d1, c.first) << "width " << w;
    EXPECT_EQ(d2, c.second) << "width " << w;
    // The vertical drivers on the same samples as a column agree.
    std::vector<unsigned char> v1((w + 1) / 2), v2((w + 1) / 2);
    g_pyr.VDownScaleByteImage(const_cast<unsigned char*>(c.row.data()), v1.data(), 1, w, 1);
    g_pyr.VDownScaleByteImage2(const_cast<unsigned char*>(c.row.data()), v2.data(), 1, w, 1);
    EXPECT_EQ(v1, c.first);
    EXPECT_EQ(v2, c.second);
  }
  // Short -1 0 0 0: -11 / 16 and -16 / 32 truncate to 0.
  short s[4] = {-1, 0, 0, 0}, o1[2], o2[2];
  CGaussianPyramid2::HDownScaleShortLine(s, o1, 4, 1);
  CGaussianPyramid2::HDownScaleShortLine2(s, o2, 4, 1);
  EXPECT_EQ(o1[0], 0);
  EXPECT_EQ(o2[0], 0);
}

// Odd widths: every destination row holds width / 2 pixels and the driver
// writes exactly that many rows of them; odd and one-row heights keep the
// edge rules.
TEST(OneDirectionReduce, DriversStayInsideTheirDestination) {
  std::mt19937 rng(4);
  for (int w : {1, 2, 5, 9}) {
    for (int h : {1, 2, 3, 6}) {
      const int c = 2;
      auto s = Random<unsigned short>(w * h * c, rng, 0, 65535);
      Guarded<unsigned short> hd(size_t(w / 2) * h * c), vd(size_t(w) * ((h + 1) / 2) * c);
      g_pyr.HDownScaleWordImage2(s.data(), hd.data(), w, h, c);
      g_pyr.VDownScaleWordImage2(s.data(), vd.data(), w, h, c);
      ASSERT_TRUE(hd.GuardIntact()) << w << "x" << h;
      ASSERT_TRUE(vd.GuardIntact()) << w << "x" << h;
      // Each output row equals the line kernel's first width / 2 pixels.
      for (int y = 0; y < h; ++y) {
        std::vector<unsigned short> line(((w + 1) / 2) * c);
        CGaussianPyramid2::HDownScaleWordLine2(s.data() + y * w * c, line.data(), w, c);
        auto out = hd.out();
        ASSERT_TRUE(std::equal(out.begin() + y * (w / 2) * c, out.begin() + (y + 1) * (w / 2) * c, line.begin()));
      }
    }
  }
  // Height 1 / width 1: the only sample is its own neighbour.
  unsigned char one[3] = {7, 8, 9}, o[3];
  g_pyr.VDownScaleByteImage(one, o, 3, 1, 1);
  EXPECT_EQ(std::vector<unsigned char>(o, o + 3), (std::vector<unsigned char>{7, 8, 9}));
  g_pyr.VDownScaleByteImage2(one, o, 3, 1, 1);
  EXPECT_EQ(std::vector<unsigned char>(o, o + 3), (std::vector<unsigned char>{7, 8, 9}));
  short sOne = -5, so;
  CGaussianPyramid2::HDownScaleShortLine2(&sOne, &so, 1, 1);
  EXPECT_EQ(so, -5);
}

TEST(OneDirectionReduce, VerticalHeightFiveAndChannelsIndependent) {
  // Height 5: the first kernel centres the last row on row 4; the second
  // kernel's last row is (16 r2 + 16 r3) / 32 and row 4 has no influence.
  unsigned char col[5] = {0, 32, 64, 96, 160}, o1[3], o2[3];
  g_pyr.VDownScaleByteImage(col, o1, 1, 5, 1);
  g_pyr.VDownScaleByteImage2(col, o2, 1, 5, 1);
  EXPECT_EQ(o1[2], (64 + 4 * 96 + 11 * 160) / 16);
  EXPECT_EQ(o2[2], (16 * 64 + 16 * 96) / 32);
  // Three channels reduce like three one-channel images.
  std::mt19937 rng(8);
  auto s = Random<short>(8 * 3 * 3, rng, -32768, 32767);
  std::vector<short> all(4 * 3 * 3);
  g_pyr.HDownScaleShortImage(s.data(), all.data(), 8, 3, 3);
  for (int ch = 0; ch < 3; ++ch) {
    auto p = Plane(s, 3, ch);
    std::vector<short> one(4 * 3);
    g_pyr.HDownScaleShortImage(p.data(), one.data(), 8, 3, 1);
    EXPECT_EQ(Plane(all, 3, ch), one);
  }
}

// ---- horizontal expand in the sample type --------------------------------

TEST(HorizontalExpand, WorkedRows) {
  unsigned char b[3] = {0, 8, 16}, bo[6];
  CGaussianPyramid2::HUpScaleByteLine(b, bo, 3, 1);
  EXPECT_EQ(std::vector<unsigned char>(bo, bo + 6), (std::vector<unsigned char>{1, 4, 8, 12, 15, 16}));
  const std::pair<std::vector<short>, std::vector<short>> shorts[] = {
      {{-1, -1}, {-1, -1, -1, -1}}, {{-1, 0}, {0, 0, 0, 0}}, {{-8, 0}, {-7, -4, -1, 0}}};
  for (const auto& [in, want] : shorts) {
    std::vector<short> out(4);
    CGaussianPyramid2::HUpScaleShortLine(const_cast<short*>(in.data()), out.data(), 2, 1);
    EXPECT_EQ(out, want);
  }
  unsigned short w[2] = {65535, 65535}, wo[4];
  g_pyr.HUpScaleWordImage(w, wo, 2, 1, 1);
  for (unsigned short v : wo) EXPECT_EQ(v, 65535);
  unsigned char rgb[6] = {10, 20, 30, 30, 20, 10}, ro[12];
  g_pyr.HUpScaleByteImage(rgb, ro, 2, 1, 3);
  EXPECT_EQ(std::vector<unsigned char>(ro + 3, ro + 6), (std::vector<unsigned char>{20, 20, 20}));
  unsigned char single = 77, so[2];
  CGaussianPyramid2::HUpScaleByteLine(&single, so, 1, 1);
  EXPECT_EQ(so[0], 77);
  EXPECT_EQ(so[1], 77);
}

// ---- border fill ------------------------------------------------------------

TEST(BorderFill, ReplicatesLastColumnAndRow) {
  unsigned char s[6] = {0, 1, 2, 10, 11, 12};
  Guarded<unsigned char> d(20);
  g_pyr.FillByteImage(s, d.data(), 3, 2, 5, 4, 1);
  EXPECT_EQ(d.out(), (std::vector<unsigned char>{0, 1, 2, 2, 2, 10, 11, 12, 12, 12, 10, 11, 12, 12, 12,
                                                   10, 11, 12, 12, 12}));
  EXPECT_TRUE(d.GuardIntact());
  // Three channels: the added pixel repeats the whole last pixel.
  int rgb[6] = {1, 2, 3, 4, 5, 6}, o[9];
  g_pyr.FillIntImage(rgb, o, 2, 1, 3, 1, 3);
  EXPECT_EQ(std::vector<int>(o, o + 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 4, 5, 6}));
  // Same size: a plain copy; a smaller target or an empty source that would
  // need replication writes nothing.
  short sh[4] = {-1, 2, -3, 4}, so[4];
  g_pyr.FillShortImage(sh, so, 2, 2, 2, 2, 1);
  EXPECT_EQ(std::vector<short>(so, so + 4), std::vector<short>(sh, sh + 4));
  Guarded<unsigned short> none(0);
  unsigned short ws[4] = {1, 2, 3, 4};
  g_pyr.FillWordImage(ws, none.data(), 2, 2, 1, 1, 1);
  g_pyr.FillWordImage(ws, none.data(), 0, 0, 2, 2, 1);
  g_pyr.FillWordImage(ws, none.data(), 0, 0, 0, 0, 1);
  EXPECT_TRUE(none.GuardIntact());
  EXPECT_EQ(none.buf[0], 0x7b);
}

// ---- band subtract and add-back -------------------------------------------

TEST(Band, WorkedValues) {
  unsigned char img = 0, exp = 255, out;
  short band;
  g_pyr.SubtractByteEdge(&img, &exp, &band, 1, 1, 1, 1, 1);
  EXPECT_EQ(band, -255);
  struct ByteAdd {
    unsigned char e;
    short b;
    unsigned char want;
  };
  for (auto c : {ByteAdd{250, 10, 255}, ByteAdd{5, -10, 0}, ByteAdd{100, 23, 123}}) {
    g_pyr.AddBackByteEdge(&c.e, &c.b, &out, 1, 1, 1, 1, 1);
    EXPECT_EQ(out, c.want);
  }
  struct WordCase {
    unsigned short img, exp;
    short band;
  };
  for (auto c : {WordCase{0, 65535, -32768}, WordCase{40000, 0, 32767}, WordCase{5, 3, 2}}) {
    short b;
    g_pyr.SubtractWordEdge(&c.img, &c.exp, &b, 1, 1, 1, 1, 1);
    EXPECT_EQ(b, c.band);
  }
  unsigned short we = 65535, wo;
  short one = 1, minus = -1;
  g_pyr.AddBackWordEdge(&we, &one, &wo, 1, 1, 1, 1, 1);
  EXPECT_EQ(wo, 65535);
  we = 0;
  g_pyr.AddBackWordEdge(&we, &minus, &wo, 1, 1, 1, 1, 1);
  EXPECT_EQ(wo, 0);
  short si = 32767, se = -1, sb, so;
  g_pyr.SubtractShortEdge(&si, &se, &sb, 1, 1, 1, 1, 1);
  EXPECT_EQ(sb, -32768);
  g_pyr.AddBackShortEdge(&se, &sb, &so, 1, 1, 1, 1, 1);
  EXPECT_EQ(so, 32767);
}

// Subtract then add-back restores the image exactly, odd sizes included,
// with an expanded level wider and taller than the band.
TEST(Band, SubtractThenAddBackRestores) {
  std::mt19937 rng(21);
  for (int iter = 0; iter < 12; ++iter) {
    const int w = 1 + iter % 7, h = 1 + iter % 5, c = 1 + iter % 3, ew = w + iter % 3, eh = h + 2;
    const size_t n = size_t(w) * h * c, en = size_t(ew) * eh * c;
    {
      auto img = Random<unsigned char>(n, rng, 0, 255), exp = Random<unsigned char>(en, rng, 0, 255);
      std::vector<short> band(n);
      std::vector<unsigned char> out(n);
      g_pyr.SubtractByteEdge(img.data(), exp.data(), band.data(), w, h, ew, eh, c);
      g_pyr.AddBackByteEdge(exp.data(), band.data(), out.data(), ew, eh, w, h, c);
      EXPECT_EQ(out, img);
      // Only the top-left w x h pixels of the expanded level, at its own
      // row length, are read.
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * c; ++i) ASSERT_EQ(band[y * w * c + i], img[y * w * c + i] - exp[y * ew * c + i]);
    }
    {
      auto img = Random<short>(n, rng, -32768, 32767), exp = Random<short>(en, rng, -32768, 32767);
      std::vector<short> band(n), out(n);
      g_pyr.SubtractShortEdge(img.data(), exp.data(), band.data(), w, h, ew, eh, c);
      g_pyr.AddBackShortEdge(exp.data(), band.data(), out.data(), ew, eh, w, h, c);
      EXPECT_EQ(out, img);
    }
    {
      auto img = Random<int>(n, rng, INT32_MIN, INT32_MAX), exp = Random<int>(en, rng, INT32_MIN, INT32_MAX);
      std::vector<int> band(n), out(n);
      g_pyr.SubtractIntEdge(img.data(), exp.data(), band.data(), w, h, ew, eh, c);
      g_pyr.AddBackIntEdge(exp.data(), band.data(), out.data(), ew, eh, w, h, c);
      EXPECT_EQ(out, img);
    }
    {
      // Word: while the differences fit -32768..32767.
      auto exp = Random<unsigned short>(en, rng, 20000, 40000);
      auto img = Random<unsigned short>(n, rng, 0, 0);
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * c; ++i)
          img[y * w * c + i] = static_cast<unsigned short>(exp[y * ew * c + i] + (int(rng() % 40001) - 20000));
      std::vector<short> band(n);
      std::vector<unsigned short> out(n);
      g_pyr.SubtractWordEdge(img.data(), exp.data(), band.data(), w, h, ew, eh, c);
      g_pyr.AddBackWordEdge(exp.data(), band.data(), out.data(), ew, eh, w, h, c);
      EXPECT_EQ(out, img);
    }
  }
}

TEST(Band, ParallelAddBackIndependentOfThreadsAndInPlace) {
  std::mt19937 rng(13);
  const int w = 37, h = 300, c = 3;
  auto exp = Random<unsigned char>(size_t(w) * h * c, rng, 0, 255);
  auto band = Random<short>(size_t(w) * h * c, rng, -400, 400);
  std::vector<unsigned char> want(exp.size());
  fuse::pyramid::AddBackByteRowPlain(exp.data(), band.data(), want.data(), (int)exp.size());
  for (int threads : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    std::vector<unsigned char> out(exp.size());
    g_pyr.AddBackByteEdge(exp.data(), band.data(), out.data(), w, h, w, h, c);
    EXPECT_EQ(out, want) << threads << " threads";
    auto inPlace = exp;
    g_pyr.AddBackByteEdge(inPlace.data(), band.data(), inPlace.data(), w, h, w, h, c);
    EXPECT_EQ(inPlace, want) << threads << " threads, in place";
  }
  // Height 0: nothing is read or written.
  g_pyr.AddBackByteEdge(nullptr, nullptr, nullptr, w, 0, w, 0, c);
}

TEST(Band, VectorAddBackRowEqualsPlainForEveryBand) {
  std::mt19937 rng(17);
  for (int n : {0, 1, 7, 8, 9, 31, 64, 203}) {
    auto exp = Random<unsigned char>(n, rng, 0, 255);
    auto band = Random<short>(n, rng, -32768, 32767);
    if (n > 2) {
      band[0] = 32767;
      exp[0] = 255;
      band[1] = -32768;
      exp[1] = 0;
    }
    std::vector<unsigned char> a(n), b(n);
    fuse::pyramid::AddBackByteRowPlain(exp.data(), band.data(), a.data(), n);
    fuse::pyramid::AddBackByteRowNeon(exp.data(), band.data(), b.data(), n);
    EXPECT_EQ(a, b) << n;
  }
}

// ---- simple scalers ---------------------------------------------------------

TEST(SimpleScalers, WorkedRows) {
  unsigned char r[3] = {10, 20, 30}, o1[6], o2[12];
  g_pyr.SimpleHUpScaleByteImage(r, o1, 3, 1, 1, 1);
  EXPECT_EQ(std::vector<unsigned char>(o1, o1 + 6), (std::vector<unsigned char>{10, 12, 17, 22, 27, 30}));
  g_pyr.SimpleHUpScaleByteImage(r, o2, 3, 1, 1, 2);
  EXPECT_EQ(std::vector<unsigned char>(o2, o2 + 12),
            (std::vector<unsigned char>{10, 10, 11, 13, 16, 18, 21, 23, 26, 28, 30, 30}));
  // The same samples as a column through the vertical expand.
  g_pyr.SimpleVUpScaleByteImage(r, o1, 1, 3, 1, 1);
  EXPECT_EQ(std::vector<unsigned char>(o1, o1 + 6), (std::vector<unsigned char>{10, 12, 17, 22, 27, 30}));
  short s[2] = {-1, 0}, sr, se[4];
  g_pyr.SimpleHDownScaleShortImage(s, &sr, 2, 1, 1, 1);
  EXPECT_EQ(sr, -1);  // the mean -0.5 rounds down
  g_pyr.SimpleHUpScaleShortImage(s, se, 2, 1, 1, 1);
  EXPECT_EQ(std::vector<short>(se, se + 4), (std::vector<short>{-1, 0, 0, 0}));
  // Width 9, height 2: the ninth pixel of each row is dropped.
  unsigned char b[18];
  for (int i = 0; i < 18; ++i) b[i] = static_cast<unsigned char>(i < 9 ? i + 1 : i + 1);
  Guarded<unsigned char> bd(8);
  g_pyr.SimpleHDownScaleByteImage(b, bd.data(), 9, 2, 1, 1);
  EXPECT_EQ(bd.out(), (std::vector<unsigned char>{1, 3, 5, 7, 10, 12, 14, 16}));
  EXPECT_TRUE(bd.GuardIntact());
  // 4 x 4 block, shift 2: mean of 16 samples, truncated (Byte) or floored.
  unsigned char blk[16];
  short sblk[16];
  for (int i = 0; i < 16; ++i) {
    blk[i] = static_cast<unsigned char>(i * 3);
    sblk[i] = static_cast<short>(i - 9);
  }
  unsigned char m;
  short sm;
  g_pyr.SimpleHVDownScaleByteImage(blk, &m, 4, 4, 1, 2);
  g_pyr.SimpleHVDownScaleShortImage(sblk, &sm, 4, 4, 1, 2);
  EXPECT_EQ(m, (3 * 120) / 16);
  EXPECT_EQ(sm, -2);  // sum -24, mean -1.5 floors to -2
  // Shift 0 of the expand: each sample averaged with its predecessor.
  unsigned char z[3] = {10, 20, 31}, zo[3];
  g_pyr.SimpleHUpScaleByteImage(z, zo, 3, 1, 1, 0);
  EXPECT_EQ(std::vector<unsigned char>(zo, zo + 3), (std::vector<unsigned char>{10, 15, 25}));
}

// Every simple scaler of one sample type with the size of its output.
template <typename T>
using SimpleOp = void (CGaussianPyramid2::*)(T*, T*, int, int, int, int);

template <typename T>
void ExpectSimpleScalersKeepConstant(T value, SimpleOp<T> hDown, SimpleOp<T> vDown,
                                     SimpleOp<T> hvDown, SimpleOp<T> hUp, SimpleOp<T> vUp) {
  for (int shift = 0; shift <= 3; ++shift) {
    const int f = 1 << shift, w = 2 * f + 1, h = f + 2, c = 2;
    std::vector<T> src(w * h * c, value);
    const std::vector<std::pair<SimpleOp<T>, size_t>> cases = {
        {hDown, size_t(w >> shift) * h * c},
        {vDown, size_t(w) * (h >> shift) * c},
        {hvDown, size_t(w >> shift) * (h >> shift) * c},
        {hUp, size_t(w) * f * h * c},
        {vUp, size_t(w) * h * f * c},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
      std::vector<T> out(w * h * c * f * f + 16, T(0));
      (g_pyr.*cases[i].first)(src.data(), out.data(), w, h, c, shift);
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + cases[i].second,
                              [&](T v) { return v == value; }))
        << "member " << i << " shift " << shift;
    }
  }
}

TEST(SimpleScalers, ConstantsStayConstantAndOnePixelRepeats) {
  ExpectSimpleScalersKeepConstant<unsigned char>(
      93, &CGaussianPyramid2::SimpleHDownScaleByteImage,
      &CGaussianPyramid2::SimpleVDownScaleByteImage, &CGaussianPyramid2::SimpleHVDownScaleByteImage,
      &CGaussianPyramid2::SimpleHUpScaleByteImage, &CGaussianPyramid2::SimpleVUpScaleByteImage);
  ExpectSimpleScalersKeepConstant<short>(
      -1234, &CGaussianPyramid2::SimpleHDownScaleShortImage,
      &CGaussianPyramid2::SimpleVDownScaleShortImage,
      &CGaussianPyramid2::SimpleHVDownScaleShortImage,
      &CGaussianPyramid2::SimpleHUpScaleShortImage, &CGaussianPyramid2::SimpleVUpScaleShortImage);
  for (int shift = 0; shift <= 3; ++shift) {
    const int f = 1 << shift;
    // A one-pixel-wide image repeats its pixel f times per row.
    unsigned char px[2] = {5, 250}, po[2 * 8];
    g_pyr.SimpleHUpScaleByteImage(px, po, 1, 1, 2, shift);
    for (int j = 0; j < f; ++j) {
      EXPECT_EQ(po[2 * j], 5);
      EXPECT_EQ(po[2 * j + 1], 250);
    }
  }
}

TEST(SimpleScalers, VectorBoxRowsEqualPlain) {
  std::mt19937 rng(19);
  for (int shift : {3, 4, 5, 6}) {
    for (int n : {0, 15, 64, 100, 257}) {
      auto b = Random<unsigned char>(n, rng, 0, 255);
      auto s = Random<short>(n, rng, -32768, 32767);
      std::vector<unsigned char> b1(n), b2(n);
      std::vector<short> s1(n), s2(n);
      fuse::pyramid::BoxRowBytePlain(b.data(), b1.data(), n, shift);
      fuse::pyramid::BoxRowByteNeon(b.data(), b2.data(), n, shift);
      fuse::pyramid::BoxRowShortPlain(s.data(), s1.data(), n, shift);
      fuse::pyramid::BoxRowShortNeon(s.data(), s2.data(), n, shift);
      EXPECT_EQ(b1, b2) << shift << " " << n;
      EXPECT_EQ(s1, s2) << shift << " " << n;
    }
  }
}

// ---- 2x gray up-scale -------------------------------------------------------

void* RefuseChunk(unsigned long) { return nullptr; }

TEST(UpScaleImage2x, ExpandsKeepsLargeBuffersAndFailsOnPoolFailure) {
  std::mt19937 rng(23);
  CGrayImage src, dst;
  ASSERT_TRUE(src.Create(5, 3));
  src.m_nChannels = 1;
  for (int i = 0; i < 15; ++i) src.m_pData[i] = static_cast<unsigned char>(rng());
  ASSERT_TRUE(UpScaleImage2x(&src, &dst));
  EXPECT_EQ(dst.m_nWidth, 10);
  EXPECT_EQ(dst.m_nHeight, 6);
  EXPECT_EQ(dst.m_nChannels, 1);
  EXPECT_EQ(std::vector<unsigned char>(dst.m_pData, dst.m_pData + 60),
            RefExpand2(std::vector<unsigned char>(src.m_pData, src.m_pData + 15), 5, 3, 1, false));
  // A smaller source reuses the destination's buffer; an empty one gives an
  // empty destination with the source's channel count and writes nothing.
  unsigned char* const buffer = dst.m_pData;
  const unsigned long long capacity = dst.m_nCapacity;
  ASSERT_TRUE(src.Create(2, 2));
  ASSERT_TRUE(UpScaleImage2x(&src, &dst));
  EXPECT_EQ(dst.m_pData, buffer);
  EXPECT_EQ(dst.m_nCapacity, capacity);
  ASSERT_TRUE(src.Create(0, 0));
  ASSERT_TRUE(UpScaleImage2x(&src, &dst));
  EXPECT_EQ(dst.m_nWidth, 0);
  EXPECT_EQ(dst.m_nHeight, 0);
  EXPECT_EQ(dst.m_nChannels, 1);
  EXPECT_EQ(dst.m_pData, buffer);
  // The pool cannot grow: false, and the destination is left empty.
  ASSERT_TRUE(src.Create(3000, 3000));
  MemPool::SetAllocator(RefuseChunk, MemPool::DefaultFree);
  CGrayImage big;
  const bool ok = UpScaleImage2x(&src, &big);
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(big.m_pData, nullptr);
  EXPECT_EQ(big.m_nWidth, 0);
}

using fuse_test::VirtualSlot;

// The table of virtual operations is part of the libraries' binary
// interface: every operation sits in its fixed slot, and the HDR build's
// extra expand moves every later slot down by one.
TEST(PyramidClass, VirtualOperationsSitInTheirSlots) {
  using P = CGaussianPyramid2;
  const std::vector<long> slots = {
      VirtualSlot(&P::DownScaleByteImage),        VirtualSlot(&P::UpScaleByteImage),
      VirtualSlot(&P::DownScaleShortImage),       VirtualSlot(&P::UpScaleShortImage),
      VirtualSlot(&P::DownScaleWordImage),        VirtualSlot(&P::UpScaleWordImage),
      VirtualSlot(&P::DownScaleIntImage),         VirtualSlot(&P::UpScaleIntImage),
      VirtualSlot(&P::DownScaleByteImage2),       VirtualSlot(&P::UpScaleByteImage2),
#if defined(EXPOFUSE_BUILD)
      VirtualSlot(&P::UpScaleByteImage2_opt),
#endif
      VirtualSlot(&P::DownScaleShortImage2),      VirtualSlot(&P::UpScaleShortImage2),
      VirtualSlot(&P::DownScaleWordImage2),       VirtualSlot(&P::UpScaleWordImage2),
      VirtualSlot(&P::DownScaleIntImage2),        VirtualSlot(&P::UpScaleIntImage2),
      VirtualSlot(&P::HDownScaleByteImage),       VirtualSlot(&P::VDownScaleByteImage),
      VirtualSlot(&P::HDownScaleShortImage),      VirtualSlot(&P::VDownScaleShortImage),
      VirtualSlot(&P::HDownScaleByteImage2),      VirtualSlot(&P::VDownScaleByteImage2),
      VirtualSlot(&P::HDownScaleShortImage2),     VirtualSlot(&P::VDownScaleShortImage2),
      VirtualSlot(&P::HDownScaleWordImage2),      VirtualSlot(&P::VDownScaleWordImage2),
      VirtualSlot(&P::HUpScaleByteImage),         VirtualSlot(&P::VUpScaleByteImage),
      VirtualSlot(&P::HUpScaleShortImage),        VirtualSlot(&P::VUpScaleShortImage),
      VirtualSlot(&P::HUpScaleWordImage),         VirtualSlot(&P::VUpScaleWordImage),
      VirtualSlot(&P::FillByteImage),             VirtualSlot(&P::FillShortImage),
      VirtualSlot(&P::FillWordImage),             VirtualSlot(&P::FillIntImage),
      VirtualSlot(&P::SubtractByteEdge),          VirtualSlot(&P::AddBackByteEdge),
      VirtualSlot(&P::SubtractShortEdge),         VirtualSlot(&P::AddBackShortEdge),
      VirtualSlot(&P::SubtractWordEdge),          VirtualSlot(&P::AddBackWordEdge),
      VirtualSlot(&P::SubtractIntEdge),           VirtualSlot(&P::AddBackIntEdge),
      VirtualSlot(&P::SimpleHDownScaleByteImage), VirtualSlot(&P::SimpleVDownScaleByteImage),
      VirtualSlot(&P::SimpleHVDownScaleByteImage), VirtualSlot(&P::SimpleHDownScaleShortImage),
      VirtualSlot(&P::SimpleVDownScaleShortImage), VirtualSlot(&P::SimpleHVDownScaleShortImage),
      VirtualSlot(&P::SimpleHUpScaleByteImage),   VirtualSlot(&P::SimpleVUpScaleByteImage),
      VirtualSlot(&P::SimpleHUpScaleShortImage),  VirtualSlot(&P::SimpleVUpScaleShortImage),
      VirtualSlot(&P::BicubicUpScale2ByteImage),  VirtualSlot(&P::BicubicUpScale2ShortImage),
  };
  ASSERT_EQ(slots.size(), kHdrByte ? 57u : 56u);
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<long>(i)) << "entry " << i;
  // No data besides the table pointer.
  EXPECT_EQ(sizeof(CGaussianPyramid2), sizeof(void*));
}

}  // namespace
