// Band-image conversions of the multi-frame filter: one Haar level into YH
// pairs, reconstruction into Y4UV / Y4, the 16-bit to 8-bit split with its
// remainder, and small Y helpers.
#include <omp.h>

#include <algorithm>

#include "denoise/multiframe/band_kernels.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse_band::StaticRows;

using fuse_band::Chroma8;
using fuse_band::Half;
using fuse_band::RebuildBlock;

}  // namespace

bool CMultiFrameYUVDNSFilter::YToYHImage(CGrayImage* y, CMultiChannelImage* low,
                                          CMultiChannelImage* high) {
  return CWaveletPyramid::YToYHImage(y, low, high);
}

bool CMultiFrameYUVDNSFilter::YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* low,
                                               CMultiChannelImage* high) {
  return CWaveletPyramid::YUV420ToYHImage(frame, low, high);
}

namespace {

// Rows [i0, i1) of the noise picture's Haar split (NoiseYToYHImage).
void NoiseYHRows(const CGrayImage* noise, CMultiChannelImage* low, CMultiChannelImage* high,
                 int i0, int i1) {
  // An odd width loses its last column: W = 5 gives w = 2 cells, while the row step stays the full
  // W so that the following rows remain aligned.
  const int W = noise->m_nWidth, w = W / 2;
  for (int i = i0; i < i1; ++i) {
    const unsigned char* r0 = noise->m_pData + (size_t)(2 * i) * W;
    const unsigned char* r1 = r0 + W;
    short* lo = low->m_pData + (size_t)i * w;
    short* hi = high->m_pData + (size_t)i * w * 3;
    for (int j = 0; j < w; ++j) {
      int a = r0[2 * j], b = r0[2 * j + 1], c = r1[2 * j], d = r1[2 * j + 1];
      // Noise pictures are centred on 128, so four samples carry an offset of 512; removing it
      // makes a flat 128 area give 0. The result lies in -256..254, and Half truncates toward
      // zero, so -3 becomes -1.
      lo[j] = (short)Half(a + b + c + d - 512);
      // The three high bands are top minus bottom, left minus right, and one diagonal minus the
      // other. The 128 offset cancels in each of them, so none has to be subtracted.
      hi[3 * j] = (short)Half(a + b - c - d);
      hi[3 * j + 1] = (short)Half(a + c - b - d);
      hi[3 * j + 2] = (short)Half(a + d - b - c);
    }
  }
}

}  // namespace

bool CMultiFrameYUVDNSFilter::NoiseYToYHImage(CGrayImage* noise, CMultiChannelImage* low,
                                               CMultiChannelImage* high) {
  const int w = noise->m_nWidth / 2, h = noise->m_nHeight / 2;
  // Sizes low to one channel and high to three. Low is sized first, so a failure on high can leave
  // low already resized.
  if (!fuse_band::SizeYH(w, h, low, high)) return false;
  NoiseYHRows(noise, low, high, 0, h);
  return true;
}

// Rebuilds a noise picture from the high bands alone, with 128 standing in for the low band, so
// each cell loses its mean. A cell 130 128 / 128 128 has high bands 1, 1, 1 and comes back as 129
// 127 / 127 127.
bool CMultiFrameYUVDNSFilter::YHToNoiseYImage(CMultiChannelImage* high, CGrayImage* noise) {
  int w = high->m_nWidth, h = high->m_nHeight;
  // A picture that already has the right size keeps its buffer; all its samples are overwritten
  // below.
  if (noise->m_nWidth != 2 * w || noise->m_nHeight != 2 * h) {
    if (!noise->Create(2 * w, 2 * h)) return false;
  }
  // The sums carry 256, twice the centre 128, so halving brings them back to 8-bit scale.
  // Truncation toward zero does no harm, as negative values end at 0 anyway.
  auto clamp8 = [](int v) { return (unsigned char)std::min(std::max(v / 2, 0), 255); };
  for (int i = 0; i < h; ++i) {
    unsigned char* r0 = noise->m_pData + (size_t)(2 * i) * 2 * w;
    unsigned char* r1 = r0 + 2 * w;
    const short* hi = high->m_pData + (size_t)i * w * high->m_nChannels;
    for (int j = 0; j < w; ++j, hi += high->m_nChannels) {
      int h0 = hi[0], h1 = hi[1], h2 = hi[2];
      r0[2 * j] = clamp8(h0 + h1 + h2 + 256);
      r0[2 * j + 1] = clamp8(h0 - h1 - h2 + 256);
      r1[2 * j] = clamp8(h1 - h0 - h2 + 256);
      r1[2 * j + 1] = clamp8(h2 - h0 - h1 + 256);
    }
  }
  return true;
}

// Writes six bytes per cell: top left, top right, bottom left and bottom right luma, then U and V.
// Chroma must be two-channel and high three-channel, both at the size of low; of low only channel
// 0 is read. A flat area of 100 has L = 200 and zero high bands, and rebuilds as (200 + 1) >> 1 =
// 100.
bool CMultiFrameYUVDNSFilter::YYH3UV2Y4UVImage(CMultiChannelImage* low,
                                                CMultiChannelImage* chroma,
                                                CMultiChannelImage* high, CY4UVImage* out) {
  int w = low->m_nWidth, h = low->m_nHeight;
  if (!out->SetSize(w, h, 6)) return false;
  // Each block writes only its own rows of out and only reads the inputs, so the split does not
  // change the result.
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i) {
      const short* l = low->m_pData + (size_t)i * w * low->m_nChannels;
      const short* c = chroma->m_pData + (size_t)i * w * 2;
      const short* hb = high->m_pData + (size_t)i * w * 3;
      unsigned char* o = out->m_pData + (size_t)i * w * 6;
      for (int j = 0; j < w; ++j) {
        RebuildBlock(l[j * low->m_nChannels], hb + 3 * j, o + 6 * j);
        o[6 * j + 4] = Chroma8(c[2 * j]);
        o[6 * j + 5] = Chroma8(c[2 * j + 1]);
      }
    }
  });
  return true;
}

// Same six-byte output as YYH3UV2Y4UVImage, but luma and chroma come from one image: channel 0 is
// L, channels 1 and 2 are chroma, so lowbands needs at least three channels.
bool CMultiFrameYUVDNSFilter::YUVH2Y4UVImage(CMultiChannelImage* lowbands,
                                              CMultiChannelImage* high, CY4UVImage* out) {
  int w = lowbands->m_nWidth, h = lowbands->m_nHeight;
  if (!out->SetSize(w, h, 6)) return false;
  size_t n = (size_t)w * h;
  const int lc = lowbands->m_nChannels;
  for (size_t p = 0; p < n; ++p) {
    const short* l = lowbands->m_pData + p * lc;
    unsigned char* o = out->m_pData + p * 6;
    RebuildBlock(l[0], high->m_pData + p * 3, o);
    o[4] = Chroma8(l[1]);
    o[5] = Chroma8(l[2]);
  }
  return true;
}

// Luma-only form: four bytes per cell in the same corner order, with further channels of low
// skipped.
bool CMultiFrameYUVDNSFilter::YYH32Y4Image(CMultiChannelImage* low, CMultiChannelImage* high,
                                            CY4UVImage* out) {
  int w = low->m_nWidth, h = low->m_nHeight;
  if (!out->SetSize(w, h, 4)) return false;
  size_t n = (size_t)w * h;
  const int lc = low->m_nChannels;
  for (size_t p = 0; p < n; ++p) RebuildBlock(low->m_pData[p * lc], high->m_pData + p * 3,
                                              out->m_pData + p * 4);
  return true;
}

namespace {

// Splits x' = x + bias at shift s into an 8-bit value and the remainder
// that (value << s) + remainder - bias restores.
inline unsigned char SplitKeep(short& x, int bias, int s) {
  int v = x + bias;
  int q = v >> s;
  // Clamping the 8-bit part loses nothing, because the remainder takes up the excess. With s = 2
  // and no bias, 1030 gives 255 and remainder 10; -5 gives 0 and remainder -5.
  int q8 = std::min(std::max(q, 0), 255);
  x = (short)(v - (q8 << s));
  return (unsigned char)q8;
}

}  // namespace

// Splits in place: on return, y and chroma hold the remainders and out the 8-bit picture, with Y,
// U, V in its three bytes. YUV8ToYUV16Image joins the two again and must get the same s. Rows are
// stepped as one-channel luma and two-channel chroma.
bool CMultiFrameYUVDNSFilter::YUV16ToYUV8Image(CMultiChannelImage* y, CMultiChannelImage* chroma,
                                                CBGRImage* out, int s) {
  int w = y->m_nWidth, h = y->m_nHeight;
  if (!out->Create(w, h)) return false;
  // Chroma is signed around 0; the bias moves it so that 0 becomes 128. With s = 2, chroma -99
  // becomes 413, which splits into 103 and remainder 1.
  const int bias = 128 << s;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i) {
      short* yr = y->m_pData + (size_t)i * w;
      short* cr = chroma->m_pData + (size_t)i * w * 2;
      unsigned char* o = out->m_pData + (size_t)i * w * 3;
      for (int j = 0; j < w; ++j) {
        o[3 * j] = SplitKeep(yr[j], 0, s);
        o[3 * j + 1] = SplitKeep(cr[2 * j], bias, s);
        o[3 * j + 2] = SplitKeep(cr[2 * j + 1], bias, s);
      }
    }
  });
  return true;
}

// Interleaved form for a three-channel image. Unlike the two-image form it clamps the 16-bit
// values before splitting, so whatever lies outside the range is lost and does not reach the
// remainder.
bool CMultiFrameYUVDNSFilter::YUV16ToYUV8Image(CMultiChannelImage* lowbands, CBGRImage* out,
                                                int s) {
  int w = lowbands->m_nWidth, h = lowbands->m_nHeight;
  if (!out->Create(w, h)) return false;
  const int bias = 128 << s;
  const int ymax = 255 << s;
  short* data = lowbands->m_pData;
  unsigned char* dst = out->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i) {
      short* r = data + (size_t)i * w * 3;
      unsigned char* o = dst + (size_t)i * w * 3;
      for (int j = 0; j < w; ++j) {
        int Y = std::min(std::max((int)r[3 * j], 0), ymax);
        // The upper limit is 256 << s, one step above what 8 bits can hold, hence the second cap
        // at 255 below. With s = 2, chroma 600 is biased to 1112, limited to 1024, and split into
        // 255 and remainder 4.
        int U = std::min(std::max(r[3 * j + 1] + bias, 0), 2 * bias);
        int V = std::min(std::max(r[3 * j + 2] + bias, 0), 2 * bias);
        int y8 = Y >> s, u8 = std::min(U >> s, 255), v8 = std::min(V >> s, 255);
        o[3 * j] = (unsigned char)y8;
        o[3 * j + 1] = (unsigned char)u8;
        o[3 * j + 2] = (unsigned char)v8;
        // The source samples are replaced by their remainders. For luma these lie in 0..(1 << s) -
        // 1; chroma can reach 1 << s at its upper limit.
        r[3 * j] = (short)(Y - (y8 << s));
        r[3 * j + 1] = (short)(U - (u8 << s));
        r[3 * j + 2] = (short)(V - (v8 << s));
      }
    }
  });
  return true;
}

// Luma-only split; y must be one-channel and is left holding the remainders for Y8ToY16Image.
bool CMultiFrameYUVDNSFilter::Y16ToY8Image(CMultiChannelImage* y, CGrayImage* out, int s) {
  int w = y->m_nWidth, h = y->m_nHeight;
  if (!out->Create(w, h)) return false;
  size_t n = (size_t)w * h;
  for (size_t p = 0; p < n; ++p) out->m_pData[p] = SplitKeep(y->m_pData[p], 0, s);
  return true;
}

// Inverse of the two-image split: adds the 8-bit picture, scaled up by s, to the remainders
// already in y and chroma. With s = 2, chroma byte 103 and remainder 1 give 1 + 412 - 512 = -99.
// Nothing is resized or checked, so chroma and packed must match the size of y.
void CMultiFrameYUVDNSFilter::YUV8ToYUV16Image(CMultiChannelImage* y, CMultiChannelImage* chroma,
                                                CBGRImage* packed, int s) {
  size_t n = (size_t)y->m_nWidth * y->m_nHeight;
  const int bias = 128 << s;
  for (size_t p = 0; p < n; ++p) {
    const unsigned char* q = packed->m_pData + p * 3;
    y->m_pData[p] = (short)(y->m_pData[p] + (q[0] << s));
    chroma->m_pData[2 * p] = (short)(chroma->m_pData[2 * p] + (q[1] << s) - bias);
    chroma->m_pData[2 * p + 1] = (short)(chroma->m_pData[2 * p + 1] + (q[2] << s) - bias);
  }
}

// Luma counterpart without a bias; y must still hold the remainders that Y16ToY8Image left, and s
// must be the same.
void CMultiFrameYUVDNSFilter::Y8ToY16Image(CMultiChannelImage* y, CGrayImage* y8, int s) {
  size_t n = (size_t)y->m_nWidth * y->m_nHeight;
  for (size_t p = 0; p < n; ++p) y->m_pData[p] = (short)(y->m_pData[p] + (y8->m_pData[p] << s));
}

namespace {

inline void SubtractRow(const unsigned char* a, const unsigned char* b, short* o, int w) {
  // The difference is halved toward zero, so 10 - 13 gives -1 and the range is -127..127.
  for (int x = 0; x < w; ++x) o[x] = (short)(((int)a[x] - (int)b[x]) / 2);
}

// Inputs of different size are compared over their common top left area, which also becomes the
// size of out.
bool SizeDifference(CGrayImage* a, CGrayImage* b, CMultiChannelImage* out, int* w, int* h) {
  *w = std::min(a->m_nWidth, b->m_nWidth);
  *h = std::min(a->m_nHeight, b->m_nHeight);
  return out->SetSize(*w, *h, 1);
}

}  // namespace

// Both forms of the difference: every row is written by one block alone
// and reads only its own rows of a and b, so the blocks give the one-thread
// result whatever the team.
bool CMultiFrameYUVDNSFilter::SubtractYImage(CGrayImage* a, CGrayImage* b,
                                              CMultiChannelImage* out) {
  int w, h;
  if (!SizeDifference(a, b, out, &w, &h)) return false;
  const unsigned char* pa = a->m_pData;
  const unsigned char* pb = b->m_pData;
  // Each input advances by its own width, since either may be wider than the common area; out
  // advances by w.
  const int wa = a->m_nWidth, wb = b->m_nWidth;
  short* po = out->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i)
      SubtractRow(pa + (size_t)i * wa, pb + (size_t)i * wb, po + (size_t)i * w, w);
  });
  return true;
}

// Rows in blocks on the team, each row on its own (as in one thread).
void CMultiFrameYUVDNSFilter::AddBackYImage(CGrayImage* y, CMultiChannelImage* diff) {
  // Only the common area is changed, and only channel 0 of diff is added; samples of y outside it
  // keep their values.
  int w = std::min(y->m_nWidth, diff->m_nWidth), h = std::min(y->m_nHeight, diff->m_nHeight);
  const int c = diff->m_nChannels;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i) {
      unsigned char* r = y->m_pData + (size_t)i * y->m_nWidth;
      const short* d = diff->m_pData + (size_t)i * diff->m_nWidth * c;
      for (int x = 0; x < w; ++x) r[x] = (unsigned char)std::min(std::max(r[x] + d[x * c], 0), 255);
    }
  });
}

// Replaces img by its difference from the frame's luma, centred on 128: 100 against 110 gives 118.
// This is the centre that NoiseYToYHImage subtracts again. Differences outside -128..127 saturate,
// and img must hold at least as many samples as the frame's luma.
void CMultiFrameYUVDNSFilter::ExtractYNoiseImage(CYUV420Image* frame, CGrayImage* img) {
  size_t n = (size_t)frame->m_nWidth * frame->m_nHeight;
  for (size_t p = 0; p < n; ++p)
    img->m_pData[p] =
        (unsigned char)std::min(std::max(img->m_pData[p] - frame->m_pY[p] + 128, 0), 255);
}

// Interleaves channel 0 of y with the two chroma channels into a three-channel image, the layout
// that YUVH2Y4UVImage and the one-image YUV16ToYUV8Image read.
bool CMultiFrameYUVDNSFilter::CombineYUVImage(CMultiChannelImage* y, CMultiChannelImage* chroma,
                                               CMultiChannelImage* out) {
  int w = y->m_nWidth, h = y->m_nHeight;
  // An out image that already has the right shape is reused as it is.
  if (out->m_nWidth != w || out->m_nHeight != h || out->m_nChannels != 3) {
    if (!out->SetSize(w, h, 3)) return false;
  }
  out->m_nMaxLevel = y->m_nMaxLevel;
  out->m_nBlackLevel = y->m_nBlackLevel;
  size_t n = (size_t)w * h;
  for (size_t p = 0; p < n; ++p) {
    out->m_pData[3 * p] = y->m_pData[p * y->m_nChannels];
    out->m_pData[3 * p + 1] = chroma->m_pData[2 * p];
    out->m_pData[3 * p + 2] = chroma->m_pData[2 * p + 1];
  }
  return true;
}

// Keeps only channel 0. The samples are gathered in a temporary because changing the channel count
// resizes the image they are read from; if sizing the temporary fails, img is untouched.
bool CMultiFrameYUVDNSFilter::ReduceYUV2YImage(CMultiChannelImage* img) {
  CMultiChannelImage tmp;
  if (!tmp.SetSize(img->m_nWidth, img->m_nHeight, 1)) return false;
  tmp.m_nMaxLevel = img->m_nMaxLevel;
  tmp.m_nBlackLevel = img->m_nBlackLevel;
  size_t n = (size_t)img->m_nWidth * img->m_nHeight;
  for (size_t p = 0; p < n; ++p) tmp.m_pData[p] = img->m_pData[p * img->m_nChannels];
  return img->Copy(&tmp);
}

// ---- optimised forms: same sizes, formulas and teams ----

bool CMultiFrameYUVDNSFilterOpt::YToYHImage(CGrayImage* y, CMultiChannelImage* low,
                                             CMultiChannelImage* high) {
  return CMultiFrameYUVDNSFilter::YToYHImage(y, low, high);
}

bool CMultiFrameYUVDNSFilterOpt::YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* low,
                                                  CMultiChannelImage* high) {
  return CMultiFrameYUVDNSFilter::YUV420ToYHImage(frame, low, high);
}

bool CMultiFrameYUVDNSFilterOpt::NoiseYToYHImage(CGrayImage* noise, CMultiChannelImage* low,
                                                  CMultiChannelImage* high) {
  const int w = noise->m_nWidth / 2, h = noise->m_nHeight / 2;
  if (!fuse_band::SizeYH(w, h, low, high)) return false;
  // Each band row reads only picture rows 2i and 2i + 1 and writes only its own rows of low and
  // high, so the blocks give the same result as the base class's single pass.
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    NoiseYHRows(noise, low, high, i0, i1);
  });
  return true;
}

// The base form already runs on the team, so there is nothing to split here.
bool CMultiFrameYUVDNSFilterOpt::SubtractYImage(CGrayImage* a, CGrayImage* b,
                                                 CMultiChannelImage* out) {
  return CMultiFrameYUVDNSFilter::SubtractYImage(a, b, out);
}
