// CGaussianPyramid2: the reduce / expand / fill / band kernels behind every
// multi-scale step of both engines.
//
// The class holds no state; an object is only a handle to its table of
// virtual operations, so that a subclass (CGaussianPyramidOpt2 in the night
// build) can replace single operations by parallel versions. The order of the
// virtual operations below is part of the library's binary interface: do not
// reorder, insert or remove entries. The HDR build has one more entry,
// UpScaleByteImage2_opt, directly after UpScaleByteImage2.
//
// Buffers are interleaved: sample (x, y, c) of a width x height x channels
// image is element (y * width + x) * channels + c, rows packed. Destinations
// are sized by the caller. "First kernel" operations (no suffix) reduce with
// 1 4 6 4 1 and expand with 1 6 1 / 1 1; "second kernel" operations (suffix
// 2) reduce with 1 5 10 10 5 1 and expand with 1 3 / 3 1. Divisions truncate
// toward zero; the trailing bool of the separable reduce and expand turns on
// the raster-order remainder carry (one int per channel).
//
// Every bool driver returns false when a size or the channel count is below 1
// or when its scratch memory cannot be allocated; it never reads or writes
// outside its buffers for any size of at least 1.
//
// Build split of the bodies: in the HDR build (EXPOFUSE_BUILD) the Byte
// second-kernel reduce (DownScaleByteImage2 with its HDownScaleByteLine2 /
// VDownScaleByteLine2 wide-row kernels, three-channel rows going to the free
// HDownScaleByteLine2_d3) and the
// Byte second-kernel expand (UpScaleByteImage2) have that build's own
// parallel bodies; the plain night forms are compiled only into the night
// build. AddBackByteEdge runs its rows on a team in the night build and on
// the calling thread in the HDR build.
#pragma once

template <typename T>
class CImageDataArray;
class CGrayImage;
class CBGRImage;
class CYUV420Image;
class CMultiChannelImage;

class CGaussianPyramid2 {
 public:
  // ---- virtual operations, in table order -------------------------------
  // 1-8: separable first-kernel reduce and expand.
  virtual bool DownScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                  int channels, bool carry);
  virtual bool UpScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                int channels, bool carry);
  virtual bool DownScaleShortImage(short* src, short* dst, int width, int height, int channels,
                                   bool carry);
  virtual bool UpScaleShortImage(short* src, short* dst, int width, int height, int channels,
                                 bool carry);
  virtual bool DownScaleWordImage(unsigned short* src, unsigned short* dst, int width, int height,
                                  int channels, bool carry);
  virtual bool UpScaleWordImage(unsigned short* src, unsigned short* dst, int width, int height,
                                int channels, bool carry);
  virtual bool DownScaleIntImage(int* src, int* dst, int width, int height, int channels,
                                 bool carry);
  virtual bool UpScaleIntImage(int* src, int* dst, int width, int height, int channels,
                               bool carry);
  // 9-16: separable second-kernel reduce and expand.
  virtual bool DownScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                                   int channels, bool carry);
  virtual bool UpScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                                 int channels, bool carry);
#if defined(EXPOFUSE_BUILD)
  // HDR build only: the serial Byte expand cropped to dstWidth (2w or
  // 2w - 1) x dstHeight (2h or 2h - 1); other sizes are refused with false.
  virtual bool UpScaleByteImage2_opt(unsigned char* src, unsigned char* dst, int width, int height,
                                     int dstWidth, int dstHeight, int channels);
#endif
  virtual bool DownScaleShortImage2(short* src, short* dst, int width, int height, int channels,
                                    bool carry);
  virtual bool UpScaleShortImage2(short* src, short* dst, int width, int height, int channels,
                                  bool carry);
  virtual bool DownScaleWordImage2(unsigned short* src, unsigned short* dst, int width, int height,
                                   int channels, bool carry);
  virtual bool UpScaleWordImage2(unsigned short* src, unsigned short* dst, int width, int height,
                                 int channels, bool carry);
  virtual bool DownScaleIntImage2(int* src, int* dst, int width, int height, int channels,
                                  bool carry);
  virtual bool UpScaleIntImage2(int* src, int* dst, int width, int height, int channels,
                                bool carry);
  // 17-26: one-direction 2:1 reduce.
  virtual void HDownScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                   int channels);
  virtual void VDownScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                   int channels);
  virtual void HDownScaleShortImage(short* src, short* dst, int width, int height, int channels);
  virtual void VDownScaleShortImage(short* src, short* dst, int width, int height, int channels);
  virtual void HDownScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                                    int channels);
  virtual void VDownScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                                    int channels);
  virtual void HDownScaleShortImage2(short* src, short* dst, int width, int height, int channels);
  virtual void VDownScaleShortImage2(short* src, short* dst, int width, int height, int channels);
  virtual void HDownScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                    int height, int channels);
  virtual void VDownScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                    int height, int channels);
  // 27-32: one-direction 1:2 expand, first kernel, in the sample type.
  virtual void HUpScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                 int channels);
  virtual void VUpScaleByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                                 int channels);
  virtual void HUpScaleShortImage(short* src, short* dst, int width, int height, int channels);
  virtual void VUpScaleShortImage(short* src, short* dst, int width, int height, int channels);
  virtual void HUpScaleWordImage(unsigned short* src, unsigned short* dst, int width, int height,
                                 int channels);
  virtual void VUpScaleWordImage(unsigned short* src, unsigned short* dst, int width, int height,
                                 int channels);
  // 33-36: copy into a larger buffer, replicating the last column and row.
  virtual void FillByteImage(unsigned char* src, unsigned char* dst, int width, int height,
                             int dstWidth, int dstHeight, int channels);
  virtual void FillShortImage(short* src, short* dst, int width, int height, int dstWidth,
                              int dstHeight, int channels);
  virtual void FillWordImage(unsigned short* src, unsigned short* dst, int width, int height,
                             int dstWidth, int dstHeight, int channels);
  virtual void FillIntImage(int* src, int* dst, int width, int height, int dstWidth,
                            int dstHeight, int channels);
  // 37-44: band = image - expanded; out = expanded + band.
  virtual void SubtractByteEdge(unsigned char* image, unsigned char* expanded, short* band,
                                int width, int height, int expandedWidth, int expandedHeight,
                                int channels);
  virtual void AddBackByteEdge(unsigned char* expanded, short* band, unsigned char* out,
                               int expandedWidth, int expandedHeight, int width, int height,
                               int channels);
  virtual void SubtractShortEdge(short* image, short* expanded, short* band, int width, int height,
                                 int expandedWidth, int expandedHeight, int channels);
  virtual void AddBackShortEdge(short* expanded, short* band, short* out, int expandedWidth,
                                int expandedHeight, int width, int height, int channels);
  virtual void SubtractWordEdge(unsigned short* image, unsigned short* expanded, short* band,
                                int width, int height, int expandedWidth, int expandedHeight,
                                int channels);
  virtual void AddBackWordEdge(unsigned short* expanded, short* band, unsigned short* out,
                               int expandedWidth, int expandedHeight, int width, int height,
                               int channels);
  virtual void SubtractIntEdge(int* image, int* expanded, int* band, int width, int height,
                               int expandedWidth, int expandedHeight, int channels);
  virtual void AddBackIntEdge(int* expanded, int* band, int* out, int expandedWidth,
                              int expandedHeight, int width, int height, int channels);
  // 45-54: box reduce and linear expand by 2^shift.
  virtual void SimpleHDownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                         int height, int channels, int shift);
  virtual void SimpleVDownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                         int height, int channels, int shift);
  virtual void SimpleHVDownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                          int height, int channels, int shift);
  virtual void SimpleHDownScaleShortImage(short* src, short* dst, int width, int height,
                                          int channels, int shift);
  virtual void SimpleVDownScaleShortImage(short* src, short* dst, int width, int height,
                                          int channels, int shift);
  virtual void SimpleHVDownScaleShortImage(short* src, short* dst, int width, int height,
                                           int channels, int shift);
  virtual void SimpleHUpScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                       int height, int channels, int shift);
  virtual void SimpleVUpScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                       int height, int channels, int shift);
  virtual void SimpleHUpScaleShortImage(short* src, short* dst, int width, int height,
                                        int channels, int shift);
  virtual void SimpleVUpScaleShortImage(short* src, short* dst, int width, int height,
                                        int channels, int shift);
  // 55-56: 2x expand with a 4-tap cubic at quarter phases.
  virtual bool BicubicUpScale2ByteImage(unsigned char* src, unsigned char* dst, int width,
                                        int height, int channels);
  virtual bool BicubicUpScale2ShortImage(short* src, short* dst, int width, int height,
                                         int channels, int low, int high);

  // ---- image-level drivers (non-virtual; reach the kernels virtually) -----
  bool DownScaleImage(CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst,
                      bool carry, bool firstKernel);
  bool DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                      bool firstKernel);
  bool UpScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst, bool carry,
                    bool firstKernel);
  bool UpScaleImage(CBGRImage* src, CYUV420Image* dst, bool carry, bool firstKernel);
  bool AddBackEdge(CYUV420Image* src, CMultiChannelImage* band, CYUV420Image* dst);
  bool SimpleHVDownScaleImage(CYUV420Image* src, CBGRImage* dst);
  bool SimpleHVUpScaleImage(CBGRImage* src, CYUV420Image* dst);

  // ---- line kernels (non-virtual, stateless) ------------------------------
  // Separable reduce, first kernel: source row -> wide row of a five-slot
  // column-interleaved ring (column x of a slot at element x * 5 * channels);
  // five slot references -> one output row of width / 2 pixels.
  static void HDownScaleByteLine(unsigned char* src, unsigned short* slot, int width, int channels);
  static void HDownScaleShortLine(short* src, int* slot, int width, int channels);
  static void HDownScaleWordLine(unsigned short* src, int* slot, int width, int channels);
  static void HDownScaleIntLine(int* src, long long* slot, int width, int channels);
  static void VDownScaleByteLine(unsigned short** window, unsigned char* dst, int width,
                                 int channels, bool carry, int* carryArray);
  static void VDownScaleShortLine(int** window, short* dst, int width, int channels, bool carry,
                                  int* carryArray);
  static void VDownScaleWordLine(int** window, unsigned short* dst, int width, int channels,
                                 bool carry, int* carryArray);
  static void VDownScaleIntLine(long long** window, int* dst, int width, int channels, bool carry,
                                int* carryArray);

  // Separable reduce, second kernel: source row -> decimated wide row of
  // (width + 1) / 2 columns; six wide rows -> one output row of width / 2.
  static void HDownScaleByteLine2(unsigned char* src, unsigned short* wideRow, int width,
                                  int channels);
  static void HDownScaleShortLine2(short* src, int* wideRow, int width, int channels);
  static void HDownScaleWordLine2(unsigned short* src, int* wideRow, int width, int channels);
  static void HDownScaleIntLine2(int* src, long long* wideRow, int width, int channels);
  static void VDownScaleByteLine2(unsigned short** window, unsigned char* dst, int width,
                                  int channels, bool carry, int* carryArray);
  static void VDownScaleShortLine2(int** window, short* dst, int width, int channels, bool carry,
                                   int* carryArray);
  static void VDownScaleWordLine2(int** window, unsigned short* dst, int width, int channels,
                                  bool carry, int* carryArray);
  static void VDownScaleIntLine2(long long** window, int* dst, int width, int channels, bool carry,
                                 int* carryArray);
#if defined(EXPOFUSE_BUILD)
  // HDR build, not virtual: the row-parallel 16-bit reduce into
  // (width / 2) x (height / 2) pixels (division by 1024 rounding toward minus
  // infinity, an odd height reading row h - 1 for row h), the row-parallel
  // 16-bit expand into 2 width x 2 height pixels (dstWidth and dstHeight are
  // not used; samples within -2048 .. 2047), and the 8-bit reduce of
  // DownScaleByteImage2 under its fast name (the bool is not used). False for
  // a size below 1 or a failed scratch allocation.
  bool DownScaleShortImage2_opt(short* src, short* dst, int width, int height, int channels);
  bool UpScaleShortImage2_opt(short* src, short* dst, int width, int height, int dstWidth,
                              int dstHeight, int channels);
  bool DownScaleByteImage2_opt(unsigned char* src, unsigned char* dst, int width, int height,
                               int channels, bool carry);
#endif

  // One-direction reduce lines, sample type in and out. Horizontal: one row
  // of width pixels -> (width + 1) / 2 pixels. Vertical: a window of five
  // (first kernel) or six (second kernel) row pointers -> one row of
  // width * channels samples.
  static void HDownScaleByteLine(unsigned char* src, unsigned char* dst, int width, int channels);
  static void HDownScaleByteLine2(unsigned char* src, unsigned char* dst, int width, int channels);
  static void HDownScaleShortLine(short* src, short* dst, int width, int channels);
  static void HDownScaleShortLine2(short* src, short* dst, int width, int channels);
  static void HDownScaleWordLine2(unsigned short* src, unsigned short* dst, int width,
                                  int channels);
  static void VDownScaleByteLine(unsigned char** rows, unsigned char* dst, int width, int channels);
  static void VDownScaleByteLine2(unsigned char** rows, unsigned char* dst, int width,
                                  int channels);
  static void VDownScaleShortLine(short** rows, short* dst, int width, int channels);
  static void VDownScaleShortLine2(short** rows, short* dst, int width, int channels);
  static void VDownScaleWordLine2(unsigned short** rows, unsigned short* dst, int width,
                                  int channels);

  // Separable expand, first kernel: source row -> wide row of 2 * width
  // pixels at twice the scale (even phase already divided by 4); a ring of
  // three wide rows (previous, current, next) -> one output row of a phase.
  static void HUpScaleByteLine(unsigned char* src, unsigned short* wideRow, int width,
                               int channels);
  static void HUpScaleShortLine(short* src, int* wideRow, int width, int channels);
  static void HUpScaleWordLine(unsigned short* src, int* wideRow, int width, int channels);
  static void HUpScaleIntLine(int* src, long long* wideRow, int width, int channels);
  static void VUpScaleByteLine(unsigned short** rows, unsigned char* dst, int phase, int width,
                               int channels, bool carry, int* carryArray);
  static void VUpScaleShortLine(int** rows, short* dst, int phase, int width, int channels,
                                bool carry, int* carryArray);
  static void VUpScaleWordLine(int** rows, unsigned short* dst, int phase, int width,
                               int channels, bool carry, int* carryArray);
  static void VUpScaleIntLine(long long** rows, int* dst, int phase, int width, int channels,
                              bool carry, int* carryArray);

  // Separable expand, second kernel: source row -> wide row of 2 * width
  // pixels at four times the scale; a ring of two wide rows (upper, lower)
  // -> one output row of a phase, divided by 16.
  static void HUpScaleByteLine2(unsigned char* src, unsigned short* wideRow, int width,
                                int channels);
  static void HUpScaleShortLine2(short* src, int* wideRow, int width, int channels);
  static void HUpScaleWordLine2(unsigned short* src, int* wideRow, int width, int channels);
  static void HUpScaleIntLine2(int* src, long long* wideRow, int width, int channels);
  static void VUpScaleByteLine2(unsigned short** rows, unsigned char* dst, int phase, int width,
                                int channels, bool carry, int* carryArray);
  static void VUpScaleShortLine2(int** rows, short* dst, int phase, int width, int channels,
                                 bool carry, int* carryArray);
  static void VUpScaleWordLine2(int** rows, unsigned short* dst, int phase, int width,
                                int channels, bool carry, int* carryArray);
  static void VUpScaleIntLine2(long long** rows, int* dst, int phase, int width, int channels,
                               bool carry, int* carryArray);

  // One-direction expand lines, first kernel, sample type in and out.
  static void HUpScaleByteLine(unsigned char* src, unsigned char* dst, int width, int channels);
  static void HUpScaleShortLine(short* src, short* dst, int width, int channels);
  static void HUpScaleWordLine(unsigned short* src, unsigned short* dst, int width, int channels);
  static void VUpScaleByteLine(unsigned char** rows, unsigned char* dst, int phase, int width,
                               int channels);
  static void VUpScaleShortLine(short** rows, short* dst, int phase, int width, int channels);
  static void VUpScaleWordLine(unsigned short** rows, unsigned short* dst, int phase, int width,
                               int channels);

  // Bicubic 2x lines: horizontal (source row of width pixels -> 2 * width);
  // vertical (four row pointers -> one row; width is the output width 2w).
  static void HBicubicUpScale2ByteLine(unsigned char* src, unsigned char* dst, int width,
                                       int channels);
  static void VBicubicUpScale2ByteLine(unsigned char** rows, unsigned char* dst, int width,
                                       int channels, int phase);
  static void HBicubicUpScale2ShortLine(short* src, short* dst, int width, int channels, int low,
                                        int high);
  static void VBicubicUpScale2ShortLine(short** rows, short* dst, int width, int channels,
                                        int low, int high, int phase);
};

// Horizontal second-kernel 1:2 pass of one Byte row into 2 * width pixels of
// 16-bit values at four times the scale (the vector row kernel of the
// parallel Byte expand).
void HUpScaleByteLine2_NEON(unsigned char* src, unsigned short* dst, int width, int channels);

// Doubles a gray (any channel count) image in both axes with the second
// kernel, carry off (the night build runs the parallel expand of
// CGaussianPyramidOpt2). False when the destination buffer cannot be
// obtained (the destination is then empty) or when the expand fails.
bool UpScaleImage2x(CGrayImage* src, CGrayImage* dst);
