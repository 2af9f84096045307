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
#include "imaging/pyramid/short_parallel.h"

namespace {

// The maximum and black levels travel with a 16-bit image; 8-bit images
// have none.
inline void CopyLevels(const CImageDataArray<unsigned char>&, CImageDataArray<unsigned char>*) {}
inline void CopyLevels(const CMultiChannelImage& from, CMultiChannelImage* to) {
  to->m_nMaxLevel = from.m_nMaxLevel;
  to->m_nBlackLevel = from.m_nBlackLevel;
}

template <typename T>
using FillOp = void (CGaussianPyramid2::*)(T*, T*, int, int, int, int, int);
template <typename T>
using ReduceOp = bool (CGaussianPyramid2::*)(T*, T*, int, int, int, bool);

// Pads an odd width or height to even with the fill, sizes the destination
// to half and runs reduce(samples, dst, W, H, c) on the (padded) samples.
// The fill's member pointer dispatches through the object's table of
// virtual operations.
template <typename Image, typename T, typename Reduce>
bool ReduceImage(CGaussianPyramid2* pyramid, Image* src, Image* dst, FillOp<T> fill,
                 Reduce&& reduce) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  int W = w;
  int H = h;
  T* samples = src->m_pData;
  Image padded;  // gives its buffer back on every path
  if ((w & 1) || (h & 1)) {
    W = w + (w & 1);
    H = h + (h & 1);
    CopyLevels(*src, &padded);
    if (!padded.SetSize(W, H, c)) return false;
    (pyramid->*fill)(src->m_pData, padded.m_pData, w, h, W, H, c);
    samples = padded.m_pData;
  }
  if (!dst->SetSize(W >> 1, H >> 1, c)) return false;
  CopyLevels(*src, dst);
  return reduce(samples, dst->m_pData, W, H, c);
}

// The same with the reduce chosen by `firstKernel` among the object's
// virtual operations.
template <typename Image, typename T>
bool ReduceImage(CGaussianPyramid2* pyramid, Image* src, Image* dst, bool carry, bool firstKernel,
                 FillOp<T> fill, ReduceOp<T> firstReduce, ReduceOp<T> secondReduce) {
  const ReduceOp<T> op = firstKernel ? firstReduce : secondReduce;
  return ReduceImage<Image, T>(pyramid, src, dst, fill,
                               [&](T* from, T* to, int w, int h, int c) {
                                 return (pyramid->*op)(from, to, w, h, c, carry);
                               });
}

}  // namespace

bool CGaussianPyramid2::DownScaleImage(CImageDataArray<unsigned char>* src,
                                       CImageDataArray<unsigned char>* dst, bool carry,
                                       bool firstKernel) {
  return ReduceImage<CImageDataArray<unsigned char>, unsigned char>(
      this, src, dst, carry, firstKernel, &CGaussianPyramid2::FillByteImage,
      &CGaussianPyramid2::DownScaleByteImage, &CGaussianPyramid2::DownScaleByteImage2);
}

bool CGaussianPyramid2::DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                                       bool firstKernel) {
  return ReduceImage<CMultiChannelImage, short>(
      this, src, dst, carry, firstKernel, &CGaussianPyramid2::FillShortImage,
      &CGaussianPyramid2::DownScaleShortImage, &CGaussianPyramid2::DownScaleShortImage2);
}

bool CGaussianPyramid2::UpScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                                     bool firstKernel) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  CopyLevels(*src, dst);
  if (firstKernel) return UpScaleShortImage(src->m_pData, dst->m_pData, w, h, c, carry);
  return UpScaleShortImage2(src->m_pData, dst->m_pData, w, h, c, carry);
}

bool fuse::pyramid::DownScaleImage2Parallel(CGaussianPyramid2* pyramid, CMultiChannelImage* src,
                                            CMultiChannelImage* dst) {
  if (pyramid == nullptr) return false;
  return ReduceImage<CMultiChannelImage, short>(
      pyramid, src, dst, &CGaussianPyramid2::FillShortImage,
      [](short* from, short* to, int w, int h, int c) {
        return ReduceShort2Parallel(from, to, w, h, c);
      });
}

bool fuse::pyramid::UpScaleImage2Parallel(CMultiChannelImage* src, CMultiChannelImage* dst) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  CopyLevels(*src, dst);
  return ExpandShort2Parallel(src->m_pData, dst->m_pData, w, h, c);
}
