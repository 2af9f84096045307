// The parallel 8-bit bilinear warp: destination rows over the default
// OpenMP team; planes of 1 to 3 channels are produced in blocks of 8 pixels
// with the reciprocal estimate refined by one Newton-Raphson step and 4-bit
// fixed-point weights. The rest of a row follows the plain kernel.
#include <omp.h>

#include <cmath>
#include <cstring>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"
#include "platform/neon/neon_exact.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace reg {

namespace {

// Filled once by BilinearWarpParallel, then read by the threads through a const reference, so
// WarpRow needs no locking. The planes are borrowed, and their rows are packed without padding.
struct WarpRecord {
  const unsigned char* src;
  unsigned char* dst;
  float h[9];
  int srcWidth, srcHeight, dstWidth, dstHeight, channels;
  size_t srcStride;
};

// Works out row y from the record alone: the sums at column 0 come from y, not from the row above,
// so rows can run in any order on any team with the same result. Blocks of 8 columns come first,
// and BilinearRow8 finishes from where they stop.
void WarpRow(const WarpRecord& r, int y) {
  const float* h = r.h;
  const float fy = (float)y;
  float nX = std::fma(fy, h[1], h[2]);
  float nY = std::fma(fy, h[4], h[5]);
  float d = std::fma(fy, h[7], h[8]);
  unsigned char* out = r.dst + (size_t)y * r.dstWidth * r.channels;
  int done = 0;
  const int c = r.channels;
  // Narrow rows and planes of 4 or more channels skip the blocks with done still 0, so
  // BilinearRow8 makes the whole row.
  if (c >= 1 && c <= 3 && r.dstWidth >= 8) {
    // Offsets of a block's eight columns from its first: tab[0][3] is 3 * h[0]. They are the same
    // for each block, so one addition to the running sums fills the lanes.
    float tab[3][8];
    for (int k = 0; k < 8; ++k) {
      tab[0][k] = (float)k * h[0];
      tab[1][k] = (float)k * h[3];
      tab[2][k] = (float)k * h[6];
    }
    const float32x4_t tx0 = vld1q_f32(tab[0]), tx1 = vld1q_f32(tab[0] + 4);
    const float32x4_t ty0 = vld1q_f32(tab[1]), ty1 = vld1q_f32(tab[1] + 4);
    const float32x4_t td0 = vld1q_f32(tab[2]), td1 = vld1q_f32(tab[2] + 4);
    const int32x4_t zero = vdupq_n_s32(0);
    // The last usable cell starts at width - 2 and height - 2, because its right and lower
    // neighbours are read too: in a source 640 wide, xc stops at 638 and the read at 639.
    const int32x4_t maxX = vdupq_n_s32(r.srcWidth - 2), maxY = vdupq_n_s32(r.srcHeight - 2);
    const uint32x4_t sixteen = vdupq_n_u32(16);
    const int blocks = r.dstWidth & ~7;
    for (; done < blocks; done += 8) {
      int xc[8], yc[8];
      uint32_t wx[8], wy[8];
      for (int half = 0; half < 2; ++half) {
        const float32x4_t nx = vaddq_f32(vdupq_n_f32(nX), half ? tx1 : tx0);
        const float32x4_t ny = vaddq_f32(vdupq_n_f32(nY), half ? ty1 : ty0);
        const float32x4_t dd = vaddq_f32(vdupq_n_f32(d), half ? td1 : td0);
        const float32x4_t e = fuse::neon_exact::Vrecpeq(dd);
        const float32x4_t rk = vmulq_f32(e, fuse::neon_exact::Vrecpsq(dd, e));
        const float32x4_t X = vmulq_f32(nx, rk), Y = vmulq_f32(ny, rk);
        const int32x4_t x0 = fuse::neon_exact::VcvtqS32(X), y0 = fuse::neon_exact::VcvtqS32(Y);
        // The fraction is measured from the truncated cell before that cell is limited. At X =
        // -0.3 the cell is 0 and the fraction -0.3, which becomes weight 0 below, so the first
        // column is used alone.
        const float32x4_t fx = vsubq_f32(X, vcvtq_f32_s32(x0));
        const float32x4_t fyv = vsubq_f32(Y, vcvtq_f32_s32(y0));
        // Whatever the conversion gave, these limits put the whole 2x2 cell inside the source;
        // they rely on a source of at least 2 by 2, which BilinearWarpParallel checks.
        vst1q_s32(xc + 4 * half, vminq_s32(vmaxq_s32(x0, zero), maxX));
        vst1q_s32(yc + 4 * half, vminq_s32(vmaxq_s32(y0, zero), maxY));
        // 16 f + 0.5 truncated, negative (and not-a-number) to 0, at most 16.
        const float32x4_t half16 = vdupq_n_f32(0.5f);
        // A fraction of 0.3 gives 5.3, so weight 5; 0.99 gives 16.34, so weight 16, and the left
        // sample drops out.
        const uint32x4_t wxv = fuse::neon_exact::VcvtqU32(vaddq_f32(vmulq_n_f32(fx, 16.0f), half16));
        const uint32x4_t wyv = fuse::neon_exact::VcvtqU32(vaddq_f32(vmulq_n_f32(fyv, 16.0f), half16));
        vst1q_u32(wx + 4 * half, vminq_u32(wxv, sixteen));
        vst1q_u32(wy + 4 * half, vminq_u32(wyv, sixteen));
      }
      // Weights in 1/256: (16 - wx)(16 - wy), wx(16 - wy), (16 - wx)wy, wx wy.
      const uint16x8_t WX = vcombine_u16(vmovn_u32(vld1q_u32(wx)), vmovn_u32(vld1q_u32(wx + 4)));
      const uint16x8_t WY = vcombine_u16(vmovn_u32(vld1q_u32(wy)), vmovn_u32(vld1q_u32(wy + 4)));
      const uint16x8_t IX = vsubq_u16(vdupq_n_u16(16), WX), IY = vsubq_u16(vdupq_n_u16(16), WY);
      // The four products add up to 256: wx = 4 and wy = 8 give 96, 32, 96 and 32. The largest
      // weighted sum is 255 * 256 = 65280, which still fits the 16-bit lanes below.
      const uint16x8_t W00 = vmulq_u16(IX, IY), W10 = vmulq_u16(WX, IY), W01 = vmulq_u16(IX, WY),
                       W11 = vmulq_u16(WX, WY);
      size_t off[8];
      for (int k = 0; k < 8; ++k) off[k] = (size_t)yc[k] * r.srcStride + (size_t)xc[k] * c;
      if (c == 1) {
        // A cell's two upper and two lower samples are adjacent bytes: one
        // 16-bit load each (the cell lies inside the source).
        uint16_t top[8], bottom[8];
        for (int k = 0; k < 8; ++k) {
          std::memcpy(&top[k], r.src + off[k], 2);
          std::memcpy(&bottom[k], r.src + off[k] + r.srcStride, 2);
        }
        const uint8x16_t T = vreinterpretq_u8_u16(vld1q_u16(top));
        const uint8x16_t B = vreinterpretq_u8_u16(vld1q_u16(bottom));
        // Even bytes: the left samples; odd bytes: the right ones.
        const uint8x8x2_t t = vuzp_u8(vget_low_u8(T), vget_high_u8(T));
        const uint8x8x2_t b = vuzp_u8(vget_low_u8(B), vget_high_u8(B));
        uint16x8_t sum = vmulq_u16(vmovl_u8(t.val[0]), W00);
        sum = vmlaq_u16(sum, vmovl_u8(t.val[1]), W10);
        sum = vmlaq_u16(sum, vmovl_u8(b.val[0]), W01);
        sum = vmlaq_u16(sum, vmovl_u8(b.val[1]), W11);
        // Dividing by 256 drops the remainder; no rounding term is added.
        vst1_u8(out + done, vshrn_n_u16(sum, 8));
      } else if (c == 2) {
        // Both channels of a cell's upper (lower) two samples: four bytes.
        uint32_t top[8], bottom[8];
        for (int k = 0; k < 8; ++k) {
          std::memcpy(&top[k], r.src + off[k], 4);
          std::memcpy(&bottom[k], r.src + off[k] + r.srcStride, 4);
        }
        // Per pixel the bytes c0 left, c1 left, c0 right, c1 right: after
        // two unzips, plane j of the result holds byte j of every pixel.
        const uint8x16x2_t t = vuzpq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(top)),
                                        vld1q_u8(reinterpret_cast<const uint8_t*>(top + 4)));
        const uint8x16x2_t b = vuzpq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(bottom)),
                                        vld1q_u8(reinterpret_cast<const uint8_t*>(bottom + 4)));
        // The first unzip separated the channels (val[0] holds c0, val[1] holds c1); this one
        // separates left from right samples.
        const uint8x8x2_t tl = vuzp_u8(vget_low_u8(t.val[0]), vget_high_u8(t.val[0]));  // c0 l, c0 r
        const uint8x8x2_t th = vuzp_u8(vget_low_u8(t.val[1]), vget_high_u8(t.val[1]));  // c1 l, c1 r
        const uint8x8x2_t bl = vuzp_u8(vget_low_u8(b.val[0]), vget_high_u8(b.val[0]));
        const uint8x8x2_t bh = vuzp_u8(vget_low_u8(b.val[1]), vget_high_u8(b.val[1]));
        uint16x8_t s0 = vmulq_u16(vmovl_u8(tl.val[0]), W00);
        s0 = vmlaq_u16(s0, vmovl_u8(tl.val[1]), W10);
        s0 = vmlaq_u16(s0, vmovl_u8(bl.val[0]), W01);
        s0 = vmlaq_u16(s0, vmovl_u8(bl.val[1]), W11);
        uint16x8_t s1 = vmulq_u16(vmovl_u8(th.val[0]), W00);
        s1 = vmlaq_u16(s1, vmovl_u8(th.val[1]), W10);
        s1 = vmlaq_u16(s1, vmovl_u8(bh.val[0]), W01);
        s1 = vmlaq_u16(s1, vmovl_u8(bh.val[1]), W11);
        uint8x8x2_t o;
        o.val[0] = vshrn_n_u16(s0, 8);
        o.val[1] = vshrn_n_u16(s1, 8);
        vst2_u8(out + (size_t)done * 2, o);
      } else {
        // Three channels: samples are gathered singly, one channel at a time, with the right
        // neighbour c bytes on and the lower one a stride on.
        for (int ch = 0; ch < c; ++ch) {
          uint16_t p00[8], p10[8], p01[8], p11[8];
          for (int k = 0; k < 8; ++k) {
            const unsigned char* p = r.src + off[k] + ch;
            p00[k] = p[0];
            p10[k] = p[c];
            p01[k] = p[r.srcStride];
            p11[k] = p[r.srcStride + c];
          }
          uint16x8_t sum = vmulq_u16(vld1q_u16(p00), W00);
          sum = vmlaq_u16(sum, vld1q_u16(p10), W10);
          sum = vmlaq_u16(sum, vld1q_u16(p01), W01);
          sum = vmlaq_u16(sum, vld1q_u16(p11), W11);
          uint8_t o[8];
          vst1_u8(o, vshrn_n_u16(sum, 8));
          for (int k = 0; k < 8; ++k) out[(size_t)(done + k) * c + ch] = o[k];
        }
      }
      // Moves the sums to the next block's first column. After the last block they stand at column
      // done, which is where BilinearRow8 must start.
      nX = std::fma(8.0f, h[0], nX);
      nY = std::fma(8.0f, h[3], nY);
      d = std::fma(8.0f, h[6], d);
    }
  }
  BilinearRow8(r.src, r.srcWidth, r.srcHeight, out, done, r.dstWidth, c, h, nX, nY, d);
}

}  // namespace

void BilinearWarpParallel(unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                          int dstWidth, int dstHeight, int channels, const CMatrix& H) {
  // A cell needs two columns and two rows; a smaller source leaves dst as it was.
  if (srcWidth < 2 || srcHeight < 2 || channels < 1) return;
  double hd[9];
  LoadHomography(H, hd);
  WarpRecord r;
  r.src = src;
  r.dst = dst;
  for (int i = 0; i < 9; ++i) r.h[i] = (float)hd[i];
  r.srcWidth = srcWidth;
  r.srcHeight = srcHeight;
  r.dstWidth = dstWidth;
  r.dstHeight = dstHeight;
  r.channels = channels;
  r.srcStride = (size_t)srcWidth * channels;
  // Up to 64 rows run as a team of one. src and dst must not overlap, since a row can read any
  // part of the source while other rows are being written.
  ParallelBlocks(dstHeight, dstHeight > 64 ? ChunkTeam(DefaultTeam(), dstHeight, 64) : 1,
                 [&](int y0, int y1, int) {
                   for (int y = y0; y < y1; ++y) WarpRow(r, y);
                 });
}

}  // namespace reg
}  // namespace fuse

#if defined(EXPOFUSE_BUILD)
void CHomographMappingFilter::BilinearMappingImage_opt(unsigned char* src, int srcWidth,
                                                       int srcHeight, unsigned char* dst,
                                                       int dstWidth, int dstHeight, int channels,
                                                       CMatrix& H) {
  fuse::reg::BilinearWarpParallel(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H);
}
#endif
