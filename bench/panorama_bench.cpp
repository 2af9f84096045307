// FAST, the ORB operator and Hamming matching on the 960x540 grey feature
// image of a 1080p sweep, single-threaded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "panorama/pano_fast.h"
#include "panorama/pano_match.h"
#include "panorama/pano_orb.h"
#include "panorama/pano_resize.h"
#include "tests/panorama/pano_test_util.h"
#include "platform/android/host.h"

namespace {

constexpr int kW = 960, kH = 540;

// A linear congruential generator modulo 2^32: the same seed gives the same bytes on each run. The
// top byte is taken because the low bits of such a generator repeat after short periods.
std::vector<pxUInt8> Noise(size_t n, uint32_t seed) {
  std::vector<pxUInt8> v(n);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<pxUInt8>(s >> 24);
  }
  return v;
}

// Smooth blobs plus rectangles: a scene with corners at every level.
std::vector<pxUInt8> Scene(uint32_t seed) {
  // The noise lattice has one node per 12 pixels. Two extra nodes per axis (82 by 47) keep the cx
  // + 1 and cy + 1 reads inside it at the right and bottom edges.
  const int cell = 12, nw = kW / cell + 2;
  const auto field = Noise(static_cast<size_t>(nw) * (kH / cell + 2), seed);
  std::vector<pxUInt8> img(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int cx = x / cell, cy = y / cell, fx = x % cell, fy = y % cell;
      const int a = field[cy * nw + cx], b = field[cy * nw + cx + 1];
      const int c = field[(cy + 1) * nw + cx], d = field[(cy + 1) * nw + cx + 1];
      // Bilinear blend in integers. The four weights add up to 144, the divisor, so the result
      // stays within 0 to 255. With fx = 3, fy = 0, a = 100 and b = 200 it is (900 + 600) * 12 /
      // 144 = 125.
      img[y * kW + x] = static_cast<pxUInt8>(
          ((a * (cell - fx) + b * fx) * (cell - fy) + (c * (cell - fx) + d * fx) * fy) / (cell * cell));
    }
  // Five bytes describe a rectangle: left, top, width, height and grey value. Sides run from 4 to
  // 33 pixels, the loops clip at the image edge, and later rectangles cover earlier ones.
  const auto r = Noise(5 * 600, seed + 1);
  for (int i = 0; i < 600; ++i) {
    const int x0 = r[5 * i] * kW / 256, y0 = r[5 * i + 1] * kH / 256;
    const int rw = 4 + r[5 * i + 2] % 30, rh = 4 + r[5 * i + 3] % 30;
    for (int y = y0; y < y0 + rh && y < kH; ++y)
      for (int x = x0; x < x0 + rw && x < kW; ++x) img[y * kW + x] = r[5 * i + 4];
  }
  return img;
}

// Scratch memory for the kernels. The buffer is 64 bytes longer than the length it reports.
struct Arena {
  explicit Arena(size_t len) : mem(len + 64) {}
  // Each call describes the whole buffer again from position 0, so iterations reuse the same
  // memory and two records in use at once would overlap. The record holds a raw pointer, so the
  // arena must outlive it.
  ZMemInfo info() {
    return ZMemInfo{mem.data(), static_cast<pxUInt32>(mem.size() - 64), 0};
  }
  std::vector<pxUInt8> mem;
};

// Timing lines go to an in-memory capture that is emptied now and then.
struct QuietLog {
  // Capture lasts as long as the object. The loops call TakeCapture in each iteration so that the
  // captured lines do not pile up in memory.
  QuietLog() { android_host::StartCapture(); }
  ~QuietLog() { android_host::StopCapture(); }
};

void BM_Fast(benchmark::State& state) {
  QuietLog quiet;
  const auto img = Scene(1);
  Arena arena(1 << 20);
  // The detector is given no buffer size, so the keypoint array is sized by px_fast_capacity for
  // this image. Both calls take the height before the width.
  std::vector<pxKeypointS> kp(static_cast<size_t>(px_fast_capacity(kH, kW)));
  int n = 0;
  for (auto _ : state) {
    px_fast_o1(img.data(), kH, kW, kW, &n, kp.data(), 16, 30, arena.info());
    benchmark::DoNotOptimize(kp.data());
    android_host::TakeCapture();
  }
  state.counters["corners"] = n;
}
BENCHMARK(BM_Fast)->Unit(benchmark::kMillisecond);

void BM_Orb500(benchmark::State& state) {
  QuietLog quiet;
  auto img = Scene(2);
  Arena arena(32u << 20);
  const orb_paras p = pano_test::DriverParams();
  std::vector<pxKeypoint> kp(500);
  // Descriptors are 32 bytes (256 bits) per point, with room for 500 points as in the keypoint
  // array.
  std::vector<pxUInt8> desc(500 * 32);
  pxImageInfo src{};
  src.enImageType = PX_IMAGE_TYPE_GREY;
  src.s32Width = kW;
  src.s32Height = kH;
  src.pau8Plane[0] = img.data();
  src.as32Pitch[0] = kW;
  pxORBInfo info{0, kp.data(), desc.data()};
  for (auto _ : state) {
    // The record is reused and the operator reports its count through it, so the count goes back
    // to 0 before each call.
    info.point_num = 0;
    pxorb_operator_c(&src, &info, &p, arena.info());
    benchmark::DoNotOptimize(desc.data());
    android_host::TakeCapture();
  }
  state.counters["points"] = info.point_num;
}
BENCHMARK(BM_Orb500)->Unit(benchmark::kMillisecond);

// The 7x7 smoothing of the first level, vector and plain forms.
void BM_Smooth7x7(benchmark::State& state) {
  auto img = Scene(5);
  // A 7x7 window reaches 3 pixels past its centre, hence a border of 3 on each side, filled with
  // 128. The padded image is 966 by 546.
  const int B = 3, W = kW + 2 * B, H = kH + 2 * B;
  std::vector<pxUInt8> padded(static_cast<size_t>(W) * H, 128), out(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) std::memcpy(&padded[(y + B) * W + B], &img[y * kW], kW);
  // The first pointer is the start of the storage, the second the first image pixel, at 3 * 966 +
  // 3 = 2901. The ranges are inclusive and count from the storage: columns 3 to 962, rows 3 to
  // 542. The output has no border, so both its pointers are equal.
  PXImageR src{padded.data(), padded.data() + B * W + B, {W, H}, W,
               {B, B + kW - 1, B, B + kH - 1, kH, kW, kW * kH}};
  PXImageR dst{out.data(), out.data(), {kW, kH}, kW, {0, kW - 1, 0, kH - 1, kH, kW, kW * kH}};
  Arena arena(4u << 20);
  const bool vector = state.range(0) != 0;
  for (auto _ : state) {
    if (vector) px_gaussian7x7(&src, &dst, arena.info());
    else px_gaussian7x7_c(&src, &dst, arena.info());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(vector ? "neon" : "plain");
}
BENCHMARK(BM_Smooth7x7)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One frame of the alignment: ORB of the new frame and its matching against
// the previous frame's descriptors (the figure the 8 ms aim is about).
void BM_FrameOrbPlusMatch(benchmark::State& state) {
  QuietLog quiet;
  auto prev = Scene(2), img = Scene(2);
  // The new frame is the previous one moved 6 pixels left.
  for (int y = 0; y < kH; ++y)
    std::memmove(&img[static_cast<size_t>(y) * kW], &img[static_cast<size_t>(y) * kW + 6], kW - 6);
  Arena arena(32u << 20);
  const orb_paras p = pano_test::DriverParams();
  // One keypoint array serves both frames, and the second ORB call overwrites the first one's
  // points. That is fine here because the matcher is given descriptors only, which do have a
  // buffer each.
  std::vector<pxKeypoint> kp(500);
  std::vector<pxUInt8> prev_desc(500 * 32), desc(500 * 32);
  std::vector<pxDMatch> m(500);
  pxImageInfo src{};
  src.enImageType = PX_IMAGE_TYPE_GREY;
  src.s32Width = kW;
  src.s32Height = kH;
  src.pau8Plane[0] = prev.data();
  src.as32Pitch[0] = kW;
  pxORBInfo before{0, kp.data(), prev_desc.data()};
  // The previous frame is described once, outside the timing; then src is pointed at the new frame
  // for the loop.
  pxorb_operator_c(&src, &before, &p, arena.info());
  src.pau8Plane[0] = img.data();
  pxORBInfo info{0, kp.data(), desc.data()};
  int n = 0;
  for (auto _ : state) {
    info.point_num = 0;
    pxorb_operator_c(&src, &info, &p, arena.info());
    // Matches as many descriptors as this iteration's ORB call found, so it has to come after that
    // call.
    kwKnnMatch_orb(desc.data(), prev_desc.data(), info.point_num, before.point_num, m.data(), &n,
                   arena.info());
    benchmark::DoNotOptimize(m.data());
    android_host::TakeCapture();
  }
  state.counters["matches"] = n;
}
BENCHMARK(BM_FrameOrbPlusMatch)->Unit(benchmark::kMillisecond);

// The first pyramid step (960x540 to 800x450), lane and plain kernels.
void BM_ResizeLevel1(benchmark::State& state) {
  auto img = Scene(6);
  std::vector<pxUInt8> out(800 * 450);
  // Both axes shrink by 1.2 (960 to 800, 540 to 450). The images have no border, so storage start
  // and first pixel coincide, and the inclusive ranges start at 0.
  PXImageR src{img.data(), img.data(), {kW, kH}, kW, {0, kW - 1, 0, kH - 1, kH, kW, kW * kH}};
  PXImageR dst{out.data(), out.data(), {800, 450}, 800, {0, 799, 0, 449, 450, 800, 800 * 450}};
  Arena arena(8u << 20);
  const bool vector = state.range(0) != 0;
  for (auto _ : state) {
    if (vector) px_resize_linear_o1(src, dst, arena.info());
    else px_resize_linear_o1_c(src, dst, arena.info());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(vector ? "neon" : "plain");
}
BENCHMARK(BM_ResizeLevel1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_KnnMatch500x500(benchmark::State& state) {
  // Two unrelated noise sets, in which a pair of descriptors differs in about 128 of its 256 bits.
  // This times the matcher at a fixed 500 by 500, whatever ORB finds.
  const auto q = Noise(500 * 32, 3), t = Noise(500 * 32, 4);
  Arena arena(1 << 16);
  std::vector<pxDMatch> m(500);
  int n = 0;
  for (auto _ : state) {
    kwKnnMatch_orb(q.data(), t.data(), 500, 500, m.data(), &n, arena.info());
    benchmark::DoNotOptimize(m.data());
  }
  state.counters["matches"] = n;
}
BENCHMARK(BM_KnnMatch500x500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
