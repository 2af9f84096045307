// CMorphologyFilter: pixel-wise operations, the ring 3x3 forms, the fast
// maxima and the composed windows, each against a direct window reference.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/morphology/morphology.h"
#include "platform/omp/omp_team.h"
#include "tests/engines/virtual_slot.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

// Checks CMorphologyFilter by computing each expected image separately with plain byte-vector code
// and comparing pixel for pixel. Data runs from RandomImage through Fill into a CGrayImage,
// through an operation chosen by member pointer, and back out through Pixels. Window and Combine
// supply the expected bytes for neighbourhood operations, driven by the kWindowOps table that
// several tests share. The images rely on the 64 MiB pool registered here during static
// initialisation, before the tests run, and the test that exhausts the pool must hand back a
// working allocator for those that follow.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Op = bool (CMorphologyFilter::*)(CGrayImage*, CGrayImage*);
using Bytes = std::vector<unsigned char>;

// The widths sit on and either side of 16 and 32, plus images too narrow to hold a full 3-pixel
// window row.
const int kWidths[] = {1, 2, 15, 16, 17, 31, 32, 33};
const int kHeights[] = {1, 2, 3, 4, 5, 7};

// Returns void because ASSERT_TRUE needs it, so a failed Create leaves only this helper and the
// calling test carries on. Bytes are copied in one run with no row padding, and px must hold no
// more than w * h of them.
void Fill(CGrayImage* img, int w, int h, const Bytes& px) {
  ASSERT_TRUE(img->Create(w, h));
  for (size_t i = 0; i < px.size(); ++i) img->m_pData[i] = px[i];
}

// Takes a copy, so a result stays comparable after the image is overwritten in place. The cast to
// size_t comes before the multiplication, which keeps the product out of int.
Bytes Pixels(const CGrayImage& img) {
  return Bytes(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight);
}

// Random grey values, or a mask of 0 / 255.
Bytes RandomImage(int w, int h, bool mask, uint64_t seed) {
  // The seed fixes the image, so a failing case can be rebuilt from the same size, mask flag and
  // seed.
  fixtures::Rng rng(seed);
  Bytes px((size_t)w * h);
  for (auto& p : px) p = mask ? (rng.Int(0, 3) == 0 ? 0 : 255) : (unsigned char)rng.Int(0, 255);
  return px;
}

// And and Or work bit by bit, Min and Max on the whole value. On pixels of only 0 and 255 the
// pairs agree, so grey input is needed to tell them apart.
enum class Rule { And, Or, Min, Max };

unsigned char Combine(Rule r, unsigned char a, unsigned char b) {
  switch (r) {
    case Rule::And: return a & b;
    case Rule::Or: return a | b;
    case Rule::Min: return a < b ? a : b;
    case Rule::Max: return a > b ? a : b;
  }
  // Reached only for a value outside the enumerators; it gives the function a return on every
  // path.
  return 0;
}

// Window of offsets |dx| <= rx, |dy| <= ry, |dx| + |dy| <= rs, clipped.
Bytes Window(const Bytes& s, int w, int h, Rule rule, int rx, int ry, int rs) {
  // Results go to a separate buffer so that each window reads source pixels only, which is also
  // what an in-place operation has to reproduce.
  Bytes d(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Starting from the centre pixel needs no neutral value per rule. The loops meet the centre
      // again at dx = dy = 0, which changes nothing because combining a value with itself returns
      // it under all four rules.
      unsigned char v = s[(size_t)y * w + x];
      for (int dy = -ry; dy <= ry; ++dy)
        for (int dx = -rx; dx <= rx; ++dx) {
          const int xx = x + dx, yy = y + dy;
          // Neighbours outside the image are skipped, not read as 0; otherwise And and Min would
          // darken the border. With rx = ry = rs = 1 at pixel (0, 0), only the offsets (0, 0), (1,
          // 0) and (0, 1) remain. The coordinates are signed so that the tests below zero work.
          if (std::abs(dx) + std::abs(dy) > rs || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          v = Combine(rule, v, s[(size_t)yy * w + xx]);
        }
      d[(size_t)y * w + x] = v;
    }
  return d;
}

// rx and ry bound the window's box and rs cuts its corners. In a 3x3 box, rs = 2 keeps the full
// square and rs = 1 leaves the diamond.
struct WindowCase {
  const char* name;
  Op op;
  Rule rule;
  int rx, ry, rs;
};

// An _opt form has the same window as its plain form, so both must give the same image. The larger
// windows are octagons: 5x5 with rs = 3 loses 4 corner pixels and keeps 21, 7x7 with rs = 4 loses
// 3 per corner and keeps 37, and 9x9 with rs = 6 also loses 3 per corner and keeps 69. A new
// neighbourhood operation added here is picked up by every test that loops over the table.
const WindowCase kWindowOps[] = {
    {"Erosion3x3_Square", &CMorphologyFilter::Erosion3x3_Square, Rule::And, 1, 1, 2},
    {"Dilation3x3_Square", &CMorphologyFilter::Dilation3x3_Square, Rule::Or, 1, 1, 2},
    {"Min3x3_Square", &CMorphologyFilter::Min3x3_Square, Rule::Min, 1, 1, 2},
    {"Max3x3_Square", &CMorphologyFilter::Max3x3_Square, Rule::Max, 1, 1, 2},
    {"Max3x3_Square_opt", &CMorphologyFilter::Max3x3_Square_opt, Rule::Max, 1, 1, 2},
    {"Erosion3x3_Diamond", &CMorphologyFilter::Erosion3x3_Diamond, Rule::And, 1, 1, 1},
    {"Dilation3x3_Diamond", &CMorphologyFilter::Dilation3x3_Diamond, Rule::Or, 1, 1, 1},
    {"Min3x3_Diamond", &CMorphologyFilter::Min3x3_Diamond, Rule::Min, 1, 1, 1},
    {"Max3x3_Diamond", &CMorphologyFilter::Max3x3_Diamond, Rule::Max, 1, 1, 1},
    {"Max3x3_Diamond_opt", &CMorphologyFilter::Max3x3_Diamond_opt, Rule::Max, 1, 1, 1},
#if defined(EXPOFUSE_BUILD)
    {"Erosion3x3_Square_opt", &CMorphologyFilter::Erosion3x3_Square_opt, Rule::And, 1, 1, 2},
    {"Min3x3_Square_opt", &CMorphologyFilter::Min3x3_Square_opt, Rule::Min, 1, 1, 2},
    {"Erosion3x3_Diamond_opt", &CMorphologyFilter::Erosion3x3_Diamond_opt, Rule::And, 1, 1, 1},
    {"Min3x3_Diamond_opt", &CMorphologyFilter::Min3x3_Diamond_opt, Rule::Min, 1, 1, 1},
#endif
    {"Erosion5x5Image", &CMorphologyFilter::Erosion5x5Image, Rule::And, 2, 2, 3},
    {"Erosion7x7Image", &CMorphologyFilter::Erosion7x7Image, Rule::And, 3, 3, 4},
    {"Erosion9x9Image", &CMorphologyFilter::Erosion9x9Image, Rule::And, 4, 4, 6},
    {"Min5x5Image", &CMorphologyFilter::Min5x5Image, Rule::Min, 2, 2, 3},
    {"Min7x7Image", &CMorphologyFilter::Min7x7Image, Rule::Min, 3, 3, 4},
    {"Min9x9Image", &CMorphologyFilter::Min9x9Image, Rule::Min, 4, 4, 6},
    {"Dilation5x5Image", &CMorphologyFilter::Dilation5x5Image, Rule::Or, 2, 2, 3},
    {"Dilation7x7Image", &CMorphologyFilter::Dilation7x7Image, Rule::Or, 3, 3, 4},
    {"Dilation9x9Image", &CMorphologyFilter::Dilation9x9Image, Rule::Or, 4, 4, 6},
    {"Max5x5Image", &CMorphologyFilter::Max5x5Image, Rule::Max, 2, 2, 3},
    {"Max7x7Image", &CMorphologyFilter::Max7x7Image, Rule::Max, 3, 3, 4},
    {"Max9x9Image", &CMorphologyFilter::Max9x9Image, Rule::Max, 4, 4, 6},
};

// Every neighbourhood operation equals its clipped window over masks and
// grey images of every width class (vector steps and tails), with a
// separate destination of another size and in place.
TEST(Morphology, NeighbourhoodOperationsEqualTheirClippedWindows) {
  CMorphologyFilter f;
  uint64_t seed = 1;
  for (const auto& c : kWindowOps)
    for (int w : kWidths)
      for (int h : kHeights)
        for (bool mask : {true, false}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h << " mask " << mask);
          // The seed advances for every case, so no two cases share a seed. Reordering the loops
          // or the table changes which image a case gets.
          const Bytes px = RandomImage(w, h, mask, seed++);
          const Bytes want = Window(px, w, h, c.rule, c.rx, c.ry, c.rs);
          CGrayImage src, dst;
          Fill(&src, w, h, px);
          // One column too wide on purpose: the operation has to bring the destination to the
          // source's size, which the width and height checks below confirm.
          ASSERT_TRUE(dst.Create(w + 1, h));
          ASSERT_TRUE((f.*c.op)(&src, &dst));
          EXPECT_EQ(dst.m_nWidth, w);
          EXPECT_EQ(dst.m_nHeight, h);
          EXPECT_EQ(Pixels(dst), want);
          // Also a precondition for the in-place run that follows: the source must still hold px
          // for the same expected image to apply.
          EXPECT_EQ(Pixels(src), px);
          // With source and destination the same image, an operation that reads a neighbour it has
          // already overwritten would show up here.
          ASSERT_TRUE((f.*c.op)(&src, &src));
          EXPECT_EQ(Pixels(src), want);
        }
}

// The fast diamond maximum (and the HDR build's minimum) gives one image
// whatever the team, on its parallel path (separate destination) and its
// serial path (null destination, in place).
TEST(Morphology, FastDiamondsAreTheSameForEveryTeam) {
  struct Case {
    Op op;
    Rule rule;
  };
  const Case cases[] = {
      {&CMorphologyFilter::Max3x3_Diamond_opt, Rule::Max},
#if defined(EXPOFUSE_BUILD)
      {&CMorphologyFilter::Min3x3_Diamond_opt, Rule::Min},
#endif
  };
  CMorphologyFilter f;
  const int procs = omp_get_num_procs();
  for (const auto& c : cases)
    for (int h : {1, 3, procs - 1, procs, procs + 5, 67}) {
      // On a single processor procs - 1 is 0, and neighbourhood operations return false for an
      // empty image.
      if (h < 1) continue;
      for (int w : {1, 2, 17, 33}) {
        const Bytes px = RandomImage(w, h, false, 100 + w * h);
        // Computed once per size, outside the team loop, so every team is held to the same bytes.
        const Bytes want = Window(px, w, h, c.rule, 1, 1, 1);
        for (int team : {1, 2, 4, procs, procs + 1}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " team " << team);
          // Declared inside the loop body, so each object lives only for one team's checks.
          fuse::ScopedTeamSize size(team);
          CGrayImage src, dst;
          Fill(&src, w, h, px);
          ASSERT_TRUE((f.*c.op)(&src, &dst));
          EXPECT_EQ(Pixels(dst), want);
          // With a null destination the result lands in the source, so src is what gets compared.
          ASSERT_TRUE((f.*c.op)(&src, nullptr));
          EXPECT_EQ(Pixels(src), want);
        }
      }
    }
}

TEST(Morphology, SinglePixelGrowsIntoItsWindowCutAtTheCorner) {
  CMorphologyFilter f;
  struct Case {
    Op op;
    unsigned char background, spot;
    int x, y;
    int changed;  // pixels that take the spot's value
  };
  // The counts are window areas. Away from the edges a square gives 9, a diamond 5, the 5x5 window
  // 21 and the 9x9 window 69; at corner (0, 0) the square keeps 2 x 2 = 4 pixels and the diamond
  // 3. The 9x9 spot sits at (5, 5) so that its reach, 1 to 9, stays inside the 11-pixel image.
  const Case cases[] = {
      {&CMorphologyFilter::Max3x3_Square_opt, 0, 255, 4, 4, 9},
      {&CMorphologyFilter::Max3x3_Square_opt, 0, 255, 0, 0, 4},
      {&CMorphologyFilter::Max3x3_Diamond_opt, 0, 255, 4, 4, 5},
      {&CMorphologyFilter::Max3x3_Diamond_opt, 0, 255, 0, 0, 3},
      {&CMorphologyFilter::Dilation3x3_Square, 0, 255, 4, 4, 9},
      {&CMorphologyFilter::Dilation3x3_Diamond, 0, 255, 4, 4, 5},
      {&CMorphologyFilter::Erosion3x3_Square, 255, 0, 4, 4, 9},
      {&CMorphologyFilter::Erosion3x3_Diamond, 255, 0, 4, 4, 5},
      {&CMorphologyFilter::Erosion5x5Image, 255, 0, 5, 5, 21},
      {&CMorphologyFilter::Erosion9x9Image, 255, 0, 5, 5, 69},
      {&CMorphologyFilter::Erosion3x3_Square, 255, 0, 0, 0, 4},
  };
  for (const auto& c : cases) {
    CGrayImage img;
    Fill(&img, 11, 11, Bytes(121, c.background));
    img.m_pData[c.y * 11 + c.x] = c.spot;
    ASSERT_TRUE((f.*c.op)(&img, &img));
    int n = 0;
    // Counting works because the spot's value differs from the background, so only pixels the spot
    // has spread to are equal to it.
    for (unsigned char p : Pixels(img)) n += p == c.spot;
    EXPECT_EQ(n, c.changed);
  }
  // Uniform images keep their value: the border never erodes.
  for (const auto& c : kWindowOps) {
    // The value is the one a wrongly padded border would disturb: 255 would drop under And or Min
    // if outside pixels counted as 0, and 0 would rise under Or or Max if they counted as 255.
    const unsigned char v = (c.rule == Rule::And || c.rule == Rule::Min) ? 255 : 0;
    CGrayImage img;
    Fill(&img, 9, 5, Bytes(45, v));
    ASSERT_TRUE((f.*c.op)(&img, &img));
    EXPECT_EQ(Pixels(img), Bytes(45, v)) << c.name;
  }
}

// Bitwise rules differ from the minimum and maximum off mask values.
TEST(Morphology, TwoPixelNibbleTable) {
  CMorphologyFilter f;
  const struct {
    Op op;
    unsigned char want;
  } cases[] = {
      {&CMorphologyFilter::Erosion3x3_Square, 0x00},
      {&CMorphologyFilter::Min3x3_Square, 0x0F},
      {&CMorphologyFilter::Dilation3x3_Square, 0xFF},
      {&CMorphologyFilter::Max3x3_Square, 0xF0},
  };
  for (const auto& c : cases) {
    CGrayImage src, dst;
    // Each pixel is the other's neighbour, so both get the same result. 0x0F and 0xF0 share no
    // bits: And gives 0x00 where Min gives 0x0F, and Or gives 0xFF where Max gives 0xF0.
    Fill(&src, 2, 1, {0x0F, 0xF0});
    ASSERT_TRUE((f.*c.op)(&src, &dst));
    EXPECT_EQ(Pixels(dst), Bytes(2, c.want));
  }
}

TEST(Morphology, Max5x5IsSquareThenDiamond) {
  CMorphologyFilter f;
  const Bytes px = RandomImage(37, 23, false, 77);
  CGrayImage src, a, b;
  Fill(&src, 37, 23, px);
  ASSERT_TRUE(f.Max5x5Image(&src, &a));
  ASSERT_TRUE(f.Max3x3_Square(&src, &b));
  // Runs in place on the square's result. A square of reach 1 followed by a diamond of reach 1
  // reaches 2 along each axis and 3 in |dx| + |dy|, the same shape as the 2, 2, 3 row in
  // kWindowOps.
  ASSERT_TRUE(f.Max3x3_Diamond(&b, &b));
  EXPECT_EQ(Pixels(a), Pixels(b));
}

// Uses std::function because the lambdas capture their thresholds, which a plain function pointer
// cannot hold.
struct PixelCase {
  const char* name;
  std::function<bool(CMorphologyFilter&, CGrayImage*, CGrayImage*)> run;
  std::function<unsigned char(unsigned char)> want;
};

TEST(Morphology, PixelwiseOperationsTable) {
  using F = CMorphologyFilter;
  // The threshold itself counts as above: with t = 100, 100 becomes 255 and 99 becomes 0.
  auto gt = [](int t) {
    return PixelCase{"GT", [t](F& f, CGrayImage* s, CGrayImage* d) { return f.BinarizeImageGT(s, d, t); },
                     [t](unsigned char p) -> unsigned char { return p >= t ? 255 : 0; }};
  };
  // Inclusive as well, so a pixel equal to t becomes 255 under both GT and LT, and the two are not
  // inverses of each other.
  auto lt = [](int t) {
    return PixelCase{"LT", [t](F& f, CGrayImage* s, CGrayImage* d) { return f.BinarizeImageLT(s, d, t); },
                     [t](unsigned char p) -> unsigned char { return p <= t ? 255 : 0; }};
  };
  // Both ends belong to the range. If l is greater than u, no pixel qualifies and the whole image
  // becomes 0.
  auto range = [](int l, int u) {
    return PixelCase{"Range",
                     [l, u](F& f, CGrayImage* s, CGrayImage* d) { return f.BinarizeImageRange(s, d, l, u); },
                     [l, u](unsigned char p) -> unsigned char { return l <= p && p <= u ? 255 : 0; }};
  };
  std::vector<PixelCase> cases;
  // Thresholds outside 0 to 255 must be compared as int. Cut down to a byte, 256 would become 0
  // and GT would turn every pixel to 255 instead of 0.
  for (int t : {-3, 0, 1, 100, 254, 255, 256, 1000}) {
    cases.push_back(gt(t));
    cases.push_back(lt(t));
  }
  // In order: a single value, an ordinary range, a reversed one that selects nothing, one that
  // covers every byte, and one wholly below 0 that selects nothing.
  for (auto lu : {std::pair<int, int>{50, 50}, {10, 200}, {200, 10}, {-5, 300}, {-9, -1}})
    cases.push_back(range(lu.first, lu.second));
  cases.push_back({"Inverse", [](F& f, CGrayImage* s, CGrayImage* d) { return f.InverseImage(s, d); },
                   [](unsigned char p) -> unsigned char { return 255 - p; }});
  CMorphologyFilter f;
  for (const auto& c : cases)
    for (int w : kWidths) {
      SCOPED_TRACE(testing::Message() << c.name << " width " << w);
      const Bytes px = RandomImage(w, 3, false, 500 + w);
      Bytes want(px.size());
      for (size_t i = 0; i < px.size(); ++i) want[i] = c.want(px[i]);
      CGrayImage src, dst;
      Fill(&src, w, 3, px);
      ASSERT_TRUE(c.run(f, &src, &dst));
      EXPECT_EQ(Pixels(dst), want);
      // Safe to reuse src without refilling, provided the run into dst left it alone; a changed
      // source would make this comparison fail.
      ASSERT_TRUE(c.run(f, &src, &src));
      EXPECT_EQ(Pixels(src), want);
    }
}

TEST(Morphology, LogicOfTwoImages) {
  using F = CMorphologyFilter;
  using Logic = bool (F::*)(CGrayImage*, CGrayImage*, CGrayImage*);
  const struct {
    Logic op;
    unsigned char (*want)(unsigned char, unsigned char);
  } cases[] = {
      {&F::AND2Image, [](unsigned char a, unsigned char b) -> unsigned char { return a & b; }},
      {&F::OR2Image, [](unsigned char a, unsigned char b) -> unsigned char { return a | b; }},
      {&F::XOR2Image, [](unsigned char a, unsigned char b) -> unsigned char { return a ^ b; }},
  };
  F f;
  for (const auto& c : cases)
    for (int w : kWidths) {
      const Bytes pa = RandomImage(w, 2, false, 900 + w), pb = RandomImage(w, 2, false, 950 + w);
      Bytes want(pa.size());
      // The expected bytes are computed before any operation runs, since the aliased calls below
      // overwrite their sources.
      for (size_t i = 0; i < pa.size(); ++i) want[i] = c.want(pa[i], pb[i]);
      CGrayImage a, b, d;
      Fill(&a, w, 2, pa);
      Fill(&b, w, 2, pb);
      ASSERT_TRUE((f.*c.op)(&a, &b, &d));
      EXPECT_EQ(Pixels(d), want);
      ASSERT_TRUE((f.*c.op)(&a, &b, &b));  // into the second source
      EXPECT_EQ(Pixels(b), want);
      // The previous call replaced b with its result, so its pixels are restored before the same
      // inputs are used again. The first source a still holds pa.
      Fill(&b, w, 2, pb);
      ASSERT_TRUE((f.*c.op)(&a, &b, &a));  // into the first
      EXPECT_EQ(Pixels(a), want);
    }
  // Sources of different sizes: false, destination untouched and not resized.
  CGrayImage a, b, d;
  ASSERT_TRUE(a.Create(640, 480));
  // Same width and one row more, so a check of the width alone would let this pair through.
  ASSERT_TRUE(b.Create(640, 481));
  // Four distinct values make any write to the destination visible, and the 2 x 2 size shows any
  // resize.
  Fill(&d, 2, 2, {1, 2, 3, 4});
  for (const auto& c : cases) {
    EXPECT_FALSE((f.*c.op)(&a, &b, &d));
    EXPECT_EQ(d.m_nWidth, 2);
    EXPECT_EQ(Pixels(d), (Bytes{1, 2, 3, 4}));
  }
  // 0x0F AND 0xF0 is 0, OR is 0xFF.
  Fill(&a, 1, 1, {0x0F});
  Fill(&b, 1, 1, {0xF0});
  ASSERT_TRUE(f.AND2Image(&a, &b, &d));
  EXPECT_EQ(d.m_pData[0], 0);
  ASSERT_TRUE(f.OR2Image(&a, &b, &d));
  EXPECT_EQ(d.m_pData[0], 0xFF);
}

// An allocator that always fails, so the pool cannot get further memory while it is installed.
void* RefuseChunk(unsigned long) { return nullptr; }

TEST(Morphology, DestinationsAndSizes) {
  CMorphologyFilter f;
  // A destination of the source's size keeps its buffer.
  CGrayImage src, dst;
  Fill(&src, 8, 8, RandomImage(8, 8, true, 3));
  ASSERT_TRUE(dst.Create(8, 8));
  unsigned char* buffer = dst.m_pData;
  ASSERT_TRUE(f.Erosion5x5Image(&src, &dst));
  EXPECT_EQ(dst.m_pData, buffer);
  // Zero-size images: pixel-wise operations give that size, the
  // neighbourhood operations refuse them.
  CGrayImage empty, out;
  // Create accepts a zero width, so an empty image is a valid input and each operation has to
  // decide how to treat it.
  ASSERT_TRUE(empty.Create(0, 5));
  EXPECT_TRUE(f.InverseImage(&empty, &out));
  EXPECT_EQ(out.m_nWidth, 0);
  EXPECT_EQ(out.m_nHeight, 5);
  for (const auto& c : kWindowOps) EXPECT_FALSE((f.*c.op)(&empty, &out)) << c.name;
  EXPECT_FALSE(f.Max3x3_Diamond_opt(&empty, nullptr));
  // A destination that cannot be re-created: false, and a composed
  // operation stops there.
  CGrayImage big, none;
  // Created before the allocator is swapped, because it needs 9,000,000 bytes from the pool
  // itself. The 64 MiB the pool is registered with has room for at most 7 images of this size.
  ASSERT_TRUE(big.Create(3000, 3000));
  MemPool::SetAllocator(RefuseChunk, MemPool::DefaultFree);
  std::vector<CGrayImage> hog;  // takes what the pool still has free
  // Stops at the first Create that fails, after which no block of this size is left for an
  // operation's destination. The vector must stay alive through the calls below, as it holds the
  // memory that makes them fail.
  while (hog.emplace_back().Create(3000, 3000)) {
  }
  bool ok = false;
  // Collects a single flag instead of asserting, so nothing can leave the test while the refusing
  // allocator is installed. After a first unexpected success the remaining calls are skipped.
  for (const auto& c : kWindowOps) ok = ok || (f.*c.op)(&big, &none);
  ok = ok || f.InverseImage(&big, &none);
  // Comes before the checks, so the refusing allocator is gone whatever they report.
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(none.m_pData, nullptr);
}

TEST(Morphology, OperationsSitInTheirSlots) {
  using F = CMorphologyFilter;
  using fuse_test::VirtualSlot;
  // The position in this list is the expected slot, so the order must follow the virtual table.
  // Under EXPOFUSE_BUILD four more entries sit between the others and shift what follows:
  // Dilation3x3_Square is entry 8 without them and entry 9 with Erosion3x3_Square_opt ahead of it.
  const std::vector<long> slots = {
      VirtualSlot(&F::BinarizeImageGT),    VirtualSlot(&F::BinarizeImageLT),
      VirtualSlot(&F::BinarizeImageRange), VirtualSlot(&F::InverseImage),
      VirtualSlot(&F::AND2Image),          VirtualSlot(&F::OR2Image),
      VirtualSlot(&F::XOR2Image),          VirtualSlot(&F::Erosion3x3_Square),
#if defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::Erosion3x3_Square_opt),
#endif
      VirtualSlot(&F::Dilation3x3_Square), VirtualSlot(&F::Min3x3_Square),
#if defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::Min3x3_Square_opt),
#endif
      VirtualSlot(&F::Max3x3_Square),      VirtualSlot(&F::Max3x3_Square_opt),
      VirtualSlot(&F::Erosion3x3_Diamond),
#if defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::Erosion3x3_Diamond_opt),
#endif
      VirtualSlot(&F::Dilation3x3_Diamond), VirtualSlot(&F::Min3x3_Diamond),
#if defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::Min3x3_Diamond_opt),
#endif
      VirtualSlot(&F::Max3x3_Diamond),     VirtualSlot(&F::Max3x3_Diamond_opt),
      VirtualSlot(&F::Erosion5x5Image),    VirtualSlot(&F::Erosion7x7Image),
      VirtualSlot(&F::Erosion9x9Image),    VirtualSlot(&F::Min5x5Image),
      VirtualSlot(&F::Min7x7Image),        VirtualSlot(&F::Min9x9Image),
      VirtualSlot(&F::Dilation5x5Image),   VirtualSlot(&F::Dilation7x7Image),
      VirtualSlot(&F::Dilation9x9Image),   VirtualSlot(&F::Max5x5Image),
      VirtualSlot(&F::Max7x7Image),        VirtualSlot(&F::Max9x9Image),
  };
#if defined(EXPOFUSE_BUILD)
  // Stops the test if an entry is added or lost here; the 33 are the 29 common operations plus the
  // four that only this build has.
  ASSERT_EQ(slots.size(), 33u);
#else
  ASSERT_EQ(slots.size(), 29u);
#endif
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], (long)i) << "entry " << i;
  // One pointer in size means the object carries its virtual table pointer and no data members, so
  // adding a field to the class fails here.
  EXPECT_EQ(sizeof(CMorphologyFilter), sizeof(void*));
}

}  // namespace
