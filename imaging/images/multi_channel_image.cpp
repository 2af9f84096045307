/*
 * Converts images of short or int samples to 8-bit pictures, other colour spaces and other level
 * ranges, and dumps them as BMP files. A pixel is m_nChannels adjacent samples: the first three
 * are colour, and a fourth, where used, is a high band added equally to each of them. m_nMaxLevel
 * is the full-scale value of the colour conversions, while the Render and single-channel dump
 * routines take their scale from the caller. The short and int classes share the template helpers
 * at the top for copying and dumping.
 */
#include "imaging/images/multi_channel_image.h"

#include <cstdlib>
#include <cstring>

#include "imaging/images/images.h"

namespace {

// Truncating division and remainder in which a zero divisor yields 0.
inline long long Div(long long a, long long b) { return b == 0 ? 0 : a / b; }
inline long long Mod(long long a, long long b) { return b == 0 ? 0 : a % b; }

// Without the clamp the cast would wrap, turning 256 into 0 and -1 into 255.
inline unsigned char ClampByte(long long v) {
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Clamp to lo .. hi without assuming lo <= hi (a negative maximum level
// gives an empty range; the result then follows the two tests in order).
inline long long ClampRange(long long v, long long lo, long long hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// The upper test comes first so that an image of zero channels gives index 0 and not -1. With 4
// channels, 7 becomes 3 and -2 becomes 0.
inline int ClampChannel(int c, int channels) {
  if (c > channels - 1) c = channels - 1;
  if (c < 0) c = 0;
  return c;
}

// One factor is widened before the multiplication, so the product is formed in 64 bits.
inline long long PixelCount(int width, int height) { return (long long)width * height; }

// Releases a heap CBGRImage that could not get its pixel buffer.
CBGRImage* NewBGRImage(int width, int height) {
  // The nothrow form turns a lack of memory into a null return, so callers have a single failure
  // to test: they get either a fully sized image, which they then own, or null.
  CBGRImage* out = new (std::nothrow) CBGRImage();
  if (out == nullptr) return nullptr;
  if (!out->Create(width, height)) {
    delete out;
    return nullptr;
  }
  return out;
}

// Applies convert(s) to the first three channels s[0..2] of every pixel; an
// image of fewer channels or without samples is left alone.
template <class Convert>
void ConvertPixels(CMultiChannelImage* img, Convert convert) {
  if (img->m_nChannels < 3 || img->m_pData == nullptr) return;
  const long long pixels = PixelCount(img->m_nWidth, img->m_nHeight);
  // Steps by the full channel count, so a fourth channel is passed over unchanged. convert
  // overwrites its own input and therefore has to read all three samples before storing its first
  // result.
  for (long long i = 0; i < pixels; ++i) convert(img->m_pData + i * img->m_nChannels);
}

template <class Image>
bool CopyImage(Image* dst, Image* src) {
  if (src == dst) return true;
  // The levels are taken over only once the sizing has succeeded.
  if (!dst->SetSize(src->m_nWidth, src->m_nHeight, src->m_nChannels)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  size_t n = (size_t)src->m_nWidth * (size_t)src->m_nHeight * (size_t)src->m_nChannels;
  if (n > 0) std::memcpy(dst->m_pData, src->m_pData, n * sizeof(*src->m_pData));
  return true;
}

// Three channels plus a high band into a randomly dithered 24-bit BMP.
template <class Image>
bool DumpBGRH(Image* img, char* path, int channelB, int channelG, int channelR, int channelH) {
  const int channels = img->m_nChannels;
  const long long pixels = PixelCount(img->m_nWidth, img->m_nHeight);
  if (pixels > 0 && (channels < 1 || img->m_pData == nullptr)) return false;
  const int src[3] = {ClampChannel(channelB, channels), ClampChannel(channelG, channels),
                      ClampChannel(channelR, channels)};
  // Unlike the colour indices, channelH is not clamped: an index outside the image, such as -1,
  // switches the high band off.
  const bool withH = channelH >= 0 && channelH < channels;
  CBGRImage bgr;
  if (!bgr.Create(img->m_nWidth, img->m_nHeight)) return false;
  const long long maxLevel = img->m_nMaxLevel;
  long long acc[3] = {0, 0, 0};
  for (long long i = 0; i < pixels; ++i) {
    const auto* s = img->m_pData + i * channels;
    const long long h = withH ? s[channelH] : 0;
    unsigned char* d = bgr.m_pData + i * 3;
    for (int k = 0; k < 3; ++k) {
      // The random remainder left by the previous pixel decides whether the quotient rounds up, so
      // flat areas average to the true level instead of showing bands. With maxLevel 1023 and v =
      // 2, 255 * v is 510: the byte becomes 1 when the remainder is 513 or more and 0 otherwise.
      // The clamp keeps the quotient within 255, as the remainder stays below maxLevel.
      long long v = ClampRange(s[src[k]] + h, 0, maxLevel);
      d[k] = ClampByte(Div(255 * v + acc[k], maxLevel));
      acc[k] = Mod(rand(), maxLevel);
    }
  }
  return bgr.SaveBitmapFile(path, true);
}

// One channel into a gray BMP with the scaling remainder carried along the
// raster order.
template <class Image>
bool DumpSingle(Image* img, char* path, int channel, int divisor, int multiplier, int offset) {
  const int channels = img->m_nChannels;
  const long long pixels = PixelCount(img->m_nWidth, img->m_nHeight);
  if (pixels > 0 && (channels < 1 || img->m_pData == nullptr)) return false;
  channel = ClampChannel(channel, channels);
  CGrayImage gray;
  if (!gray.Create(img->m_nWidth, img->m_nHeight)) return false;
  // After each step |a| < |divisor|, so the running sum stays within 64 bits;
  // with divisor 0 nothing is carried and every byte is the offset alone.
  long long a = 0;
  for (long long i = 0; i < pixels; ++i) {
    long long q = 0;
    if (divisor != 0) {
      // What the division drops stays in a for the next pixel. With multiplier 1 and divisor 4,
      // four samples of 1 give quotients 0, 0, 0, 1 and leave a at 0, so the sum over the run is
      // kept. The offset is added afterwards and never enters the carry.
      a += (long long)multiplier * img->m_pData[i * channels + channel];
      q = a / divisor;
      a -= q * divisor;
    }
    gray.m_pData[i] = ClampByte(offset + q);
  }
  return gray.SaveBitmapFile(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// CMultiChannelImage

bool CMultiChannelImage::Copy(CMultiChannelImage* src) { return CopyImage(this, src); }

// Shows one channel as gray by writing the same byte to B, G and R. The offset is added before
// scaling: with offset -64 and divisor 959, sample 64 gives 0 and sample 1023 gives 255. Fractions
// are dropped without a carry, so equal samples always give equal bytes. The caller owns the
// returned image; null means no samples to read or no memory.
CBGRImage* CMultiChannelImage::RenderSingleChannel(int channel, int divisor, int offset) {
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  if (pixels > 0 && (m_nChannels < 1 || m_pData == nullptr)) return nullptr;
  channel = ClampChannel(channel, m_nChannels);
  CBGRImage* out = NewBGRImage(m_nWidth, m_nHeight);
  if (out == nullptr) return nullptr;
  for (long long i = 0; i < pixels; ++i) {
    unsigned char v =
        ClampByte(Div(((long long)m_pData[i * m_nChannels + channel] + offset) * 255, divisor));
    out->m_pData[i * 3 + 0] = v;
    out->m_pData[i * 3 + 1] = v;
    out->m_pData[i * 3 + 2] = v;
  }
  return out;
}

// Entry k of each of the three arrays controls output byte k, so each array needs three entries,
// and the same channel may be named more than once. Scaling and ownership are as in
// RenderSingleChannel.
CBGRImage* CMultiChannelImage::RenderThreeChannel(int* channels, int* divisors, int* offsets) {
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  if (pixels > 0 && (m_nChannels < 1 || m_pData == nullptr)) return nullptr;
  int src[3];
  for (int k = 0; k < 3; ++k) src[k] = ClampChannel(channels[k], m_nChannels);
  CBGRImage* out = NewBGRImage(m_nWidth, m_nHeight);
  if (out == nullptr) return nullptr;
  for (long long i = 0; i < pixels; ++i) {
    const short* s = m_pData + i * m_nChannels;
    for (int k = 0; k < 3; ++k)
      out->m_pData[i * 3 + k] = ClampByte(Div(((long long)s[src[k]] + offsets[k]) * 255, divisors[k]));
  }
  return out;
}

bool CMultiChannelImage::BGRH2BGR(CBGRImage* out, bool addHighBand) {
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  // Three colour channels are read from every pixel.
  if (pixels > 0 && (m_nChannels < 3 || m_pData == nullptr)) return false;
  if (!out->Create(m_nWidth, m_nHeight)) return false;
  const bool addH = addHighBand && m_nChannels > 3;
  const long long maxLevel = m_nMaxLevel;
  // Starting at half the maximum makes the first pixel round to nearest instead of down. Each
  // colour has its own carry, which runs on across row ends.
  long long acc[3] = {maxLevel / 2, maxLevel / 2, maxLevel / 2};
  for (long long i = 0; i < pixels; ++i) {
    const short* s = m_pData + i * m_nChannels;
    unsigned char* d = out->m_pData + i * 3;
    for (int k = 0; k < 3; ++k) {
      long long v = s[k];
      if (addH) v += s[3];
      // At this level the division below would return v itself and leave the carry unchanged, so
      // it can be skipped.
      if (maxLevel == 255) {
        d[k] = ClampByte(v);
      } else if (v < 0 || maxLevel == 0) {
        // A zero maximum level scales everything to 0; the accumulator
        // would only grow, so it keeps its value.
        d[k] = 0;
      } else {
        // With maxLevel 1023 and two samples of 2, the first gives 511 + 510 = 1021, so byte 0
        // with 1021 carried; the second gives 1531, so byte 1 with 508 carried. The whole quotient
        // is taken off even when it exceeds 255, so a too bright pixel does not spill into the
        // next ones.
        long long t = acc[k] + 255 * v;
        long long q = t / maxLevel;
        acc[k] = t - q * maxLevel;
        d[k] = ClampByte(q);
      }
    }
  }
  return true;
}

bool CMultiChannelImage::BGRH2BGR(CMultiChannelImage* out) {
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  if (pixels > 0 && (m_nChannels < 3 || m_pData == nullptr)) return false;
  // Taken before the output is sized, so that out may be this image.
  const int channels = m_nChannels;
  const short* src = m_pData;
  const int width = m_nWidth, height = m_nHeight;
  const int maxLevel = m_nMaxLevel;
  if (out != this && !out->SetSize(width, height, 3)) return false;
  if (out == this) m_nChannels = 3;  // the buffer already holds more
  out->m_nMaxLevel = maxLevel;
  const bool addH = channels > 3;
  // Packing in place works only in this ascending order: pixel i is written at 3 * i, never beyond
  // where it was read, so later pixels are still intact. All of a pixel's samples are gathered in
  // v before the first store, since source and target overlap within the first pixels.
  for (long long i = 0; i < pixels; ++i) {
    const short* s = src + i * channels;
    long long h = addH ? s[3] : 0;
    long long v[3] = {s[0] + h, s[1] + h, s[2] + h};
    short* d = out->m_pData + i * 3;
    for (int k = 0; k < 3; ++k) d[k] = (short)ClampRange(v[k], 0, maxLevel);
  }
  return true;
}

// Rescales the colours from the old maximum level to a new one, optionally folding the high band
// into them first. Colours may be negative, so both clamps are symmetric around zero. Images
// without exactly four channels are refused unchanged.
bool CMultiChannelImage::Normalize(int newMaximum, bool addHighBand) {
  if (m_nChannels != 4) return false;
  const long long oldMax = m_nMaxLevel;
  const long long newMax = newMaximum;
  // Half the divisor, which rounds values from zero up to the nearest level. From 1023 to 255,
  // sample 512 gives (512 + 130560) / 1023 = 128, where plain truncation would give 127.
  const long long half = (oldMax + 1) >> 1;
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  for (long long i = 0; i < pixels; ++i) {
    short* s = m_pData + i * 4;
    long long c[3];
    for (int k = 0; k < 3; ++k) c[k] = addHighBand ? (long long)s[k] + s[3] : s[k];
    // The band is now contained in the sums in c; left in place, a later conversion would add it a
    // second time.
    if (addHighBand) s[3] = 0;
    for (int k = 0; k < 3; ++k) {
      long long v = ClampRange(c[k], -oldMax, oldMax);
      long long r = Div(half + newMax * v, oldMax);
      s[k] = (short)ClampRange(r, -newMax, newMax);
    }
  }
  // The black level has to follow the same scale as the samples to keep its meaning.
  m_nBlackLevel = (int)Div(half + newMax * m_nBlackLevel, oldMax);
  m_nMaxLevel = newMaximum;
  return true;
}

// Weights are in 1/256. Those of Y add up to 256 and those of U and V to 0, so a gray pixel of 100
// gives Y = 100 and U = V = 0. U and V are stored signed around zero, which is the form YUVH2BGRH
// expects, and only Y is clamped.
void CMultiChannelImage::BGRH2YUVH() {
  const int top = m_nMaxLevel;
  ConvertPixels(this, [top](short* s) {
    const int b = s[0], g = s[1], r = s[2];
    s[0] = (short)ClampRange((29 * b + 150 * g + 77 * r + 128) >> 8, 0, top);
    s[1] = (short)((128 * b - 85 * g - 43 * r) >> 8);
    s[2] = (short)((128 * r - 107 * g - 21 * b) >> 8);
  });
}

// Uses the weights of BGRH2YUVH but shifts the chroma to the middle of the range, so all three
// results lie in 0 .. maximum. At maximum 255 the centre is 128, and pure blue gives Cb = 128 +
// 127 = 255.
void CMultiChannelImage::BGR2YCbCr() {
  const int top = m_nMaxLevel;
  const int half = (int)(((long long)m_nMaxLevel + 1) / 2);
  ConvertPixels(this, [top, half](short* s) {
    const int b = s[0], g = s[1], r = s[2];
    s[0] = (short)ClampRange((29 * b + 150 * g + 77 * r + 128) >> 8, 0, top);
    // Dividing by 256 truncates toward zero where a shift would round down: r = 1 alone gives -43
    // / 256 = 0, so such a faint tint stays at the centre value.
    s[1] = (short)ClampRange(half + (128 * b - 85 * g - 43 * r) / 256, 0, top);
    s[2] = (short)ClampRange(half + (128 * r - 107 * g - 21 * b) / 256, 0, top);
  });
}

// Inverse of BGRH2YUVH for chroma centred on zero; output of BGR2YCbCr does not fit, as its chroma
// is offset. Rounding makes the round trip approximate: B = 255 with G = R = 0 becomes Y 29, U
// 127, V -21 and returns as 254, 0, 0. All three inputs are read before s[0] is overwritten.
void CMultiChannelImage::YUVH2BGRH() {
  const int top = m_nMaxLevel;
  ConvertPixels(this, [top](short* s) {
    const int y = s[0], u = s[1], v = s[2];
    s[0] = (short)ClampRange((256 * y + 454 * u) >> 8, 0, top);
    s[1] = (short)ClampRange((256 * y - 88 * u - 183 * v) >> 8, 0, top);
    s[2] = (short)ClampRange((256 * y + 359 * v) >> 8, 0, top);
  });
}

bool CMultiChannelImage::DumpBGRHImage(char* path, int channelB, int channelG, int channelR,
                                       int channelH) {
  return DumpBGRH(this, path, channelB, channelG, channelR, channelH);
}

bool CMultiChannelImage::DumpSingleChannel(char* path, int channel, int divisor, int multiplier,
                                           int offset) {
  return DumpSingle(this, path, channel, divisor, multiplier, offset);
}

// ---------------------------------------------------------------------------
// CMultiChannelHDRImage

bool CMultiChannelHDRImage::Copy(CMultiChannelHDRImage* src) { return CopyImage(this, src); }

// The high band is always added here, so a fourth channel is required even for an empty image.
// Samples are clamped to 0 .. maximum before scaling, and the carry starts at 0, so the first
// pixel rounds down.
bool CMultiChannelHDRImage::BGRH2BGR(CBGRImage* out) {
  if (m_nChannels <= 3) return false;
  const long long pixels = PixelCount(m_nWidth, m_nHeight);
  if (pixels > 0 && m_pData == nullptr) return false;
  if (!out->Create(m_nWidth, m_nHeight)) return false;
  const long long maxLevel = m_nMaxLevel;
  long long acc[3] = {0, 0, 0};
  for (long long i = 0; i < pixels; ++i) {
    const int* s = m_pData + i * m_nChannels;
    unsigned char* d = out->m_pData + i * 3;
    for (int k = 0; k < 3; ++k) {
      long long v = ClampRange((long long)s[k] + s[3], 0, maxLevel);
      // acc holds the remainder of earlier pixels plus this one's scaled value; subtracting the
      // part shown as a byte leaves the new remainder. A quotient of 0 subtracts nothing, so dark
      // samples build up until they yield a 1.
      acc[k] += 255 * v;
      long long q = Div(acc[k], maxLevel);
      d[k] = ClampByte(q);
      if (q > 255)
        acc[k] -= 255 * maxLevel;
      else if (q >= 0)
        acc[k] -= q * maxLevel;
    }
  }
  return true;
}

bool CMultiChannelHDRImage::DumpBGRHImage(char* path, int channelB, int channelG, int channelR,
                                          int channelH) {
  return DumpBGRH(this, path, channelB, channelG, channelR, channelH);
}

bool CMultiChannelHDRImage::DumpSingleChannel(char* path, int channel, int divisor,
                                              int multiplier, int offset) {
  return DumpSingle(this, path, channel, divisor, multiplier, offset);
}

// ---------------------------------------------------------------------------
// CHDRCFAImage

bool CHDRCFAImage::Copy(CHDRCFAImage* src) {
  // Copying onto itself is not a no-op: the white level is derived again from the bit depth and
  // the black level returns to 0, just as for a real copy.
  if (src == this) {
    m_nWhiteLevel = (int)((1u << (m_nBitDepth & 31)) - 1u);
    m_nBlackLevel = 0;
    return true;
  }
  m_nBitDepth = src->m_nBitDepth;
  // The source's own white and black levels are not copied. A depth of 10 gives 1023; the mask
  // keeps the shift count within 0 .. 31, where shifting a 32-bit value is defined.
  m_nWhiteLevel = (int)((1u << (m_nBitDepth & 31)) - 1u);
  m_nBlackLevel = 0;
  if (!SetSize(src->m_nWidth, src->m_nHeight, 1)) return false;
  size_t n = (size_t)src->m_nWidth * (size_t)src->m_nHeight;
  if (n > 0) std::memcpy(m_pData, src->m_pData, n * sizeof(int));
  return true;
}
