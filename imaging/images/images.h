// The 8-bit image classes: CGrayImage (1 channel), CBGRImage (3 channels:
// B, G, R or Y, Cb, Cr / Y, U, V), CYUV422Image (2 channels: Y0 U Y1 V),
// CY4UVImage (one pixel per 2x2 block of a 4:2:0 frame, night build only)
// and the two-plane 4:2:0 frame CYUV420Image. No virtual operations.
#pragma once

#include "imaging/images/image_data_array.h"

class CGrayImage;
class CBGRImage;
class CYUV420Image;

class CGrayImage : public CImageDataArray<unsigned char> {
 public:
  // Sizes the image to width x height, one channel.
  bool Create(int width, int height);
  bool Copy(CGrayImage* src);

  // 24-bit BMP files; the reader converts to gray as (2B + 9G + 5R) >> 4.
  bool SaveBitmapFile(char* path);
  bool LoadBitmapFile(char* path);

#if defined(EXPOFUSE_BUILD)
  // 256-bin histogram of the whole image (one partial histogram per
  // processor, added at the end). Always true.
  bool GetHistogram(int* hist);
  // Histogram of the window [x0, x1) x [y0, y1), clipped to the image. False
  // (array untouched) without a pixel buffer; false with the array cleared
  // when the clipped window is empty.
  bool GetHistogram(int* hist, int x0, int y0, int x1, int y1);
#endif
};

class CBGRImage : public CImageDataArray<unsigned char> {
 public:
  bool Create(int width, int height);
  bool Copy(CBGRImage* src);
  // Copies the rectangle [left, right) x [top, bottom) of src; parts outside
  // src repeat its nearest edge pixel.
  bool CopyRect(CBGRImage* src, int left, int top, int right, int bottom);
  CBGRImage* Mirror();
  CBGRImage* Flip();

  // In-place colour conversions; each returns the image itself.
  CBGRImage* YCbCr2BGR();
  CBGRImage* BGR2YCbCr();
  CBGRImage* BGR2YUV();
  CBGRImage* YUV2BGR();

  // 24-bit BMP files. upright = true writes the last row first.
  bool SaveBitmapFile(char* path, bool upright);
  bool LoadBitmapFile(char* path);
};

class CYUV422Image : public CImageDataArray<unsigned char> {
 public:
  bool Create(int width, int height);
  bool YUV444ToYUV422(CBGRImage* src);
  bool YUV422ToYUV444(CBGRImage* dst);
};

class CYUV420Image {
 public:
  CYUV420Image();
  ~CYUV420Image();
  CYUV420Image(const CYUV420Image&) = delete;
  CYUV420Image& operator=(const CYUV420Image&) = delete;

  // Rounds both sizes down to even; the buffer holds w * h * 3/2 bytes.
  bool Create(int width, int height);
  bool Copy(CYUV420Image* src);

  bool ExtractYImage(CGrayImage* gray);
  bool ReplaceYImage(CGrayImage* gray);
  bool ExtractUImage(CGrayImage* gray);
  bool ExtractVImage(CGrayImage* gray);

  bool YUV444ToYUV420(CBGRImage* src);
  bool YUV420ToYUV444(CBGRImage* dst, bool replicate);
  // Expands one chroma row of width/2 U,V pairs into width pairs scaled by 4.
  void HIntUVLine(unsigned char* chromaRow, unsigned short* out, int width);

  bool SaveBitmapFile(char* path);

  int m_nWidth;
  int m_nHeight;
  int m_nCapacity;           // bytes of the buffer
  unsigned char* m_pBuffer;  // the whole allocation (null when none)
  unsigned char* m_pY;       // == m_pBuffer; width x height bytes
  unsigned char* m_pUV;      // == m_pBuffer + width * height; U,V pairs
};

#if defined(NIGHTFUSE_BUILD)
// One pixel per 2x2 block of a 4:2:0 frame: the block's four Y samples
// (top-left, top-right, bottom-left, bottom-right), then U and V when the
// image has 6 channels.
class CY4UVImage : public CImageDataArray<unsigned char> {
 public:
  bool YUV420ToY4UV(CYUV420Image* src, bool withChroma);
  bool Y4UVToYUV420(CYUV420Image* dst);
};
#endif
