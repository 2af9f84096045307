// Homography warps. The homography H (top-left 3x3 of a CMatrix) maps
// destination pixel positions to source positions:
//   X = (H00 x + H01 y + H02) / (H20 x + H21 y + H22), Y likewise,
// pixel centres at integers. A YUV 4:2:0 frame's chroma plane is warped
// with H conjugated by diag(0.5, 0.5, 1).
//
// CHomographMappingFilter holds the per-pixel bilinear and bicubic kernels
// for 8-, 16- and 32-bit interleaved planes and the grid warp (the
// homography evaluated on a coarse grid, interpolated inside each cell).
// The night build's CHomographMappingFilterOpt adds the parallel 8-bit
// bilinear warp (the HDR build has that kernel in the base class) and runs
// the 8-bit bicubic kernel's rows in parallel, with the serial results.
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/math/matrix.h"

class CHomographMappingFilter : public CFilter {
 public:
  CHomographMappingFilter();

  void InitParamList() override;
  void CreateFilter() override;

  // dst exists with its size; every destination sample is written.
  void ProcessImage(CBGRImage* src, CBGRImage* dst, CMatrix& H);
  void ProcessImage(CGrayImage* src, CGrayImage* dst, CMatrix& H);
  void ProcessImage(CMultiChannelImage* src, CMultiChannelImage* dst, CMatrix& H);
  void ProcessImage(CMultiChannelHDRImage* src, CMultiChannelHDRImage* dst, CMatrix& H);
  void ProcessImage(CYUV420Image* src, CYUV420Image* dst, CMatrix& H);
#if defined(EXPOFUSE_BUILD)
  // The HDR build's overloads above (but the frame's) choose the warp by
  // nHomoGraphyOption: 0 per-pixel, 1 first grid form, 2 second grid form
  // (mPatchSize the cell size); any other value writes nothing. A grid form
  // runs only when it warps the whole destination (sizes multiples of the
  // cell, destination of the source's geometry, grid and scratch to hand, no
  // refused cell); otherwise the per-pixel kernel serves.
  void ProcessImage(CImageDataArray<unsigned short>* src, CImageDataArray<unsigned short>* dst,
                    CMatrix& H);
  // Per-pixel kernels for unsigned 16-bit samples (border by
  // nBoundaryOption: 1 mirror, 0 clamp; results clamped to 0..65535).
  void BilinearMappingImage(unsigned short* src, int srcWidth, int srcHeight, unsigned short* dst,
                            int dstWidth, int dstHeight, int channels, CMatrix& H);
  void BicubicMappingImage(unsigned short* src, int srcWidth, int srcHeight, unsigned short* dst,
                           int dstWidth, int dstHeight, int channels, CMatrix& H);
  // OpenCL bilinear warp of a one-channel plane (the channel count is not
  // read) through the engine's "HomographMappingFilterBilinear" kernel;
  // failures are printed and leave the destination.
  void BilinearMappingImage_CL(unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                               int dstWidth, int dstHeight, int channels, CMatrix& H);
  // The frame's warp with the luma plane on OpenCL.
  void ProcessImage_CL(CYUV420Image* src, CYUV420Image* dst, CMatrix& H);
  // Source position of (x, y); the two integers are not read.
  static void HomographMap(float x, float y, CMatrix H, float* out, int, int);
#endif

  // Per-pixel kernels over interleaved planes (rows of width x channels).
  void BilinearMappingImage(unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                            int dstWidth, int dstHeight, int channels, CMatrix& H);
  void BilinearMappingImage(short* src, int srcWidth, int srcHeight, short* dst, int dstWidth,
                            int dstHeight, int channels, CMatrix& H);
  void BilinearMappingImage(int* src, int srcWidth, int srcHeight, int* dst, int dstWidth,
                            int dstHeight, int channels, CMatrix& H);
  void BicubicMappingImage(unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                           int dstWidth, int dstHeight, int channels, CMatrix& H);
  void BicubicMappingImage(short* src, int srcWidth, int srcHeight, short* dst, int dstWidth,
                           int dstHeight, int channels, CMatrix& H);
  void BicubicMappingImage(int* src, int srcWidth, int srcHeight, int* dst, int dstWidth,
                           int dstHeight, int channels, CMatrix& H);

#if defined(EXPOFUSE_BUILD)
  // Parallel 8-bit bilinear warp (blocks of 8 pixels with fixed-point weights).
  void BilinearMappingImage_opt(unsigned char* src, int srcWidth, int srcHeight,
                                unsigned char* dst, int dstWidth, int dstHeight, int channels,
                                CMatrix& H);
  // Source positions of the destination grid nodes (every step pixels),
  // width / step + 1 per row, height / step + 1 rows; the height must be a
  // multiple of the step.
  bool GetGridPoints(CImageDataArray<float>* points, int height, int width, CMatrix H, int step);

  // Grid warps. The grid holds the source positions of every P-th
  // destination column and row (GetGridPoints); only whole P x P cells of
  // the destination are written, and H is not read.
  //
  // First form: each pixel's position interpolated in floating point from
  // its cell's corners, mirrored once at the borders, sampled with 7-bit
  // bilinear weights. Nothing is written when P < 1.
  void FastHomographTransform(unsigned char* src, CImageDataArray<float>* grid, unsigned char* dst,
                              CMatrix& H, int P, int width, int height, int channels);
  void FastHomographTransform(CMultiChannelImage* src, CImageDataArray<float>* grid,
                              CMultiChannelImage* dst, CMatrix& H, int P);
  void FastHomographTransform(CMultiChannelHDRImage* src, CImageDataArray<float>* grid,
                              CMultiChannelHDRImage* dst, CMatrix& H, int P);
  void FastHomographTransform(CImageDataArray<unsigned short>* src, CImageDataArray<float>* grid,
                              CImageDataArray<unsigned short>* dst, CMatrix& H, int P);
  // Second form: each cell's source box gathered (mirrored, clamped) into a
  // patch of at most 4 P^2 pixels, positions stepped in Q14 along each row.
  // False when P < 2, the scratch cannot be had, or a box is over capacity
  // or not finite (with a message); cells done before it stay written.
  bool FastHomographTransform02(unsigned char* src, CImageDataArray<float>* grid,
                                unsigned char* dst, CMatrix& H, int P, int width, int height,
                                int channels);
  // One channel, four pixels per vector step; P not a multiple of 8 takes
  // the plain path. The last argument is not read.
  bool FastHomographTransform02_opt(unsigned char* src, CImageDataArray<float>* grid,
                                    unsigned char* dst, int P, int width, int height, int unused);
  bool FastHomographTransform02(CMultiChannelImage* src, CImageDataArray<float>* grid,
                                CMultiChannelImage* dst, CMatrix& H, int P);
  bool FastHomographTransform02(CImageDataArray<unsigned short>* src,
                                CImageDataArray<float>* grid, CImageDataArray<unsigned short>* dst,
                                CMatrix& H, int P);
  bool FastHomographTransform02(CMultiChannelHDRImage* src, CImageDataArray<float>* grid,
                                CMultiChannelHDRImage* dst, CMatrix& H, int P);
#else
  // Source positions of the destination grid nodes (every step pixels):
  // (width / step + 1) x (height / step + 1) points of two floats. Both
  // sizes must be multiples of the step ("Wrong Grid Size!!").
  bool GetGridPoints(CImageDataArray<float>* points, int width, int height, CMatrix H, int step);
  // Warps through the grid points: per cell the source position is the
  // bilinear interpolation of the cell's four corners (14 fractional bits),
  // sampled with 7-bit bilinear weights from a patch of the cell's source
  // box, mirrored at the borders. False (with a message) when a cell's box
  // exceeds four cells.
  bool FastHomographMapping(CGrayImage* src, CImageDataArray<float>* points, CGrayImage* dst,
                            int step);
  bool FastHomographMapping(CYUV420Image* src, CImageDataArray<float>* points, CYUV420Image* dst,
                            int step);
  bool FastHomographMapping(CImageDataArray<unsigned char>* src, CImageDataArray<float>* points,
                            CImageDataArray<unsigned char>* dst, int step);
#endif

  int bBicubicEnable;   // nonzero: bicubic kernels where the overload honours it
  int nBoundaryOption;  // 1 mirror, 0 replicate (bicubic and 16/32-bit kernels)
#if defined(EXPOFUSE_BUILD)
  int nHomoGraphyOption;
  int mPatchSize;
#endif
};

#if defined(EXPOFUSE_BUILD)
// Thread entry: warps the Y plane of src into that of dst with the parallel
// bilinear kernel.
void homoFuc(CHomographMappingFilter* filter, CYUV420Image* src, CYUV420Image* dst, CMatrix* H);

#include <string>
#include <utility>
#include <vector>
struct _cl_context;
struct _cl_mem;
struct _cl_event;
// A two-dimensional image of the given format on the context.
_cl_mem* create_image_2d(_cl_context* context, unsigned long flags, unsigned int order,
                         unsigned int type, unsigned long width, unsigned long height,
                         unsigned long rowPitch, void* host, int* error);
// Sets the named kernel's arguments in order and enqueues it over two
// dimensions on the engine's queue; the first failing status, or the
// enqueue's.
int LaunchKernel2D(const std::string& name, std::vector<std::pair<unsigned long, const void*>> args,
                   const unsigned long* offset, const unsigned long* global, const unsigned long* local,
                   unsigned int eventCount, _cl_event* const* waitList, _cl_event** event);
#endif

#if !defined(EXPOFUSE_BUILD)
class CHomographMappingFilterOpt : public CHomographMappingFilter {
 public:
  // Parallel 8-bit bilinear warp: rows over the default team, blocks of 8
  // pixels of 1 to 3 channels with fixed-point weights (close to, not equal
  // to, the plain bilinear kernel).
  void BilinearMappingImage_opt(unsigned char* src, int srcWidth, int srcHeight,
                                unsigned char* dst, int dstWidth, int dstHeight, int channels,
                                CMatrix& H);
  void ProcessImage(CBGRImage* src, CBGRImage* dst, CMatrix& H);
  void ProcessImage(CGrayImage* src, CGrayImage* dst, CMatrix& H);
  void ProcessImage(CYUV420Image* src, CYUV420Image* dst, CMatrix& H);
};
#endif
