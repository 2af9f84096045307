// Merge of a boosted (long) and a plain (short) average of a burst: packed
// band images, the long exposure's weight map, per-level blending, the
// Laplacian band steps and the highlight normalisation.
#include <omp.h>

#include <algorithm>
#include <cstdio>

#include "denoise/multiframe/band_kernels.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse_band::StaticRows;

// Packs one band row from two luma rows and one interleaved chroma row. Output pixels are 6 shorts
// apart although a frame fills only half of each, so the caller passes both pointers shifted by 3
// for the second frame.
void PackRow(CYUV420Image* f, int y, int w, short* low, short* high) {
  const int W = f->m_nWidth, H = f->m_nHeight;
  const unsigned char* r0 = f->m_pY + (size_t)std::min(2 * y, H - 1) * W;
  const unsigned char* r1 = f->m_pY + (size_t)std::min(2 * y + 1, H - 1) * W;
  const unsigned char* uv = f->m_pUV + (size_t)(std::min(2 * y, H - 1) / 2) * W;
  for (int x = 0; x < w; ++x) {
    fuse_band::Haar(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1], low + 6 * x, high + 6 * x);
    // Chroma is centred on zero and doubled: a byte of 128 becomes 0 and 255 becomes 254.
    low[6 * x + 1] = (short)((uv[2 * x] - 128) * 2);
    low[6 * x + 2] = (short)((uv[2 * x + 1] - 128) * 2);
  }
}

// Element-wise op over the band's size; rows of `other` clamp to its height.
template <class Op>
void EdgeOp(CMultiChannelImage* band, CMultiChannelImage* other, Op op) {
  const int w = band->m_nWidth, h = band->m_nHeight, c = band->m_nChannels;
  const int oh = other->m_nHeight, opitch = other->m_nWidth * other->m_nChannels;
  // An empty `other` leaves the band as it is; past this point oh - 1 is a valid row.
  if (oh <= 0) return;
  // Elements pair up by flat position in the row, so both images need the same channel count.
  // Columns beyond the narrower row keep their values.
  const int n = std::min(w * c, opitch);
  short* b = band->m_pData;
  const short* o = other->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r) {
      short* br = b + (size_t)r * w * c;
      const short* orow = o + (size_t)std::min(r, oh - 1) * opitch;
      for (int i = 0; i < n; ++i) br[i] = op(br[i], orow[i]);
    }
  });
}

}  // namespace

bool CMultiFrameYUVDNSFilter::PackLSYUVImage(CYUV420Image* longFrame, CYUV420Image* shortFrame,
                                             CMultiChannelImage* low, CMultiChannelImage* high) {
  // Both frames are read over one block grid: a smaller short frame would be
  // read past its planes.
  if (longFrame->m_nWidth != shortFrame->m_nWidth || longFrame->m_nHeight != shortFrame->m_nHeight)
    return false;
  // The integer halves drop the last column and row of an odd-sized frame, which also keeps row 2
  // * y + 1 inside the luma plane.
  const int w = longFrame->m_nWidth / 2, h = shortFrame->m_nHeight / 2;
  if (!fuse_band::SizeBand(low, w, h, 6) || !fuse_band::SizeBand(high, w, h, 6)) return false;
  short* lo = low->m_pData;
  short* hi = high->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      short* l = lo + (size_t)y * w * 6;
      short* hh = hi + (size_t)y * w * 6;
      PackRow(longFrame, y, w, l, hh);
      // The short frame's samples go to channels 3..5 of the same pixels.
      PackRow(shortFrame, y, w, l + 3, hh + 3);
    }
  });
  return true;
}

// Reads the long luma from channel 0 and the short luma from channel c / 2, the layout
// PackLSYUVImage writes. The weight comes out in the 128ths that FusionLSImage divides by.
bool CMultiFrameYUVDNSFilter::ComputeWeightImage(CMultiChannelImage* low, CGrayImage* weight,
                                                 CGrayImage* mask) {
  const int w = low->m_nWidth, h = low->m_nHeight, c = low->m_nChannels;
  if (!weight->Create(w, h) || !mask->Create(w, h)) return false;
  long long sl[16] = {}, ss[16] = {}, sc[16] = {};
  const short* p = low->m_pData;
  unsigned char* wm = weight->m_pData;
  unsigned char* mm = mask->m_pData;
  // Each thread adds into its own slot t, so the team must not outgrow the 16 slots.
  fuse::ParallelBlocks(h, fuse::BoundedTeam(16), [&](int r0, int r1, int t) {
    long long a = 0, b = 0, d = 0;
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)r * w + x;
        const int L = p[i * c], S = p[i * c + c / 2];
        int comb;
        // Up to 382 the long exposure counts in full. Above that the weight drops by one per step,
        // joining the flat part at 383 (511 - 383 = 128) and reaching 0 at 511. L must not exceed
        // 511, as a negative difference would wrap in the byte.
        if (L <= 382) {
          wm[i] = 128;
          comb = L;
        } else {
          wm[i] = (unsigned char)(511 - L);
          // Same blend as FusionLSImage applies to luma, so nCMeanY is the merged mean before the
          // merged image exists.
          comb = S + (L - S) * (511 - L) / 128;
        }
        // The mask marks highlights by the short exposure alone: 0 up to S = 495, 64 at 503, 128
        // from 511 on.
        mm[i] = S <= 494 ? 0 : (unsigned char)std::min((S - 495) * 8, 128);
        a += L, b += S, d += comb;
      }
    sl[t] += a, ss[t] += b, sc[t] += d;
  });
  long long a = 0, b = 0, d = 0;
  for (int t = 0; t < 16; ++t) a += sl[t], b += ss[t], d += sc[t];
  const long long n = (long long)w * h;
  nLMeanY = nSMeanY = nCMeanY = 0;
  if (n > 0) {
    nLMeanY = (int)(a / n);
    nSMeanY = (int)(b / n);
    nCMeanY = (int)(d / n);
  }
  printf("LMeanY=%d SMeanY=%d CMeanY=%d\n", nLMeanY, nSMeanY, nCMeanY);
  return true;
}

// One weight per pixel blends long channel k with short channel k + C, so luma and chroma shift
// together. Weight 128 returns L exactly and 0 returns S; L = 447, S = 200 and weight 64 give 200
// + 247 * 64 / 128 = 323.
bool CMultiFrameYUVDNSFilter::FusionLSImage(CMultiChannelImage* packed, CGrayImage* weight,
                                            CMultiChannelImage* merged) {
  const int w = packed->m_nWidth, h = packed->m_nHeight, C = packed->m_nChannels / 2;
  if (!merged->SetSize(w, h, C)) return false;
  merged->m_nMaxLevel = packed->m_nMaxLevel;
  merged->m_nBlackLevel = packed->m_nBlackLevel;
  const short* p = packed->m_pData;
  const unsigned char* wm = weight->m_pData;
  short* o = merged->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)r * w + x;
        const int wt = wm[i];
        for (int k = 0; k < C; ++k) {
          const int L = p[i * 2 * C + k], S = p[i * 2 * C + k + C];
          o[i * C + k] = (short)(S + (L - S) * wt / 128);
        }
      }
  });
  return true;
}

// Works in place on the band, which is the first argument here but the second in AddBackEdge.
void CMultiFrameYUVDNSFilter::SubtractEdge(CMultiChannelImage* band, CMultiChannelImage* enlarged) {
  EdgeOp(band, enlarged, [](short b, short e) { return (short)(b - e); });
}

// The result lands in the band; the enlarged image is only read. Adding the same enlarged image
// that SubtractEdge took away restores the band.
void CMultiFrameYUVDNSFilter::AddBackEdge(CMultiChannelImage* enlarged, CMultiChannelImage* band) {
  EdgeOp(band, enlarged, [](short b, short e) { return (short)(b + e); });
}

bool CMultiFrameYUVDNSFilter::NormalizeFusionImage(CMultiChannelImage* low, CGrayImage* mask,
                                                   CMultiChannelImage* high) {
  const int w = low->m_nWidth, h = low->m_nHeight, c = low->m_nChannels;
  long long sym[16] = {}, sm[16] = {}, sy[16] = {};
  int my[16] = {};
  const short* p = low->m_pData;
  const unsigned char* m = mask->m_pData;
  const int team = fuse::BoundedTeam(16);
  fuse::ParallelBlocks(h, team, [&](int r0, int r1, int t) {
    long long a = 0, b = 0, d = 0;
    int mx = 0;
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)r * w + x;
        const int Y = p[i * c];
        a += (long long)Y * m[i], b += m[i], d += Y;
        mx = std::max(mx, Y);
      }
    sym[t] += a, sm[t] += b, sy[t] += d, my[t] = std::max(my[t], mx);
  });
  long long a = 0, b = 0, d = 0;
  int maxY = 0;
  for (int t = 0; t < 16; ++t) a += sym[t], b += sm[t], d += sy[t], maxY = std::max(maxY, my[t]);
  const long long n = (long long)w * h;
  const int mean = n > 0 ? (int)(d / n) : 0;
  int maxY1;
  // Here the mask averages at least 1 per pixel, and the mask-weighted mean luma serves as the
  // highlight level. With less mask than that, the brightest luma serves instead.
  if (b >= n)
    maxY1 = b > 0 ? (int)(a / b) : 0;
  else
    maxY1 = maxY;
  printf("MeanY=%d maxY=%d maxY1=%d\n", mean, maxY, maxY1);
  // Levels below 512 need no scaling. The exit also rules out a zero divisor and a gain above 512,
  // so the step below never brightens.
  if (maxY1 < 512) return true;
  // Gain in 512ths. A level of 640 gives 409, and a luma of 640 then becomes 640 * 409 >> 9 = 511.
  const int gain = 262144 / maxY1;
  short* lo = low->m_pData;
  short* hi = high->m_pData;
  const int hc = high->m_nChannels;
  const long long hn = (long long)high->m_nWidth * high->m_nHeight;
  fuse::ParallelBlocks(h, team, [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)r * w + x;
        for (int k = 0; k < 3 && k < c; ++k) lo[i * c + k] = (short)((lo[i * c + k] * gain) >> 9);
        // Pixels are matched by flat index, and the test covers a high band smaller than the low
        // one. Rounding differs too: at gain 409 a value of -3 becomes -2 here, but -3 under the
        // low band's shift.
        if ((long long)i < hn)
          for (int k = 0; k < 3 && k < hc; ++k)
            hi[i * hc + k] = (short)(int)((float)(hi[i * hc + k] * gain) * (1.0f / 512));
      }
  });
  return true;
}
