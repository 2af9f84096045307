// 3 x 3 convolution and Sobel gradients on raw 8-bit planes. Outputs are
// cleared first and keep 0 where not computed, so they must not be the
// source. 0, or 2 for a null or shared plane.
#pragma once

#include <stdint.h>

uint32_t img_convolve3x3(const uint8_t* src, uint32_t rows, uint32_t cols, const int8_t* kernel,
                         uint8_t* dst);
uint32_t img_sobel_x(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_sobel_y(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_sobel(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy);
