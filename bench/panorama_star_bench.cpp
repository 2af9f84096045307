// Star feature path of libpanostitch on a textured 1080p grey frame: the
// whole detect-and-describe call and its stages, pinned to one core and free
// on eight; the single-thread response pass against the threaded one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_pin.h"
#include "panorama/pano_gray.h"
#include "panorama/pano_star_desc.h"
#include "fixtures/star_frames.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Times the star detector and descriptor on one synthetic frame, as a whole call and stage by
// stage. A cached Setting holds the parameter tables, reduced image and integral images for one
// pair of down shift and maximum star size, so a stage can start from prepared inputs. Responses
// feed suppression, and descriptors need key points, so those benchmarks run the earlier stages
// once before their loop. The last two cases compare response passes over the same rectangle.
constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> f = fixtures::StarFrame(kW, kH, 21, 2.5, {});
  return f;
}

// Tables, reduced image and integral images of one setting.
struct Setting {
  // Declared ahead of the pointers and passed to init_feature_param, this arena lives as long as
  // the Setting that keeps the resulting tables.
  pano_test::Arena tables{64u << 20};
  ZFeaParam* fp = nullptr;
  ZSurfInfo* si = nullptr;
  int cap = 0, shift, max_size;
  std::vector<pxUInt8> reduced;
  std::vector<pxInt32> S, T, F;
  Setting(int shift_, int max_size_) : shift(shift_), max_size(max_size_) {
    void* a;
    void* b;
    // The return value is used as the key-point capacity: callers size their key-point arrays as
    // cap + 4.
    cap = init_feature_param(&a, &b, kH, kW, shift, max_size, &tables.info());
    fp = static_cast<ZFeaParam*>(a);
    si = static_cast<ZSurfInfo*>(b);
    const int r = kH >> shift, c = kW >> shift;
    reduced.resize(static_cast<size_t>(r) * c);
    // The reduced image has to be filled before the integral images are computed from it below.
    Reduce();
    // These tables are padded by two rows and one column: shift 1 reduces to 960x540, so each
    // holds 542 * 961 = 520,862 entries.
    S.resize(static_cast<size_t>(r + 2) * (c + 1));
    T.resize(S.size());
    F.resize(S.size());
    kwcomputeIntegralImages_o2(reduced.data(), r, c, S.data(), T.data(), F.data());
  }
  // Shift 1 halves each side and shift 2 quarters it; any other shift leaves the buffer as it was.
  // Repeated calls rewrite the same bytes, so timing this on a shared Setting does not disturb
  // other benchmarks.
  void Reduce() {
    if (shift == 1) ScaleGray2(reduced.data(), Frame().data(), kH, kW);
    if (shift == 2) ScaleGray4(reduced.data(), Frame().data(), kH, kW, 1);
  }
};

// Builds a Setting on first request and keeps it for the rest of the process, so callers fetch it
// before their timed loop. The second index only tells 45 from everything else: a size other than
// 45 shares the slot of whichever such size came first. The shift must be 0 to 3 to stay inside
// the array.
Setting& Get(int shift, int max_size) {
  static Setting* s[4][2] = {};
  Setting*& p = s[shift][max_size == 45];
  if (p == nullptr) p = new Setting(shift, max_size);
  return *p;
}

// Runs the whole entry once; returns the key-point count.
int KeyDes(Setting& s, std::vector<ZKeyPoint>& kp, std::vector<pxInt32>& des,
           pano_test::Arena& arena) {
  // Value initialisation zeroes the fields that are not set here; only the first plane is
  // supplied, since the input is grey.
  pxImageInfo img{};
  img.s32Width = kW;
  img.s32Height = kH;
  img.pau8Plane[0] = const_cast<pxUInt8*>(Frame().data());
  pxKeyInfo info{0, kp.data(), des.data()};
  pxStarParas p{s.shift, s.max_size, s.fp, s.si};
  get_one_key_des(&img, &info, &p, arena.info());
  return info.point_num;
}

// Args: down_shift, star_max_size, cores (1 pinned, 0 free).
void BM_StarKeyDes(benchmark::State& state) {
  Setting& s = Get(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Pin pin(static_cast<int>(state.range(2)));
  std::vector<ZKeyPoint> kp(s.cap + 4);
  // Each key-point slot gets 64 descriptor integers.
  std::vector<pxInt32> des(64 * kp.size());
  pano_test::Arena arena(40u << 20);
  int n = 0;
  for (auto _ : state) n = KeyDes(s, kp, des, arena);
  state.counters["points"] = n;
}

void BM_StarReduce(benchmark::State& state) {
  // The reduction depends on the shift alone, so the size 12 merely selects which cached Setting
  // is used.
  Setting& s = Get(static_cast<int>(state.range(0)), 12);
  for (auto _ : state) {
    s.Reduce();
    benchmark::DoNotOptimize(s.reduced.data());
  }
}

void BM_StarIntegral(benchmark::State& state) {
  Setting& s = Get(static_cast<int>(state.range(0)), 12);
  const int r = kH >> s.shift, c = kW >> s.shift;
  for (auto _ : state) {
    kwcomputeIntegralImages_o2(s.reduced.data(), r, c, s.S.data(), s.T.data(), s.F.data());
    benchmark::DoNotOptimize(s.S.data());
  }
}

void BM_StarResponses(benchmark::State& state) {
  Setting& s = Get(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Pin pin(static_cast<int>(state.range(2)));
  const ZRECT& rr = s.fp->responses_rect;
  // One response and one size per position of the response rectangle, plus four spare entries.
  std::vector<pxInt32> resp(rr.area + 4), hist(256);
  std::vector<pxInt16> sizes(rr.area + 4);
  pano_test::Arena arena(1u << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(kwStarDetectorComputeResponses_INT_o4(
        resp.data(), sizes.data(), s.S.data(), s.T.data(), s.F.data(), s.reduced.data(),
        &s.fp->base_rect, &rr, &s.fp->point_rect, s.max_size, hist.data(), arena.info()));
}

void BM_StarSuppress(benchmark::State& state) {
  Setting& s = Get(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const ZRECT& rr = s.fp->responses_rect;
  std::vector<pxInt32> resp(rr.area + 4), hist(256);
  std::vector<pxInt16> sizes(rr.area + 4);
  pano_test::Arena arena(1u << 20);
  // Run once outside the timing: it fills the responses and sizes, and its return value is passed
  // to suppression as the threshold.
  const pxInt32 thr = kwStarDetectorComputeResponses_INT_o4(
      resp.data(), sizes.data(), s.S.data(), s.T.data(), s.F.data(), s.reduced.data(),
      &s.fp->base_rect, &rr, &s.fp->point_rect, s.max_size, hist.data(), arena.info());
  std::vector<ZKeyPoint> kp(s.cap + 4);
  pxInt32 n = 0;
  for (auto _ : state) {
    // The count is passed by pointer, so it is cleared before each pass and the reported points
    // are those of the last pass, not a running total.
    n = 0;
    kwStarDetectorSuppressNonmax_sub_region_o1_suppSize5(kp.data(), &n, resp.data(), sizes.data(),
                                                         &rr, &s.fp->point_rect, thr, 10, 8,
                                                         arena.info());
  }
  state.counters["points"] = n;
}

void BM_StarDescriptors(benchmark::State& state) {
  Setting& s = Get(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Pin pin(static_cast<int>(state.range(2)));
  std::vector<ZKeyPoint> kp(s.cap + 4);
  std::vector<pxInt32> des(64 * kp.size());
  pano_test::Arena arena(40u << 20);
  // A full untimed call fills the key points, so the loop measures the descriptor stage alone.
  const int n = KeyDes(s, kp, des, arena);
  pxInt32 num = n, counts[10];
  // The shift is given here as a scale factor: 1 becomes 2 and 2 becomes 4.
  ZKeyBaseInfo bi{Frame().data(), s.reduced.data(), s.S.data(), kH, kW, 1 << s.shift,
                  s.max_size, kp.data(), &num, counts, 8};
  for (auto _ : state) get_descriptors_o_I32_thread(&bi, des.data(), s.si, arena.info());
  state.counters["points"] = n;
}

// 960 x 540: the single-thread four-lane pass (unpadded images, margin 49)
// against the threaded pass of the same eight patterns (star_max_size 32).
void BM_StarNeonPass(benchmark::State& state) {
  Setting& s = Get(1, 12);
  const int r = kH >> 1, c = kW >> 1;
  const ZRECT base{0, c - 1, 0, r - 1, r, c, r * c};
  // Bounds are inclusive, first columns, then rows, followed by row count, column count and area.
  // With r = 540 and c = 960, columns 49 to 911 make 863 and rows 49 to 491 make 443, hence the 97
  // rather than 98, and an area of 382,309.
  const ZRECT rr{49, c - 49, 49, r - 49, r - 97, c - 97, (r - 97) * (c - 97)};
  std::vector<pxInt32> S(r * c), T(r * c), F(r * c), resp(rr.area + 4), hist(256);
  std::vector<pxInt16> sizes(rr.area + 4);
  // This pass reads tables of exactly r * c entries, so it builds its own instead of using the
  // padded ones in the Setting.
  kwComputeIntegralImages_for_roi(s.reduced.data(), r, c, &base, S.data(), T.data(), F.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(kwStarDetectorComputeResponses_INT_o1_neon(
        S.data(), T.data(), F.data(), &base, &rr, &rr, resp.data(), sizes.data(), hist.data()));
}

void BM_StarThreadedPass(benchmark::State& state) {
  Setting& s = Get(1, 12);
  Pin pin(static_cast<int>(state.range(0)));
  const int r = kH >> 1, c = kW >> 1;
  const ZRECT base{0, c - 1, 0, r - 1, r, c, r * c};
  const ZRECT rr{49, c - 49, 49, r - 49, r - 97, c - 97, (r - 97) * (c - 97)};
  // Uses the padded tables of the Setting, but the same rectangle as BM_StarNeonPass so that both
  // passes cover equal work.
  std::vector<pxInt32> resp(rr.area + 4), hist(256);
  std::vector<pxInt16> sizes(rr.area + 4);
  pano_test::Arena arena(1u << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(kwStarDetectorComputeResponses_INT_o4(
        resp.data(), sizes.data(), s.S.data(), s.T.data(), s.F.data(), s.reduced.data(), &base,
        &rr, &rr, 32, hist.data(), arena.info()));
}

// Registers eight combinations, two shifts by two sizes by two core choices, in the argument order
// that the benchmarks read.
void KeyArgs(benchmark::internal::Benchmark* b) {
  for (int shift : {1, 2})
    for (int size : {12, 45})
      for (int cores : {1, 0}) b->Args({shift, size, cores});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

// Wall time is used where the work may spread over threads, because the calling thread's CPU time
// would leave out what the workers do.
BENCHMARK(BM_StarKeyDes)->Apply(KeyArgs)->UseRealTime();
BENCHMARK(BM_StarReduce)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarIntegral)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarResponses)->Apply(KeyArgs)->UseRealTime();
BENCHMARK(BM_StarSuppress)->Args({1, 12, 1})->Args({1, 45, 1})->Args({2, 12, 1})->Args({2, 45, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarDescriptors)->Apply(KeyArgs)->UseRealTime();
BENCHMARK(BM_StarNeonPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarThreadedPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
