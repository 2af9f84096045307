// Image-level 2:1 reduce and 1:2 expand of 8-bit and 16-bit image objects.
// They size the destination (the grow-only rule of the image classes: a
// buffer whose capacity covers the payload plus 128 bytes is kept), pad an
// odd-sized source to even size with the border fill before reducing, carry
// the 16-bit levels over and call the kernel chosen by `firstKernel` through
// the object's table of virtual operations, so a CGaussianPyramidOpt2 object
// gets its parallel kernels. Any allocation that fails fails the call.
#include "imaging/images/image_data_array.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid2.h"

bool CGaussianPyramid2::DownScaleImage(CImageDataArray<unsigned char>* src,
                                       CImageDataArray<unsigned char>* dst, bool carry,
                                       bool firstKernel) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  int W = w;
  int H = h;
  unsigned char* samples = src->m_pData;
  CImageDataArray<unsigned char> padded;  // gives its buffer back on every path
  if ((w & 1) || (h & 1)) {
    W = w + (w & 1);
    H = h + (h & 1);
    if (!padded.SetSize(W, H, c)) return false;
    FillByteImage(src->m_pData, padded.m_pData, w, h, W, H, c);
    samples = padded.m_pData;
  }
  if (!dst->SetSize(W >> 1, H >> 1, c)) return false;
  if (firstKernel) return DownScaleByteImage(samples, dst->m_pData, W, H, c, carry);
  return DownScaleByteImage2(samples, dst->m_pData, W, H, c, carry);
}

bool CGaussianPyramid2::DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                                       bool firstKernel) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  int W = w;
  int H = h;
  short* samples = src->m_pData;
  CMultiChannelImage padded;
  if ((w & 1) || (h & 1)) {
    W = w + (w & 1);
    H = h + (h & 1);
    padded.m_nMaxLevel = src->m_nMaxLevel;
    padded.m_nBlackLevel = src->m_nBlackLevel;
    if (!padded.SetSize(W, H, c)) return false;
    FillShortImage(src->m_pData, padded.m_pData, w, h, W, H, c);
    samples = padded.m_pData;
  }
  if (!dst->SetSize(W >> 1, H >> 1, c)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  if (firstKernel) return DownScaleShortImage(samples, dst->m_pData, W, H, c, carry);
  return DownScaleShortImage2(samples, dst->m_pData, W, H, c, carry);
}

bool CGaussianPyramid2::UpScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                                     bool firstKernel) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  if (firstKernel) return UpScaleShortImage(src->m_pData, dst->m_pData, w, h, c, carry);
  return UpScaleShortImage2(src->m_pData, dst->m_pData, w, h, c, carry);
}
