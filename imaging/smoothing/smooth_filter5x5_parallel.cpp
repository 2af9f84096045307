// Parallel forms of CSmoothFilter5x5 over the vector line operations. The
// luma form splits the rows into one contiguous part per thread, each with
// its own ring of five rows and its own carry (starting at 0 at the part's
// first row). The byte form keeps that split only for the carried samples
// at the end of each row and hands the rest out in row blocks.
#include <omp.h>

#include <cstring>
#include <new>

#include "imaging/images/held_rows.h"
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

namespace {

// The carried samples of every row: row y's last `tail` samples (the
// samples after the vector line's blocks of eight), with carry[0] starting
// at 0 at the first row of each fixed part of the team and running on
// through the tails of that part's rows, as the vector line leaves it. The
// sums are the separable kernel over the source with edges repeated, the
// same values the two line operations form. out holds `tail` bytes a row.
void CarriedTails(const unsigned char* src, int w, int h, int c, int first, int count, int tail,
                  unsigned char* out) {
  const int n = w * c, from = n - tail;
  static const int kTaps[5] = {1, 4, 6, 4, 1};
  // Horizontal sums of the carried samples of row y, edges repeated.
  auto hsums = [&](int y, int* sums) {
    const unsigned char* row = src + (size_t)Clamp(y, h) * n;
    for (int j = 0; j < tail; ++j) {
      const int x = (from + j) / c, k = (from + j) % c;
      int s = 0;
      for (int a = 0; a < 5; ++a) s += kTaps[a] * row[Clamp(x - 2 + a, w) * c + k];
      sums[j] = s;
    }
  };
  // The horizontal sums of rows y - 2 .. y + 2, oldest first.
  int ring[5][8];
  for (int b = 0; b < 4; ++b) hsums(first - 2 + b, ring[b + 1]);
  unsigned carry = 0;
  for (int y = first; y < first + count; ++y) {
    for (int b = 0; b < 4; ++b)
      for (int j = 0; j < tail; ++j) ring[b][j] = ring[b + 1][j];
    hsums(y + 2, ring[4]);
    for (int j = 0; j < tail; ++j) {
      unsigned sum = 0;
      for (int b = 0; b < 5; ++b) sum += kTaps[b] * ring[b][j];
      const unsigned t = (sum & 0xFFFF) + carry;
      carry = t & 255;
      out[(size_t)y * tail + j] = (unsigned char)(t >= 65536 ? 255 : t >> 8);
    }
  }
}

}  // namespace

bool CSmoothFilter5x5::SmoothBYTEImageOpt(CImageDataArray<unsigned char>* src,
                                          CImageDataArray<unsigned char>* dst,
                                          bool bErrorDiffusion) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (w < 4 || h < 1 || c < 1) return false;
  // The default team, never more threads than there are rings.
  const int team = fuse::ProcessorTeam();
  const size_t rowLen = (size_t)w * c;
  const size_t ringLen = (size_t)5 * rowLen;
  // Only the last (w c) mod 8 samples of a row carry, and only their bytes
  // depend on the team's fixed split of the rows. Those are worked out
  // first, part by part from the source; the rest goes in row blocks to
  // whichever thread is free, and the carried samples are put in last.
  const int tail = bErrorDiffusion ? (int)(rowLen % 8) : 0;
  // In place, a block reads the two source rows above and below its own
  // and its own rows before it writes them: each block holds back its first
  // and last two rows (the rows its neighbours read) until every block is
  // done, so no copy of the image is needed.
  const int blocks = fuse::BlockCount(h, team, 24);
  const size_t heldBytes = fuse::HeldRows::StoreBytes(blocks, 2, rowLen);
  const size_t total = ringLen * 2 * team + heldBytes + (size_t)tail * h;
  unsigned char* scratch = new (std::nothrow) unsigned char[total];
  if (scratch == nullptr) return false;
  if ((dst->m_nWidth != w || dst->m_nHeight != h || dst->m_nChannels != c) &&
      !dst->SetSize(w, h, c)) {
    delete[] scratch;
    return false;
  }
  unsigned char* tails = scratch + ringLen * 2 * team + heldBytes;
  const unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  const fuse::HeldRows held(d, h, blocks, 2, rowLen, scratch + ringLen * 2 * team);
  if (tail > 0) {
    fuse::ParallelTasks(team, team, [&](int t) {
      int first, count;
      Block(h, t, team, &first, &count);
      CarriedTails(s, w, h, c, first, count, tail, tails);
    });
  }
  fuse::ParallelBlocks(blocks, team, [&](int b0, int b1, int t) {
    unsigned short* ringRows = reinterpret_cast<unsigned short*>(scratch + ringLen * 2 * t);
    for (int b = b0; b < b1; ++b) {
      int first, end;
      fuse::BlockRange(h, blocks, b, &first, &end);
      unsigned short* ring[5];
      for (int k = 0; k < 5; ++k) ring[k] = ringRows + k * rowLen;
      // The carries of these rows are replaced below: any start will do.
      int carry[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      auto hline = [&](int y, unsigned short* out) {
        HSmoothFilterLineOpt(const_cast<unsigned char*>(s + Clamp(y, h) * rowLen), out, w, c);
      };
      for (int k = 0; k < 4; ++k) hline(first - 2 + k, ring[k]);
      for (int y = first; y < end; ++y) {
        hline(y + 2, ring[4]);
        VSmoothFilterLineOpt(ring, held.Target(b, first, end, y), carry, w, c, bErrorDiffusion);
        unsigned short* old = ring[0];
        for (int k = 0; k < 4; ++k) ring[k] = ring[k + 1];
        ring[4] = old;
      }
    }
  }, 1);
  // Every source row has been read: the held rows and the carried samples go in.
  fuse::ParallelTasks(blocks, team, [&](int b) {
    held.PutBack(b, [&](int y, unsigned char* row) {
      if (tail > 0) std::memcpy(row + rowLen - tail, tails + (size_t)y * tail, tail);
    });
  });
  delete[] scratch;
  return true;
}

#endif
