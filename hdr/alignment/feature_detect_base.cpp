// The base class's pyramid detection: the plain detector's array form on
// the coarse level, then the plain update level by level.
#include <cstdio>

#include "hdr/alignment/align_filter.h"
#include "imaging/memory/timer.h"

// Detects on pyramid[level], then passes the same points and count through every finer level down
// to 0, so each update works on the result of the one before. With level 0 the loop does not run.
bool CMultipleImagesAlignFilter::PyramidFeatureDetect(CGrayImage* pyramid, int level, int left,
                                                      int top, int right, int bottom,
                                                      tagFeaturePoint* points, int& count,
                                                      int maxCount) {
  Timer::start();
  const bool found = m_FeaturePointDetection.DetectFeaturePoint_OPTARR(
      &pyramid[level], points, count, maxCount, left, top, right, bottom);
  // Stopped before the result is tested, so the timer is also closed when detection fails; the
  // update loop does the same before its early return.
  Timer::stop("==== ==== ==== ==== ==== DetectFeaturePoint done");
  if (!found) {
    std::printf("Error in detecting level %d\n", level);
    return false;
  }
  Timer::start();
  for (int l = level - 1; l >= 0; --l) {
    if (!m_FeaturePointDetection.UpdateFeaturePoint(&pyramid[l], points, count)) {
      Timer::stop("==== ==== ==== ==== ==== UpdateFeaturePoint done");
      std::printf("Error in Refine level %d\n", l);
      return false;
    }
  }
  Timer::stop("==== ==== ==== ==== ==== UpdateFeaturePoint done");
  return true;
}
