// tslHdrAddFrame of one exposure (12 MP and 1080p) from caller planes whose
// pitches exceed the width, into a slot that already has the size (the
// steady state of a camera session: no allocation, one copy per row).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "bench/bench_quiet.h"
#include "platform/camhal/tsl_records.h"

namespace {

// Loads a shared library at run time and times repeated hand-over of one two-plane image to it.
// The constructor opens the library, resolves three symbols and runs the init call, and ready
// turns true only when all of that succeeds. A() holds the one instance, and the benchmark checks
// ready, submits the image once untimed, then repeats the same call on index 0.
struct Api {
  void* handle = nullptr;
  int (*init)(const TSLInitConfig*) = nullptr;
  int (*addFrame)(int, const TSLImage*) = nullptr;
  int (*uninit)() = nullptr;
  bool ready = false;
  Api() {
    handle = dlopen(EXPOFUSE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    init = reinterpret_cast<int (*)(const TSLInitConfig*)>(dlsym(handle, "tslHdrInit"));
    addFrame = reinterpret_cast<int (*)(int, const TSLImage*)>(dlsym(handle, "tslHdrAddFrame"));
    uninit = reinterpret_cast<int (*)()>(dlsym(handle, "tslHdrUninit"));
    if (init == nullptr || addFrame == nullptr || uninit == nullptr) return;
    TSLInitConfig config{};
    config.pConfigPath = HDR_ETC_DIR "/tsl_hdr_back_64.cfg";
    Quiet quiet;
    ready = init(&config) == 0;
  }
};

Api& A() {
  // The pointer is never deleted, so the library stays loaded and initialised for each size the
  // benchmark runs.
  static Api* api = new Api;
  return *api;
}

void BM_AddFrame(benchmark::State& state) {
  Api& api = A();
  if (!api.ready) {
    state.SkipWithError("libexpofuse not usable");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int pitch = w + 64;
  // The second plane has half the rows at the same pitch: for 4000x3000 that is 4064 * 1500 =
  // 6,096,000 bytes.
  std::vector<unsigned char> y(static_cast<size_t>(pitch) * h, 90), uv(static_cast<size_t>(pitch) * h / 2, 128);
  TSLImage image{};
  image.nFormat = 1;
  image.nWidth = w;
  image.nHeight = h;
  image.pPlanePtr[0] = y.data();
  image.pPlanePtr[1] = uv.data();
  image.nRowPitch[0] = image.nRowPitch[1] = pitch;
  if (api.addFrame(0, &image) != 0) {
    state.SkipWithError("AddFrame refused the frame");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(api.addFrame(0, &image));
  // Padding is left out of the rate: 4000x3000 counts 18,000,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 3 / 2);
}
BENCHMARK(BM_AddFrame)->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
