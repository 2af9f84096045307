// Row-parallel forms of the second-kernel 16-bit (Short) reduce and expand
// with the carry off, for the wide multi-channel stacks of the exposure
// pyramids. Each gives exactly the result of CGaussianPyramid2's
// DownScaleShortImage2 / UpScaleShortImage2 with the carry off, whatever
// the team: rows go out in blocks (fuse::ParallelBlocks) to a team of at
// most the processor count, one ring of wide rows per thread (small images
// run on the calling thread). False for a size below 1 or a failed scratch
// allocation.
#pragma once

class CGaussianPyramid2;
class CMultiChannelImage;

namespace fuse {
namespace pyramid {

// width x height x channels -> (width / 2) x ((height + 1) / 2) pixels.
bool ReduceShort2Parallel(const short* src, short* dst, int width, int height, int channels);
// width x height x channels -> 2 width x 2 height pixels.
bool ExpandShort2Parallel(const short* src, short* dst, int width, int height, int channels);

// The image-level drivers CGaussianPyramid2::DownScaleImage and UpScaleImage
// of a 16-bit image with both bools false, on the parallel kernels: the
// destination sized the same way, the levels copied, an odd source padded
// with the object's FillShortImage first.
bool DownScaleImage2Parallel(CGaussianPyramid2* pyramid, CMultiChannelImage* src,
                             CMultiChannelImage* dst);
bool UpScaleImage2Parallel(CMultiChannelImage* src, CMultiChannelImage* dst);

}  // namespace pyramid
}  // namespace fuse
