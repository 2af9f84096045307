// Reference results of the separable pyramid kernels for the tests, written
// straight from their two-dimensional weights and edge rules (independent of
// the library's own index maps), over interleaved images of any channel
// count.
#pragma once

#include <omp.h>

#include <cstddef>
#include <random>
#include <type_traits>
#include <vector>

#include "imaging/pyramid/gaussian_pyramid2.h"
#if !defined(EXPOFUSE_BUILD)
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#endif

namespace pyrtest {

// Replication: the nearest sample of an axis of n samples.
inline int TapClamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Second-kernel reduce taps: the start replicated, the last even-aligned
// pair repeated past the end; with pairAtTwo false an axis of exactly 2
// replicates its last sample instead. An axis of one sample reads it always.
inline int TapPair(int i, int n, bool pairAtTwo) {
  if (n <= 1 || i < 0) return 0;
  const int e = n & ~1;
  if (i < e) return i;
  if (n == 2 && !pairAtTwo) return 1;
  return e - 2 + ((i - e) & 1);
}

// Channel ch of an interleaved image as its own one-channel image.
template <typename T>
std::vector<T> Plane(const std::vector<T>& img, int channels, int ch) {
  std::vector<T> p;
  for (size_t i = ch; i < img.size(); i += channels) p.push_back(img[i]);
  return p;
}

template <typename T>
long long At(const std::vector<T>& s, int w, int c, int x, int y, int ch) {
  return static_cast<long long>(s[(static_cast<size_t>(y) * w + x) * c + ch]);
}

// Exact weighted sums of one output sample, before the final division.
template <typename T>
long long Reduce1Sum(const std::vector<T>& s, int w, int h, int c, int x, int y, int ch) {
  static const int k[5] = {1, 4, 6, 4, 1};
  long long sum = 0;
  for (int b = 0; b < 5; ++b)
    for (int a = 0; a < 5; ++a)
      sum += k[a] * k[b] * At(s, w, c, TapClamp(2 * x - 2 + a, w), TapClamp(2 * y - 2 + b, h), ch);
  return sum;
}

template <typename T>
long long Reduce2Sum(const std::vector<T>& s, int w, int h, int c, int x, int y, int ch,
                     bool pairAtTwo) {
  static const int k[6] = {1, 5, 10, 10, 5, 1};
  long long sum = 0;
  for (int b = 0; b < 6; ++b)
    for (int a = 0; a < 6; ++a)
      sum += k[a] * k[b] *
             At(s, w, c, TapPair(2 * x - 2 + a, w, pairAtTwo), TapPair(2 * y - 2 + b, h, pairAtTwo),
                ch);
  return sum;
}

// Weights 9, 3, 3, 1 on the 2 x 2 nearest source samples (edges replicated).
template <typename T>
long long Expand2Sum(const std::vector<T>& s, int w, int h, int c, int X, int Y, int ch) {
  const int x = X / 2, y = Y / 2;
  const int xn = TapClamp(X % 2 ? x + 1 : x - 1, w), yn = TapClamp(Y % 2 ? y + 1 : y - 1, h);
  return 9 * At(s, w, c, x, y, ch) + 3 * At(s, w, c, xn, y, ch) + 3 * At(s, w, c, x, yn, ch) +
         At(s, w, c, xn, yn, ch);
}

// Truncating division (toward zero) with an optional raster-order carry,
// one remainder per channel.
class RefDiv {
 public:
  RefDiv(long long div, bool carry, int channels) : div_(div), carry_(carry), rem_(channels, 0) {}
  long long operator()(long long sum, int ch) {
    if (carry_) sum += rem_[ch];
    const long long q = sum / div_;
    if (carry_) rem_[ch] = sum - q * div_;
    return q;
  }

 private:
  long long div_;
  bool carry_;
  std::vector<long long> rem_;
};

// Whole images: (w / 2) x ((h + 1) / 2) for the reduces, 2w x 2h for the
// expand, c channels, outputs in raster order.
template <typename T>
std::vector<T> RefReduce1(const std::vector<T>& s, int w, int h, int c, bool carry) {
  RefDiv div(256, carry, c);
  std::vector<T> out;
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int ch = 0; ch < c; ++ch)
        out.push_back(static_cast<T>(div(Reduce1Sum(s, w, h, c, x, y, ch), ch)));
  return out;
}

template <typename T>
std::vector<T> RefReduce2(const std::vector<T>& s, int w, int h, int c, bool carry,
                          bool pairAtTwo) {
  RefDiv div(1024, carry, c);
  std::vector<T> out;
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int ch = 0; ch < c; ++ch)
        out.push_back(static_cast<T>(div(Reduce2Sum(s, w, h, c, x, y, ch, pairAtTwo), ch)));
  return out;
}

template <typename T>
std::vector<T> RefExpand2(const std::vector<T>& s, int w, int h, int c, bool carry) {
  RefDiv div(16, carry, c);
  std::vector<T> out;
  for (int Y = 0; Y < 2 * h; ++Y)
    for (int X = 0; X < 2 * w; ++X)
      for (int ch = 0; ch < c; ++ch)
        out.push_back(static_cast<T>(div(Expand2Sum(s, w, h, c, X, Y, ch), ch)));
  return out;
}

// ---- Shared by the Byte, fused-expansion and image-level tests -----------

using Bytes = std::vector<unsigned char>;

template <typename T>
std::vector<T> Random(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

// The 6 x 6 weighted sum of the parallel Byte reduce (the pair repeated at an
// axis of 2 as well), divided once by 1024.
inline Bytes RefReduce(const Bytes& s, int w, int h, int c) { return RefReduce2(s, w, h, c, false, true); }

// The second-kernel expand: weights 9, 3, 3, 1 of the 2 x 2 nearest source
// samples (edges replicated), one division by 16.
inline Bytes RefExpand(const Bytes& s, int w, int h, int c) { return RefExpand2(s, w, h, c, false); }

// Team sizes of the thread-count tests; the last one asks for more threads
// than there are processors.
inline std::vector<int> TeamSizes() {
  return {1, 2, 4, omp_get_num_procs(), 2 * omp_get_num_procs()};
}

// The parallel Byte reduce and expand of this build: CGaussianPyramidOpt2 in
// the night build, the base class in the HDR build.
#if defined(EXPOFUSE_BUILD)
using ParallelPyramid = CGaussianPyramid2;
#else
using ParallelPyramid = CGaussianPyramidOpt2;
#endif

struct Size {
  int w, h, c;
};

// Sizes that reach the vector blocks, their tails and every border case.
inline const Size kSizes[] = {{1, 1, 1},  {1, 5, 2},   {3, 1, 1},   {3, 3, 3},  {4, 4, 1},   {5, 7, 1},
                              {7, 5, 3},  {8, 6, 4},   {20, 9, 1},  {21, 4, 3}, {37, 11, 1}, {40, 10, 3},
                              {45, 6, 9}, {64, 13, 2}, {33, 8, 16}, {70, 3, 5}};

}  // namespace pyrtest
