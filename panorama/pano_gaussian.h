// Gaussian kernels and Gaussian blurs of 8-bit single-channel image regions
// through the separable filter engine.
#pragma once

#include "panorama/pano_filter.h"
#include "panorama/pano_types.h"

// Fixed kernels of sizes 1, 3, 5 and 7 (row n / 2).
extern const pxFloat32 small_gaussian_tab[4][7];

// n coefficients of a normalised Gaussian into filter_kernel_handle, floats
// for ktype PX_DATA_TYPE_32F, doubles otherwise: the fixed kernel when n is
// odd, at most 7 and sigma <= 0, else sampled at i - (n - 1) / 2 with sigma
// (or, for sigma <= 0, ((n - 1) / 2 - 1) 0.3 + 0.8). Nothing for n < 1.
void pxgetGaussianKernel(void* filter_kernel_handle, pxInt32 n, pxFloat64 sigma, pxInt32 ktype);

// Size rule of the blurs: a size <= 0 with a positive sigma becomes
// round(sigma f 2 + 1) | 1, f = 3 for 8-bit data and 4 otherwise.
pxInt32 px_gaussian_size(pxInt32 ksize, pxFloat64 sigma, pxInt32 data_type);

// Engine of a Gaussian pair: row_filter from the height kernel (applied
// horizontally), col_filter from the width kernel (applied vertically), 8
// fraction bits each for 8-bit data. Sizes follow the size rule, and the
// coefficient arrays (floats) must hold them. Null, with the arena as it was,
// for a depth other than PX_DATA_TYPE_8U, a size that is then even or below
// 1, a border kind other than 0 to 4, or an arena too short.
FilterEngine* pxcreateGaussianFilter(pxInt32 type, pxInt32 kernel_width, pxInt32 kernel_height,
                                     pxFloat32* filter_kernel_x, pxFloat32* filter_kernel_y,
                                     pxDataType data_type, pxFloat64 sigma_width,
                                     pxFloat64 sigma_height, pxInt32 borderType, ZMemInfo* buf);

// Blurs the region of px_src into px_dst->data (rows px_dst->step apart).
// BORDER_ISOLATED only shrinks a size to 1 for a one-row or one-column
// region; sizes of 1 and 1 copy the region. Nothing is written for a region
// outside the whole image or anything the engine does not serve.
void px_GaussianBlur(const PXImageR* px_src, PXImageR* px_dst, pxInt32 kernel_width,
                     pxInt32 kernel_height, pxFloat64 sigma_width, pxFloat64 sigma_height,
                     pxInt32 borderType, ZMemInfo buf);
void px_GaussianBlur_c1_7x7(const PXImageR* px_src, PXImageR* px_dst, pxFloat64 sigma_width,
                            pxFloat64 sigma_height, pxInt32 borderType, ZMemInfo buf);
