// CLocalAutoCurveFilter: the entry points and the application of the stored
// corner curves (bilinear in the block; the 8-bit forms with 4-bit carries
// along the scan, the multichannel forms rounded to the nearest).
#include <omp.h>

#include <cstdio>
#include <new>
#include <vector>

#include "imaging/math/carried_quotient.h"
#include "imaging/memory/timer.h"
#include "imaging/tonecurve/local_auto_curve_filter.h"
#include "platform/files/whole_file.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// A corner curve read as T[0..64]: 0, its 63 points, maximum value + 1.
struct Curves {
  int t[17][17][65];
};

void Extend(const int (*map)[17][63], int maxValue, Curves* out) {
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c) {
      int* t = out->t[r][c];
      t[0] = 0;
      for (int k = 0; k < 63; ++k) t[k + 1] = map[r][c][k];
      t[64] = maxValue + 1;
    }
}

// One evaluation in sixteenths with its carry (to the nearest, halves up,
// when carry is null); segments of 2^shift inputs.
inline int Evaluate(const int* t, int v, int shift, int maxValue, int* carry) {
  const int s = v >> shift, f = v & ((1 << shift) - 1);
  int e = 16 * t[s] + (16 >> shift) * f * (t[s + 1] - t[s]);
  if (e < 0) e = 0;
  const int sum = e + (carry != nullptr ? *carry : 8);
  if (carry != nullptr) *carry = sum & 15;
  const int out = sum >> 4;
  return out < maxValue ? out : maxValue;
}

// Bilinear weights of the block through the 7-bit reciprocals, in
// sixteenths, with the carry (or to the nearest when it is null).
struct Geometry {
  int bw, bh, hr, hs, vr, vs;
};

// The interpolated value in sixteenths, before its rounding.
inline int Interpolate16(const Geometry& g, int tl, int tr, int bl, int br, int dx, int dy) {
  const int top = (int)(((long long)g.hr * ((long long)tr * dx + (long long)tl * (g.bw - dx))) >> (g.hs - 4));
  const int bottom = (int)(((long long)g.hr * ((long long)br * dx + (long long)bl * (g.bw - dx))) >> (g.hs - 4));
  return (int)((((long long)bottom * dy + (long long)top * (g.bh - dy)) * g.vr) >> g.vs);
}

inline int Interpolate(const Geometry& g, int tl, int tr, int bl, int br, int dx, int dy,
                       int* carry) {
  const int w = (carry != nullptr ? *carry : 8) + Interpolate16(g, tl, tr, bl, br, dx, dy);
  if (carry != nullptr) *carry = w & 15;
  return w >> 4;
}

// n / 65536 rounded to the nearest (halves up), for either sign.
inline long long Round65536(long long n) {
  n += 32768;
  return n >= 0 ? n / 65536 : -((-n + 65535) / 65536);
}

// The slope of a corner curve at v, in sixteenths of an output step per
// segment of 8 inputs: the segments' own slopes taken at their midpoints
// and interpolated linearly between them, so that it changes smoothly with v.
inline int Slope(const int* t, int v) {
  const int s = v >> 3, f = v & 7;
  const int lo = f < 4 ? (s > 0 ? s - 1 : 0) : s, hi = f < 4 ? s : (s < 63 ? s + 1 : 63);
  const int a = f < 4 ? f + 4 : f - 4;  // eighths of the way from lo's midpoint to hi's
  return 2 * ((8 - a) * (t[lo + 1] - t[lo]) + a * (t[hi + 1] - t[hi]));
}

inline int ClampM(long long v, int m) { return (int)(v < -m ? -m : (v > m ? m : v)); }

struct MultiJob {
  const Curves* curves;
  const int* recip;
  Geometry g;
  int maxValue;
  bool scaleCompanion;  // companion follows the gain
  bool boost;           // nSaturateBoost applies
  int saturate;         // nSaturateBoost + 256
};

// Rows [y0, y1) of the multichannel application. The luma is rounded to
// the nearest at each step, not with remainders carried along the scan:
// the luma of the night flow's fused low band stands for a 2x2 cell each,
// and a carry makes the rounding error of one cell the opposite of its
// neighbour's, which shows as a step between every pair of pixels.
void ApplyRows(const MultiJob& j, const CMultiChannelImage* in, CMultiChannelImage* out,
               CMultiChannelImage* comp, int y0, int y1) {
  const int w = in->m_nWidth, m = in->m_nMaxLevel;
  const bool useComp = j.scaleCompanion && comp != nullptr && comp->m_nChannels >= 3 &&
                       comp->m_nHeight > 0 && comp->m_pData != nullptr;
  // Block column and offset of every column, once per call.
  std::vector<int> colBlock(w), colOffset(w);
  for (int x = 0; x < w; ++x) {
    colBlock[x] = x / j.g.bw;
    colOffset[x] = x - colBlock[x] * j.g.bw;
  }
  for (int y = y0; y < y1; ++y) {
    const int by = y / j.g.bh, dy = y - by * j.g.bh;
    fuse::CarriedQuotient detail[3];  // from each row's start
    const short* src = in->m_pData + (long)y * w * 3;
    short* dst = out->m_pData + (long)y * w * 3;
    for (int x = 0; x < w; ++x) {
      const int bx = colBlock[x], dx = colOffset[x];
      const int Y = src[3 * x], U = src[3 * x + 1], V = src[3 * x + 2];
      int v[4];
      // The companion's detail bands are differences of luma: they follow
      // the curves' slope at the pixel's luma (identity 8 x 16 per segment).
      int slope[4] = {128, 128, 128, 128};
      if (Y > m || Y < 0 || Y > 511) {
        // Outside the curves' input range: the luma stands for all four.
        v[0] = v[1] = v[2] = v[3] = Y;
      } else {
        const int* t[4] = {j.curves->t[by][bx], j.curves->t[by][bx + 1], j.curves->t[by + 1][bx],
                           j.curves->t[by + 1][bx + 1]};
        for (int k = 0; k < 4; ++k) v[k] = Evaluate(t[k], Y, 3, j.maxValue, nullptr);
        if (useComp)
          for (int k = 0; k < 4; ++k) slope[k] = Slope(t[k], Y);
      }
      const int ny16 = Interpolate16(j.g, v[0], v[1], v[2], v[3], dx, dy);
      const int ny = (ny16 + 8) >> 4;
      const long long g = j.recip[Y < 0 ? 0 : (Y > 511 ? 511 : Y)];
      long long u2, v2;
      if (j.boost) {
        u2 = (long long)U * g * ny * j.saturate / (1ll << 24);
        v2 = (long long)V * g * ny * j.saturate / (1ll << 24);
      } else {
        u2 = (long long)U * g * ny / 65536;
        v2 = (long long)V * g * ny / 65536;
      }
      dst[3 * x] = (short)ny;
      dst[3 * x + 1] = (short)ClampM(u2, m);
      dst[3 * x + 2] = (short)ClampM(v2, m);
      if (useComp && x < comp->m_nWidth) {
        const int cyRow = y < comp->m_nHeight ? y : comp->m_nHeight - 1;
        short* c = comp->m_pData + ((long)cyRow * comp->m_nWidth + x) * comp->m_nChannels;
        // bilinear in the block as the luma, in 128ths of the identity slope
        const long long top = (long long)slope[1] * dx + (long long)slope[0] * (j.g.bw - dx);
        const long long bottom = (long long)slope[3] * dx + (long long)slope[2] * (j.g.bw - dx);
        const long long area = (long long)j.g.bw * j.g.bh;
        const long long gain = (bottom * dy + top * (j.g.bh - dy)) * 65536 / (128 * area);
        // the quotients carry their remainders along the row: most detail
        // samples are a step or two, which rounded one by one would not
        // follow the gain
        // within the companion's own maximum level (its samples may be
        // kept at a finer step than the image's)
        for (int k = 0; k < 3; ++k)
          c[k] = (short)ClampM(detail[k]((long long)c[k] * gain, 65536), comp->m_nMaxLevel);
        // A fourth channel holds what the luma's rounding left out, in
        // quarters of its step: it follows the slope as the detail does, and
        // takes what the rounding of the interpolated luma leaves out, the
        // two rounded once together. (The corners' own values stay rounded
        // to whole steps: carried finer as well, the night frame came out a
        // fifth of a step darker on average, further from the scene.)
        if (comp->m_nChannels >= 4) {
          const long long q4 = Round65536((long long)ny16 * 16384 + (long long)c[3] * gain);
          c[3] = (short)ClampM(q4 - 4ll * ny, comp->m_nMaxLevel);
        }
      }
    }
  }
}

}  // namespace

void CLocalAutoCurveFilter::FillRecip() {
  m_nRecip[0] = m_nRecip[1] = 65536;
  for (int n = 2; n < 512; ++n) m_nRecip[n] = 65536 / n;
}

void CLocalAutoCurveFilter::StartApply() {
  printf("Apply Local Curves!\n");
  if (!bDumpDebugFile) return;
  printf("row=%d,col=%d\n", nWinXNum, nWinYNum);
  for (int r = 0; r <= nWinYNum; ++r)
    for (int c = 0; c <= nWinXNum; ++c) {
      char name[256];
      snprintf(name, sizeof name, "%s_%03d_%03d.txt", "LocalContrastDump\\Curve\\curve", r, c);
      // Each dump replaces its file only when written whole.
      fuse_files::WholeFileWriter out(name, "wt");
      FILE* f = out.get();
      if (f == nullptr) {
        printf("file open fail, %s\n", name);
        continue;
      }
      bool ok = true;
      for (int k = 0; k < kPoints && ok; ++k) ok = fprintf(f, "%03d  %03d\n", k, m_nCurveMap[r][c][k]) > 0;
      if (ok) out.Commit();
    }
}

bool CLocalAutoCurveFilter::SizeOutput(CMultiChannelImage* in, CMultiChannelImage* out) {
  if (out != in && (out->m_nWidth != in->m_nWidth || out->m_nHeight != in->m_nHeight ||
                    out->m_nChannels != in->m_nChannels) &&
      !out->SetSize(in->m_nWidth, in->m_nHeight, in->m_nChannels))
    return false;
  out->m_nMaxLevel = in->m_nMaxLevel;
  out->m_nBlackLevel = in->m_nBlackLevel;
  return true;
}

template <typename Run>
bool CLocalAutoCurveFilter::ApplyMultiChannel(CMultiChannelImage* in, CMultiChannelImage* out,
                                              bool scaleCompanion, bool boost, Run run) {
  StartApply();
  // The application reads three samples (Y, U, V) per pixel.
  if (in->m_nChannels != 3 || m_nBlockWidth <= 0 || m_nBlockHeight <= 0) return false;
  if (!SizeOutput(in, out)) return false;
  FillRecip();
  Curves* curves = new (std::nothrow) Curves;
  if (curves == nullptr) return false;
  Extend(m_nCurveMap, m_nMaxValue, curves);
  const MultiJob job = {curves,
                        m_nRecip,
                        {m_nBlockWidth, m_nBlockHeight, m_nHRecip, m_nHShift, m_nVRecip, m_nVShift},
                        m_nMaxValue,
                        scaleCompanion,
                        boost,
                        nSaturateBoost + 256};
  run(job);
  delete curves;
  return true;
}

bool CLocalAutoCurveFilter::ApplyImage(CMultiChannelImage* in, CMultiChannelImage* out,
                                       CMultiChannelImage* companion) {
  const bool h = bAutoCurveApplyHEnable != 0;
  return ApplyMultiChannel(in, out, h, h && nSaturateBoost != 0, [&](const MultiJob& job) {
    ApplyRows(job, in, out, companion, 0, in->m_nHeight);
  });
}

// The parallel form honours the saturation boost and scales the companion
// whatever bAutoCurveApplyHEnable says.
bool CLocalAutoCurveFilter::ApplyImage_opt(CMultiChannelImage* in, CMultiChannelImage* out,
                                           CMultiChannelImage* companion) {
  return ApplyMultiChannel(in, out, true, nSaturateBoost != 0, [&](const MultiJob& job) {
    // Chunks of 64 rows handed out dynamically; every row stands on its
    // own, so the image does not depend on which thread takes which.
    const int h = in->m_nHeight;
    const int chunks = (h + 63) / 64;
    fuse::ParallelBlocks(chunks, fuse::DefaultTeam(), [&](int k0, int k1, int) {
      for (int k = k0; k < k1; ++k) {
        const int y0 = k * 64, y1 = y0 + 64 < h ? y0 + 64 : h;
        ApplyRows(job, in, out, companion, y0, y1);
      }
    });
  });
}

bool CLocalAutoCurveFilter::ApplyImage(CBGRImage* in, CBGRImage* out) {
  StartApply();
  if (in->m_nChannels < 3 || m_nBlockWidth <= 0 || m_nBlockHeight <= 0) return false;
  if (out != in && (out->m_nWidth != in->m_nWidth || out->m_nHeight != in->m_nHeight) &&
      !out->Create(in->m_nWidth, in->m_nHeight))
    return false;
  if (out == in && in->m_nChannels != 3) return false;
  Curves* curves = new (std::nothrow) Curves;
  if (curves == nullptr) return false;
  Extend(m_nCurveMap, m_nMaxValue, curves);
  const Geometry g = {m_nBlockWidth, m_nBlockHeight, m_nHRecip, m_nHShift, m_nVRecip, m_nVShift};
  const int maxv = m_nMaxValue, wyuv = nWYUV, boost = nSaturateBoost;
  int chanCarry[4][3] = {};
  int lumaCarry[4] = {};
  int interpCarry[3] = {};
  const int w = in->m_nWidth, h = in->m_nHeight, ic = in->m_nChannels;
  for (int y = 0; y < h; ++y) {
    const int by = y / g.bh, dy = y - by * g.bh;
    for (int x = 0; x < w; ++x) {
      const int bx = x / g.bw, dx = x - bx * g.bw;
      const unsigned char* p = in->m_pData + ((long)y * w + x) * ic;
      const int px[3] = {p[0], p[1], p[2]};
      const int* t[4] = {curves->t[by][bx], curves->t[by][bx + 1], curves->t[by + 1][bx],
                         curves->t[by + 1][bx + 1]};
      int cand[4][3];
      for (int k = 0; k < 4; ++k) {
        int chan[3] = {0, 0, 0}, luma[3] = {0, 0, 0};
        if (wyuv < 16)
          for (int c = 0; c < 3; ++c) chan[c] = Evaluate(t[k], px[c], 2, maxv, &chanCarry[k][c]);
        if (wyuv > 0) {
          const int m = 9 * px[1] + 2 * px[0] + 5 * px[2] + 8;
          const int L = m >> 4, s = m >> 6, f = L - 4 * s;
          int e = 16 * t[k][s] + 4 * f * (t[k][s + 1] - t[k][s]);
          if (e < 0) e = 0;
          const int sum = e + lumaCarry[k];
          lumaCarry[k] = sum & 15;
          int N = sum >> 4;
          if (N > maxv) N = maxv;
          const int gain = (N * 256) / (L > 1 ? L : 1);
          for (int c = 0; c < 3; ++c) {
            int v = boost == 0 ? (gain * px[c] + 128) >> 8
                               : L + (int)(((long long)gain * (px[c] - L) * (boost + 256)) / 65536);
            luma[c] = v < 0 ? 0 : (v > maxv ? maxv : v);
          }
        }
        for (int c = 0; c < 3; ++c)
          cand[k][c] = wyuv == 16 ? luma[c]
                       : wyuv == 0 ? chan[c]
                                   : (wyuv * luma[c] + (16 - wyuv) * chan[c] + 8) >> 4;
      }
      unsigned char* o = out->m_pData + ((long)y * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const int v = Interpolate(g, cand[0][c], cand[1][c], cand[2][c], cand[3][c], dx, dy,
                                  &interpCarry[c]);
        o[c] = (unsigned char)(v < maxv ? v : maxv);
      }
    }
  }
  delete curves;
  return true;
}

bool CLocalAutoCurveFilter::Process(CMultiChannelImage* image, CMultiChannelImage* companion) {
  StartFrame(image->m_nWidth, image->m_nHeight);
  GetHistogram(image);
  UpdateCurve(nCurveStep);
  CMultiChannelImage copy;
  // Without a working copy the application would read an empty image.
  if (!copy.Copy(image)) return false;
  ApplyImage(&copy, image, companion);
  return true;
}

void CLocalAutoCurveFilter::Process(CBGRImage* image) {
  StartFrame(image->m_nWidth, image->m_nHeight);
  GetHistogram(image);
  UpdateCurve(nCurveStep);
  CBGRImage copy;
  if (!copy.Copy(image)) return;
#if defined(EXPOFUSE_BUILD)
  Timer::start();
  ApplyImage_opt(&copy, image);
  Timer::stop("==== ==== ==== ApplyImage");
#else
  char before[] = "LocalContrastDump\\before.bmp";
  char after[] = "LocalContrastDump\\after.bmp";
  if (bDumpDebugFile) image->SaveBitmapFile(before, true);
  ApplyImage(&copy, image);
  if (bDumpDebugFile) image->SaveBitmapFile(after, true);
#endif
}

#if defined(EXPOFUSE_BUILD)
// Each sample's four corner values are the sample mapped through the corner
// nodes' curves, (16 T[s] + 4 f (T[s+1] - T[s])) >> 4 with s = v >> 2 and
// f = v & 3, within 0 .. maxv; they are blended by the fixed-point
// reciprocals, and each row carries its 4-bit remainders per channel from
// its first pixel on. Rows run on the default team; every output sample
// depends only on the same source pixel.
bool CLocalAutoCurveFilter::ApplyImage_opt(CBGRImage* in, CBGRImage* out) {
  const int w = in->m_nWidth, h = in->m_nHeight;
  const int channels = in->m_nChannels < 3 ? in->m_nChannels : 3;
  const Geometry g = {m_nBlockWidth, m_nBlockHeight, m_nHRecip, m_nHShift, m_nVRecip, m_nVShift};
  // The geometry must be the one StartFrame made for this size, and every
  // block corner must lie on the curve grid.
  if (w != m_nWidth || h != m_nHeight || w <= 0 || h <= 0 || g.bw <= 0 || g.bh <= 0 ||
      (w - 1) / g.bw + 1 > 16 || (h - 1) / g.bh + 1 > 16 || in->m_nChannels < 1)
    return false;
  StartApply();
  if (!out->Create(w, h)) return false;
  Curves* curves = new (std::nothrow) Curves;
  if (curves == nullptr) return false;
  Extend(m_nCurveMap, m_nMaxValue, curves);
  const int maxv = m_nMaxValue;
  const int stride = in->m_nChannels;
  const unsigned char* src = in->m_pData;
  unsigned char* dst = out->m_pData;
  auto corner = [maxv](const int* t, int v) {
    const int s = v >> 2, f = v & 3;
    const int c = (16 * t[s] + 4 * f * (t[s + 1] - t[s])) >> 4;
    return c < 0 ? 0 : (c > maxv ? maxv : c);
  };
  // Rows in small chunks to whichever thread is free (each row starts its
  // carries afresh, so the split does not change a sample).
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      const int by = y / g.bh, dy = y - by * g.bh;
      int carry[3] = {0, 0, 0};
      for (int x = 0; x < w; ++x) {
        const int bx = x / g.bw, dx = x - bx * g.bw;
        const unsigned char* p = src + ((long)y * w + x) * stride;
        unsigned char* o = dst + ((long)y * w + x) * 3;
        for (int k = 0; k < channels; ++k) {
          const int v = p[k];
          const int c00 = corner(curves->t[by][bx], v), c01 = corner(curves->t[by][bx + 1], v);
          const int c10 = corner(curves->t[by + 1][bx], v),
                    c11 = corner(curves->t[by + 1][bx + 1], v);
          const int r = Interpolate(g, c00, c01, c10, c11, dx, dy, &carry[k]);
          o[k] = (unsigned char)(r < maxv ? r : maxv);
        }
      }
    }
  });
  delete curves;
  return true;
}
#endif
