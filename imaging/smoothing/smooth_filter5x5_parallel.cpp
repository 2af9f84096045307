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
  const int procs = omp_get_num_procs();
  // The default team, never more threads than there are rings.
  const int team = fuse::ProcessorTeam();
  const size_t rowLen = (size_t)w * c;
  const size_t ringLen = (size_t)5 * rowLen;
  // Per part: its ring, then the four rows around its block (two above, two
  // below) that other parts write when the image is smoothed in place.
  const size_t partLen = ringLen * 2 + 4 * rowLen;
  unsigned char* scratch = new (std::nothrow) unsigned char[partLen * procs];
  if (scratch == nullptr) return false;
  if ((dst->m_nWidth != w || dst->m_nHeight != h || dst->m_nChannels != c) &&
      !dst->SetSize(w, h, c)) {
    delete[] scratch;
    return false;
  }
  const unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  // Every part reads only source rows first - 2 .. end + 1 (clamped). Its
  // own rows it reads before it writes them; the others are copied here,
  // before any part starts, so in place and into another image give the
  // same bytes without a temporary image.
  for (int t = 0; t < team; ++t) {
    int first, count;
    Block(h, t, team, &first, &count);
    if (count <= 0) continue;
    unsigned char* side = scratch + partLen * t + ringLen * 2;
    const int rows[4] = {first - 2, first - 1, first + count, first + count + 1};
    for (int k = 0; k < 4; ++k)
      std::memcpy(side + k * rowLen, s + (size_t)Clamp(rows[k], h) * rowLen, rowLen);
  }
  fuse::ParallelTasks(team, team, [&](int id) {
    int first, count;
    Block(h, id, team, &first, &count);
    if (count <= 0) return;
    unsigned char* part = scratch + partLen * id;
    const unsigned char* side = part + ringLen * 2;
    const int end = first + count;
    auto hline = [&](unsigned char* row, unsigned short* out) {
      // SmoothBlock asks for row pointers into s; rows outside the block
      // come from the side copies.
      const long r = (row - s) / (long)rowLen;
      const unsigned char* from = row;
      if (r < first || r >= end) {
        if (r == Clamp(first - 2, h)) from = side;
        else if (r == Clamp(first - 1, h)) from = side + rowLen;
        else if (r == Clamp(end, h)) from = side + 2 * rowLen;
        else from = side + 3 * rowLen;
      }
      HSmoothFilterLineOpt(const_cast<unsigned char*>(from), out, w, c);
    };
    auto vline = [this, w, c, bErrorDiffusion](unsigned short** r, unsigned char* out, int* carry) {
      VSmoothFilterLineOpt(r, out, carry, w, c, bErrorDiffusion);
    };
    SmoothBlock(s, d, w, h, c, first, count, reinterpret_cast<unsigned short*>(part), hline,
                vline);
  });
  delete[] scratch;
  return true;
}

#endif
