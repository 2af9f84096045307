// Connected-component labelling of a thresholded 8-bit image: regions are
// numbered 1, 2, ... in the order of their first pixel in the scan, with
// their pixel and boundary-pixel counts and an image of the boundary labels.
#pragma once

#include <vector>

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

// Unsigned 32-bit labels; 0 is background.
class CLabelImage32 : public CImageDataArray<unsigned int> {};

class CConnectionCheck {
 public:
  CConnectionCheck()
      : nConnectivity(4), nTotalRegionNum(0), nForegroundNum(0), pRegionSize(nullptr),
        pRegionEdgeSize(nullptr) {}
  ~CConnectionCheck() {
    delete[] pRegionSize;
    delete[] pRegionEdgeSize;
  }
  CConnectionCheck(const CConnectionCheck&) = delete;
  CConnectionCheck& operator=(const CConnectionCheck&) = delete;

  // Labels the pixels above threshold. False when the working mask, a label
  // buffer or a table cannot be allocated; the members then keep the last
  // labelling.
  bool Labeling(CGrayImage* src, CLabelImage32* labels, CLabelImage32* edges, int threshold);
  // Records that labels a and b belong to one region.
  void AddToEqualClass(std::vector<std::vector<int>>& classes, int a, int b);
  // Appends the class at max(i, j) to the class at min(i, j) and drops it.
  void MergeClasses(std::vector<std::vector<int>>& classes, int i, int j);
  // One channel per region (nTotalRegionNum - 1 channels), value at the
  // region's pixels, 0 elsewhere. False (empty layer) when the layer cannot
  // be allocated.
  bool Label2Layer(CLabelImage32* labels, CMultiChannelImage* layer, int value);

  int nConnectivity;  // 8: 8-connectivity, otherwise 4
  int nTotalRegionNum;  // regions + 1, or 0 without foreground
  int nForegroundNum;
  int* pRegionSize;      // entry L-1: pixels of region L
  int* pRegionEdgeSize;  // entry L-1: boundary pixels of region L
};
