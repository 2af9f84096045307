// The matcher library's image toolkit in the TA's 32-bit build, over the TA
// heap: the quality analysis of a synthetic finger at the sensor's 64 x 80
// and at 160 x 160, and each plane-kernel family on a 160 x 160 picture
// (ns_per_pixel).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fixtures/finger/finger.h"
#include "fixtures/finger/finger_grey.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/toolkit/img_kernels3x3.h"
#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tee/fingerprint/matcher/toolkit/img_median.h"
#include "tee/fingerprint/matcher/toolkit/img_oriented.h"
#include "tee/fingerprint/matcher/toolkit/img_quality.h"
#include "tee/fingerprint/matcher/toolkit/img_repair.h"

namespace {

// Times the matcher library's image routines on one synthetic finger, either as the whole quality
// pipeline or as single kernels run by RunKernel. Both paths call Finger first, because building a
// picture also initialises the TA heap and turns logging off, which has to happen before an image
// is created. Pictures are cached by width alone: 64 takes slot 0 and every other width slot 1, so
// a further size needs its own slot. A second size initialises the heap again, so no image may be
// held when a new size is first requested.
const std::vector<uint8_t>& Finger(int width, int height) {
  static std::vector<uint8_t> cache[2];
  std::vector<uint8_t>& g = cache[width == 64 ? 0 : 1];
  if (g.empty()) {
    fwk_malloc_init(0);
    fp_ta_config->log_level = 0;
    // Fixed seeds (master 5, impression 9) and a full rather than partial print give the same
    // picture on every run.
    fuse_finger::ImpressionOptions o;
    o.width = width;
    o.height = height;
    o.partial = false;
    g = fuse_finger::GreyPicture(
        fuse_finger::MakeImpression(fuse_finger::MakeMaster(5), 9, o).field);
  }
  return g;
}

void BM_PipelineRun(benchmark::State& state) {
  // The arguments are rows then columns, while Finger takes width then height, hence the swapped
  // order in the call below.
  int rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& g = Finger(cols, rows);
  img_t* im = img_create(rows, cols, 508, 508, g.data(), 0);
  img_features_t f;
  for (auto _ : state) {
    // Cleared inside the timed loop, so each run starts from the same empty result.
    memset(&f, 0, sizeof(f));
    if (img_pipeline_run(im, &f) != 0) state.SkipWithError("pipeline failed");
    benchmark::DoNotOptimize(f);
  }
  img_release(im);
}
BENCHMARK(BM_PipelineRun)->Args({80, 64})->Args({160, 160})->Unit(benchmark::kMicrosecond);

// One kernel over the 160 x 160 finger into a separate plane; `a` is the
// kernel's second input (weights, mask or angles) or, for Sobel, its second
// output.
template <typename Fn>
void RunKernel(benchmark::State& state, Fn fn) {
  const std::vector<uint8_t>& g = Finger(160, 160);
  // A copy, so the cached picture is not handed to the kernels. The aux pattern is 0 where k * 37
  // mod 251 is at most 60: k = 1 gives 37 and so 0, k = 2 gives 74 and so 1. About three cells in
  // four are 1.
  std::vector<uint8_t> src = g, dst(g.size()), aux(g.size());
  // 0/1 weights and mask cells, and angle bytes 0 and 1 (direction 0).
  for (size_t k = 0; k < aux.size(); ++k) aux[k] = static_cast<uint8_t>(k * 37 % 251 > 60);
  for (auto _ : state) {
    // Kernels return 0 on success. ClobberMemory makes the compiler treat the output plane as
    // read, so the writes are kept.
    if (fn(src.data(), aux.data(), dst.data()) != 0) state.SkipWithError("kernel failed");
    benchmark::ClobberMemory();
  }
  // 25600 pixels per iteration as an inverted rate, which is seconds per pixel: 25.6 microseconds
  // an iteration gives 1e-9, printed as 1n.
  state.counters["ns_per_pixel"] = benchmark::Counter(
      160.0 * 160.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The call expression must use the lambda's own parameter names s, a and d. The cast to void
// quiets the unused warning for kernels without a second plane. The semicolon after each use
// completes the BENCHMARK line.
#define TOOLKIT_KERNEL(name, call)                                                  \
  void BM_##name(benchmark::State& state) {                                         \
    RunKernel(state, [](const uint8_t* s, uint8_t* a, uint8_t* d) -> uint32_t {       \
      (void)a;                                                                      \
      return call;                                                                  \
    });                                                                             \
  }                                                                                 \
  BENCHMARK(BM_##name)->Unit(benchmark::kMicrosecond)

// The weights sum to 5 - 4 = 1, so plain convolution leaves flat areas unchanged.
const int8_t kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

TOOLKIT_KERNEL(Mean3x3_u8, img_mean3x3_u8(s, 160, 160, d));
TOOLKIT_KERNEL(Binomial3x3_u8, img_binomial3x3_u8(s, 160, 160, d));
// The same grey bytes are read as signed here: 200 becomes -56.
TOOLKIT_KERNEL(UpsampleBinomial3x3_s8,
               img_upsample_binomial3x3_s8(reinterpret_cast<const int8_t*>(s), 160, 160,
                                           reinterpret_cast<int8_t*>(d)));
TOOLKIT_KERNEL(WeightedMean3x3_u8, img_weighted_mean3x3_u8(s, 160, 160, a, d));
TOOLKIT_KERNEL(FrameMean3x3_u8, img_frame_mean3x3_u8(s, 160, 160, 8, 255, d));
TOOLKIT_KERNEL(Median3x3_u8, img_median3x3_u8(s, 160, 160, d));
TOOLKIT_KERNEL(MedianCross_u8, img_median_cross_u8(s, 160, 160, d));
TOOLKIT_KERNEL(MaskedSmooth3x3_u8, img_masked_smooth3x3_u8(s, a, 160, 160, d));
TOOLKIT_KERNEL(SmoothAlternateRows_u8, img_smooth_alternate_rows_u8(s, 160, 160, 3, d));
TOOLKIT_KERNEL(FillPits_u8, img_fill_pits_u8(s, 160, 160, 10, d));
TOOLKIT_KERNEL(RefillBorderRings_u8, img_refill_border_rings_u8(s, 160, 160, 4, d));
// With angle bytes of only 0 and 1, the two oriented kernels are timed for direction 0 alone.
TOOLKIT_KERNEL(OrientedMedian5_u8, img_oriented_median5_u8(s, 160, 160, a, d));
TOOLKIT_KERNEL(OrientedMean9_u8, img_oriented_mean9_u8(s, 160, 160, a, d));
TOOLKIT_KERNEL(Convolve3x3, img_convolve3x3(s, 160, 160, kSharpen, d));
// Overwrites the aux pattern with its second output; RunKernel builds a new one for each benchmark
// run, so no other kernel sees it.
TOOLKIT_KERNEL(Sobel, img_sobel(s, 160, 160, reinterpret_cast<int8_t*>(d),
                                reinterpret_cast<int8_t*>(a)));

}  // namespace

BENCHMARK_MAIN();
