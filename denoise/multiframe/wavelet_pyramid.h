// Wavelet pyramid operations shared by the multi-frame denoise. The class
// holds no data and has no virtual operations; the multi-frame filter
// inherits it for these operations.
//
// Block image: the 8x8-block three-level Haar transform of a W x H image of
// C channels, in an image of PW x PH x C samples (PW, PH = W, H rounded up to
// multiples of 8) stored block by block: for each block line (8 rows), for
// each block column, for each channel, the 64 coefficients of that 8x8 tile
// row by row. Block (bx, by) of channel k starts at sample
// ((by * PW / 8 + bx) * C + k) * 64; a block line spans 8 * PW * C samples.
// Inside a tile after the forward transform:
//   step 1 (finest): low band in the top-left 4x4, details in rows 0-3 /
//     columns 4-7 (left minus right), rows 4-7 / columns 0-3 (upper minus
//     lower), rows 4-7 / columns 4-7 (diagonal);
//   step 2 the same inside the top-left 4x4, step 3 inside the top-left 2x2
//   (element 0 the tile's DC, 8 times the tile mean).
// Level images cut from it: level 3 (W/8 x H/8, element 0 of each tile),
// level 2 (W/4 x H/4, the 2x2 corner), level 1 (W/2 x H/2, the 4x4 corner),
// with the maximum and black level shifted left by 3, 2, 1. They hold pixel
// values once the coarser inverse steps have run: forward; level 3;
// IWTBlockImage_Level2; level 2; IWTBlockImage_Level1; level 1;
// IWTBlockImage_Level0.
//
// Two families with the same layout: 16-bit coefficients (CMultiChannelImage,
// the one the multi-frame denoise runs) and 32-bit (CMultiChannelHDRImage).
// Forward steps and the coarse inverse steps truncate toward zero; the
// 16-bit finest inverse step halves with an arithmetic shift ((s + 1) >> 1).
#pragma once

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CWaveletPyramid {
 public:
  // ---- 16-bit block transform ----
  void fWT8x8(short* tile);
  void iWT8x8_Level2(short* tile);
  void iWT8x8_Level1(short* tile);
  void iWT8x8_Level0(short* tile);
  void FWTBlockLine(short* p, int blocks, int channels);
  void IWTBlockLine_Level2(short* p, int blocks, int channels);
  void IWTBlockLine_Level1(short* p, int blocks, int channels);
  void IWTBlockLine_Level0(short* p, int blocks, int channels);
  // Scatters the first n samples of count pixels (step samples apart) into
  // row r of a block line (dst = line start + 8 r); the rest of the last
  // block repeats the last pixel.
  void YUVH2BlockLine(short* src, short* dst, int count, int step, int n);
  // Gathers count pixels of n block channels into a row of step samples per
  // pixel (at most step channels are written).
  void Block2YUVHLine(short* src, short* dst, int count, int n, int step);
  // n below 1 or above the source's channels: all channels.
  bool FWTYUVHImage(CMultiChannelImage* src, CMultiChannelImage* dst, int n);
  void IWTBlockImage_Level2(CMultiChannelImage* block);
  void IWTBlockImage_Level1(CMultiChannelImage* block);
  // dst is sized by the caller; columns and rows beyond it are dropped.
  void IWTBlockImage_Level0(CMultiChannelImage* block, CMultiChannelImage* dst);
  // Chroma plane: U' = 2 (U - 128), V' = 2 (V - 128) in two channels.
  void UV2BlockLine(unsigned char* chroma, short* dst, int count);
  bool FWTUVImage(CYUV420Image* src, CMultiChannelImage* dst);
  void Block2UVLine(short* src, short* dst, int count);
  // Bytes: 255 from 255 up, 0 from -257 down, else (v + 257) >> 1.
  void Block2UVLine(short* src, unsigned char* dst, int count);
  bool IWTBlockUVImage_Level0(CMultiChannelImage* block, CMultiChannelImage* dst, int w, int h);
  bool IWTBlockUVImage_Level0(CMultiChannelImage* block, CYUV420Image* dst);

  // ---- 32-bit block transform (same layout) ----
  void fWT8x8(int* tile);
  void iWT8x8_Level2(int* tile);
  void iWT8x8_Level1(int* tile);
  void iWT8x8_Level0(int* tile);
  void FWTBlockLine(int* p, int blocks, int channels);
  void IWTBlockLine_Level2(int* p, int blocks, int channels);
  void IWTBlockLine_Level1(int* p, int blocks, int channels);
  void IWTBlockLine_Level0(int* p, int blocks, int channels);
  void YUVH2BlockLine(int* src, int* dst, int count, int step, int n);
  void Block2YUVHLine(int* src, int* dst, int count, int n, int step);
  bool FWTYUVHImage(CMultiChannelHDRImage* src, CMultiChannelHDRImage* dst, int n);
  void IWTBlockImage_Level2(CMultiChannelHDRImage* block);
  void IWTBlockImage_Level1(CMultiChannelHDRImage* block);
  void IWTBlockImage_Level0(CMultiChannelHDRImage* block, CMultiChannelHDRImage* dst);

  // ---- level images (both families) ----
  bool ExtractYUVHImage_Level3(CMultiChannelImage* block, CMultiChannelImage* level);
  bool ExtractYUVHImage_Level2(CMultiChannelImage* block, CMultiChannelImage* level);
  bool ExtractYUVHImage_Level1(CMultiChannelImage* block, CMultiChannelImage* level);
  void ReplaceYUVHImage_Level3(CMultiChannelImage* block, CMultiChannelImage* level);
  void ReplaceYUVHImage_Level2(CMultiChannelImage* block, CMultiChannelImage* level);
  void ReplaceYUVHImage_Level1(CMultiChannelImage* block, CMultiChannelImage* level);
  // Three channels: left minus right, upper minus lower, diagonal of the
  // step's details of block channel k (H1, H0, H2 in the band naming).
  bool ExtractHCoefImage_Level3(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  bool ExtractHCoefImage_Level2(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  bool ExtractHCoefImage_Level1(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  void ReplaceHCoefImage_Level3(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  void ReplaceHCoefImage_Level2(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  void ReplaceHCoefImage_Level1(CMultiChannelImage* block, CMultiChannelImage* h, int k);
  bool ExtractYUVHImage_Level3(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  bool ExtractYUVHImage_Level2(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  bool ExtractYUVHImage_Level1(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  void ReplaceYUVHImage_Level3(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  void ReplaceYUVHImage_Level2(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  void ReplaceYUVHImage_Level1(CMultiChannelHDRImage* block, CMultiChannelHDRImage* level);
  bool ExtractHCoefImage_Level3(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  bool ExtractHCoefImage_Level2(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  bool ExtractHCoefImage_Level1(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  void ReplaceHCoefImage_Level3(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  void ReplaceHCoefImage_Level2(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  void ReplaceHCoefImage_Level1(CMultiChannelHDRImage* block, CMultiChannelHDRImage* h, int k);
  // Channel 0 of a level as bytes: (coefficient >> shift), low 8 bits kept.
  bool ExtractYImage_Level3(CMultiChannelImage* block, CGrayImage* out, int shift);
  bool ExtractYImage_Level2(CMultiChannelImage* block, CGrayImage* out, int shift);
  bool ExtractYImage_Level1(CMultiChannelImage* block, CGrayImage* out, int shift);
  void ReplaceYImage_Level3(CMultiChannelImage* block, CGrayImage* in, int shift);
  void ReplaceYImage_Level2(CMultiChannelImage* block, CGrayImage* in, int shift);
  void ReplaceYImage_Level1(CMultiChannelImage* block, CGrayImage* in, int shift);

  // ---- YUVH conversions (band layouts as in the multi-frame filter) ----
  // L, U', V' and H0, H1, H2 of every 2x2 luma cell, half size, maximum 511.
  bool YUV420ToYUVHImage(CYUV420Image* frame, CMultiChannelImage* yuv, CMultiChannelImage* h);
  // Back to 4:2:0; chroma only when yuv has more than one channel.
  bool YUVHImageToYUV420Image(CMultiChannelImage* yuv, CMultiChannelImage* h, CYUV420Image* out);
  bool YUV420ToYUVHImage(CYUV420Image* frame, CMultiChannelImage* yuvh);
  bool YUVHImageToYUV420Image(CMultiChannelImage* yuvh, CYUV420Image* out);
  bool YToYHImage(CGrayImage* y, CMultiChannelImage* l, CMultiChannelImage* h);
  bool YUV420ToYHImage(CYUV420Image* frame, CMultiChannelImage* l, CMultiChannelImage* h);
  bool YUVHImageToYImage(CMultiChannelImage* l, CMultiChannelImage* h, CGrayImage* out);
  // dst: twice the size, same channels and levels, by UpScaleShortImage.
  bool UpScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst);

  // ---- enlargement by 2 and 4 ----
  // Every pixel becomes a 2x2 block (16/32-bit: sample / 2^shift toward 0).
  bool UpSampleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                         int channels);
  bool UpSampleShortImage(short* src, short* dst, int width, int height, int channels,
                          int shift);
  bool UpSampleIntImage(int* src, int* dst, int width, int height, int channels, int shift);
  // Linear interpolation at phases 1/4, 3/4 (edges repeat the border):
  // out[2i] = (s[i-1] + 3 s[i]) / 4, out[2i+1] = (3 s[i] + s[i+1]) / 4.
  void HUpScaleLine(unsigned char* src, unsigned char* dst, int channels, int width);
  void HUpScaleLine(short* src, short* dst, int channels, int width);
  void HUpScaleLine(int* src, int* dst, int channels, int width);
  void VUpScaleLine(unsigned char** rows, unsigned char* out0, unsigned char* out1, int channels,
                    int count);
  void VUpScaleLine(short** rows, short* out0, short* out1, int channels, int count);
  void VUpScaleLine(int** rows, int* out0, int* out1, int channels, int count);
  // Phases 1/8, 3/8, 5/8, 7/8, one channel.
  void HUpScaleLine_4x(unsigned char* src, unsigned char* dst, int channels, int width);
  void VUpScaleLine_4x(unsigned char** rows, unsigned char* out0, unsigned char* out1,
                       unsigned char* out2, unsigned char* out3, int channels, int count);
  // False only when the work rows cannot be allocated.
  bool UpScaleByteImage(unsigned char* src, unsigned char* dst, int channels, int width,
                        int height);
  bool UpScaleShortImage(short* src, short* dst, int channels, int width, int height);
  bool UpScaleIntImage(int* src, int* dst, int channels, int width, int height);
  bool UpScaleByteImage_4x(unsigned char* src, unsigned char* dst, int channels, int width,
                           int height);
};
