// YUVH conversions of the wavelet pyramid: a 4:2:0 frame or a Y plane split
// into the half-size low band (with the chroma) and the three detail bands of
// the full-resolution 2x2 Haar level, and merged back.
#include <omp.h>

#include <algorithm>

#include "denoise/multiframe/band_kernels.h"
#include "denoise/multiframe/wavelet_pyramid.h"
#include "platform/omp/omp_blocks.h"

using fuse_band::ChromaRow;
using fuse_band::HaarRow;
using fuse_band::MergeRow;
using fuse_band::RebuildBlock;
using fuse_band::SizeBand;

namespace {

// Band rows of a W x H plane into low (lc samples per pixel) and high.
void PlaneRows(const unsigned char* plane, int W, int H, short* low, int lc, short* high) {
  // Halving rounds down: a 7 x 5 plane gives 3 x 2 bands, with input rows (0, 1) and (2, 3) used
  // and row 4 left out. The input stride stays the full W.
  const int w = W / 2, h = H / 2;
  // Each i writes its own low and high row, so the blocks need no locking.
  fuse::ParallelBlocks(h, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      int y0 = std::min(2 * i, H - 1), y1 = std::min(2 * i + 1, H - 1);
      fuse_band::HaarRowVec(plane + (size_t)y0 * W, plane + (size_t)y1 * W,
                            low + (size_t)i * w * lc, lc, high + (size_t)i * w * 3, w);
    }
  });
}

bool PlaneToYH(const unsigned char* plane, int W, int H, CMultiChannelImage* l,
               CMultiChannelImage* h) {
  // Sizing comes first, since it may replace the buffers whose m_pData is passed on below.
  if (!fuse_band::SizeYH(W / 2, H / 2, l, h)) return false;
  PlaneRows(plane, W, H, l->m_pData, 1, h->m_pData);
  return true;
}

// Keeps a frame that already has the right size and a buffer, so repeated merges into one frame do
// not allocate again. Old pixels stay until they are overwritten.
bool SizeFrame(CYUV420Image* out, int w, int h) {
  if (out->m_nWidth == 2 * w && out->m_nHeight == 2 * h && out->m_pBuffer != nullptr) return true;
  return out->Create(2 * w, 2 * h);
}

}  // namespace

bool CWaveletPyramid::YToYHImage(CGrayImage* y, CMultiChannelImage* l, CMultiChannelImage* h) {
  return PlaneToYH(y->m_pData, y->m_nWidth, y->m_nHeight, l, h);
}

bool CWaveletPyramid::YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* l,
                                      CMultiChannelImage* h) {
  // Reads the Y plane alone; the chroma of the frame does not reach l or h.
  return PlaneToYH(frame->m_pY, frame->m_nWidth, frame->m_nHeight, l, h);
}

bool CWaveletPyramid::YUV420ToYUVHImage(CYUV420Image* frame, CMultiChannelImage* yuv,
                                        CMultiChannelImage* h) {
  const int W = frame->m_nWidth, H = frame->m_nHeight, w = W / 2, hh = H / 2;
  // Both images get three samples per pixel: the low band with its chroma in yuv, the three detail
  // bands in h. A failure here returns before any row is converted.
  if (!SizeBand(yuv, w, hh, 3)) return false;
  if (!SizeBand(h, w, hh, 3)) return false;
  const unsigned char* Y = frame->m_pY;
  const unsigned char* uv = frame->m_pUV;
  short* d = yuv->m_pData;
  short* hd = h->m_pData;
  fuse::ParallelBlocks(hh, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      // Band row i comes from luma rows 2 i and 2 i + 1 and chroma row i. The interleaved chroma
      // has half the pairs but two bytes each, so its stride is also W.
      const unsigned char* r0 = Y + (size_t)(2 * i) * W;
      fuse_band::YUVHRowVec(r0, r0 + W, uv + (size_t)i * W, d + (size_t)i * w * 3,
                            hd + (size_t)i * w * 3, w);
    }
  });
  return true;
}

// Single-image form with six samples per pixel: low band and chroma from offset 0, details from
// offset 3. Both row helpers therefore step by 6 within the same row.
bool CWaveletPyramid::YUV420ToYUVHImage(CYUV420Image* frame, CMultiChannelImage* yuvh) {
  const int W = frame->m_nWidth, H = frame->m_nHeight, w = W / 2, hh = H / 2;
  if (!SizeBand(yuvh, w, hh, 6)) return false;
  for (int i = 0; i < hh; ++i) {
    short* row = yuvh->m_pData + (size_t)i * w * 6;
    HaarRow(frame->m_pY + (size_t)(2 * i) * W, frame->m_pY + (size_t)(2 * i + 1) * W, row, 6,
            row + 3, 6, w);
    ChromaRow(frame->m_pUV + (size_t)i * W, row, 6, w);
  }
  return true;
}

bool CWaveletPyramid::YUVHImageToYUV420Image(CMultiChannelImage* yuv, CMultiChannelImage* h,
                                             CYUV420Image* out) {
  const int w = yuv->m_nWidth, hh = yuv->m_nHeight, lc = yuv->m_nChannels;
  if (!SizeFrame(out, w, hh)) return false;
  // An empty low band or detail image is not an error: out has its size by now, but no pixel is
  // written.
  if (hh <= 0 || h->m_nHeight <= 0) return true;
  const int W = out->m_nWidth, hH = h->m_nHeight, hw = h->m_nWidth;
  const short* py = yuv->m_pData;
  const short* ph = h->m_pData;
  unsigned char* Y = out->m_pY;
  unsigned char* UV = out->m_pUV;
  fuse::ParallelBlocks(hh, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) {
      // The detail image may have fewer rows than the low band; its last row is then reused. With
      // 4 low rows and 3 detail rows, row 3 takes detail row 2. It also keeps its own row stride
      // hw * 3.
      fuse_band::MergeRowVec(py + (size_t)i * w * lc, lc,
                             ph + (size_t)std::min(i, hH - 1) * hw * 3, 3, w,
                             Y + (size_t)(2 * i) * W, Y + (size_t)(2 * i + 1) * W,
                             UV + (size_t)i * W);
    }
  });
  return true;
}

bool CWaveletPyramid::YUVHImageToYUV420Image(CMultiChannelImage* yuvh, CYUV420Image* out) {
  const int w = yuvh->m_nWidth, hh = yuvh->m_nHeight, c = yuvh->m_nChannels;
  if (!SizeFrame(out, w, hh)) return false;
  const int W = out->m_nWidth;
  for (int i = 0; i < hh; ++i) {
    // c is both the pixel step and part of the row stride. Details are read from sample 3 on, so
    // yuvh needs at least six channels, as the single-image split above produces.
    const short* row = yuvh->m_pData + (size_t)i * w * c;
    MergeRow(row, c, row + 3, c, w, out->m_pY + (size_t)(2 * i) * W,
             out->m_pY + (size_t)(2 * i + 1) * W, out->m_pUV + (size_t)i * W);
  }
  return true;
}

// Rebuilds luma only. lc may be more than 1, so a low band that carries chroma works too: just its
// first channel is read.
bool CWaveletPyramid::YUVHImageToYImage(CMultiChannelImage* l, CMultiChannelImage* h,
                                        CGrayImage* out) {
  const int w = l->m_nWidth, hh = l->m_nHeight, lc = l->m_nChannels;
  if (out->m_nWidth != 2 * w || out->m_nHeight != 2 * hh) {
    if (!out->Create(2 * w, 2 * hh)) return false;
  }
  const int W = 2 * w;
  for (int i = 0; i < hh; ++i) {
    const short* lr = l->m_pData + (size_t)i * w * lc;
    const short* hr = h->m_pData + (size_t)i * h->m_nWidth * 3;
    unsigned char* y0 = out->m_pData + (size_t)(2 * i) * W;
    unsigned char* y1 = y0 + W;
    for (int j = 0; j < w; ++j) {
      unsigned char s[4];
      // One low sample and its three details give a 2x2 square, ordered upper left, upper right,
      // lower left, lower right.
      RebuildBlock(lr[j * lc], hr + 3 * j, s);
      y0[2 * j] = s[0];
      y0[2 * j + 1] = s[1];
      y1[2 * j] = s[2];
      y1[2 * j + 1] = s[3];
    }
  }
  return true;
}

// dst is resized before the pixels of src are read, so the two must be different images. The
// channel count and both level fields carry over unchanged.
bool CWaveletPyramid::UpScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  // Empty images stop here with success. UpScaleShortImage checks width and height itself, but not
  // a channel count of 0.
  if (w == 0 || h == 0 || c == 0) return true;
  return UpScaleShortImage(src->m_pData, dst->m_pData, c, w, h);
}
