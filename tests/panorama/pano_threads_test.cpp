// Worker threads that cannot start: their row ranges run on the calling
// thread, with the same result. pthread_create is interposed here (this
// test binary only) to refuse chosen threads.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "panorama/pano_cylinder.h"
#include "panorama/pano_warp.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {
// Bit k set: the k-th thread started from now on is refused.
std::atomic<unsigned> g_refuse{0};
std::atomic<int> g_started{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  const int k = g_started.fetch_add(1);
  if (k < 32 && (g_refuse.load() >> k) & 1u) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace {

using pano_test::Arena;

struct Images {
  std::vector<pxUInt8> canvas, mask;
  pxImageInfo c, m;
  Images(int w, int h) : canvas(size_t(w) * h * 3 / 2, 128), mask(size_t(w) * h, 0) {
    std::memset(canvas.data(), 0, size_t(w) * h);
    c = pano_test::NV21Info(canvas.data(), w, h);
    m = pano_test::GreyInfo(mask.data(), w, h, w);
  }
};

// Projects a frame and warps a second one in direction dir; the bytes of
// canvas and mask.
std::vector<pxUInt8> ProjectAndWarp(int dir, unsigned refuse) {
  fixtures::Scene scene(3);
  auto f1 = fixtures::RenderSemiPlanar(scene, 96, 64, fixtures::Homography::Translation(0, 0), true);
  auto f2 = fixtures::RenderSemiPlanar(scene, 96, 64,
                                       fixtures::Homography::Translation(dir == 0 ? 20 : 0, dir == 2 ? 20 : 0), true);
  pxImageInfo s1 = pano_test::NV21Info(f1.data(), 96, 64), s2 = pano_test::NV21Info(f2.data(), 96, 64);
  PXCYParam cy;
  init_cylindrical_param(&cy, pxSize{96, 64}, dir, 0.7853982f);
  Arena mem(1 << 20);
  pxInt32* table = nullptr;
  init_table_for_fxy(&table, dir, &cy, &mem.info());
  const int cw = dir == 2 ? 96 : 200, ch = dir == 2 ? 160 : 64;
  Images im(cw, ch);
  const ZRECT first = pano_test::Rect(0, 0, cy.cy_size.s32Width, cy.cy_size.s32Height);
  g_started = 0;
  g_refuse = refuse;
  cylindrical_project(&im.c, &im.m, &first, &s1, &cy, table, dir, mem.info());
  ZPOINT lc{cy.cy_half.s32Width, cy.cy_half.s32Height}, mo{};
  const ZRECT roi = pano_test::Rect(dir == 0 ? 20 : 0, dir == 2 ? 20 : 0, cy.cy_size.s32Width, cy.cy_size.s32Height);
  const double H[9] = {1, 0, -double(roi.left), 0, 1, -double(roi.top), 0, 0, 1};
  g_started = 0;
  testing::internal::CaptureStdout();
  warp_blend(&im.c, &im.m, &lc, &mo, &s2, H, 64, &roi, &first, &cy, dir, mem.info());
  testing::internal::GetCapturedStdout();
  g_refuse = 0;
  std::vector<pxUInt8> out = im.canvas;
  out.insert(out.end(), im.mask.begin(), im.mask.end());
  return out;
}

TEST(PanoThreads, RefusedWorkersRunOnTheCallingThread) {
  for (int dir : {0, 2}) {
    const auto all = ProjectAndWarp(dir, 0);
    for (unsigned refuse : {0xFFu, 0x01u, 0xA5u}) EXPECT_EQ(ProjectAndWarp(dir, refuse), all) << dir << " " << refuse;
  }
}

}  // namespace
