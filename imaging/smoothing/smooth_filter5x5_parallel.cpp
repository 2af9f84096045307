// Parallel forms of CSmoothFilter5x5: vector line operations, rows split
// into one contiguous block per thread, each thread with its own ring of
// five rows and its own carries (starting at 0 at the block's first row).
#include <omp.h>

#include <cstring>
#include <new>

#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Thread t of T takes height / T rows, one more for the first height mod T.
void Block(int height, int t, int threads, int* first, int* count) {
  const int q = height / threads, r = height % threads;
  *first = t < r ? t * (q + 1) : t * q + r;
  *count = t < r ? q + 1 : q;
}

// One thread's rows [first, first + count) through its own five-row ring.
template <typename HLine, typename VLine>
void SmoothBlock(const unsigned char* src, unsigned char* dst, int width, int height,
                 int channels, int first, int count, unsigned short* ringRows, HLine hline,
                 VLine vline) {
  if (count <= 0) return;
  const long rowLen = (long)width * channels;
  unsigned short* ring[5];
  for (int k = 0; k < 5; ++k) ring[k] = ringRows + k * rowLen;
  int carry[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 4; ++k)
    hline(const_cast<unsigned char*>(src + Clamp(first - 2 + k, height) * rowLen), ring[k]);
  for (int y = first; y < first + count; ++y) {
    hline(const_cast<unsigned char*>(src + Clamp(y + 2, height) * rowLen), ring[4]);
    vline(ring, dst + y * rowLen, carry);
    unsigned short* old = ring[0];
    for (int k = 0; k < 4; ++k) ring[k] = ring[k + 1];
    ring[4] = old;
  }
}

// The luma form shared by both builds: one thread in place, otherwise one
// per processor (the scratch holds one ring per processor).
template <typename HLine, typename VLine>
bool SmoothY(CGrayImage* src, CGrayImage* dst, HLine hline, VLine vline) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w < 4 || h < 1) return false;
  const int procs = omp_get_num_procs();
  int threads = 1;
  if (src != dst) {
    if ((dst->m_nWidth != w || dst->m_nHeight != h) && !dst->Create(w, h)) return false;
    threads = procs;
  }
  unsigned short* scratch = new (std::nothrow) unsigned short[(size_t)5 * w * procs];
  if (scratch == nullptr) return false;
  const unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  // The carries restart at each part's first row: the parts stay the
  // team's fixed shares, whichever thread runs them.
  fuse::ParallelTasks(threads, threads, [&](int t) {
    int first, count;
    Block(h, t, threads, &first, &count);
    SmoothBlock(s, d, w, h, 1, first, count, scratch + (size_t)5 * w * t, hline, vline);
  });
  delete[] scratch;
  return true;
}

}  // namespace

#if defined(EXPOFUSE_BUILD)

bool SmoothYImageOpt(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion) {
  const int w = src->m_nWidth;
  return SmoothY(
      src, dst,
      [w](unsigned char* s, unsigned short* d) { HFilterLineMask5(s, d, w, 1); },
      [w, bErrorDiffusion](unsigned short** r, unsigned char* d, int* carry) {
        VFilterLineMask5(r, d, carry, w, 1, bErrorDiffusion);
      });
}

bool CSmoothFilter5x5::SmoothYImage(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion) {
  return SmoothYImageOpt(src, dst, bErrorDiffusion);
}

#else

bool CSmoothFilter5x5::SmoothYImage(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion) {
  return SmoothYImageOpt(src, dst, bErrorDiffusion);
}

bool CSmoothFilter5x5::SmoothYImageOpt(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion) {
  const int w = src->m_nWidth;
  return SmoothY(
      src, dst, [this, w](unsigned char* s, unsigned short* d) { HSmoothFilterLineOpt(s, d, w, 1); },
      [this, w, bErrorDiffusion](unsigned short** r, unsigned char* d, int* carry) {
        VSmoothFilterLineOpt(r, d, carry, w, 1, bErrorDiffusion);
      });
}

bool CSmoothFilter5x5::SmoothBYTEImage(CImageDataArray<unsigned char>* src,
                                       CImageDataArray<unsigned char>* dst,
                                       bool bErrorDiffusion) {
  return SmoothBYTEImageOpt(src, dst, bErrorDiffusion);
}

bool CSmoothFilter5x5::SmoothBYTEImageOpt(CImageDataArray<unsigned char>* src,
                                          CImageDataArray<unsigned char>* dst,
                                          bool bErrorDiffusion) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (w < 4 || h < 1 || c < 1) return false;
  // The temporary comes first, so that a pool failure leaves dst untouched.
  CImageDataArray<unsigned char> tmp;
  if (!tmp.SetSize(w, h, c)) return false;
  if ((dst->m_nWidth != w || dst->m_nHeight != h || dst->m_nChannels != c) &&
      !dst->SetSize(w, h, c))
    return false;
  const int procs = omp_get_num_procs();
  const size_t ringLen = (size_t)5 * w * c;
  unsigned short* scratch = new (std::nothrow) unsigned short[ringLen * procs];
  if (scratch == nullptr) return false;
  // The default team, never more threads than there are rings.
  const int team = fuse::ProcessorTeam();
  const unsigned char* s = src->m_pData;
  unsigned char* t = tmp.m_pData;
  auto hline = [this, w, c](unsigned char* row, unsigned short* out) {
    HSmoothFilterLineOpt(row, out, w, c);
  };
  auto vline = [this, w, c, bErrorDiffusion](unsigned short** r, unsigned char* out, int* carry) {
    VSmoothFilterLineOpt(r, out, carry, w, c, bErrorDiffusion);
  };
  fuse::ParallelTasks(team, team, [&](int id) {
    int first, count;
    Block(h, id, team, &first, &count);
    SmoothBlock(s, t, w, h, c, first, count, scratch + ringLen * id, hline, vline);
  });
  const size_t rowLen = (size_t)w * c;
  unsigned char* d = dst->m_pData;
  fuse::ParallelBlocks(h, team, [&](int first, int end, int) {
    std::memcpy(d + first * rowLen, t + first * rowLen, (end - first) * rowLen);
  });
  delete[] scratch;
  return true;
}

#endif
