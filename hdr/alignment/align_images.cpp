// Alignment of the exposures of one HDR shot onto the reference exposure:
// gray pyramids, histogram specification of each pair, pyramid feature
// matching, the pair homographies chained to the reference, coverage masks
// and the warps.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hdr/alignment/align_filter.h"
#include "hdr/extensions/histogram_spec.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/android/log.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using Filter = CMultipleImagesAlignFilter;

void Dump(CGrayImage* image, const char* fmt, int a, int b = 0, int c = 0) {
  char path[512];
  std::snprintf(path, sizeof path, fmt, a, b, c);
  image->SaveBitmapFile(path);
}

// Exposure sizes: YUV frames and BGR images.
inline int Width(const CYUV420Image& f) { return f.m_nWidth; }
inline int Height(const CYUV420Image& f) { return f.m_nHeight; }
inline int Width(const CBGRImage& f) { return f.m_nWidth; }
inline int Height(const CBGRImage& f) { return f.m_nHeight; }

// n in 1..8, ref inside, every exposure of one non-empty size.
template <class Image>
bool ValidExposures(const Image* images, int n, int ref) {
  if (images == nullptr || n < 1 || n > Filter::kMaxExposures || ref < 0 || ref >= n) return false;
  const int w = Width(images[0]), h = Height(images[0]);
  if (w < 1 || h < 1) return false;
  for (int i = 1; i < n; ++i)
    if (Width(images[i]) != w || Height(images[i]) != h) return false;
  return true;
}

// Level 0 of a pyramid: the Y plane, or the luma of the BGR pixels.
bool Level0(const CYUV420Image& f, CGrayImage* g) {
  if (!g->Create(f.m_nWidth, f.m_nHeight)) return false;
  std::memcpy(g->m_pData, f.m_pY, size_t(f.m_nWidth) * f.m_nHeight);
  return true;
}

bool Level0(const CBGRImage& f, CGrayImage* g) {
  if (!g->Create(f.m_nWidth, f.m_nHeight)) return false;
  const unsigned char* p = f.m_pData;
  const size_t n = size_t(f.m_nWidth) * f.m_nHeight;
  for (size_t i = 0; i < n; ++i, p += 3) g->m_pData[i] = (unsigned char)((2 * p[0] + 9 * p[1] + 5 * p[2] + 8) >> 4);
  return true;
}

void Release(CGrayImage*& pyramid) {
  delete[] pyramid;  // each level hands its buffer back
  pyramid = nullptr;
}

// Normalised cumulative histogram of level nHistogramMatchingLevel of
// pyramid i.
void CumulativeHistogram(Filter* f, int i) {
  int hist[256];
  // The alignments bring the key in line first; the single-exposure piece
  // reads the level it names only when it exists.
  const int level = std::min(f->nHistogramMatchingLevel, f->nFeatureMatchLevel);
  f->m_pPyramid[i][level].GetHistogram(hist);
  Hist2IntHist(hist, f->m_fCumHist[i]);
}

// Levels 1..nFeatureMatchLevel of pyramid i from its level 0. False when a
// level cannot be had.
bool BuildLevels(Filter* f, int i, bool timed, bool dump) {
  CGrayImage* levels = f->m_pPyramid[i];
  if (dump) Dump(&levels[0], "AlignDump\\Im%d_lvl%d.bmp", i, 0);
  for (int l = 1; l <= f->nFeatureMatchLevel; ++l) {
    if (timed) Timer::start();
    CGrayImage* src = &levels[l - 1];
    int w = src->m_nWidth, h = src->m_nHeight;
    CGrayImage padded;
    unsigned char* in = src->m_pData;
    if ((w | h) & 1) {
      // An odd level is padded to the next even size before the reduce.
      if (!padded.Create(w + (w & 1), h + (h & 1))) {
        if (timed) Timer::stop("==== ==== ==== DownScaleImage Done");
        return false;
      }
      f->FillByteImage(src->m_pData, padded.m_pData, w, h, padded.m_nWidth, padded.m_nHeight, 1);
      w = padded.m_nWidth;
      h = padded.m_nHeight;
      in = padded.m_pData;
    }
    bool ok = levels[l].Create(w / 2, h / 2);
    if (ok) {
      const bool dither = f->bAlignPyramidFilter != 0;
      if (f->bAlignPyramidDither == 0)
        f->DownScaleByteImage2_opt(in, levels[l].m_pData, w, h, 1, dither);
      else
        f->DownScaleByteImage(in, levels[l].m_pData, w, h, 1, dither);
    }
    if (timed) Timer::stop("==== ==== ==== DownScaleImage Done");
    if (!ok) return false;
    if (dump) Dump(&levels[l], "AlignDump\\Im%d_lvl%d.bmp", i, l);
  }
  return true;
}

// Pyramid of exposure i (array of nFeatureMatchLevel + 1 levels), and
// its cumulative histogram unless the caller takes it.
template <class Image>
bool BuildPyramid(Filter* f, const Image& image, int i, bool timed, bool dump,
                  bool histogram = true) {
  f->m_pPyramid[i] = new (std::nothrow) CGrayImage[f->nFeatureMatchLevel + 1];
  if (f->m_pPyramid[i] == nullptr) return false;
  if (!Level0(image, &f->m_pPyramid[i][0]) || !BuildLevels(f, i, timed, dump)) return false;
  if (histogram) CumulativeHistogram(f, i);
  return true;
}

// Gives pyramid i the level distribution of exposure i + 1.
void MapPair(Filter* f, int i, bool timed, bool dump) {
  int map[256];
  for (int v = 0; v < 256; ++v) map[v] = v;
  FindHistSpecification(f->m_fCumHist[i], f->m_fCumHist[i + 1], map);
  for (int l = 0; l <= f->nFeatureMatchLevel; ++l) {
    if (timed) Timer::start();
    HistMapping(&f->m_pPyramid[i][l], map, &f->m_pPyramid[i][l]);
    if (timed) Timer::stop("==== ==== ==== HistMapping Done");
    if (dump) Dump(&f->m_pPyramid[i][l], "AlignDump\\Im%d_HE%d_lvl%d.bmp", i, i + 1, l);
  }
}

bool Finite(const CMatrix& m) {
  if (m.GetRowSize() != 3 || m.GetColSize() != 3) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(m(r, c))) return false;
  return true;
}

// Inverse of a 3x3 matrix into out; false when there is none with finite
// elements. The decomposition stands in a tiny pivot for a zero one, so a
// singular matrix is told by its product with the result.
bool Invert(CMatrix m, CMatrix& out) {
  if (!Finite(m)) return false;
  out = m.Inversed();
  if (!Finite(out)) return false;
  const CMatrix p = m * out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(p(r, c) - (r == c ? 1.0 : 0.0)) < 1e-6)) return false;
  return true;
}

// S[k]: centred coordinates of exposure k to the reference's, divided by
// its (2,2) element. False when a pair homography cannot be inverted or a
// chained matrix is not finite with a non-zero (2,2) element.
bool Chain(Filter* f, int n, int ref, CMatrix* S) {
  for (int k = 0; k < n; ++k) S[k].SetSize(3, 3);
  S[ref].MakeUnit();
  for (int k = ref - 1; k >= 0; --k) {
    CMatrix inv;
    if (!Invert(f->m_Homography[k], inv)) return false;
    S[k] = S[k + 1] * inv;
  }
  for (int k = ref + 1; k < n; ++k) {
    if (!Finite(f->m_Homography[k - 1])) return false;
    S[k] = S[k - 1] * f->m_Homography[k - 1];
  }
  for (int k = 0; k < n; ++k) {
    const double d = S[k](2, 2);
    if (!Finite(S[k]) || d == 0.0) return false;
    S[k] /= d;
    if (!Finite(S[k])) return false;
  }
  return true;
}

CMatrix Translation(float dx, float dy) {
  CMatrix T(3, 3);
  T.MakeUnit();
  T(0, 2) = dx;
  T(1, 2) = dy;
  return T;
}

// M: pixel coordinates of a w x h exposure to the reference's, and its
// inverse. False when M has no finite inverse.
bool PixelMapping(const CMatrix& S, int w, int h, CMatrix& M, CMatrix& Minv) {
  const float hw = float(w) * 0.5f, hh = float(h) * 0.5f;
  M = Translation(hw, hh) * S * Translation(-hw, -hh);
  return Invert(M, Minv);
}

// The half-resolution form of M.
CMatrix HalfResolution(const CMatrix& M) {
  CMatrix half(M);
  half(0, 2) *= 0.5;
  half(1, 2) *= 0.5;
  half(2, 0) *= 2.0;
  half(2, 1) *= 2.0;
  return half;
}

void PrintRows(const CMatrix& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) std::printf("%12.8f\t", m(r, c));
    std::printf("\n");
  }
}

// Mask and warp of one YUV exposure (steps shared by the alignment and the
// single-exposure piece). tmp has the exposure's size.
// The timers: none for the single-exposure piece, the warp's for the Opt
// alignment, the mask's as well for the base alignment.
enum class WarpTimers { kNone, kWarp, kMaskAndWarp };

void WarpYUV(Filter* f, CHomographMappingFilter& warp, CYUV420Image& image, const CMatrix& M,
             const CMatrix& Minv, CGrayImage* mask, CGrayImage* refMask, CYUV420Image& tmp,
             WarpTimers timers) {
  const int w = image.m_nWidth, h = image.m_nHeight;
  CMatrix half = HalfResolution(M);
  const bool maskTimed = timers == WarpTimers::kMaskAndWarp;
  const bool warpTimed = timers != WarpTimers::kNone;
  if (maskTimed) Timer::start();
  f->BuildROIMaskAnd_opt((w + 1) / 2, (h + 1) / 2, half, mask, refMask);
  if (maskTimed) Timer::stop("==== ==== ==== BuildROIMask_And Done");
  CMatrix inv(Minv);
  if (warpTimed) Timer::start();
  warp.ProcessImage(&image, &tmp, inv);
  if (warpTimed) Timer::stop("==== ==== ==== m_HomographMappingFilter.ProcessImage Done");
  std::memcpy(image.m_pBuffer, tmp.m_pBuffer, size_t(w) * h * 3 / 2);
}

void DumpYUV(CYUV420Image& image, int k) {
  CBGRImage bgr;
  if (!image.YUV420ToYUV444(&bgr, false)) return;
  bgr.YCbCr2BGR();
  char path[512];
  std::snprintf(path, sizeof path, "AlignDump\\Algined_%d.bmp", k);
  bgr.SaveBitmapFile(path, true);
}

void DumpBGR(CBGRImage& image, int k) {
  char path[512];
  std::snprintf(path, sizeof path, "AlignDump\\Algined_%d.bmp", k);
  image.SaveBitmapFile(path, true);
}

enum class Schedule { kParallel, kSerialTimed, kSerialSilent };

// The whole alignment of YUV exposures. kParallel is the Opt form (parallel
// pyramids, every pair tried), kSerialTimed the base form (serial
// pyramids, extra timers and lines, the first failing pair ends the call).
template <class Self>
bool AlignYUV(Self* self, CHomographMappingFilter& warp, CYUV420Image* images, int n, int ref,
              CGrayImage* masks, Schedule schedule) {
  if (!ValidExposures(images, n, ref) || masks == nullptr) return false;
  self->UpdateInternalParam();
  std::printf("Global Alignement Start\n!!!");
  self->m_Random.Seed(455);
  const bool dump = self->bDumpDebug != 0;
  const bool base = schedule == Schedule::kSerialTimed;
  for (int i = 0; i < n; ++i) Release(self->m_pPyramid[i]);
  auto releaseAll = [&] {
    for (int i = 0; i < n; ++i) Release(self->m_pPyramid[i]);
  };

  bool built = true;
  if (!base) {
    std::atomic<bool> ok{true};
    fuse::ParallelBlocks(n, fuse::DefaultTeam(), [&](int i0, int i1, int) {
      for (int i = i0; i < i1; ++i)
        if (!BuildPyramid(self, images[i], i, true, dump)) ok = false;
    });
    built = ok;
  } else {
    for (int i = 0; i < n && built; ++i) {
      built = BuildPyramid(self, images[i], i, true, dump, false);
      if (!built) break;
      const int hl = self->nHistogramMatchingLevel;
      std::printf("m_nHistogramMatchingLevel %d\n", hl);
      if (bGlobalLog)
        __android_log_print(ANDROID_LOG_INFO, "Tessaline", "m_nHistogramMatchingLevel %d ", hl);
      Timer::start();
      CumulativeHistogram(self, i);
      Timer::stop("==== ==== ==== GetHistogram Done");
    }
  }
  if (!built) {
    releaseAll();
    return false;
  }

  bool failed = false;
  for (int i = 0; i + 1 < n; ++i) {
    MapPair(self, i, true, dump);
    std::snprintf(self->m_szPairName, sizeof self->m_szPairName, "_Exp%d_%d", i, i + 1);
    Timer::start();
    const bool matched =
        self->PyramidFeatureMatch(self->m_pPyramid[i], self->m_pPyramid[i + 1], self->m_Homography[i]);
    Timer::stop("==== ==== ==== PyramidFeatureMatch Done");
    if (!matched) {
      std::printf("Pyramid Match %d with %d fail\n", i, i + 1);
      failed = true;
      if (base) break;
    }
  }
  releaseAll();
  if (failed) return false;

  // Everything the warps need is checked and created before the first
  // exposure is overwritten.
  CMatrix S[Filter::kMaxExposures], M[Filter::kMaxExposures], Minv[Filter::kMaxExposures];
  if (!Chain(self, n, ref, S)) return false;
  const int w = images[0].m_nWidth, h = images[0].m_nHeight;
  for (int k = 0; k < n; ++k)
    if (k != ref && !PixelMapping(S[k], w, h, M[k], Minv[k])) return false;
  for (int k = 0; k < n; ++k)
    if (!masks[k].Create((w + 1) / 2, (h + 1) / 2)) return false;
  CYUV420Image tmp;
  if (n > 1 && !tmp.Create(w, h)) return false;
  for (int k = 0; k < n; ++k) {
    std::printf("sH[%d]=\n", k);
    std::printf("\n");
  }
  std::memset(masks[ref].m_pData, 255, size_t(masks[ref].m_nWidth) * masks[ref].m_nHeight);
  for (int k = 0; k < n; ++k) {
    if (k == ref) continue;
    WarpYUV(self, warp, images[k], M[k], Minv[k], &masks[k], &masks[ref], tmp,
            base ? WarpTimers::kMaskAndWarp : WarpTimers::kWarp);
    if (dump) {
      Dump(&masks[k], "AlignDump\\AlginedMask_%d.bmp", k);
      DumpYUV(images[k], k);
    }
  }
  if (dump) {
    Dump(&masks[ref], "AlignDump\\AlginedMask_%d.bmp", ref);
    DumpYUV(images[ref], ref);
  }
  std::printf("Global Alignement Done\n!!!");
  return true;
}

// The alignment of BGR exposures (both classes): serial pyramids, no
// timers, the first failing pair ends the call, full-size masks.
template <class Self>
bool AlignBGR(Self* self, CHomographMappingFilter& warp, CBGRImage* images, int n, int ref,
              CGrayImage* masks) {
  if (!ValidExposures(images, n, ref) || masks == nullptr) return false;
  self->UpdateInternalParam();
  std::printf("Global Alignement Start\n!!!");
  self->m_Random.Seed(455);
  const bool dump = self->bDumpDebug != 0;
  for (int i = 0; i < n; ++i) Release(self->m_pPyramid[i]);
  auto releaseAll = [&] {
    for (int i = 0; i < n; ++i) Release(self->m_pPyramid[i]);
  };
  for (int i = 0; i < n; ++i)
    if (!BuildPyramid(self, images[i], i, false, dump)) {
      releaseAll();
      return false;
    }
  for (int i = 0; i + 1 < n; ++i) {
    MapPair(self, i, false, dump);
    std::snprintf(self->m_szPairName, sizeof self->m_szPairName, "_Exp%d_%d", i, i + 1);
    if (!self->PyramidFeatureMatch(self->m_pPyramid[i], self->m_pPyramid[i + 1],
                                   self->m_Homography[i])) {
      std::printf("Pyramid Match %d with %d fail\n", i, i + 1);
      releaseAll();
      return false;
    }
  }
  releaseAll();

  CMatrix S[Filter::kMaxExposures], M[Filter::kMaxExposures], Minv[Filter::kMaxExposures];
  if (!Chain(self, n, ref, S)) return false;
  const int w = images[0].m_nWidth, h = images[0].m_nHeight;
  for (int k = 0; k < n; ++k)
    if (k != ref && !PixelMapping(S[k], w, h, M[k], Minv[k])) return false;
  for (int k = 0; k < n; ++k)
    if (!masks[k].Create(w, h)) return false;
  CBGRImage tmp;
  if (n > 1 && !tmp.Create(w, h)) return false;
  for (int k = 0; k < n; ++k) {
    std::printf("sH[%d]=\n", k);
    PrintRows(S[k]);
    std::printf("\n");
  }
  CGrayImage& refMask = masks[ref];
  std::memset(refMask.m_pData, 255, size_t(w) * h);
  for (int k = 0; k < n; ++k) {
    if (k == ref) continue;
    self->BuildROIMask(w, h, M[k], &masks[k]);
    if (masks[k].m_nWidth == refMask.m_nWidth && masks[k].m_nHeight == refMask.m_nHeight) {
      const size_t count = size_t(w) * h;
      for (size_t p = 0; p < count; ++p)
        if (masks[k].m_pData[p] == 0) refMask.m_pData[p] = 0;
    } else {
      std::printf("different size");
    }
    if (dump) Dump(&masks[k], "AlignDump\\AlginedMask_%d.bmp", k);
    CMatrix inv(Minv[k]);
    warp.ProcessImage(&images[k], &tmp, inv);
    std::memcpy(images[k].m_pData, tmp.m_pData, size_t(w) * h * 3);
    if (dump) DumpBGR(images[k], k);
  }
  if (dump) {
    Dump(&refMask, "AlignDump\\AlginedMask_%d.bmp", ref);
    DumpBGR(images[ref], ref);
  }
  std::printf("Global Alignement Done\n!!!");
  return true;
}

}  // namespace

bool CMultipleImagesAlignFilterOpt::AlignImages(CYUV420Image* images, int n, int ref,
                                                CGrayImage* masks) {
  return AlignYUV(this, m_HomographMappingFilter, images, n, ref, masks, Schedule::kParallel);
}

bool CMultipleImagesAlignFilterOpt::AlignImages(CBGRImage* images, int n, int ref,
                                                CGrayImage* masks) {
  return AlignBGR(this, m_HomographMappingFilter, images, n, ref, masks);
}

bool CMultipleImagesAlignFilter::AlignImages(CYUV420Image* images, int n, int ref,
                                             CGrayImage* masks) {
  return AlignYUV(this, m_HomographMappingFilter, images, n, ref, masks, Schedule::kSerialTimed);
}

bool CMultipleImagesAlignFilter::AlignImages(CBGRImage* images, int n, int ref, CGrayImage* masks) {
  return AlignBGR(this, m_HomographMappingFilter, images, n, ref, masks);
}

void addFuc(CMultipleImagesAlignFilterOpt* filter, CYUV420Image* image, int index) {
  if (index < 0 || index >= Filter::kMaxExposures) return;
  Release(filter->m_pPyramid[index]);
  if (!BuildPyramid(filter, *image, index, false, false)) Release(filter->m_pPyramid[index]);
  std::printf("m_nHistogramMatchingLevel %d\n", filter->nHistogramMatchingLevel);
  std::printf("m_nFeatureMatchLevel %d\n", filter->nFeatureMatchLevel);
  if (bGlobalLog)
    __android_log_print(ANDROID_LOG_INFO, "Tessaline", "m_nHistogramMatchingLevel %d ",
                        filter->nHistogramMatchingLevel);
}

std::thread* CMultipleImagesAlignFilterOpt::addFrame(CYUV420Image* image, int index) {
  return new std::thread(addFuc, this, image, index);
}

void homoThreadFunc(CMultipleImagesAlignFilterOpt* filter, CYUV420Image* images, int k, int ref,
                    CMatrix* chained, CGrayImage* masks) {
  CYUV420Image& image = images[k];
  const int w = image.m_nWidth, h = image.m_nHeight;
  CMatrix M, Minv;
  CYUV420Image tmp;
  if (!PixelMapping(chained[k], w, h, M, Minv) || !tmp.Create(w, h)) return;
  WarpYUV(filter, filter->m_HomographMappingFilter, image, M, Minv, &masks[k], &masks[ref], tmp,
          WarpTimers::kNone);
}
