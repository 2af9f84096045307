// Separable 3-tap smoothing of matcher levels: anti-aliasing [1 6 1] / 8 and
// averaging [1 2 1] / 4. Horizontal passes truncate, vertical passes round;
// edges replicate. Work buffers come from the heap and a failed allocation
// fails the image filter with the image untouched.
#include <new>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Horizontal 3-tap pass of one row of n pixels and c channels; pixel p of
// the output goes to out + stride * p. Taps (1, m, 1) and the division are
// those of the kernel; s16 rows divide toward zero.
template <typename T, int kMiddle, int kShift>
void HPass(const T* src, T* out, int c, int n, int stride) {
  for (int p = 0; p < n; ++p) {
    const int l = p > 0 ? p - 1 : 0;
    const int r = p + 1 < n ? p + 1 : n - 1;
    for (int j = 0; j < c; ++j) {
      const int s = src[l * c + j] + kMiddle * src[p * c + j] + src[r * c + j];
      out[stride * p + j] = (T)(s / (1 << kShift));
    }
  }
}

template <typename T, int kMiddle, int kShift>
void VPass(const T* above, const T* cur, const T* below, T* dst, int c, int n, int stride) {
  for (int p = 0; p < n; ++p)
    for (int j = 0; j < c; ++j) {
      const int s = above[stride * p + j] + kMiddle * cur[stride * p + j] +
                    below[stride * p + j] + (1 << (kShift - 1));
      dst[c * p + j] = (T)(s / (1 << kShift));
    }
}

// Rows in contiguous blocks handed in order to whichever thread of a team
// of the processor count is free (small images stay on the calling thread).
template <typename Fn>
void ForRowBlocks(int h, int w, Fn fn) {
  if ((long long)h * w < 16384) {
    for (int y = 0; y < h; ++y) fn(y);
    return;
  }
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) fn(y);
  });
}

// In-place [1 6 1] filter of a gray image through three filtered rows:
// each image row is overwritten only after the row below it has been
// filtered horizontally into the free lane (top and bottom rows use their
// own lane twice). h(row, lane) and v(above, current, below, out) are the
// line filters; lane[s] addresses lane s of the work buffer.
template <typename HFn, typename VFn>
void RollingAntiAlias(unsigned char* px, int w, int h, unsigned char* const* lane, HFn hf, VFn vf) {
  int above = 0, cur = 0, below = h > 1 ? 1 : 0;
  hf(px, lane[0]);
  if (h > 1) hf(px + w, lane[1]);
  vf(lane[above], lane[cur], lane[below], px);
  if (h == 1) return;
  int freeLane = 2;
  above = 0;
  cur = 1;
  for (int y = 1; y + 1 < h; ++y) {
    hf(px + (size_t)(y + 1) * w, lane[freeLane]);
    below = freeLane;
    vf(lane[above], lane[cur], lane[below], px + (size_t)y * w);
    freeLane = above;
    above = cur;
    cur = below;
  }
  vf(lane[above], lane[cur], lane[cur], px + (size_t)(h - 1) * w);
}

}  // namespace

#if !defined(EXPOFUSE_BUILD)
void CPyramidMatch::AntiAliasingHFilter(unsigned char* src, unsigned char* dst, int c, int n) {
  HPass<unsigned char, 6, 3>(src, dst, c, n, 3 * c);
}
void CPyramidMatch::AvgHFilter(unsigned char* src, unsigned char* dst, int c, int n) {
  HPass<unsigned char, 2, 2>(src, dst, c, n, 3 * c);
}
void CPyramidMatch::AntiAliasingHFilter(short* src, short* dst, int c, int n) {
  HPass<short, 6, 3>(src, dst, c, n, 3 * c);
}
void CPyramidMatch::AntiAliasingVFilter(unsigned char** rows, unsigned char* dst, int c, int n) {
  VPass<unsigned char, 6, 3>(rows[0], rows[1], rows[2], dst, c, n, 3 * c);
}
void CPyramidMatch::AvgVFilter(unsigned char** rows, unsigned char* dst, int c, int n) {
  VPass<unsigned char, 2, 2>(rows[0], rows[1], rows[2], dst, c, n, 3 * c);
}
void CPyramidMatch::AntiAliasingVFilter(short** rows, short* dst, int c, int n) {
  VPass<short, 6, 3>(rows[0], rows[1], rows[2], dst, c, n, 3 * c);
}

bool CPyramidMatch::AntiAliasingHVFilterImage(CGrayImage* image) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (w < 1 || h < 1) return true;
  unsigned char* buf = new (std::nothrow) unsigned char[(size_t)3 * w];
  if (buf == nullptr) return false;
  unsigned char* lane[3] = {buf, buf + 1, buf + 2};  // interleaved lanes
  RollingAntiAlias(
      image->m_pData, w, h, lane, [&](unsigned char* row, unsigned char* l) { AntiAliasingHFilter(row, l, 1, w); },
      [&](unsigned char* a, unsigned char* c, unsigned char* b, unsigned char* out) {
        unsigned char* rows[3] = {a, c, b};
        AntiAliasingVFilter(rows, out, 1, w);
      });
  delete[] buf;
  return true;
}

bool CPyramidMatch::AvgHVFilterImage(CGrayImage* image) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (w < 1 || h < 1) return true;
  unsigned char* work = new (std::nothrow) unsigned char[(size_t)w * h];
  if (work == nullptr) return false;
  unsigned char* px = image->m_pData;
  ForRowBlocks(h, w, [&](int y) {
    HPass<unsigned char, 2, 2>(px + (size_t)y * w, work + (size_t)y * w, 1, w, 1);
  });
  ForRowBlocks(h, w, [&](int y) {
    const unsigned char* a = work + (size_t)(y > 0 ? y - 1 : y) * w;
    const unsigned char* b = work + (size_t)(y + 1 < h ? y + 1 : y) * w;
    VPass<unsigned char, 2, 2>(a, work + (size_t)y * w, b, px + (size_t)y * w, 1, w, 1);
  });
  delete[] work;
  return true;
}

bool CPyramidMatch::AntiAliasingHVFilterImage(CMultiChannelImage* image) {
  const int w = image->m_nWidth, h = image->m_nHeight, c = image->m_nChannels;
  if (w < 1 || h < 1 || c < 1) return true;
  const size_t row = (size_t)w * c;
  short* work = new (std::nothrow) short[row * h];
  if (work == nullptr) return false;
  short* px = image->m_pData;
  ForRowBlocks(h, w, [&](int y) { HPass<short, 6, 3>(px + y * row, work + y * row, c, w, c); });
  ForRowBlocks(h, w, [&](int y) {
    const short* a = work + (y > 0 ? y - 1 : y) * row;
    const short* b = work + (y + 1 < h ? y + 1 : y) * row;
    VPass<short, 6, 3>(a, work + y * row, b, px + y * row, c, w, c);
  });
  delete[] work;
  return true;
}

#else  // EXPOFUSE_BUILD

// The line filters themselves are the vector ones of
// pyramid_match_fast_hdr.cpp.

// The three filtered rows lie one after another in the work buffer.
bool CPyramidMatch::AntiAliasingHVFilterImage(CGrayImage* image) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (w < 1 || h < 1) return true;
  unsigned char* buf = new (std::nothrow) unsigned char[(size_t)3 * w];
  if (buf == nullptr) return false;
  unsigned char* lane[3] = {buf, buf + w, buf + 2 * w};  // rows one after another
  RollingAntiAlias(
      image->m_pData, w, h, lane, [&](unsigned char* row, unsigned char* l) { AntiAliasingHFilter(row, l, w); },
      [&](unsigned char* a, unsigned char* c, unsigned char* b, unsigned char* out) {
        unsigned char* rows[3] = {a, c, b};
        AntiAliasingVFilter(rows, out, w);
      });
  delete[] buf;
  return true;
}
#endif
