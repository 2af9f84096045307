// Sharpness score of the luma plane of a 4:2:0 frame inside a rectangle: the
// sum, over every pixel whose 5x5 neighbourhood lies inside the rectangle,
// of the squared horizontal and vertical gradient magnitudes after a noise
// threshold has been subtracted from each. Larger means sharper. The night
// pipeline scores the frames of a burst with it to choose among them.
//
// Gradients of pixel (x, y): with s = 1 4 6 4 1 horizontal smoothing and
// d = p[x-1] - p[x+1] of each row,
//   gx = |d(y-2) + 4 d(y-1) + 6 d(y) + 4 d(y+1) + d(y+2)| >> 4
//   gy = |s(y-1) - s(y+1)| >> 4
// and the pixel contributes max(0, gx - T)^2 + max(0, gy - T)^2.
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"

class CCheckSharpnessFilter : public CFilter {
 public:
  void InitParamList() override;
  void CreateFilter() override;

  // count - 4 pairs (s, d) of the line of `count` samples at stride `step`,
  // pair k belonging to sample k + 2; nothing when count < 5.
  void HFilterLine(unsigned char* src, short* dst, int count, int step);
  // Adds the contributions of the count - 4 pixels of a row to sum; rows[0..4]
  // are the pair lines of rows y-2 .. y+2. `map` is not used.
  void VFilterLine(short** rows, short* map, int count, int threshold, double& sum);
  // Scores the rectangle [left, W - rightMargin) x [top, H - bottomMargin)
  // (clipped to the frame) with noise level `threshold` (0..65535). False,
  // with a message and score untouched, when the clipped rectangle is under
  // 128 pixels wide or high, or when scratch or the edge map cannot be
  // allocated.
  bool CheckSharpnessImage(CYUV420Image* image, int threshold, double& score, int left, int top,
                           int rightMargin, int bottomMargin);

  bool m_bEdgeMap;
  CImageDataArray<short> m_sEdgeMap;
};
