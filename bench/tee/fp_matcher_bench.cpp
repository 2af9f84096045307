// The matcher library on the target's 32-bit build: preprocessing (slot 18)
// of one frame per sensor format (and the grown 46 x 160 and 72 x 88 ones), the finger judge (slot 4) on a 64 x 80
// frame, and minutiae extraction on a 160 x 160 skeleton. Frames are
// synthetic fingers.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fixtures/finger/finger_gray.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/ialgorithm.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tee/fingerprint/matcher/minutiae.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

// Only the size varies between callers; the other generator arguments are fixed, and the first
// frame returned supplies the pixels.
std::vector<uint8_t> Finger(int w, int h) {
  return fuse_finger::LivenessFrames(w, h, 77, 1, 1, 0).front().pixels;
}

// The function-local static runs its initialiser on the first call only, so the TA heap is set up
// once, before the table is filled, and every benchmark here shares both.
const ialgorithm_t& Table() {
  static ialgorithm_t table = [] {
    fwk_malloc_init(0);
    fp_ta_config->log_level = 0;
    ialgorithm_t t;
    getIalgorithm(&t, sizeof t);
    return t;
  }();
  return table;
}

void BM_Preprocess(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const ialgorithm_t& t = Table();
  const std::vector<uint8_t> frame = Finger(w, h);
  std::vector<uint8_t> img(frame.size());
  for (auto _ : state) {
    // The call gets a writable buffer, so each pass starts from a fresh copy of the frame rather
    // than from what the previous pass left. The copy is inside the timed loop: 5,120 bytes at 64
    // x 80.
    memcpy(img.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(t.imagePreprocess(img.data(), w, h));
  }
}
// Each pair is width, then height, read back as range(0) and range(1).
BENCHMARK(BM_Preprocess)
    ->Args({64, 80})->Args({80, 64})->Args({56, 64})->Args({36, 160})->Args({88, 112})
    ->Args({108, 88})->Args({46, 160})->Args({72, 88})->Unit(benchmark::kMicrosecond);

void BM_FingerJudge(benchmark::State& state) {
  const ialgorithm_t& t = Table();
  // This setting is global and is not restored, so it stays in force for benchmarks that run later
  // in the process.
  fp_ta_config->verification_filter_enable = 2;
  std::vector<uint8_t> frame = Finger(64, 80);
  fp_image_t img = {64, 80, 508, 8, 1, 0, 1, frame.data(), 64 * 80 * 6};
  for (auto _ : state) {
    int is_finger = 0;
    benchmark::DoNotOptimize(t.isFingerJudge(&img, &is_finger));
  }
}
BENCHMARK(BM_FingerJudge)->Unit(benchmark::kMicrosecond);

void BM_Minutiae(benchmark::State& state) {
  // Called for its side effects, the heap and the log level; the extraction below is called
  // directly, not through the table.
  Table();
  fpm_test::SkeletonInput in;
  // The skeleton is prepared once, ahead of the loop, so its cost stays out of the timing.
  if (!fpm_test::PrepareSkeleton(Finger(160, 160), 160, 160, &in)) {
    state.SkipWithError("preparation failed");
    return;
  }
  std::vector<uint8_t> skel(in.skeleton.size());
  minutiae_template_t tpl;
  int count = 0;
  for (auto _ : state) {
    // Skeleton and template are both handed over writable, so both are restored before every
    // extraction; otherwise a pass would start from the previous one's results.
    memcpy(skel.data(), in.skeleton.data(), skel.size());
    tpl = in.tpl;
    minutiae_extract(skel.data(), in.orientation.data(), &tpl, 1);
    count = tpl.count;
  }
  // The count is the last pass's, not a sum or an average.
  state.counters["minutiae"] = count;
}
BENCHMARK(BM_Minutiae)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
