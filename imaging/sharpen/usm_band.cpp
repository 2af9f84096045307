// Band-image sharpening: cored gain on the luma band, chroma gain on the
// chroma bands of three-channel levels.
#include "imaging/sharpen/usm_vector.h"
#include "imaging/sharpen/yuv420_usm_filter.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Values from -dN to dP pass unchanged; beyond them only the excess is scaled, so the curve has no
// jump at the threshold. With dP = 4 and sP = 64, e = 20 gives 20 + 64 * 16 / 128 = 28.
inline int Cored(int e, int sP, int sN, int dP, int dN) {
  if (e > dP) return e + sP * (e - dP) / 128;
  if (e < -dN) return e + sN * (e + dN) / 128;
  return e;
}

// Computes both outcomes for all four lanes, then selects by mask; isUp is applied last, so it
// takes precedence just as the first test in Cored does.
inline int32x4_t CoredVector(int32x4_t e, int sP, int sN, int dP, int dN) {
  const int32x4_t up = vaddq_s32(e, fuse::usm::Div128(vmulq_n_s32(vsubq_s32(e, vdupq_n_s32(dP)), sP)));
  const int32x4_t down = vaddq_s32(e, fuse::usm::Div128(vmulq_n_s32(vaddq_s32(e, vdupq_n_s32(dN)), sN)));
  const uint32x4_t isUp = vcgtq_s32(e, vdupq_n_s32(dP));
  const uint32x4_t isDown = vcltq_s32(e, vdupq_n_s32(-dN));
  return vbslq_s32(isUp, up, vbslq_s32(isDown, down, e));
}

}  // namespace

// Rewrites the band in place. Index 0 of sharpen and detail serves positive values, index 1
// negative ones.
void CYUV420USMFilter::SharpenEdgeImage(CMultiChannelImage* band, int* sharpen, int* detail,
                                        int saturation) {
  const int w = band->m_nWidth, h = band->m_nHeight, C = band->m_nChannels;
  const int sP = sharpen[0], sN = sharpen[1], dP = detail[0], dN = detail[1];
  short* data = band->m_pData;
  const long rowLen = (long)w * C;
  // The chroma gain addresses channels 1 and 2: bands of two channels take
  // the first-channel kernel instead.
  if (C >= 3 && saturation >= 1) {
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) {
        short* p = data + y * rowLen;
        for (int x = 0; x < w; ++x, p += C) {
          p[0] = (short)Cored(p[0], sP, sN, dP, dN);
          // A saturation of 32 turns 100 into 125; chroma has no threshold.
          p[1] = (short)(p[1] + p[1] * saturation / 128);
          p[2] = (short)(p[2] + p[2] * saturation / 128);
        }
      }
    });
  } else if (C == 3 && dP == 0 && dN == 0 && sP == sN) {
    // With zero thresholds and equal gains both sides of Cored reduce to this one formula, so no
    // test per sample is needed.
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) {
        short* p = data + y * rowLen;
        for (int x = 0; x < w; ++x, p += 3) p[0] = (short)(p[0] + p[0] * sP / 128);
      }
    });
  } else if (C == 1) {
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) {
        short* p = data + y * rowLen;
        int x = 0;
        for (; x + 8 <= w; x += 8) {
          const int16x8_t v = vld1q_s16(p + x);
          // Widened to 32 bits because the gain product can exceed 16.
          const int32x4_t lo = CoredVector(vmovl_s16(vget_low_s16(v)), sP, sN, dP, dN);
          const int32x4_t hi = CoredVector(vmovl_s16(vget_high_s16(v)), sP, sN, dP, dN);
          vst1q_s16(p + x, vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
        }
        // The last w % 8 samples: for w = 21, five.
        for (; x < w; ++x) p[x] = (short)Cored(p[x], sP, sN, dP, dN);
      }
    });
  } else {
    // Two-channel bands, and wider ones with saturation below 1, land here; the other channels
    // stay untouched.
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) {
        short* p = data + y * rowLen;
        for (int x = 0; x < w; ++x, p += C) p[0] = (short)Cored(p[0], sP, sN, dP, dN);
      }
    });
  }
}
