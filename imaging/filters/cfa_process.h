// Line-based raw processing stages. Each class is a CFilter whose
// ProcessImage drivers walk a frame row by row and call per-row and
// per-frame virtual operations; the per-row work belongs to subclasses.
//
// Two-dimensional drivers keep a window of N row pointers (N = window size)
// whose entry D (the window centre) is the row being produced; the line
// operation receives the address of entry D and so reaches rows -D .. N-1-D
// around it. Rows outside the frame are mirrored with period 2, so a stand-in
// row always has the CFA phase of the row it replaces: above the top, the row
// at distance j is row 1 for odd j and row 0 for even j; below the bottom,
// each missing row is the row two above it in the window.
//
// Window settings the drivers accept: N >= 3 with 0 <= D <= N - 2 and a frame
// of at least N - D rows (CInterpolateFilter also takes N = 1, D = 0). Other
// settings make the driver return false without calling a line operation.
#pragma once

#include "imaging/filters/filter.h"

class CCFAImage;
class CMultiChannelImage;
class CBGRImage;

// Control block handed unchanged from the caller to the frame operations.
// The drivers never read it; subclasses derive their own control data from
// it.
struct tagProcessControl {};

// Mosaic rows in, mosaic rows out (in place or into a second image).
class CCFAProcessFilter : public CFilter {
 public:
  CCFAProcessFilter();

  // One output row from the window (lines points at the centre entry).
  virtual void ProcessLine2D(unsigned short** lines, unsigned short* out, int width, int row);
  // One row in place.
  virtual void ProcessLine1D(unsigned short* line, int width, int row);
  // One output row from one input row.
  virtual void ProcessLine1D(unsigned short* in, unsigned short* out, int width, int row);
  // Per-frame set-up; the window size and centre may be set here.
  virtual void StartFrame(tagProcessControl* control);
  // Per-frame finish; true here.
  virtual bool EndFrame();
  // In place: window rows are the image's own rows, so rows already produced
  // appear in the window of later rows. Returns the value of EndFrame (false
  // without it for an unusable bit depth or window).
  virtual bool ProcessImage(CCFAImage* image, tagProcessControl* control);
  // Into out, which takes the input's size, bit depth and the levels of that
  // depth. False when out cannot be sized, or for an unusable bit depth or
  // window.
  virtual bool ProcessImage(CCFAImage* in, CCFAImage* out, tagProcessControl* control);

  int m_nWhiteLevel;    // (1 << bit depth) - 1 of the frame being processed
  int m_nWindowSize;    // N
  int m_nWindowCenter;  // D

 protected:
  ~CCFAProcessFilter() = default;
};

// Demosaic: mosaic rows in, 4-channel signed 16-bit rows out, one per row.
class CInterpolateFilter : public CFilter {
 public:
  CInterpolateFilter();

  virtual void ProcessLine(unsigned short** lines, short* out, int width, int row);
  virtual void StartFrame(tagProcessControl* control);
  virtual void EndFrame();
  // out is sized to the input's width x height x 4; N must be set before
  // the call. False when out cannot be sized or the window is unusable.
  bool ProcessImage(CCFAImage* in, CMultiChannelImage* out, tagProcessControl* control);

  int m_nWhiteLevel;    // input's white level
  int m_nWindowSize;    // N
  int m_nWindowCenter;  // D
  int m_nWidth;         // frame size, set by ProcessImage
  int m_nHeight;

 protected:
  ~CInterpolateFilter() = default;
};

// Demosaic with a change of the number of rows: output row y is centred on
// input row (y * S + 64) / 128, S being the vertical step in 1/128 input rows.
class CScaledInterpolateFilter : public CFilter {
 public:
  CScaledInterpolateFilter();

  // Unscaled line operations for subclasses; the driver does not call them.
  virtual void ProcessLine(unsigned short** lines, short* out, int width, int row);
  virtual void ProcessLine1D(unsigned short* in, short* out, int width, int row);
  // One output row from the window centred on input row inRow.
  virtual void ProcessScaledLine(unsigned short** lines, short* out, int width, int inRow,
                                 int outRow);
  virtual void StartFrame(tagProcessControl* control);
  virtual void EndFrame();
  // out is sized to width x (H * 128) / S (0 rows when S is 0) x 4. S, N and
  // D must be set before the call. False when out cannot be sized or when a
  // window of the frame would reach an entry that holds no row.
  bool ProcessImage(CCFAImage* in, CMultiChannelImage* out, tagProcessControl* control);

  int m_nVerticalStep;  // S, input rows per output row in units of 1/128
  int m_nReserved;      // not used by the driver
  int m_nWhiteLevel;
  int m_nWindowSize;
  int m_nWindowCenter;
  int m_nWidth;         // input frame size, set by ProcessImage
  int m_nHeight;

 protected:
  ~CScaledInterpolateFilter() = default;
};

// Multi-channel rows in, multi-channel rows out.
class CPostProcessFilter : public CFilter {
 public:
  virtual void ProcessLine(short* in, short* out, int width);
  virtual void ProcessLine(short* line, int width);
  virtual void StartFrame(tagProcessControl* control);
  // True here.
  virtual bool EndFrame(tagProcessControl* control);
  // In place; returns the value of EndFrame.
  bool ProcessImage(CMultiChannelImage* image, tagProcessControl* control);
  // out takes the input's width, height and channel count; false when it
  // cannot be sized.
  bool ProcessImage(CMultiChannelImage* in, CMultiChannelImage* out, tagProcessControl* control);

 protected:
  ~CPostProcessFilter() = default;
};

// Multi-channel rows in, 8-bit colour rows out.
class CRenderFilter : public CFilter {
 public:
  virtual void ProcessLine(short* in, unsigned char* out, int width);
  virtual void StartFrame(tagProcessControl* control);
  // True here.
  virtual bool EndFrame();
  // out is not resized: it must hold at least the input's rows and columns
  // (false, before any frame operation, when it does not). Returns the value
  // of EndFrame.
  bool ProcessImage(CMultiChannelImage* in, CBGRImage* out, tagProcessControl* control);

 protected:
  ~CRenderFilter() = default;
};
