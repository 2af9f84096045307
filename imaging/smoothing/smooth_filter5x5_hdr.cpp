// The HDR build's 5x5 binomial smoothing of interleaved 8-bit images: one
// horizontal pass per source row into a ring of five 16-bit sum lines, and a
// vertical pass that rounds its vector part and carries the remainder only
// through the samples after it.
#include <cstring>
#include <new>

#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/neon/neon.h"

void HFilterLineMask5(unsigned char* src, unsigned short* dst, int width, int channels) {
  if (width >= 4) {
    fuse::smoothing::HLineVector(src, dst, width, channels);
    return;
  }
  // Narrow rows: every tap clamped into the row (edge pixels repeated).
  static const int kTaps[5] = {1, 4, 6, 4, 1};
  for (int x = 0; x < width; ++x)
    for (int k = 0; k < channels; ++k) {
      int sum = 0;
      for (int t = 0; t < 5; ++t) {
        int xx = x - 2 + t;
        xx = xx < 0 ? 0 : (xx >= width ? width - 1 : xx);
        sum += kTaps[t] * src[xx * channels + k];
      }
      dst[x * channels + k] = (unsigned short)sum;
    }
}

void VFilterLineMask5(unsigned short** rows, unsigned char* dst, int* carry, int width,
                      int channels, bool dither) {
  const unsigned short* r0 = rows[0];
  const unsigned short* r1 = rows[1];
  const unsigned short* r2 = rows[2];
  const unsigned short* r3 = rows[3];
  const unsigned short* r4 = rows[4];
  // One or three channels: whole groups of 8 pixels are rounded to nearest
  // (the largest sum, 65280, never rounds above 255) and touch no carry.
  int pixel = 0;
  if ((channels == 1 || channels == 3) && width >= 8) {
    pixel = width / 8 * 8;
    const int n = pixel * channels;
    for (int i = 0; i < n; i += 8) {
      uint16x8_t s = vaddq_u16(vld1q_u16(r0 + i), vld1q_u16(r4 + i));
      s = vaddq_u16(s, vshlq_n_u16(vaddq_u16(vld1q_u16(r1 + i), vld1q_u16(r3 + i)), 2));
      s = vmlaq_n_u16(s, vld1q_u16(r2 + i), 6);
      vst1_u8(dst + i, vrshrn_n_u16(s, 8));
    }
  }
  for (; pixel < width; ++pixel)
    for (int k = 0; k < channels; ++k) {
      const int i = pixel * channels + k;
      const unsigned s = (unsigned)r0[i] + 4u * r1[i] + 6u * r2[i] + 4u * r3[i] + r4[i];
      unsigned out;
      if (dither) {
        const unsigned t = s + (unsigned)carry[k];
        carry[k] = (int)(t & 255);
        out = t >> 8;
      } else {
        out = (s + 128) >> 8;
      }
      dst[i] = (unsigned char)(out > 255 ? 255 : out);
    }
}

bool SmoothYUVImageImpl(CBGRImage* src, CBGRImage* dst, bool dither) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  // The carries hold three channels; wider pixels are refused.
  if (w <= 0 || h <= 0 || c < 1 || c > 3) return false;
  if (dst->m_nWidth != w || dst->m_nHeight != h || dst->m_nChannels != c) {
    if (!(c == 3 ? dst->Create(w, h) : dst->SetSize(w, h, c))) return false;
  }
  const size_t rowLen = (size_t)w * c;
  // Five sum lines of 16 bits and one input line with two replicated pixels
  // on each side.
  unsigned char* block = new (std::nothrow) unsigned char[2 * ((size_t)c * (6 * (size_t)w + 4) + 8)];
  if (block == nullptr) return false;
  unsigned short* sums[5];
  for (int k = 0; k < 5; ++k) sums[k] = reinterpret_cast<unsigned short*>(block) + k * rowLen;
  unsigned char* input = block + 10 * rowLen;
  unsigned char* line = input + 2 * c;
  int carry[3] = {0, 0, 0};
  auto load = [&](int y, unsigned short* out) {
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    std::memcpy(line, src->m_pData + y * rowLen, rowLen);
    for (int k = 0; k < c; ++k) {
      input[k] = input[c + k] = line[k];
      line[rowLen + k] = line[rowLen + c + k] = line[rowLen - c + k];
    }
    HFilterLineMask5(line, out, w, c);
  };
  for (int k = 0; k < 4; ++k) load(k - 2, sums[k]);
  for (int n = 2; n <= h + 1; ++n) {
    load(n, sums[4]);
    VFilterLineMask5(sums, dst->m_pData + (n - 2) * rowLen, carry, w, c, dither);
    unsigned short* old = sums[0];
    for (int k = 0; k < 4; ++k) sums[k] = sums[k + 1];
    sums[4] = old;
  }
  delete[] block;
  return true;
}

bool CSmoothFilter5x5::SmoothYUVImage(CBGRImage* src, CBGRImage* dst, bool bErrorDiffusion) {
  return SmoothYUVImageImpl(src, dst, bErrorDiffusion);
}
