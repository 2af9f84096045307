/*
 * Turns histograms into cumulative form, matches two of them by rank into a level mapping, and
 * applies such mappings to images. The cumulative step overwrites the counters with running sums,
 * so a mean level has to be taken from the histogram before it. Image rows are mapped in parallel
 * blocks, which works in place because each output byte depends only on the input byte at the same
 * position.
 */
#include "hdr/extensions/histogram_spec.h"

#include <omp.h>

#include <cmath>
#include <cstdint>

#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace histspec {

void DistanceRow(const float* A, float b, float* out) {
  for (int i = 0; i < 256; ++i) out[i] = std::fabs(A[i] - b);
}

void DistanceRow_opt(const float* A, float b, float* out) {
  const float32x4_t vb = vdupq_n_f32(b);
  // 256 is a multiple of 4, so no scalar tail is needed.
  for (int i = 0; i < 256; i += 4) vst1q_f32(out + i, vabdq_f32(vld1q_f32(A + i), vb));
}

}  // namespace histspec
}  // namespace fuse

void Hist2IntHist(int* hist, float* cum) {
  for (int k = 1; k < 256; ++k) hist[k] += hist[k - 1];
  const float total = (float)hist[255];
  // An empty histogram gives 0 / 0, so every entry is then not a number.
  for (int k = 0; k < 256; ++k) cum[k] = (float)hist[k] / total;
}

void FindHistSpecification(float* A, float* B, int* M) {
  float dist[256];
  int s = 0, sPrev = 0, aPrev = 0;
  for (int j = 0; j < 256; ++j) {
    fuse::histspec::DistanceRow_opt(A, B[j], dist);
    int a = 0;
    float best = dist[0];
    for (int i = 1; i < 256; ++i) {
      // The strict comparison keeps the lowest level among equal distances. It is also false for
      // not-a-number distances, so a stays 0 and an empty histogram leaves M untouched.
      if (dist[i] < best) {
        best = dist[i];
        a = i;
      }
    }
    if (a == aPrev && s == sPrev) continue;
    // Levels from s up to the match take j: with s = 7 and a = 9, M[7..9] become j and s moves to
    // 10. A later j that matches 9 again finds nothing left to write.
    for (int i = s; i <= a; ++i) M[i] = j;
    sPrev = s;
    aPrev = a;
    s = a + 1;
  }
}

void HistMapping(CGrayImage* src, int* M, CGrayImage* dst) {
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  if (dst != src && !dst->Create(w, h)) return;
  const unsigned char* in = src->m_pData;
  unsigned char* out = dst->m_pData;
  // Each sample is mapped on its own (in place too): rows in parallel blocks.
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
    // Local copies: a byte store could alias the captured pointers and
    // force them to be reloaded for every sample.
    const unsigned char* const s = in + (long long)begin * w;
    unsigned char* const d = out + (long long)begin * w;
    const int* const map = M;
    for (long long i = 0, n = (long long)(end - begin) * w; i < n; ++i) d[i] = (unsigned char)map[s[i]];
  });
}

void HistMapping(CBGRImage* src, int (*M)[256], CBGRImage* dst) {
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  if (dst != src && !dst->Create(w, h)) return;
  const unsigned char* in = src->m_pData;
  unsigned char* out = dst->m_pData;
  const int* m0 = M[0];
  const int* m1 = M[1];
  const int* m2 = M[2];
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      const long long row = (long long)y * w * 3;
      for (int x = 0; x < w; ++x) {
        const long long p = row + 3LL * x;
        out[p] = (unsigned char)m0[in[p]];
        out[p + 1] = (unsigned char)m1[in[p + 1]];
        out[p + 2] = (unsigned char)m2[in[p + 2]];
      }
    }
  });
}

float HistogramMeanValue(int* hist) {
  int sum = 0;
  for (int k = 0; k < 256; ++k) sum += hist[k];
  // A sum of 0 makes the mean not a number.
  const float total = (float)sum;
  float mean = 0.0f;
  // The products are formed in 64 bits: a full 12-MP frame at one level
  // exceeds the 32-bit range.
  for (int k = 0; k < 256; ++k) mean += (float)((int64_t)hist[k] * k) / total;
  return mean;
}
