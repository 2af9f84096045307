// DLT_Homograph on 4 pairs (an 8 x 9 decomposition, the inner step of the
// registration RANSAC) and on 500 pairs (the refit over the inliers); the
// same fits four at a time in vector lanes (items: fits).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imaging/math/projective.h"

namespace {

// Fills Q with points spread over 1920x1080 and P with their images under the homography h, both
// as x, y pairs in flat vectors of 2 * n floats. The fixed seed gives the same pairs for the same
// n on every call.
void MakePairs(int n, std::vector<float>& P, std::vector<float>& Q) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> dx(0.0f, 1920.0f), dy(0.0f, 1080.0f), noise(-0.5f, 0.5f);
  const double h[9] = {1.02, 0.01, 14.0, -0.015, 0.99, -9.0, 2e-5, -1e-5, 1.0};
  P.resize(2 * n);
  Q.resize(2 * n);
  for (int i = 0; i < n; ++i) {
    const double x = dx(rng), y = dy(rng);
    // Over this range w stays between 0.9892 (x = 0, y = 1080) and 1.0384 (x = 1920, y = 0), so
    // the division never comes near zero. The point (0, 0) has w = 1 and maps to (14, -9) before
    // the noise of up to half a pixel.
    const double w = h[6] * x + h[7] * y + h[8];
    Q[2 * i] = static_cast<float>(x);
    Q[2 * i + 1] = static_cast<float>(y);
    P[2 * i] = static_cast<float>((h[0] * x + h[1] * y + h[2]) / w) + noise(rng);
    P[2 * i + 1] = static_cast<float>((h[3] * x + h[4] * y + h[5]) / w) + noise(rng);
  }
}

void BM_DLT_Homograph(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> P, Q;
  MakePairs(n, P, Q);
  CMatrix H(3, 3);
  for (auto _ : state) {
    bool ok = DLT_Homograph(reinterpret_cast<float(*)[2]>(P.data()),
                            reinterpret_cast<float(*)[2]>(Q.data()), n, H);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(H.GetData()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DLT_HomographLanes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> P, Q;
  MakePairs(n, P, Q);
  // Each lane writes a matrix of its own, while all four read the same n pairs.
  CMatrix H[4] = {CMatrix(3, 3), CMatrix(3, 3), CMatrix(3, 3), CMatrix(3, 3)};
  float(*p[4])[2], (*q[4])[2];
  CMatrix* h[4];
  int counts[4];
  for (int i = 0; i < 4; ++i) {
    p[i] = reinterpret_cast<float(*)[2]>(P.data());
    q[i] = reinterpret_cast<float(*)[2]>(Q.data());
    h[i] = &H[i];
    counts[i] = n;
  }
  for (auto _ : state) {
    const unsigned ok = DLT_HomographLanes(p, q, counts, 4, h);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(H[3].GetData()[0]);
  }
  // One call makes four fits, so items per second compare directly with the single-fit benchmark.
  state.SetItemsProcessed(4 * state.iterations());
}

}  // namespace

BENCHMARK(BM_DLT_Homograph)->Arg(4)->Arg(20)->Arg(500);
BENCHMARK(BM_DLT_HomographLanes)->Arg(4)->Arg(20)->Arg(500);

BENCHMARK_MAIN();
