// Wavelet pyramid operations shared by the multi-frame denoise: the 8x8
// block Haar transform of whole images, its per-level band exchange and the
// up-scaling of level maps. The class holds no data and has no virtual
// operations; the multi-frame filter inherits it for its operations.
#pragma once

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CWaveletPyramid {};
