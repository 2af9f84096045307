// The fast 3x3 maxima of CMorphologyFilter: a separable square maximum with
// vector rows on the calling thread, and a cross-shaped maximum whose rows
// are split over an OpenMP team when the destination is a separate image.
// Pixels outside the image count as 0, which never changes a maximum.
#include "imaging/morphology/morphology_fast.h"

void Max3x3Line_Diamond(unsigned char** rows, unsigned char* dst, int width) {
  fuse::morphology::CrossLine<fuse::morphology::MaxOp>(rows, dst, width);
}

bool CMorphologyFilter::Max3x3_Square_opt(CGrayImage* src, CGrayImage* dst) {
  return fuse::morphology::SquareFast<fuse::morphology::MaxOp>(src, dst);
}

bool CMorphologyFilter::Max3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst) {
  return fuse::morphology::CrossFast<fuse::morphology::MaxOp>(src, dst);
}
