// Alignment and blending of a 1080p sweep at the C interface's 1 degree
// field angle: match pruning, the translation estimate, warp_blend per
// direction, the first projection, the crop of a 1920x4320 mask, and a whole
// attach (one core and eight), with the driver's own timing split.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_pin.h"
#include "panorama/pano_blend.h"
#include "panorama/pano_crop.h"
#include "panorama/pano_cylinder.h"
#include "panorama/pano_dbscan.h"
#include "panorama/pano_rigid.h"
#include "panorama/pano_warp.h"
#include "platform/android/host.h"
#include "fixtures/sweep.h"
#include "tests/panorama/pano_blend_util.h"
#include "tests/panorama/pano_test_util.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const fixtures::Scene& Scene1080() {
  static const fixtures::Scene scene = [] {
    fixtures::SceneOptions o;
    o.contrast = 2.5;
    return fixtures::Scene(77, o);
  }();
  return scene;
}

// Frames of a sweep in direction dir moved by 40 px per frame.
const std::vector<std::vector<uint8_t>>& Frames(int dir) {
  // Each direction, 0 to 3, is rendered on first use and kept, so the cost falls in a benchmark's
  // set-up and not in its timed loop. Callers get a reference into the cache and copy a frame
  // before handing it out as writable.
  static std::vector<std::vector<uint8_t>> cache[4];
  if (cache[dir].empty())
    cache[dir] = fixtures::RenderSweep(Scene1080(), kW, kH,
                                       fixtures::SweepOffsets(dir, {2000, 1500}, {40}, {3}));
  return cache[dir];
}

// 500 matches, 70 % on one displacement with a pixel of noise.
struct MatchData {
  std::vector<ZPOINT_2F> curr, ref;
  std::vector<ZDMatch> m;
  // Match i pairs point i of both lists. An inlier is displaced by (3, 40) with up to one pixel of
  // noise per axis: (100, 200) lands between (102, 239) and (104, 241). The other pairs are off by
  // up to 400 pixels per axis. The fixed seed gives both benchmarks the same set.
  MatchData() {
    fixtures::Rng rng(1);
    for (int i = 0; i < 500; ++i) {
      const float x = static_cast<float>(rng.Uniform(0, 1920)), y = static_cast<float>(rng.Uniform(0, 1080));
      const bool in = rng.Uniform() < 0.7;
      curr.push_back({x, y});
      ref.push_back({x + (in ? 3.0f + float(rng.Uniform(-1, 1)) : float(rng.Uniform(-400, 400))),
                     y + (in ? 40.0f + float(rng.Uniform(-1, 1)) : float(rng.Uniform(-400, 400)))});
      m.push_back({i, i, 0});
    }
  }
};

void BM_Pruning500(benchmark::State& state) {
  const MatchData d;
  pano_test::Arena a(4 << 20);
  for (auto _ : state) {
    // Pruning gets the match list and its count through writable pointers, so both are set up
    // again for each iteration; the copy of 500 matches is part of the measured time. The points
    // are const and are shared.
    std::vector<ZDMatch> m = d.m;
    int n = 500;
    eliminate_dismatches_by_pos_check_p2f(&n, m.data(), d.curr.data(), d.ref.data(), 8.0f, 3, a.info());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Pruning500)->Unit(benchmark::kMicrosecond);

void BM_Estimate500(benchmark::State& state) {
  const MatchData d;
  // The struct needs writable pointers while the data is const, hence the copies. The pairs go in
  // unpruned, with roughly 30 % outliers.
  std::vector<ZPOINT_2F> a1 = d.curr, a2 = d.ref;
  pxMatchPoints mp{a1.data(), a2.data(), 500};
  pano_test::Arena a(1 << 20);
  double H[9];
  for (auto _ : state) benchmark::DoNotOptimize(px_estimateRigidTransform(&mp, H, 0, a.info()));
}
BENCHMARK(BM_Estimate500)->Unit(benchmark::kMicrosecond);

// A canvas holding the first frame of direction dir, ready for the second.
struct WarpSetup {
  // Must not be copied or moved: src holds raw pointers into frame, and a copy would still point
  // at the buffer of the old object.
  int dir;
  pano_test::BlendEngine e;
  std::vector<uint8_t> frame;
  pxImageInfo src;
  ZRECT roi, bound;
  ZPOINT last_center;
  double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The last argument follows the sweep: 4320 is four frame heights for directions 2 and 3, 5760
  // is three frame widths for 0 and 1.
  explicit WarpSetup(int d) : dir(d), e(kW, kH, d, d >= 2 ? 4320 : 5760) {
    auto first = Frames(d)[0];
    e.Attach(first);
    frame = Frames(d)[1];
    // NV21: the luma plane takes the first kW * kH = 2073600 bytes, and the interleaved chroma
    // follows with the same row pitch.
    src = pxImageInfo{PX_IMAGE_TYPE_NV21, kW, kH, {frame.data(), frame.data() + kW * kH, nullptr, nullptr}, {kW, kW, 0, 0}};
    bound = e.b.bound_roi;
    last_center = e.wi->last_center;
    // The target rectangle is the one the first frame covers, moved by the 40 pixels that separate
    // two frames of the sweep. Directions 0 and 1 move it right and left, 2 and 3 down and up.
    roi = bound;
    const int step = 40;
    if (d == 0) roi.left += step, roi.right += step;
    if (d == 1) roi.left -= step, roi.right -= step;
    if (d == 2) roi.top += step, roi.bottom += step;
    if (d == 3) roi.top -= step, roi.bottom -= step;
    // H subtracts the corner of roi, so it has to be set after the shift. With bound.left at 100
    // and direction 0, roi.left is 140 and H[2] is -140, which takes canvas column 140 to frame
    // column 0.
    H[2] = -roi.left;
    H[5] = -roi.top;
  }
};

void BM_WarpBlend(benchmark::State& state) {
  WarpSetup w(static_cast<int>(state.range(0)));
  Pin pin(static_cast<int>(state.range(1)));
  // The horizontal workers print their band; keep it off the report.
  std::fflush(stdout);
  // Descriptor 1 is saved and pointed at /dev/null. The flush before it sends report text still in
  // the buffer to the real output first.
  const int saved = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  for (auto _ : state) {
    // The centre goes in by pointer, so a fresh copy is made per iteration. Canvas and mask are
    // not restored: later iterations blend the same frame over what earlier ones left.
    ZPOINT lc = w.last_center, mo{};
    warp_blend(&w.e.b.blend_image, &w.e.b.blend_mask, &lc, &mo, &w.src, w.H, 64, &w.roi, &w.bound,
               &w.e.b.cy_param, w.dir, w.e.b.init_buf);
  }
  // Flushed while descriptor 1 is still /dev/null; otherwise text left in the buffer would come
  // out in the report once the descriptor is restored.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
}
BENCHMARK(BM_WarpBlend)->ArgsProduct({{0, 1, 2, 3}, {1, 8}})->ArgNames({"dir", "cores"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstProjection(benchmark::State& state) {
  // The set-up has already attached a first frame. The loop projects the second frame's pixels
  // into the rectangle that one took, so position and size are those of a first projection.
  WarpSetup w(2);
  Pin pin(static_cast<int>(state.range(0)));
  const ZRECT b = w.bound;
  for (auto _ : state)
    cylindrical_project(&w.e.b.blend_image, &w.e.b.blend_mask, &b, &w.src, &w.e.b.cy_param, w.e.wi->cy_table, 2,
                        w.e.b.init_buf);
}
BENCHMARK(BM_FirstProjection)->Arg(1)->Arg(8)->ArgName("cores")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crop1920x4320(benchmark::State& state) {
  // A covered band with ragged edges, as a vertical sweep leaves it.
  const int w = 1920, h = 4320;
  // Zero means uncovered. The top and bottom 30 rows stay zero, and each row between them gets its
  // own left and right edge: draws of 10 and 5 give l = 50 and r = 1874, a run of 1825 ones.
  std::vector<pxUInt8> mask(size_t(w) * h, 0);
  fixtures::Rng rng(2);
  for (int y = 30; y < h - 30; ++y) {
    const int l = 40 + rng.Int(0, 30), r = w - 41 - rng.Int(0, 30);
    std::memset(&mask[size_t(y) * w + l], 1, size_t(r - l + 1));
  }
  pxImageInfo info = pano_test::GreyInfo(mask.data(), w, h, w);
  pano_test::Arena a(1 << 20);
  for (auto _ : state) {
    // init_corp_info gets the buffer by pointer and can take space from it, and the crop then gets
    // the same record by value. Making the record anew per iteration keeps such use from adding
    // up.
    ZMemInfo buf = a.info();
    pxCorpInfo corp;
    init_corp_info(&corp, &info, &buf);
    benchmark::DoNotOptimize(get_corp_roi_in_vertical(&corp, buf));
  }
}
BENCHMARK(BM_Crop1920x4320)->Unit(benchmark::kMillisecond);

// Returns the number after the first occurrence of key, so a line with "6-6 warp       = 1234"
// gives 1234. atoi skips leading blanks and stops at the first other character. A key that is not
// found gives 0, the same as a logged zero.
int LogValue(const std::vector<android_host::LogLine>& lines, const char* key) {
  for (const auto& l : lines) {
    const size_t at = l.text.find(key);
    if (at != std::string::npos) return std::atoi(l.text.c_str() + at + std::strlen(key));
  }
  return 0;
}

// A whole attach of the second frame of a direction-2 sweep.
void BM_WholeAttach(benchmark::State& state) {
  Pin pin(static_cast<int>(state.range(0)));
  pano_test::BlendEngine e(kW, kH, 2, 4320);
  auto first = Frames(2)[0];
  e.Attach(first);
  // Snapshot of the state after the first attach: canvas, mask, the arena up to its current
  // position, and the engine's record. Restoring it lets each iteration attach the frame as the
  // second one again; without that the sweep would grow with the iteration count.
  const std::vector<uint8_t> canvas = e.canvas, mask = e.mask;
  const std::vector<uint8_t> state_bytes(e.arena.begin(), e.arena.begin() + e.b.init_buf.nCurPos);
  const PXPanoBlend b = e.b;
  auto frame = Frames(2)[1];
  // The keys have to match the driver's log text to the blank, or LogValue returns 0. Keys, names
  // and sums share one index.
  const char* keys[] = {"1-6 key des    = ", "2-6 cvt pts cy = ", "3-6 match des  = ", "4-6 eliminate  = ",
                        "5-6 ransac     = ", "6-6 warp       = ", "0-6 other      = "};
  const char* names[] = {"orb_us", "cvt_us", "match_us", "prune_us", "estimate_us", "warp_us", "other_us"};
  double sums[7] = {};
  int placed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.canvas = canvas;
    e.mask = mask;
    // Written back in place, so pointers into the arena stay valid. Bytes past the saved position
    // are not restored.
    std::memcpy(e.arena.data(), state_bytes.data(), state_bytes.size());
    e.b = b;
    android_host::StartCapture();
    state.ResumeTiming();
    const pxInt32 r = e.Attach(frame);
    state.PauseTiming();
    const auto lines = android_host::TakeCapture();
    android_host::StopCapture();
    // Counts the iterations in which the attach returned 0 and real_count came out as 1. A
    // "placed" counter of 1 means that held in each iteration; a lower value means the times
    // include attaches that ended otherwise.
    placed += r == 0 && e.b.real_count == 1;
    for (int i = 0; i < 7; ++i) sums[i] += LogValue(lines, keys[i]);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  for (int i = 0; i < 7; ++i) state.counters[names[i]] = sums[i] / n;
  state.counters["placed"] = placed / n;
}
BENCHMARK(BM_WholeAttach)->Arg(1)->Arg(8)->ArgName("cores")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
