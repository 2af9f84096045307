// Writes a sweep of the test fixture for the Java driver: "<dir>/frames.nv21"
// (every packed NV21 frame in order), "<dir>/expected.y" (the expected
// panorama's luma over the box the sweep covers) and "<dir>/sweep.txt"
// ("width height frames expected_width expected_height").
// Usage: sweep-frames OUT_DIR DIRECTION WIDTH HEIGHT FRAMES STEP
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/sweep.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUT_DIR DIRECTION WIDTH HEIGHT FRAMES STEP\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  fixtures::SweepSpec spec;
  spec.direction = std::atoi(argv[2]);
  spec.width = std::atoi(argv[3]);
  spec.height = std::atoi(argv[4]);
  spec.frames = std::atoi(argv[5]);
  spec.step = std::atof(argv[6]);
  spec.start = fixtures::Offset{400, 2000};
  const fixtures::Sweep s = fixtures::MakeSweep(spec);
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (const auto& o : s.offsets) {
    x0 = std::min(x0, o.x), y0 = std::min(y0, o.y);
    x1 = std::max(x1, o.x), y1 = std::max(y1, o.y);
  }
  const int ew = static_cast<int>(x1 - x0) + spec.width, eh = static_cast<int>(y1 - y0) + spec.height;
  const fixtures::Plane e =
      fixtures::ExpectedPanorama(fixtures::SweepScene(spec.seed), fixtures::Offset{x0, y0}, ew, eh);
  FILE* f = std::fopen((dir + "/frames.nv21").c_str(), "wb");
  FILE* g = std::fopen((dir + "/expected.y").c_str(), "wb");
  FILE* t = std::fopen((dir + "/sweep.txt").c_str(), "w");
  if (!f || !g || !t) return 1;
  bool ok = true;
  for (const auto& fr : s.frames) ok &= std::fwrite(fr.data(), 1, fr.size(), f) == fr.size();
  ok &= std::fwrite(e.data.data(), 1, e.data.size(), g) == e.data.size();
  std::fprintf(t, "%d %d %d %d %d\n", spec.width, spec.height, spec.frames, ew, eh);
  ok &= std::fclose(f) == 0;
  ok &= std::fclose(g) == 0;
  ok &= std::fclose(t) == 0;
  return ok ? 0 : 1;
}
