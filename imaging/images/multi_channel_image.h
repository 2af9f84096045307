// Multi-channel working images of the pipelines.
//
// CMultiChannelImage: signed 16-bit interleaved samples (B,G,R[,H], Y,U,V[,H],
// Y,H or Y) with a maximum level (the largest colour value, full scale of the
// 8-bit renderings) and a black level (the pedestal, rescaled by Normalize).
// CMultiChannelHDRImage: the same with signed 32-bit samples.
// CHDRCFAImage: one signed 32-bit raw plane with its bit depth and levels.
//
// None of them is polymorphic. Buffers come from MemPool through
// CImageDataArray::SetSize (grow only, 128 spare bytes) and go back to the
// pool when the image goes out of use, unless external.
//
// Integer division here truncates toward zero and a division (or modulo) by
// 0 yields 0.
#pragma once

#include "imaging/images/image_data_array.h"

class CBGRImage;
class CGrayImage;

class CMultiChannelImage : public CImageDataArray<short> {
 public:
  CMultiChannelImage() : m_nMaxLevel(0), m_nBlackLevel(0) {}

  // Takes src's size, channel count, both levels and samples; false when
  // the buffer cannot be allocated.
  bool Copy(CMultiChannelImage* src);

  // One channel as a gray picture: ((sample + offset) * 255) / divisor,
  // clamped to a byte, in B, G and R alike. The channel index is clamped to
  // the image's channels. The caller owns the result (null on failure).
  CBGRImage* RenderSingleChannel(int channel, int divisor, int offset);
  // channels[k], divisors[k], offsets[k] for output B (k = 0), G, R.
  CBGRImage* RenderThreeChannel(int* channels, int* divisors, int* offsets);

  // 8-bit B,G,R picture with the scaling remainder carried through the image;
  // the high band (channel 3) is added when addHighBand and there is one.
  bool BGRH2BGR(CBGRImage* out, bool addHighBand);
  // 3-channel 16-bit image B+H, G+H, R+H clamped to 0 .. maximum level.
  bool BGRH2BGR(CMultiChannelImage* out);

  // Rescales a 4-channel image to a new maximum level; false for any other
  // channel count.
  bool Normalize(int newMaximum, bool addHighBand);

  // In-place colour conversions of channels 0..2 (channel 3 untouched).
  void BGRH2YUVH();
  void BGR2YCbCr();
  void YUVH2BGRH();

  // Debug BMP of three channels plus a high band, randomly dithered through
  // the C library's rand().
  bool DumpBGRHImage(char* path, int channelB, int channelG, int channelR, int channelH);
  // Debug gray BMP of one channel: offset + (multiplier * sample) / divisor
  // with the remainder carried through the image.
  bool DumpSingleChannel(char* path, int channel, int divisor, int multiplier, int offset);

  int m_nMaxLevel;    // largest colour value
  int m_nBlackLevel;  // pedestal of the sample range
};

class CMultiChannelHDRImage : public CImageDataArray<int> {
 public:
  CMultiChannelHDRImage() : m_nMaxLevel(0), m_nBlackLevel(0) {}

  bool Copy(CMultiChannelHDRImage* src);
  // B+H, G+H, R+H as an 8-bit picture with carried remainders; needs at
  // least 4 channels.
  bool BGRH2BGR(CBGRImage* out);
  bool DumpBGRHImage(char* path, int channelB, int channelG, int channelR, int channelH);
  bool DumpSingleChannel(char* path, int channel, int divisor, int multiplier, int offset);

  int m_nMaxLevel;
  int m_nBlackLevel;
};

class CHDRCFAImage : public CImageDataArray<int> {
 public:
  CHDRCFAImage() : m_nBitDepth(0), m_nWhiteLevel(0), m_nBlackLevel(0) {}

  // Takes src's bit depth, size and samples; the white level becomes
  // (1 << bit depth) - 1 and the black level 0.
  bool Copy(CHDRCFAImage* src);

  int m_nBitDepth;
  int m_nWhiteLevel;  // largest valid sample
  int m_nBlackLevel;
};
