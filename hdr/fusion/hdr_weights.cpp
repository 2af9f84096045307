// Exposure weights: brightness to weight through the flow's curves, the
// per-pixel normalisation, the weight map and its Gaussian pyramid, built
// synchronously or on a thread fed exposure by exposure.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#include "hdr/fusion/exact_divisor.h"
#include "hdr/fusion/hdr_flow.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

std::atomic<int> indexReadyOpt[CMultiExposureHDRProcessFlow::kMaxExposures];
std::atomic<bool> forceThreadExitOpt{false};
std::atomic<int> indexReady[CMultiExposureHDRProcessFlow::kMaxExposures];
std::atomic<bool> forceThreadExit{false};

namespace {

using Flow = CMultiExposureHDRProcessFlow;
constexpr int kMaxN = Flow::kMaxExposures;

bool ValidCounts(CBGRImage* exposures, int n, int ref) {
  if (exposures == nullptr || n < 1 || n > kMaxN || ref < 0 || ref >= n) return false;
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  for (int k = 0; k < n; ++k) {
    const CBGRImage& e = exposures[k];
    if (e.m_nWidth != w || e.m_nHeight != h || e.m_nChannels != 3 || e.m_pData == nullptr)
      return false;
  }
  return true;
}

template <class T>
void RawWeights(Flow* f, const int* brightness, T* out, int n, int ref) {
  for (int i = 0; i < n; ++i) {
    const int target = f->bConstantBrightnessTargetEnable ? 128 : f->nGoodBrightnessTarget[i];
    const int d = brightness[i] - target;
    const int sd = ((i == 0 && d > 0) || (i == n - 1 && d < 0)) ? 0 : d * d;
    out[i] = T(f->BrightnessSD2Weight(sd, f->bRefDifferentWeightEnable && i == ref));
  }
}

// Truncating num / d for the normalisation's divisors, which are sums of at
// most eight weights: below kDivisors through a multiply with exactly the
// division's quotient, any other divisor by the division itself.
constexpr int kDivisors = 2048;
struct DivisorTable {
  fuse_hdr::ExactDivisor d[kDivisors];
  DivisorTable() {
    for (int k = 1; k < kDivisors; ++k) d[k] = fuse_hdr::ExactDivisor(k);
  }
};
const fuse_hdr::ExactDivisor* Divisors() {
  static const DivisorTable table;
  return table.d;
}

inline int Quotient(const fuse_hdr::ExactDivisor* divisors, int num, int d) {
  return d > 0 && d < kDivisors ? int(divisors[d].Quotient(num)) : num / d;
}

// The keys of the normalisation, read once for a whole map.
struct NormalizeKeys {
  bool normalize, max2;
  int full, dominate;
  const fuse_hdr::ExactDivisor* divisors;
  explicit NormalizeKeys(const Flow* f)
      : normalize(f->bNormalizeWeightEnable != 0),
        max2(f->bMax2ExpWeightEnable != 0),
        full(f->m_nMaxWeight),
        dominate(f->nDominateWTh),
        divisors(Divisors()) {}
};

// One pixel's n weights (N of them when N > 0, so that the loops unroll),
// worked in a local copy of the pixel's samples and stored at the end.
template <int N, class T>
inline void NormalizeWith(const NormalizeKeys& k, const int* w, T* out, int n) {
  const int count = N > 0 ? N : n;
  T o[kMaxN];
  auto store = [&] {
    for (int i = 0; i < count; ++i) out[i] = o[i];
  };
  int s = 0;
  for (int i = 0; i < count; ++i) {
    o[i] = T(w[i]);
    s += w[i];
  }
  if (!k.normalize) return store();
  const int full = k.full;
  int m1 = -1, i1 = -1, m2 = -1, i2 = -1;
  for (int i = 0; i < count; ++i) {
    int v = s != 0 ? Quotient(k.divisors, (s >> 1) + int(o[i]) * full, s) : 0;
    if (v > full) v = full;
    o[i] = T(v);
    if (v > m1) {
      m2 = m1;
      i2 = i1;
      m1 = v;
      i1 = i;
    } else if (v > m2) {
      m2 = v;
      i2 = i;
    }
  }
  if (m1 > k.dominate) {
    for (int i = 0; i < count; ++i) o[i] = 0;
    o[i1] = T(full);
    return store();
  }
  int rest = 0;
  for (int i = 0; i < count; ++i)
    if (i != i1) rest += o[i];
  o[i1] = T(128 - (rest < 85 ? rest : 85));
  if (k.max2 && count >= 2) {
    const int t = m1 + m2;
    for (int i = 0; i < count; ++i)
      if (i != i1 && i != i2) o[i] = 0;
    o[i2] = T(t != 0 ? Quotient(k.divisors, (t >> 1) + int(o[i2]) * full, t) : 0);
    o[i1] = T(full - int(o[i2]));
  }
  store();
}

template <class T>
void Normalize(Flow* f, const int* w, T* out, int n) {
  NormalizeWith<0>(NormalizeKeys(f), w, out, n);
}

// A caller's one pixel: its buffers and a count the pixel arrays hold. For
// the normalisation also raw weights that stay non-negative in the sample
// type and whose sum an int holds: a negative weight (or one that wraps
// negative in a short, or a sum that wraps) would leave no largest weight
// to give the remainder to. Weights above the sample type's range are
// otherwise taken as the type holds them, as the engine's maps do.
bool ValidPixel(const int* in, const void* out, int n) {
  return in != nullptr && out != nullptr && n >= 1 && n <= kMaxN;
}
template <class T>
bool ValidRawWeights(const int* w, const T* out, int n) {
  if (!ValidPixel(w, out, n)) return false;
  long long sum = 0;
  for (int i = 0; i < n; ++i) {
    if (w[i] < 0 || static_cast<int>(T(w[i])) < 0) return false;
    sum += w[i];
  }
  return sum <= std::numeric_limits<int>::max();
}

// Row e of the table: raw weight of exposure e at brightness b. Null when
// it cannot be allocated.
std::unique_ptr<int[]> WeightTable(Flow* f, int n, int ref) {
  std::unique_ptr<int[]> table(new (std::nothrow) int[size_t(n) * 256]);
  if (!table) return table;
  int b3[kMaxN];
  int raw[kMaxN];
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < n; ++i) b3[i] = b;
    RawWeights(f, b3, raw, n, ref);
    for (int e = 0; e < n; ++e) table[size_t(e) * 256 + b] = raw[e];
  }
  return table;
}

// Level 0 from the smoothed exposures: raw weights by the brightness
// measure, normalised into the n bytes (or shorts) of each pixel.
template <class T>
void FillWeightMap(Flow* f, CBGRImage* smoothed, int n, const int* table, T* map, int w, int h) {
  const int mode = f->nFusionWeightSelect;
  const NormalizeKeys keys(f);
  auto rows = [&](int begin, int end) {
    int raw[kMaxN];
    for (int y = begin; y < end; ++y) {
      const int sy = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
      T* out = map + size_t(y) * w * n;
      if (mode == 1 && n == 3) {
        // Three exposures by their largest channel: the rows and table rows
        // taken once, the normalisation unrolled.
        const unsigned char* p[3];
        for (int e = 0; e < 3; ++e) p[e] = smoothed[e].m_pData + size_t(sy) * w * 3;
        for (int x = 0; x < w; ++x, out += 3) {
          for (int e = 0; e < 3; ++e) {
            const unsigned char* q = p[e] + size_t(x) * 3;
            int m = q[0] > q[1] ? q[0] : q[1];
            m = m > q[2] ? m : q[2];
            raw[e] = table[e * 256 + m];
          }
          NormalizeWith<3>(keys, raw, out, 3);
        }
        continue;
      }
      for (int x = 0; x < w; ++x, out += n) {
        for (int e = 0; e < n; ++e) {
          const unsigned char* p = smoothed[e].m_pData + (size_t(sy) * w + x) * 3;
          const int b = p[0], g = p[1], r = p[2];
          if (mode == 1) {
            int m = b > g ? b : g;
            m = m > r ? m : r;
            raw[e] = table[size_t(e) * 256 + m];
          } else if (mode == 0) {
            raw[e] = (2 * b + 9 * g + 5 * r + 8) >> 4;
          } else {
            int m = b < g ? b : g;
            raw[e] = m < r ? m : r;
          }
        }
        NormalizeWith<0>(keys, raw, out, n);
      }
    }
  };
  if (mode == 1) {
    fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) { rows(begin, end); });
  } else {
    rows(0, h);
  }
}

// Pyramid level helpers of the two sample types.
bool SizeLevel(CImageDataArray<unsigned char>* level, int w, int h, int c) {
  return level->SetSize(w, h, c);
}
bool SizeLevel(CMultiChannelImage* level, int w, int h, int c) { return level->SetSize(w, h, c); }

void Fill(Flow* f, CImageDataArray<unsigned char>* src, unsigned char* dst, int ew, int eh) {
  f->FillByteImage(src->m_pData, dst, src->m_nWidth, src->m_nHeight, ew, eh, src->m_nChannels);
}
void Fill(Flow* f, CMultiChannelImage* src, short* dst, int ew, int eh) {
  f->FillShortImage(src->m_pData, dst, src->m_nWidth, src->m_nHeight, ew, eh, src->m_nChannels);
}

bool Reduce(Flow* f, unsigned char* src, CImageDataArray<unsigned char>* dst, int ew, int eh, int c) {
  const bool dither = f->bDownScaleOtherDither != 0;
  return f->bPyramidFilter ? f->DownScaleByteImage(src, dst->m_pData, ew, eh, c, dither)
                           : f->DownScaleByteImage2(src, dst->m_pData, ew, eh, c, dither);
}
bool Reduce(Flow* f, short* src, CMultiChannelImage* dst, int ew, int eh, int c) {
  if (f->bPyramidFilter) return f->DownScaleShortImage(src, dst->m_pData, ew, eh, c, f->bDownScaleOtherDither != 0);
  if (f->bDownScaleOtherDither) return f->DownScaleShortImage2(src, dst->m_pData, ew, eh, c, true);
  f->DownScaleShortImage2_opt(src, dst->m_pData, ew, eh, c);
  return true;
}

void CopyLevels(CImageDataArray<unsigned char>*, CImageDataArray<unsigned char>*) {}
void CopyLevels(CMultiChannelImage* from, CMultiChannelImage* to) {
  to->m_nMaxLevel = from->m_nMaxLevel;
  to->m_nBlackLevel = from->m_nBlackLevel;
}

void DumpLevel(Flow*, CImageDataArray<unsigned char>*, int) {}
void DumpLevel(Flow* f, CMultiChannelImage* level, int index) {
  if (!f->bDebugDumpEnable) return;
  char path[256];
  for (int e = 0; e < level->m_nChannels; ++e) {
    std::snprintf(path, sizeof path, "WeightDump/Weight_%d_lvl%d.bmp", e, index);
    level->DumpSingleChannel(path, e, 128, 255, 0);
  }
}

void DumpInit(Flow*, CImageDataArray<unsigned char>*) {}
void DumpInit(Flow* f, CMultiChannelImage* level) {
  if (!f->bDebugDumpEnable) return;
  char path[256];
  for (int e = 0; e < level->m_nChannels; ++e) {
    std::snprintf(path, sizeof path, "WeightDump/WeightInit_%d.bmp", e);
    level->DumpSingleChannel(path, e, 128, 255, 0);
  }
}

// Levels 1.. above level 0; the level count, or 0 when a level cannot be
// made (or, with strict, a reduce reports failure).
template <class Level>
int BuildPyramid(Flow* f, Level* pyramid, bool strict, bool dumps) {
  using Sample = typename std::remove_pointer<decltype(pyramid->m_pData)>::type;
  const int top = 1 << f->nTopLevel;
  for (int l = 0;; ++l) {
    Level* cur = &pyramid[l];
    std::printf("Build Weight Pyramid: Level%d size=[%dx%d]\n", l, cur->m_nWidth, cur->m_nHeight);
    if (cur->m_nWidth <= top || l + 1 >= Flow::kMaxLevels) {
      std::printf("\n");
      return l + 1;
    }
    const int w = cur->m_nWidth, h = cur->m_nHeight, c = cur->m_nChannels;
    const int ew = w + (w & 1), eh = h + (h & 1);
    Level padded;
    Sample* src = cur->m_pData;
    if (ew != w || eh != h) {
      if (!SizeLevel(&padded, ew, eh, c)) return 0;
      Fill(f, cur, padded.m_pData, ew, eh);
      src = padded.m_pData;
    }
    Level* next = &pyramid[l + 1];
    if (!SizeLevel(next, ew / 2, eh / 2, c)) return 0;
    CopyLevels(cur, next);
    if (!Reduce(f, src, next, ew, eh, c) && strict) return 0;
    if (dumps) DumpLevel(f, next, l + 1);
    std::printf("\n");
  }
}

void InitLevel(CImageDataArray<unsigned char>*) {}
void InitLevel(CMultiChannelImage* level) {
  level->m_nMaxLevel = 128;
  level->m_nBlackLevel = 0;
}

// The synchronous build of either sample type.
template <class Level>
bool BuildSync(Flow* f, CBGRImage* exposures, Level* pyramid, int n, int ref) {
  if (!ValidCounts(exposures, n, ref) || pyramid == nullptr) return false;
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  if (!SizeLevel(&pyramid[0], w, h, n)) return false;
  InitLevel(&pyramid[0]);
  Timer::start();
  std::unique_ptr<int[]> table = WeightTable(f, n, ref);
  if (!table) {
    Timer::stop("==== ==== ==== ==== BuildWeight First Done");
    return false;
  }
  CBGRImage smoothed[kMaxN];
  int ok[kMaxN];
  const int team = fuse::ProcessorTeam() < n ? fuse::ProcessorTeam() : n;
  fuse::ParallelBlocks(n, team, [&](int k0, int k1, int) {
    for (int k = k0; k < k1; ++k)
      ok[k] = f->SmoothYUVImage(&exposures[k], &smoothed[k], true) ? 1 : 0;
  });
  Timer::stop("==== ==== ==== ==== BuildWeight First Done");
  for (int k = 0; k < n; ++k)
    if (!ok[k]) return false;
  Timer::start();
  FillWeightMap(f, smoothed, n, table.get(), pyramid[0].m_pData, w, h);
  Timer::stop("==== ==== ==== ==== BuildWeight Mid Done");
  DumpInit(f, &pyramid[0]);
  Timer::start();
  const int levels = BuildPyramid(f, pyramid, true, true);
  if (levels == 0) {
    // The timer's start is dropped without its line.
    Timer::_time_stack.empty() ? void() : Timer::_time_stack.pop();
    return false;
  }
  Timer::stop("==== ==== ==== ==== BuildWeight Last Done");
  f->m_nWeightLevels = levels;
  std::printf("Total Levels=%d\n", levels);
  return true;
}

// The thread build: smooths the exposures in the order the pipeline
// announces them, gives up when asked.
template <class Level>
void BuildThread(Flow* f, CBGRImage* exposures, Level* pyramid, int n, int ref,
                 std::atomic<int>* ready, std::atomic<bool>* exitFlag) {
  // The exposures are still being made when the thread starts: only the
  // counts are checked now, the images once all of them have been taken.
  if (exposures == nullptr || n < 1 || n > kMaxN || ref < 0 || ref >= n || pyramid == nullptr)
    return;
  std::unique_ptr<int[]> table = WeightTable(f, n, ref);
  CBGRImage smoothed[kMaxN];
  bool smoothedOk = true;
  for (int taken = 0; taken < n;) {
    if (exitFlag->load(std::memory_order_acquire)) {
      exitFlag->store(false, std::memory_order_release);
      return;
    }
    int k = 0;
    for (; k < n; ++k) {
      int expected = 1;
      if (ready[k].compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) break;
    }
    if (k == n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (!f->SmoothYUVImage(&exposures[k], &smoothed[k], true)) smoothedOk = false;
    ++taken;
  }
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  if (!table || !smoothedOk || !ValidCounts(exposures, n, ref) ||
      !SizeLevel(&pyramid[0], w, h, n)) {
    f->m_nWeightLevels = 0;
    return;
  }
  InitLevel(&pyramid[0]);
  FillWeightMap(f, smoothed, n, table.get(), pyramid[0].m_pData, w, h);
  DumpInit(f, &pyramid[0]);
  const int levels = BuildPyramid(f, pyramid, false, false);
  f->m_nWeightLevels = levels;
  if (levels > 0) std::printf("Total Levels=%d\n", levels);
}

}  // namespace

int CMultiExposureHDRProcessFlow::QuickFind(int* x, int* y, int n, int v) {
  if (v < x[0]) v = x[0];
  if (v > x[n - 1]) v = x[n - 1];
  for (int i = 0; i + 1 < n; ++i) {
    if (x[i] <= v && v <= x[i + 1]) {
      if (x[i + 1] == x[i]) return y[i];
      const long long num = (long long)(y[i + 1] - y[i]) * (v - x[i]);
      return y[i] + int(num / (x[i + 1] - x[i]));
    }
  }
  return y[n - 1];
}

int CMultiExposureHDRProcessFlow::BrightnessSD2Weight(int sd, bool ref) {
  const int w = ref ? QuickFind(pBrightnessDiffListRef, pBrightnessWListRef, 8, sd)
                    : QuickFind(pBrightnessDiffList, pBrightnessWList, 8, sd);
  if (w < m_nMinWeight) return m_nMinWeight;
  return w < m_nMaxWeight ? w : m_nMaxWeight;
}

bool CMultiExposureHDRProcessFlow::BuildWeight_D(int* brightness, short* out, int n, int ref) {
  if (!ValidPixel(brightness, out, n)) return false;
  RawWeights(this, brightness, out, n, ref);
  return true;
}

bool CMultiExposureHDRProcessFlow::BuildWeight(int* w, short* out, int n, int) {
  if (!ValidRawWeights(w, out, n)) return false;
  Normalize(this, w, out, n);
  return true;
}

bool CMultiExposureHDRProcessFlow::BuildWeight(CBGRImage* exposures, CMultiChannelImage* pyramid,
                                               int n, int ref) {
  return BuildSync(this, exposures, pyramid, n, ref);
}

bool CMultiExposureHDRProcessFlowOpt::BuildWeight_D(int* brightness, unsigned char* out, int n,
                                                    int ref) {
  if (!ValidPixel(brightness, out, n)) return false;
  RawWeights(this, brightness, out, n, ref);
  return true;
}

bool CMultiExposureHDRProcessFlowOpt::BuildWeight(int* w, unsigned char* out, int n, int) {
  if (!ValidRawWeights(w, out, n)) return false;
  Normalize(this, w, out, n);
  return true;
}

bool CMultiExposureHDRProcessFlowOpt::BuildWeight(CBGRImage* exposures,
                                                  CImageDataArray<unsigned char>* pyramid, int n,
                                                  int ref) {
  return BuildSync(this, exposures, pyramid, n, ref);
}

void BuildWeightThreadOpt(CMultiExposureHDRProcessFlowOpt* flow, CBGRImage* exposures,
                          CImageDataArray<unsigned char>* pyramid, int n, int ref) {
  BuildThread(flow, exposures, pyramid, n, ref, indexReadyOpt, &forceThreadExitOpt);
}

void BuildWeightThread(CMultiExposureHDRProcessFlow* flow, CBGRImage* exposures,
                       CMultiChannelImage* pyramid, int n, int ref) {
  BuildThread(flow, exposures, pyramid, n, ref, indexReady, &forceThreadExit);
}
