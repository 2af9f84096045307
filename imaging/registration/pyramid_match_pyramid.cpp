// Matcher pyramids: 2:1 and 4:1 box reductions and building / releasing a
// pyramid of CGrayImage levels.
#include <omp.h>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"

namespace fuse {
namespace reg {

// Destination row i of the gray 2:1 reduction from source rows a and b of
// width w (the odd last column averages the two samples of column w - 1).
void ReduceGrayRows(const unsigned char* a, const unsigned char* b, unsigned char* d, int w) {
  const int pairs = w / 2;
  int k = 0;
  // Sixteen samples from each row make 8 results. Pair sums reach 510 and their total 1020, so 16
  // bits suffice, and the shift by 2 truncates just as the scalar loop does. k + 8 <= pairs keeps
  // the 16-byte loads within w.
  for (; k + 8 <= pairs; k += 8) {
    const uint16x8_t sa = vpaddlq_u8(vld1q_u8(a + 2 * k));
    const uint16x8_t sb = vpaddlq_u8(vld1q_u8(b + 2 * k));
    vst1_u8(d + k, vshrn_n_u16(vaddq_u16(sa, sb), 2));
  }
  for (; k < pairs; ++k) d[k] = (unsigned char)((a[2 * k] + a[2 * k + 1] + b[2 * k] + b[2 * k + 1]) >> 2);
  if (w & 1) d[pairs] = (unsigned char)((a[w - 1] + b[w - 1]) >> 1);
}

bool DownScaleGray(CGrayImage* src, CGrayImage* dst, bool parallel, bool alwaysCreate) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  const int W = (w + w % 2) / 2, H = (h + h % 2) / 2;
  // The sizes round up, 5 becoming 3. A destination that already has them is reused unless
  // alwaysCreate is set.
  if (alwaysCreate || dst->m_nWidth != W || dst->m_nHeight != H) {
    if (!dst->Create(W, H)) return false;
  }
  const int sw = w * src->m_nChannels;
  const unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  const int rows = h / 2;
  if (parallel) {
    fuse::ParallelBlocks(rows, rows > 64 ? fuse::reg::ChunkTeam(fuse::EngineTeam(), rows, 64) : 1,
                         [&](int i0, int i1, int) {
                           for (int i = i0; i < i1; ++i)
                             ReduceGrayRows(s + (size_t)(2 * i) * sw, s + (size_t)(2 * i + 1) * sw,
                                            d + (size_t)i * W, w);
                         });
  } else {
    for (int i = 0; i < rows; ++i)
      ReduceGrayRows(s + (size_t)(2 * i) * sw, s + (size_t)(2 * i + 1) * sw, d + (size_t)i * W, w);
  }
  // An odd height leaves one source row without a partner, so it is averaged in horizontal pairs
  // only; at odd width the corner pixel is copied. For h = 5, source row 4 fills destination row
  // 2.
  if (h & 1) {
    const unsigned char* r = s + (size_t)(h - 1) * sw;
    unsigned char* o = d + (size_t)(H - 1) * W;
    for (int k = 0; k < w / 2; ++k) o[k] = (unsigned char)((r[2 * k] + r[2 * k + 1]) >> 1);
    if (w & 1) o[W - 1] = r[w - 1];
  }
  return true;
}

#if !defined(EXPOFUSE_BUILD)
bool PrepareHalfMulti(CMultiChannelImage* src, CMultiChannelImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  const int W = (w + w % 2) / 2, H = (h + h % 2) / 2;
  unsigned long long need = 0;
  if (!fuse::ImageBufferBytes(W, H, c, sizeof(short), &need)) return false;
  // The buffer only grows. Old samples are not kept, so it is released before the new one is
  // taken, and the fields are zeroed first so that a failed allocation leaves an empty image. An
  // external buffer is dropped, not freed.
  if (dst->m_nCapacity < need) {
    if (dst->m_pData != nullptr && !dst->m_bExternal) MemPool::Deallocate(dst->m_pData);
    dst->m_pData = nullptr;
    dst->m_nWidth = dst->m_nHeight = dst->m_nChannels = 0;
    dst->m_nCapacity = 0;
    void* p = MemPool::Allocate((unsigned long)need);
    if (p == nullptr) return false;
    dst->m_pData = static_cast<short*>(p);
    dst->m_bExternal = false;
    dst->m_nCapacity = need;
  }
  dst->m_nWidth = W;
  dst->m_nHeight = H;
  dst->m_nChannels = c;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  return true;
}
#endif

}  // namespace reg
}  // namespace fuse

bool CPyramidMatch::DownScaleImage(CGrayImage* src, CGrayImage* dst) {
#if defined(EXPOFUSE_BUILD)
  return fuse::reg::DownScaleGray(src, dst, false, true);
#else
  return fuse::reg::DownScaleGray(src, dst, true, false);
#endif
}

#if !defined(EXPOFUSE_BUILD)
bool CPyramidMatch::DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst) {
  if (!fuse::reg::PrepareHalfMulti(src, dst)) return false;
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  const int W = dst->m_nWidth, H = dst->m_nHeight;
  if (H == 0) return true;
  const short* s = src->m_pData;
  short* d = dst->m_pData;
  for (int j = 0; j < H; ++j) {
    for (int k = 0; k < W; ++k) {
      for (int ch = 0; ch < c; ++ch) {
        // Samples outside the source are left out, so count falls to 2 or 1 at an odd edge; with
        // sizes rounded up it never reaches 0. The division truncates toward zero, -7 / 4 giving
        // -1, and the CPyramidMatchOpt form has to match that.
        int sum = 0, count = 0;
        for (int dy = 0; dy < 2; ++dy) {
          const int y = 2 * j + dy;
          if (y >= h) continue;
          for (int dx = 0; dx < 2; ++dx) {
            const int x = 2 * k + dx;
            if (x >= w) continue;
            sum += s[((size_t)y * w + x) * c + ch];
            ++count;
          }
        }
        d[((size_t)j * W + k) * c + ch] = (short)(sum / count);
      }
    }
  }
  return true;
}
#endif

bool CPyramidMatch::DownScaleImage_4x(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, ch = src->m_nChannels;
  // The size is rounded up to even before the division by 4: width 10 gives 2 blocks and leaves
  // out columns 8 and 9, while width 11 gives 3, the last one averaging three columns.
  const int W4 = (w + w % 2) >> 2, H4 = (h + h % 2) >> 2;
  if (!dst->Create(W4, H4)) return false;
  const unsigned char* s = src->m_pData;
  for (int i = 0; i < H4; ++i) {
    for (int j = 0; j < W4; ++j) {
      int sum = 0, count = 0;
      for (int y = 4 * i; y < 4 * i + 4 && y < h; ++y)
        for (int x = 4 * j; x < 4 * j + 4 && x < w; ++x) {
          sum += s[((size_t)y * w + x) * ch];
          ++count;
        }
      dst->m_pData[(size_t)i * W4 + j] = (unsigned char)(count ? sum / count : 0);
    }
  }
  return true;
}

bool CPyramidMatch::BuildPyramid(CGrayImage* src, CGrayImage* pyr, int n, bool antiAlias) {
  if (src != pyr && !pyr[0].Copy(src)) return false;
  for (int k = 1; k <= n; ++k) {
    // Each level is reduced from the previous one after its smoothing; level 0 is not smoothed.
    // The qualified name calls this class's reduction even on a derived object. n is the last
    // index, so pyr needs n + 1 images.
    if (!CPyramidMatch::DownScaleImage(&pyr[k - 1], &pyr[k])) return false;
    if (antiAlias && !AntiAliasingHVFilterImage(&pyr[k])) return false;
  }
  return true;
}

bool CPyramidMatch::BuildPyramid(CYUV420Image* src, CGrayImage* pyr, int n, bool antiAlias) {
  if (!src->ExtractYImage(&pyr[0])) return false;
  // Passing pyr[0] as its own source makes the other overload skip the copy.
  return BuildPyramid(&pyr[0], pyr, n, antiAlias);
}

#if !defined(EXPOFUSE_BUILD)
void CPyramidMatch::ClearPyramid(CGrayImage* pyr, int n) {
  for (int k = 0; k <= n; ++k) {
    CGrayImage& l = pyr[k];
    // Only owned buffers go back to the pool, and the pointer is nulled so that a second call does
    // not free it again.
    if (l.m_pData != nullptr && !l.m_bExternal) {
      MemPool::Deallocate(l.m_pData);
      l.m_pData = nullptr;
    }
    l.m_nWidth = l.m_nHeight = l.m_nChannels = 0;
    l.m_nCapacity = 0;
  }
}
#endif
