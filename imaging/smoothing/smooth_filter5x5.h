// CSmoothFilter5x5: the separable binomial kernel [1 4 6 4 1] x [1 4 6 4 1] /
// 256 over 8-bit images of any channel count and 16-bit multichannel
// images. Rows outside the image repeat the edge row, columns the edge
// column. One horizontal line per source row fills a ring of five rows, one
// vertical line per output row reads it.
//
// bErrorDiffusion false rounds the vertical sum to nearest; true carries the
// dropped 8 fractional bits into the next sample of the same channel.
// Every form needs rows of at least 4 pixels; the plain image forms also
// need at least 4 rows. Smaller images are refused (false).
#pragma once

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CSmoothFilter5x5 {
 public:
  // dst[x * step + c] = horizontal sum of channel c at pixel x.
  virtual void HSmoothFilterLine(unsigned char* src, unsigned short* dst, int width, int step,
                                 int channels);
#if !defined(EXPOFUSE_BUILD)
  // Vector form; dst contiguous (step = channels). Needs width >= 4.
  virtual void HSmoothFilterLineOpt(unsigned char* src, unsigned short* dst, int width,
                                    int channels);
#endif
  virtual void VSmoothFilterLine(unsigned short** rows, unsigned char* dst, int* carry, int width,
                                 int step, int channels, bool bErrorDiffusion);
#if !defined(EXPOFUSE_BUILD)
  // Vector form over contiguous rows of width x channels values: blocks of
  // eight are rounded to nearest whatever bErrorDiffusion says, only the
  // tail carries (through carry[0]).
  virtual void VSmoothFilterLineOpt(unsigned short** rows, unsigned char* dst, int* carry,
                                    int width, int channels, bool bErrorDiffusion);
#endif
  virtual void HSmoothFilterLine(short* src, int* dst, int width, int step, int channels);
  virtual void VSmoothFilterLine(int** rows, short* dst, int* carry, int width, int step,
                                 int channels, bool bErrorDiffusion);

  virtual bool SmoothYUVImage(CBGRImage* src, CBGRImage* dst, bool bErrorDiffusion);
  virtual bool SmoothYImage(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion);
#if !defined(EXPOFUSE_BUILD)
  virtual bool SmoothYImageOpt(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion);
  virtual bool SmoothBYTEImage(CImageDataArray<unsigned char>* src,
                               CImageDataArray<unsigned char>* dst, bool bErrorDiffusion);
  virtual bool SmoothBYTEImageOpt(CImageDataArray<unsigned char>* src,
                                  CImageDataArray<unsigned char>* dst, bool bErrorDiffusion);
#endif
  virtual bool SmoothMultiChannelImage(CMultiChannelImage* src, CMultiChannelImage* dst,
                                       bool bErrorDiffusion);
};

#if defined(EXPOFUSE_BUILD)
// The HDR build's parallel luma form (what its SmoothYImage runs).
bool SmoothYImageOpt(CGrayImage* src, CGrayImage* dst, bool bErrorDiffusion);

// The HDR build's smoothing of interleaved images of one to three channels
// (what its SmoothYUVImage runs); dst may be src. Edge pixels repeat beyond
// every border. With one or three channels and rows of at least 8 pixels the
// first width / 8 x 8 pixels of each row are rounded to nearest and only the
// remaining ones carry (with dither) the remainder of the sample before them
// in their channel, from row to row; otherwise every sample carries. False
// for an empty image, more than three channels, or a failed resize.
bool SmoothYUVImageImpl(CBGRImage* src, CBGRImage* dst, bool dither);
// Vertical [1 4 6 4 1] over five sum lines (rows y-2 .. y+2), the rule above.
void VFilterLineMask5(unsigned short** rows, unsigned char* dst, int* carry, int width,
                      int channels, bool dither);
// Horizontal [1 4 6 4 1] of one row, edge pixels repeated (reads only the row).
void HFilterLineMask5(unsigned char* src, unsigned short* dst, int width, int channels);
#endif

namespace fuse {
namespace smoothing {

// The vector line kernels, shared by both builds.
void HLineVector(const unsigned char* src, unsigned short* dst, int width, int channels);
void VLineVector(unsigned short* const* rows, unsigned char* dst, int* carry, int width,
                 int channels, bool bErrorDiffusion);

}  // namespace smoothing
}  // namespace fuse
