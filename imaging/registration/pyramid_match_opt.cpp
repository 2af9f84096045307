// CPyramidMatchOpt: the parallel and NEON forms of the matcher's virtual
// operations. Every one gives the plain form's results.
#include <new>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

bool CPyramidMatchOpt::DownScaleImage(CGrayImage* src, CGrayImage* dst) {
  return fuse::reg::DownScaleGray(src, dst, true, false);
}

// Rows in contiguous blocks handed to the free threads of the default team;
// the second source row is clamped to the last, and counting it twice gives
// the plain averages.
bool CPyramidMatchOpt::DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst) {
  if (!fuse::reg::PrepareHalfMulti(src, dst)) return false;
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  const int W = dst->m_nWidth, H = dst->m_nHeight;
  if (H == 0) return true;
  const short* s = src->m_pData;
  short* d = dst->m_pData;
  const size_t sr = (size_t)w * c, dr = (size_t)W * c;
  auto quarter = [](int v) { return v < 0 ? -((-v) >> 2) : v >> 2; };
  auto half = [](int v) { return v < 0 ? -((-v) >> 1) : v >> 1; };
  fuse::ParallelBlocks(H, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      const short* a = s + (size_t)(2 * i) * sr;
      const short* b = s + (size_t)(2 * i + 1 < h ? 2 * i + 1 : h - 1) * sr;
      short* o = d + (size_t)i * dr;
      for (int k = 0; k < W - 1; ++k)
        for (int ch = 0; ch < c; ++ch) {
          const size_t p = (size_t)(2 * k) * c + ch;
          o[(size_t)k * c + ch] = (short)quarter(a[p] + a[p + c] + b[p] + b[p + c]);
        }
      const int k = W - 1;
      for (int ch = 0; ch < c; ++ch) {
        if (w % 2 == 0) {
          const size_t p = (size_t)(2 * k) * c + ch;
          o[(size_t)k * c + ch] = (short)quarter(a[p] + a[p + c] + b[p] + b[p + c]);
        } else {
          const size_t p = (size_t)(w - 1) * c + ch;
          o[(size_t)k * c + ch] = (short)half(a[p] + b[p]);
        }
      }
    }
  });
  return true;
}

void CPyramidMatchOpt::InitMatch(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1,
                                 int n1, tagFeaturePoint* pts2, int n2,
                                 tagFeaturePointMatchPair* pairs, int& nPairs, float* offset,
                                 int range, int scale) {
  if (fuse::reg::MatchPointsOnTeam(img1, img2, pts1, n1, pts2, n2, pairs, nPairs, offset, range,
                                   scale, fuse::DefaultTeam()))
    return;
  fuse::reg::MatchPoints(img1, img2, pts1, n1, pts2, n2, pairs, nPairs, offset, range, scale,
                         &fuse::reg::PatchFast, &fuse::reg::PatchDistanceNeon, true);
}

// Pairs in blocks handed to the free threads of OMP_thread_num, each pair
// written to its own slot with a keep flag; compacted in order afterwards. Without the
// two arrays the plain form runs (same result).
void CPyramidMatchOpt::RefineMatch(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                   tagFeaturePointMatchPair* pairs, int& nPairs, int threshold) {
  const int n = nPairs;
  if (n <= 0) {
    nPairs = n < 0 ? n : 0;
    return;
  }
  tagFeaturePointMatchPair* out = new (std::nothrow) tagFeaturePointMatchPair[n];
  int* keep = new (std::nothrow) int[n]();
  if (out == nullptr || keep == nullptr) {
    delete[] out;
    delete[] keep;
    CPyramidMatch::RefineMatch(pyr1, pyr2, level, pairs, nPairs, threshold);
    return;
  }
  fuse::ParallelBlocks(n, fuse::EngineTeam(), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i)
      keep[i] = fuse::reg::RefinePairFast(pyr1, pyr2, level, threshold, pairs[i], &out[i]) ? 1 : 0;
  });
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (keep[i]) pairs[kept++] = out[i];
  nPairs = kept;
  delete[] out;
  delete[] keep;
}
