// CGaussianPyramidOpt2: the night library's fast form of the pyramid kernel
// class. It keeps every operation of CGaussianPyramid2 and replaces four of
// them with row-parallel / NEON versions:
//   - DownScaleByteImage2: output rows in blocks handed out to the team's
//     threads as they finish (fuse::ParallelBlocks), one six-row window per
//     thread; never carries; an axis of 2 samples is weighed 21
//     and 11 (the base uses 16 and 16), otherwise the base's result with the
//     carry off;
//   - UpScaleByteImage2: source row pairs in blocks handed out the same way,
//     one ping-pong row pair per thread; never carries; the base's result with the carry off;
//   - SubtractByteEdge: rows in blocks of at least 64 handed out the same
//     way; the base's result;
//   - DownScaleShortImage2 with the carry off: output rows in blocks
//     (ReduceShort2Parallel); the base's result. With the carry on, the base.
// Per-thread scratch is sized by the team, which never runs more threads than
// the processor count. The class has no data members; CGaussianPyramid2
// is a virtual base, so a class deriving from several pyramid classes holds
// one base subobject. Night build only.
#pragma once

#include "imaging/pyramid/gaussian_pyramid2.h"

#if !defined(EXPOFUSE_BUILD)

class CGaussianPyramidOpt2 : public virtual CGaussianPyramid2 {
 public:
  void SubtractByteEdge(unsigned char* image, unsigned char* expanded, short* band, int width,
                        int height, int expandedWidth, int expandedHeight, int channels) override;
  bool DownScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                           int channels, bool carry) override;
  bool UpScaleByteImage2(unsigned char* src, unsigned char* dst, int width, int height,
                         int channels, bool carry) override;
  bool DownScaleShortImage2(short* src, short* dst, int width, int height, int channels,
                            bool carry) override;

  // The reduce's row kernels. Horizontal: one source row into (width + 1) / 2
  // columns of 16-bit sums, taps past the end repeating the last even-aligned
  // pair (no two-sample special case). Vertical: six wide rows into
  // (width / 2) * channels bytes, always truncating (the bool and the array
  // are not used).
  using CGaussianPyramid2::HDownScaleByteLine2;
  using CGaussianPyramid2::VDownScaleByteLine2;
  static void HDownScaleByteLine2(unsigned char* src, unsigned short* wideRow, int width,
                                  int channels);
  static void VDownScaleByteLine2(unsigned short** window, unsigned char* dst, int width,
                                  int channels, bool carry, int* carryArray);
};

#endif  // !EXPOFUSE_BUILD
