// CMorphologyFilter: stateless toolbox of 8-bit one-channel image operations
// (binarisation, inversion, pixel-wise logic, 3x3 erosion / dilation / minimum
// / maximum and the 5x5, 7x7 and 9x9 windows composed from them).
//
// Every operation treats an image as height rows of width bytes. A
// destination whose width or height differs from the (first) source is
// re-created to the source's size; the destination may be a source. The
// neighbourhood operations refuse images of zero width or height.
#pragma once

#include "imaging/images/images.h"

class CMorphologyFilter {
 public:
  virtual bool BinarizeImageGT(CGrayImage* src, CGrayImage* dst, int threshold);
  virtual bool BinarizeImageLT(CGrayImage* src, CGrayImage* dst, int threshold);
  virtual bool BinarizeImageRange(CGrayImage* src, CGrayImage* dst, int lower, int upper);
  virtual bool InverseImage(CGrayImage* src, CGrayImage* dst);
  virtual bool AND2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst);
  virtual bool OR2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst);
  virtual bool XOR2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst);

  virtual bool Erosion3x3_Square(CGrayImage* src, CGrayImage* dst);
#if defined(EXPOFUSE_BUILD)
  virtual bool Erosion3x3_Square_opt(CGrayImage* src, CGrayImage* dst);
#endif
  virtual bool Dilation3x3_Square(CGrayImage* src, CGrayImage* dst);
  virtual bool Min3x3_Square(CGrayImage* src, CGrayImage* dst);
#if defined(EXPOFUSE_BUILD)
  virtual bool Min3x3_Square_opt(CGrayImage* src, CGrayImage* dst);
#endif
  virtual bool Max3x3_Square(CGrayImage* src, CGrayImage* dst);
  virtual bool Max3x3_Square_opt(CGrayImage* src, CGrayImage* dst);
  virtual bool Erosion3x3_Diamond(CGrayImage* src, CGrayImage* dst);
#if defined(EXPOFUSE_BUILD)
  virtual bool Erosion3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst);
#endif
  virtual bool Dilation3x3_Diamond(CGrayImage* src, CGrayImage* dst);
  virtual bool Min3x3_Diamond(CGrayImage* src, CGrayImage* dst);
#if defined(EXPOFUSE_BUILD)
  virtual bool Min3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst);
#endif
  virtual bool Max3x3_Diamond(CGrayImage* src, CGrayImage* dst);
  // dst may be null: the result then replaces the source.
  virtual bool Max3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst);

  virtual bool Erosion5x5Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Erosion7x7Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Erosion9x9Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Min5x5Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Min7x7Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Min9x9Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Dilation5x5Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Dilation7x7Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Dilation9x9Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Max5x5Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Max7x7Image(CGrayImage* src, CGrayImage* dst);
  virtual bool Max9x9Image(CGrayImage* src, CGrayImage* dst);

  // Ring kernels. A ring holds three rows interleaved byte by byte: pixel x
  // of slot k at byte 3x + k; a slot is addressed by its first byte, stride 3.
  void FillLine(unsigned char* first, unsigned char value, int count, int step);
  void RotateLine(unsigned char* src, unsigned char* first, int count, int step);
  // slot[3x] = combine(src[x-1], src[x], src[x+1]), neighbours outside left out.
  void HErosion3Line(unsigned char* src, unsigned char* slot, int width);
  void HDilation3Line(unsigned char* src, unsigned char* slot, int width);
  void HMin3Line(unsigned char* src, unsigned char* slot, int width);
  void HMax3Line(unsigned char* src, unsigned char* slot, int width);
  // dst[x] = combine(ring[3x], ring[3x+1], ring[3x+2]).
  void VErosion3Line(unsigned char* ring, unsigned char* dst, int width);
  void VDilation3Line(unsigned char* ring, unsigned char* dst, int width);
  void VMin3Line(unsigned char* ring, unsigned char* dst, int width);
  void VMax3Line(unsigned char* ring, unsigned char* dst, int width);
  // dst[x] = combine(above[3x], middle[3(x-1)], middle[3x], middle[3(x+1)], below[3x]).
  void Erosion3x3Line(unsigned char** slots, unsigned char* dst, int width);
  void Dilation3x3Line(unsigned char** slots, unsigned char* dst, int width);
  void Min3x3Line(unsigned char** slots, unsigned char* dst, int width);
  void Max3x3Line(unsigned char** slots, unsigned char* dst, int width);
};

// dst[x] = max(rows[0][x], rows[1][x-1], rows[1][x], rows[1][x+1], rows[2][x]),
// neighbours outside 0 .. width-1 left out (never read).
void Max3x3Line_Diamond(unsigned char** rows, unsigned char* dst, int width);

#if defined(EXPOFUSE_BUILD)
// Line kernels of the HDR build's fast erosions and diamond minimum.
// rows[0], rows[1], rows[2] are the row above, the row itself, the row below.
// out[i] = rows[0][i] & rows[1][i] & rows[2][i].
void VErosion3Line_opt(unsigned char** rows, unsigned char* out, int n);
// out[i] = in[i-1] & in[i] & in[i+1]; reads in[-1] and in[n] (the caller's pads).
void HErosion3Line_opt(unsigned char* in, unsigned char* out, int n);
// The 5-point cross AND; reads rows[1][-1] and rows[1][n] (the caller's pads).
void Erosion3x3Line_opt(unsigned char** rows, unsigned char* out, int n);
// The 5-point cross minimum, neighbours outside 0 .. n-1 left out (never read).
void Min3x3Line_Diamond(unsigned char** rows, unsigned char* out, int n);
#endif

namespace fuse {
namespace morphology {

// The destination-size rule shared by every operation: re-create dst to
// src's size when width or height differs. False when that fails.
bool FitDestination(CGrayImage* src, CGrayImage* dst);

}  // namespace morphology
}  // namespace fuse
