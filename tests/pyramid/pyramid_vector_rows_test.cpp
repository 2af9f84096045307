// Vector rows of the serial separable kernels against their plain twins
// (CGaussianPyramid2's line kernels where they have the same role): every
// width from 1 to 67, one to five channels and the wide stacks of 8, 9, 12,
// 13 and 20 channels (16-bit rows: whole steps of eight and four channels
// and the channels left over), random samples and the extremes
// of each type (sums at their largest magnitude, negative sums that must
// truncate toward zero).
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "imaging/pyramid/byte_rows1.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "imaging/pyramid/wide_rows.h"

namespace {

using fuse::pyramid::HExpandByteRow1Neon;
using fuse::pyramid::HExpandIntRow2Neon;
using fuse::pyramid::HExpandShortRow2Neon;
using fuse::pyramid::HExpandWordRow2Neon;
using fuse::pyramid::HReduceByteRow1Neon;
using fuse::pyramid::HReduceByteRow1Plain;
using fuse::pyramid::HReduceIntRow2Neon;
using fuse::pyramid::HReduceShortRow2Neon;
using fuse::pyramid::HReduceWordRow2Neon;
using fuse::pyramid::VExpandByteRow1Neon;
using fuse::pyramid::VExpandIntRow2Neon;
using fuse::pyramid::VExpandShortRow2Neon;
using fuse::pyramid::VExpandWordRow2Neon;
using fuse::pyramid::VReduceByteRow1Neon;
using fuse::pyramid::VReduceByteRow1Plain;
using fuse::pyramid::VReduceIntRow2Neon;
using fuse::pyramid::VReduceShortRow2CarryNeon;
using fuse::pyramid::VReduceShortRow2Neon;
using fuse::pyramid::VReduceWordRow2CarryNeon;
using fuse::pyramid::VReduceWordRow2Neon;

// Contents: 0 random, 1 only the two extremes, 2 the lowest value, 3 the
// highest.
template <typename T>
std::vector<T> Samples(size_t n, int kind, std::mt19937& rng, long long lo, long long hi) {
  // Drawn as long long so that one distribution type covers the int and unsigned short ranges
  // alike; the standard does not allow character types here, which the 8-bit tests would otherwise
  // ask for.
  std::uniform_int_distribution<long long> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) {
    // Just the chosen branch runs, so kinds 2 and 3 leave the generator where it was. Adding a
    // draw to them would shift the random rows of every later case.
    const long long pick = kind == 0 ? d(rng) : kind == 1 ? (rng() % 2 ? lo : hi) : kind == 2 ? lo : hi;
    x = static_cast<T>(pick);
  }
  return v;
}

// W is the wide row type (32-bit, 64-bit for Int).
template <typename T, typename W = int>
void CheckType(long long lo, long long hi,
               void (*hReducePlain)(T*, W*, int, int), void (*hReduceVec)(const T*, W*, int, int),
               void (*vReducePlain)(W**, T*, int, int, bool, int*),
               void (*vReduceVec)(W* const*, T*, int, int),
               void (*hExpandPlain)(T*, W*, int, int), void (*hExpandVec)(const T*, W*, int, int),
               void (*vExpandPlain)(W**, T*, int, int, int, bool, int*),
               void (*vExpandVec)(W* const*, T*, int, int, int)) {
  // The fixed seed makes a failure repeat with the same samples.
  std::mt19937 rng(31);
  for (int width = 1; width <= 67; ++width) {
    for (int c : {1, 2, 3, 4, 5, 8, 9, 12, 13, 20}) {
      for (int kind = 0; kind < 4; ++kind) {
        const size_t n = static_cast<size_t>(width) * c;
        auto src = Samples<T>(n, kind, rng, lo, hi);
        // The wide row keeps the last column of an odd width: width 5 with 3 channels takes 3 * 3
        // = 9 elements here, while the finished output row below has 2 * 3 = 6.
        const size_t redLen = static_cast<size_t>((width + 1) / 2) * c;
        // Both rows start at -7, so an element that one form writes and the other leaves alone
        // shows up as a difference.
        std::vector<W> a(redLen, -7), b(redLen, -7);
        hReducePlain(src.data(), a.data(), width, c);
        hReduceVec(src.data(), b.data(), width, c);
        ASSERT_EQ(a, b) << "reduce row width " << width << " channels " << c << " kind " << kind;

        // Each source column gives two output columns, hence 2 * n elements.
        std::vector<W> e(2 * n, -7), f(2 * n, -7);
        hExpandPlain(src.data(), e.data(), width, c);
        hExpandVec(src.data(), f.data(), width, c);
        ASSERT_EQ(e, f) << "expand row width " << width << " channels " << c << " kind " << kind;

        // Vertical passes over wide rows that the horizontal passes made.
        std::vector<std::vector<W>> red(6), exp(2);
        // Six rows, one for each tap of the 1, 5, 10, 10, 5, 1 column kernel. The plain horizontal
        // pass makes them for both vertical forms, so a mismatch further down comes from the
        // vertical pass alone.
        for (int r = 0; r < 6; ++r) {
          auto row = Samples<T>(n, kind, rng, lo, hi);
          red[r].assign(redLen, 0);
          hReducePlain(row.data(), red[r].data(), width, c);
        }
        for (int r = 0; r < 2; ++r) {
          auto row = Samples<T>(n, kind, rng, lo, hi);
          exp[r].assign(2 * n, 0);
          hExpandPlain(row.data(), exp[r].data(), width, c);
        }
        W* win[6];
        for (int r = 0; r < 6; ++r) win[r] = red[r].data();
        // At width 1 this is 0: no output column exists, and the comparison checks that the guard
        // element keeps its 3.
        const size_t outLen = static_cast<size_t>(width / 2) * c;
        std::vector<T> p(outLen + 1, T(3)), q(outLen + 1, T(3));
        // Carry off and no carry array, because the vector form tested here has no carry
        // parameter.
        vReducePlain(win, p.data(), width, c, false, nullptr);
        vReduceVec(win, q.data(), width, c);
        ASSERT_EQ(p, q) << "reduce column width " << width << " channels " << c << " kind " << kind;
        // The expand mixes just the two nearest source rows, so two wide rows fill its ring.
        W* ring[2] = {exp[0].data(), exp[1].data()};
        // A source row gives two output rows, one per phase; both are made from the same ring.
        for (int phase : {0, 1}) {
          std::vector<T> u(2 * n + 1, T(3)), v(2 * n + 1, T(3));
          vExpandPlain(ring, u.data(), phase, width, c, false, nullptr);
          vExpandVec(ring, v.data(), phase, width, c);
          ASSERT_EQ(u, v) << "expand column width " << width << " channels " << c << " phase "
                          << phase << " kind " << kind;
        }
      }
    }
  }
}

TEST(WideRows, ShortVectorRowsEqualPlainRows) {
  // The weights add up to 32 per axis, so a full sum is at most 32 * 32 * 32768 = 33,554,432 in
  // magnitude and the default 32-bit wide row holds it.
  CheckType<short>(SHRT_MIN, SHRT_MAX, CGaussianPyramid2::HDownScaleShortLine2, HReduceShortRow2Neon,
                   CGaussianPyramid2::VDownScaleShortLine2, VReduceShortRow2Neon,
                   CGaussianPyramid2::HUpScaleShortLine2, HExpandShortRow2Neon,
                   CGaussianPyramid2::VUpScaleShortLine2, VExpandShortRow2Neon);
}

// The carried vertical pass: outputs and the carries left for the next row
// equal the plain pass's, over two rows in turn, from carries that are not
// zero, at the extremes of the sample type too.
template <typename T>
void CheckCarriedRows(long long lo, long long hi, void (*hPlain)(T*, int*, int, int),
                      void (*vPlain)(int**, T*, int, int, bool, int*),
                      void (*vVec)(int* const*, T*, int, int, int*, int*)) {
  std::mt19937 rng(47);
  for (int width = 1; width <= 67; ++width)
    for (int c : {1, 2, 3, 4, 12})
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(testing::Message() << "width " << width << " channels " << c << " kind " << kind);
        const size_t redLen = static_cast<size_t>((width + 1) / 2) * c;
        // Seven rows give two overlapping windows of six: rows 0 to 5, then rows 1 to 6.
        std::vector<std::vector<int>> red(7, std::vector<int>(redLen));
        for (auto& r : red) {
          auto row = Samples<T>(static_cast<size_t>(width) * c, kind, rng, lo, hi);
          hPlain(row.data(), r.data(), width, c);
        }
        std::vector<int> ca(c), cb;
        // rng() % 2047 is 0 to 2046, so the carries run from -1023 to 1023, the remainders that a
        // truncating division by 1024 can leave.
        for (int& v : ca) v = static_cast<int>(rng() % 2047) - 1023;
        // Copied before either pass runs, since both passes update their carries in place and must
        // start from equal ones.
        cb = ca;
        const size_t outLen = static_cast<size_t>(width / 2) * c;
        // Scratch row for the vector pass. The extra element also keeps the vector from being
        // empty at width 1, where outLen is 0.
        std::vector<int> sums(outLen + 1);
        // The second window starts from the carries that the first one left in ca and cb. A wrong
        // carry that did not change the first row's output is still caught, by the comparison of
        // the carries and again in the second row.
        for (int first : {0, 1}) {
          int* win[6];
          for (int r = 0; r < 6; ++r) win[r] = red[first + r].data();
          std::vector<T> p(outLen + 1, T(3)), q(outLen + 1, T(3));
          vPlain(win, p.data(), width, c, true, ca.data());
          vVec(win, q.data(), width, c, cb.data(), sums.data());
          ASSERT_EQ(p, q) << "row " << first;
          ASSERT_EQ(ca, cb) << "row " << first;
        }
      }
}

TEST(WideRows, CarriedVerticalRowsEqualThePlainPass) {
  CheckCarriedRows<short>(SHRT_MIN, SHRT_MAX, CGaussianPyramid2::HDownScaleShortLine2,
                          CGaussianPyramid2::VDownScaleShortLine2, VReduceShortRow2CarryNeon);
  // Same check on unsigned samples, where a sum can reach 1024 * 65535 = 67,107,840 before the
  // carry is added, still well inside an int.
  CheckCarriedRows<unsigned short>(0, USHRT_MAX, CGaussianPyramid2::HDownScaleWordLine2,
                                   CGaussianPyramid2::VDownScaleWordLine2, VReduceWordRow2CarryNeon);
}

TEST(WideRows, WordVectorRowsEqualPlainRows) {
  // The lowest value of this type is 0, so kind 2 gives all-zero rows, and kind 3 gives the
  // largest sums, 1024 * 65535 = 67,107,840.
  CheckType<unsigned short>(0, USHRT_MAX, CGaussianPyramid2::HDownScaleWordLine2,
                            HReduceWordRow2Neon, CGaussianPyramid2::VDownScaleWordLine2,
                            VReduceWordRow2Neon, CGaussianPyramid2::HUpScaleWordLine2,
                            HExpandWordRow2Neon, CGaussianPyramid2::VUpScaleWordLine2,
                            VExpandWordRow2Neon);
}

TEST(WideRows, IntVectorRowsEqualPlainRows) {
  // The wide rows are long long here: 1024 times INT_MIN is -2^41, far beyond 32 bits.
  CheckType<int, long long>(INT_MIN, INT_MAX, CGaussianPyramid2::HDownScaleIntLine2,
                            HReduceIntRow2Neon, CGaussianPyramid2::VDownScaleIntLine2,
                            VReduceIntRow2Neon, CGaussianPyramid2::HUpScaleIntLine2,
                            HExpandIntRow2Neon, CGaussianPyramid2::VUpScaleIntLine2,
                            VExpandIntRow2Neon);
}

// The serial first-kernel Int reduce without the carry (decimated vector
// rows) against the plain line kernels in their five-slot ring.
TEST(WideRows, IntFirstKernelReduceEqualsThePlainKernels) {
  std::mt19937 rng(47);
  CGaussianPyramid2 g;
  auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
  // Height 1 makes all five taps read row 0. Height 6 gives three output rows, the last one
  // reading rows 2, 3, 4, 5 and 5 again.
  for (int h : {1, 2, 3, 6}) {
    for (int w = 1; w <= 67; ++w) {
      for (int c = 1; c <= 4; ++c) {
        for (int kind = 0; kind < 4; ++kind) {
          const long rowLen = static_cast<long>(w) * c;
          auto src = Samples<int>(rowLen * h, kind, rng, INT_MIN, INT_MAX);
          const long outLen = static_cast<long>(w / 2) * c;
          const int outRows = (h + 1) / 2;
          // Room for five taps of w columns with c channels. The slots start just c elements
          // apart, so a tap's columns lie 5 * c apart: with w = 2 and c = 3, column 0 of the five
          // taps fills elements 0 to 14 and column 1 elements 15 to 29.
          std::vector<long long> ring(5 * rowLen);
          std::vector<int> want(outLen * outRows + 1, 3), got(outLen * outRows + 1, 3);
          for (int k = 0; k < outRows; ++k) {
            // All five slots are filled again for each output row instead of being rotated, which
            // keeps the reference simple: slot i holds source row 2k - 2 + i, clamped to the
            // image.
            long long* win[5];
            for (int i = 0; i < 5; ++i) {
              const int y = clamp(2 * k - 2 + i, h);
              win[i] = ring.data() + i * c;  // one slot per tap, column-interleaved
              CGaussianPyramid2::HDownScaleIntLine(src.data() + y * rowLen, win[i], w, c);
            }
            CGaussianPyramid2::VDownScaleIntLine(win, want.data() + k * outLen, w, c, false,
                                                 nullptr);
          }
          ASSERT_TRUE(g.DownScaleIntImage(src.data(), got.data(), w, h, c, false));
          ASSERT_EQ(want, got) << "width " << w << " height " << h << " channels " << c
                               << " kind " << kind;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// First-kernel 8-bit rows and the serial expand built on them.

// The plain first-kernel expand: the line kernels in a ring of three rows.
std::vector<unsigned char> PlainExpand1(std::vector<unsigned char> src, int w, int h, int c) {
  // Length of one expanded row, which is both a ring slot and an output row.
  const long wide = 2L * w * c;
  std::vector<unsigned short> ring(3 * wide);
  std::vector<unsigned char> out(4 * static_cast<size_t>(w) * h * c);
  auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
  // The ring holds rows y - 1, y and y + 1 with the edges replicated; for a source of one row all
  // three slots hold row 0.
  for (int y = 0; y < h; ++y) {
    unsigned short* r[3];
    for (int i = 0; i < 3; ++i) {
      r[i] = ring.data() + i * wide;
      CGaussianPyramid2::HUpScaleByteLine(src.data() + static_cast<size_t>(clamp(y - 1 + i, h)) * w * c,
                                          r[i], w, c);
    }
    // Source row y gives output rows 2y and 2y + 1, from phase 0 and phase 1: row 3 fills rows 6
    // and 7.
    CGaussianPyramid2::VUpScaleByteLine(r, out.data() + 2 * y * wide, 0, w, c, false, nullptr);
    CGaussianPyramid2::VUpScaleByteLine(r, out.data() + (2 * y + 1) * wide, 1, w, c, false, nullptr);
  }
  return out;
}

TEST(ByteRows1, VectorRowsEqualPlainRows) {
  std::mt19937 rng(41);
  for (int width = 1; width <= 67; ++width) {
    for (int c = 1; c <= 4; ++c) {
      for (int kind = 0; kind < 4; ++kind) {
        const size_t n = static_cast<size_t>(width) * c;
        auto src = Samples<unsigned char>(n, kind, rng, 0, 255);
        // Unlike the second kernel's wide rows, this row has no column for an odd width's
        // remainder, so the horizontal and the vertical pass share one length.
        const size_t half = static_cast<size_t>(width / 2) * c;
        std::vector<unsigned short> a(half + 1, 7), b(half + 1, 7);
        HReduceByteRow1Plain(src.data(), a.data(), width, c);
        HReduceByteRow1Neon(src.data(), b.data(), width, c);
        ASSERT_EQ(a, b) << "reduce row width " << width << " channels " << c << " kind " << kind;

        std::vector<unsigned short> e(2 * n, 7), f(2 * n, 7);
        CGaussianPyramid2::HUpScaleByteLine(src.data(), e.data(), width, c);
        HExpandByteRow1Neon(src.data(), f.data(), width, c);
        ASSERT_EQ(e, f) << "expand row width " << width << " channels " << c << " kind " << kind;

        // Five rows for the 1, 4, 6, 4, 1 column kernel, three for the expand ring.
        std::vector<std::vector<unsigned short>> red(5, std::vector<unsigned short>(half + 1));
        std::vector<std::vector<unsigned short>> exp(3, std::vector<unsigned short>(2 * n));
        unsigned short* win[5];
        unsigned short* ring[3];
        for (int r = 0; r < 5; ++r) {
          auto row = Samples<unsigned char>(n, kind, rng, 0, 255);
          HReduceByteRow1Plain(row.data(), red[r].data(), width, c);
          win[r] = red[r].data();
          // The first three source rows serve both the reduce window and the expand ring.
          if (r < 3) {
            CGaussianPyramid2::HUpScaleByteLine(row.data(), exp[r].data(), width, c);
            ring[r] = exp[r].data();
          }
        }
        std::vector<unsigned char> p(half + 1, 3), q(half + 1, 3);
        // This vertical reduce takes the element count of the row, with no width or channels,
        // because it treats all elements alike.
        VReduceByteRow1Plain(win, p.data(), static_cast<long>(half));
        VReduceByteRow1Neon(win, q.data(), static_cast<long>(half));
        ASSERT_EQ(p, q) << "reduce column width " << width << " channels " << c << " kind " << kind;
        for (int phase : {0, 1}) {
          std::vector<unsigned char> u(2 * n + 1, 3), v(2 * n + 1, 3);
          CGaussianPyramid2::VUpScaleByteLine(ring, u.data(), phase, width, c, false, nullptr);
          VExpandByteRow1Neon(ring, v.data(), phase, width, c);
          ASSERT_EQ(u, v) << "expand column width " << width << " channels " << c << " phase "
                          << phase << " kind " << kind;
        }
      }
    }
  }
}

// The serial expand without the carry equals the plain line kernels over
// whole images, one-row and one-column sources included.
TEST(ByteRows1, SerialExpandEqualsThePlainKernels) {
  std::mt19937 rng(43);
  CGaussianPyramid2 g;
  std::uniform_int_distribution<int> wd(1, 67), hd(1, 9), cd(1, 4);
  for (int iter = 0; iter < 60; ++iter) {
    const int w = wd(rng), h = hd(rng), c = cd(rng);
    // The four kinds take turns, so each one gets 15 of the 60 images.
    auto src = Samples<unsigned char>(static_cast<size_t>(w) * h * c, iter % 4, rng, 0, 255);
    std::vector<unsigned char> got(4 * static_cast<size_t>(w) * h * c + 1, 9);
    ASSERT_TRUE(g.UpScaleByteImage(src.data(), got.data(), w, h, c, false));
    // The guard is checked and then removed, because PlainExpand1 returns exactly the 4 * w * h *
    // c output samples.
    EXPECT_EQ(got.back(), 9);
    got.pop_back();
    ASSERT_EQ(got, PlainExpand1(src, w, h, c)) << w << "x" << h << "x" << c;
  }
}

// ---------------------------------------------------------------------------
// Band rows of 16-bit images: every tail, and operands at the extremes where
// a Short band wraps and a Word band or add-back clamps.

TEST(BandRows16, VectorRowsEqualPlainRows) {
  using namespace fuse::pyramid;
  std::mt19937 rng(47);
  // Starts at 0: an empty row must leave the guard element as it was.
  for (long n = 0; n <= 67; ++n) {
    // All 16 pairings of contents are run. With ka = 3 and kb = 2 the Short operands are 32767 and
    // -32768, which lie 65535 apart, more than a short can hold.
    for (int ka = 0; ka < 4; ++ka) {
      for (int kb = 0; kb < 4; ++kb) {
        auto sa = Samples<short>(n, ka, rng, SHRT_MIN, SHRT_MAX);
        auto sb = Samples<short>(n, kb, rng, SHRT_MIN, SHRT_MAX);
        auto wa = Samples<unsigned short>(n, ka, rng, 0, USHRT_MAX);
        auto wb = Samples<unsigned short>(n, kb, rng, 0, USHRT_MAX);
        std::vector<short> p(n + 1, 5), q(n + 1, 5);
        SubtractShortRowPlain(sa.data(), sb.data(), p.data(), n);
        SubtractShortRowNeon(sa.data(), sb.data(), q.data(), n);
        ASSERT_EQ(p, q) << "short subtract " << n << " " << ka << kb;
        AddBackShortRowPlain(sa.data(), sb.data(), p.data(), n);
        AddBackShortRowNeon(sa.data(), sb.data(), q.data(), n);
        ASSERT_EQ(p, q) << "short add-back " << n << " " << ka << kb;
        // The band of two unsigned rows is signed, so it goes into the short buffers p and q;
        // whatever the earlier checks left there is overwritten.
        SubtractWordRowPlain(wa.data(), wb.data(), p.data(), n);
        SubtractWordRowNeon(wa.data(), wb.data(), q.data(), n);
        ASSERT_EQ(p, q) << "word subtract " << n << " " << ka << kb;
        std::vector<unsigned short> u(n + 1, 5), v(n + 1, 5);
        // The add-back joins an unsigned row with a signed band, here sb in place of a band made
        // by subtraction, so the sum can fall below 0 or pass 65535.
        AddBackWordRowPlain(wa.data(), sb.data(), u.data(), n);
        AddBackWordRowNeon(wa.data(), sb.data(), v.data(), n);
        ASSERT_EQ(u, v) << "word add-back " << n << " " << ka << kb;
      }
    }
  }
}

}  // namespace
