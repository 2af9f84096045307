// Line morphology (3x3 grey erosion and dilation) and separable integer
// filters of up to 9x9 taps with error-diffusion rounding, for 8-bit images
// of one to three interleaved channels.
//
// Each image operation runs one pass over the rows: a horizontal line kernel
// filters a source row into one slot of a small line buffer, a vertical line
// kernel combines the buffered slots into one output row. Line buffers are
// interleaved pixel by pixel: with S slots and C channels, slot k of pixel x,
// channel c is at buffer[(x * S + k) * C + c]. Every operation may work in
// place (dst == src).
#pragma once

#include "imaging/images/images.h"

// r = (value + carry) >> shift (arithmetic); carry keeps the remainder
// value + carry - (r << shift) for the next call.
int Dithering(int value, int& carry, int shift);

// Horizontal 3-tap minimum / maximum of one row (edge pixels repeated) into
// one slot of a three-slot line buffer (output stride 3 * channels).
void ErosionHLine(unsigned char* src, unsigned char* dst, int width, int channels);
void DilationHLine(unsigned char* src, unsigned char* dst, int width, int channels);
// Per sample the minimum / maximum of the slots at lines[0..2] (input stride
// 3 * channels) into a packed output row.
void ErosionVLine(unsigned char** lines, unsigned char* dst, int width, int channels);
void DilationVLine(unsigned char** lines, unsigned char* dst, int width, int channels);

// 3x3 grey erosion (minimum) / dilation (maximum), edge pixels repeated.
// dst is sized like src when it is another image; false when that or the
// line buffer fails.
bool Erosion(CGrayImage* src, CGrayImage* dst);
bool Erosion(CBGRImage* src, CBGRImage* dst);
bool Dilation(CGrayImage* src, CGrayImage* dst);
bool Dilation(CBGRImage* src, CBGRImage* dst);

// Horizontal convolution of one row with kernel[0 .. 2 * radius], edge
// pixels repeated: out = (sum >> shift) limited to 0..65535, written at
// dst[x * stride + c].
void HFilterLine(unsigned char* src, unsigned short* dst, int width, int stride, int* kernel,
                 int shift, int radius, int channels);
// Vertical convolution of the slots lines[0 .. 2 * radius] (read at
// lines[k][x * stride + c]) into a packed 8-bit row; each sum is rounded
// with Dithering on carries[c], which carry over from pixel to pixel and row
// to row.
void VFilterLine(unsigned short** lines, unsigned char* dst, int width, int stride, int* kernel,
                 int shift, int radius, int channels, int* carries);

// Separable filter: rows with hKernel >> hShift, then columns with vKernel
// and error-diffusion rounding by vShift. The radius is limited to 4 (nine
// taps); rows and columns beyond the image repeat the edge.
bool HVFilterImage(CGrayImage* src, CGrayImage* dst, int* hKernel, int hShift, int* vKernel,
                   int vShift, int radius);
bool HVFilterImage(CBGRImage* src, CBGRImage* dst, int* hKernel, int hShift, int* vKernel,
                   int vShift, int radius);
