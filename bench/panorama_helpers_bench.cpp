// Utility kernels of libpanostitch on 12 MP and 1080p grey planes, one core,
// each next to a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "panorama/pano_gaussian.h"
#include "panorama/pano_gray.h"
#include "panorama/pano_integral.h"
#include "panorama/pano_orb.h"
#include "panorama/pano_resize_area.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Times libpanostitch's grey-plane kernels: reductions, sum tables, area resizes and blurs. The
// cases at 12 MP and 1080p draw their input from one lazily built pair of textured planes, while
// the small-window resize makes its own. Inputs, outputs and scratch arenas are set up before each
// timed loop, so an iteration covers just the kernel or copy call, and DoNotOptimize keeps its
// output from being discarded.
struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{4000, 3000}, {1920, 1080}};

// The 12 MP plane is 4006 x 3006 so that the blurs have a 3-pixel frame
// around their 4000 x 3000 region; the reductions read its first bytes.
const std::vector<pxUInt8>& Plane(int w) {
  // Both planes are built on the first call, whichever width is asked for, and then shared by the
  // later benchmarks. Any width other than 1920 selects the big plane.
  static std::vector<pxUInt8> big = pano_test::TexturedImage(4006, 3006, 3, 9);
  static std::vector<pxUInt8> hd = pano_test::TexturedImage(1920, 1080, 4, 9);
  return w == 1920 ? hd : big;
}

void BM_CopyPlane(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const auto& src = Plane(s.w);
  // The copy is tightly packed: 4000 * 3000 = 12,000,000 bytes, which fits in the 4006 * 3006 =
  // 12,042,036 bytes of the big plane.
  std::vector<pxUInt8> dst(static_cast<size_t>(s.w) * s.h);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_CopyPlane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScaleGray(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const int N = static_cast<int>(state.range(1));
  const auto& src = Plane(s.w);
  // Both sizes divide exactly by 2, 4 and 8, so no row or column is dropped; 1920x1080 at N = 8
  // gives 240 * 135 = 32,400 bytes.
  std::vector<pxUInt8> dst(static_cast<size_t>(s.w / N) * (s.h / N));
  for (auto _ : state) {
    if (N == 2) ScaleGray2(dst.data(), src.data(), s.h, s.w);
    else if (N == 4) ScaleGray4(dst.data(), src.data(), s.h, s.w, 1);
    else ScaleGray8(dst.data(), src.data(), s.h, s.w, 1);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ScaleGray)->ArgsProduct({{0, 1}, {2, 4, 8}})->Unit(benchmark::kMillisecond);

// Copy of the 1080p sum table's bytes, the plain sum table and all three tables.
void BM_CopySumTable(benchmark::State& state) {
  // A sum table has one more column and row than the image: 1921 * 1081 = 2,076,601 entries, or
  // 8,306,404 bytes at four bytes each.
  std::vector<pxInt32> a(1921 * 1081), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), 4 * a.size());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_CopySumTable)->Unit(benchmark::kMillisecond);

void BM_SumTable(benchmark::State& state) {
  const auto& src = Plane(1920);
  std::vector<pxInt32> S(1921 * 1081);
  for (auto _ : state) {
    kwIntegralOpenCV_o1_neon(src.data(), 1080, 1920, S.data());
    benchmark::DoNotOptimize(S.data());
  }
}
BENCHMARK(BM_SumTable)->Unit(benchmark::kMillisecond);

void BM_IntegralImagesO2(benchmark::State& state) {
  const auto& src = Plane(1920);
  // The three tables have equal size, so this call writes three times the bytes that BM_SumTable
  // does.
  std::vector<pxInt32> S(1921 * 1081), T(S.size()), F(S.size());
  for (auto _ : state) {
    kw_computeIntegralImages_o2(src.data(), 1080, 1920, S.data(), T.data(), F.data());
    benchmark::DoNotOptimize(F.data());
  }
}
BENCHMARK(BM_IntegralImagesO2)->Unit(benchmark::kMillisecond);

void BM_AreaWindow(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const auto win = pano_test::TexturedImage(w, w, 5, 4);
  pano_test::Arena arena(126400);
  pxUInt8 dst[21 * 21];
  for (auto _ : state) {
    kwResizeInterArea(win.data(), w, w, dst, 21, 21, arena.info());
    benchmark::DoNotOptimize(dst);
  }
}
// Sides 11 and 16 are enlarged to 21x21, the others reduced; 252 is exactly 12 * 21, while 22 and
// 89 give fractional ratios.
BENCHMARK(BM_AreaWindow)->Arg(11)->Arg(16)->Arg(22)->Arg(89)->Arg(252)->Unit(benchmark::kMicrosecond);

// 4000x3000 to 2000x1500 (the exact 2:1 shortcut) and to 1999x1499 (the
// general accumulation).
void BM_AreaHalf(benchmark::State& state) {
  const auto& src = Plane(4000);
  // Multiplying before dividing keeps the 4:3 shape in integers: 2000 gives 1500 rows and 1996
  // gives 5988 / 4 = 1497.
  const int dw = static_cast<int>(state.range(0)), dh = dw * 3 / 4;
  std::vector<pxUInt8> dst(static_cast<size_t>(dw) * dh);
  pano_test::Arena arena(1 << 20);
  for (auto _ : state) {
    kwResizeInterArea(src.data(), 3000, 4000, dst.data(), dh, dw, arena.info());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_AreaHalf)->Arg(2000)->Arg(1996)->Unit(benchmark::kMillisecond);

// Blurs of the 4000x3000 region inside a 4006x3006 plane.
void BM_Blur(benchmark::State& state) {
  auto& src = const_cast<std::vector<pxUInt8>&>(Plane(4000));
  // Starting at (3, 3), the region ends 3 pixels short of the plane's right and bottom edges, so
  // real pixels surround it on all four sides.
  const PXImageR in = pano_test::Region(src.data(), 4006, 3006, 3, 3, 4000, 3000);
  std::vector<pxUInt8> out(4000 * 3000);
  PXImageR o = pano_test::Region(out.data(), 4000, 3000, 0, 0, 4000, 3000);
  pano_test::Arena arena(1 << 20);
  // The argument picks the entry point: 7 is the 7x7 call with sigma 2, 0 the variant that takes
  // its border from outside the region, and any other value is the kernel side for the general
  // call.
  const int kind = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (kind == 7) px_GaussianBlur_c1_7x7(&in, &o, 2.0, 2.0, BORDER_REFLECT_101, arena.info());
    else if (kind == 0) px_GaussianBlur_c1_7x7_sigma2_with_extern_border(&in, &o, arena.info());
    else px_GaussianBlur(&in, &o, kind, kind, 0, 0, BORDER_REFLECT_101, arena.info());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Blur)->Arg(7)->Arg(0)->Arg(5)->Arg(13)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
