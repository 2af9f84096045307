// Settings of the night pipeline from the ISO, the saturated-pixel count of
// the exposure choice, and the sharpness pre-weights of the references.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "night/stages/night_stages.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse_night {
namespace {

float Interpolate(const int* L, int lo, int hi, long long num, long long den) {
  // Multiplies before dividing to keep the fraction: from 100 to 200 at 50 of 300 the step is 5000
  // / 300 = 16, giving 116.
  const long long q = ((long long)L[hi] - L[lo]) * num / den;
  return (float)L[lo] + (float)q;
}

}  // namespace

IsoSettings SettingsFromISO(int nISO, int n, const int* iso, const int* yn, const int* un,
                            const int* vn, const int* frames, const int* gain) {
  IsoSettings s;
  if (n < 1) return s;
  int lo = 0, hi = 0;
  if (nISO < iso[0]) {
    s.nMaxFrameNum = 1;
  } else if (nISO >= iso[n - 1]) {
    lo = hi = n - 1;
    s.nMaxFrameNum = frames[lo];
  } else {
    // Stops with iso[k - 1] <= nISO < iso[k], so the divisor below is positive even when the list
    // repeats a value. An ISO equal to an inner entry yields that entry exactly.
    int k = 1;
    while (k < n - 1 && nISO >= iso[k]) ++k;
    lo = k - 1, hi = k;
    s.nMaxFrameNum = frames[lo];
  }
  // At either end of the list lo equals hi; 0 over 1 then returns the entry itself without
  // dividing by zero.
  const long long num = lo == hi ? 0 : (long long)nISO - iso[lo];
  const long long den = lo == hi ? 1 : (long long)iso[hi] - iso[lo];
  const float y = Interpolate(yn, lo, hi, num, den);
  const float u = Interpolate(un, lo, hi, num, den);
  const float v = Interpolate(vn, lo, hi, num, den);
  s.nSharpenGain = (int)(gain[lo] + ((long long)gain[hi] - gain[lo]) * num / den);
  s.fYUVNoise[0] = y * 0.0009765625f;
  s.fYUVNoise[1] = u * 0.0009765625f;
  s.fYUVNoise[2] = v * 0.0009765625f;
  return s;
}

long long CountSaturatedPixels(CYUV420Image* frame, int width, int height) {
  if (frame == nullptr || frame->m_pY == nullptr || frame->m_nHeight < 1 || height < 1) return 0;
  const int w = std::min(width, frame->m_nWidth), fh = frame->m_nHeight;
  if (w < 1) return 0;
  // One slot per processor, indexed by the thread number, so the team must not be larger than this
  // count.
  std::vector<long long> slots((size_t)std::max(omp_get_num_procs(), 1), 0);
  fuse::ParallelBlocks(height, fuse::ProcessorTeam(), [&](int first, int end, int t) {
    long long c = 0;
    for (int y = first; y < end; ++y) {
      // Rows past the frame repeat the last one and count again: a height of 12 on a 10-row frame
      // counts row 9 three times.
      const unsigned char* row = frame->m_pY + (size_t)frame->m_nWidth * std::min(y, fh - 1);
      for (int x = 0; x < w; ++x) c += row[x] == 255;
    }
    slots[(size_t)t] += c;
  });
  long long sum = 0;
  for (long long c : slots) sum += c;
  return sum;
}

int SharpnessWeight16(double r) {
  const double v = r * r * 16.0;
  // The range tests come before the cast, since converting an infinite or NaN double to int is
  // undefined. A ratio of 0.5 gives 4.
  if (std::isnan(v) || v < 1.0) return 1;
  if (v >= 16.0) return 16;
  return (int)v;
}

int SharpnessWeight128(double r) {
  const double v = std::fma(r * r, 128.0, 0.5);
  // Unlike the 16-step form, NaN and tiny ratios give 0 here, which drops the reference's weight
  // entirely; 0.5 gives 32.
  if (std::isnan(v) || v < 0.0) return 0;
  if (v >= 128.0) return 128;
  return (int)v;
}

}  // namespace fuse_night
