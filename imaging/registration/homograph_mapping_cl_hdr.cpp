// OpenCL form of the 8-bit bilinear warp (one-channel planes) and the two
// helpers it is built on, for the HDR build.
#include <cstdio>

#include "imaging/opencl/opencl_engine.h"
#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"

// Warps a YUV 4:2:0 frame with its luma plane on the OpenCL device and its interleaved chroma on
// the CPU. The luma path copies the source into a device image, runs the kernel once per
// destination pixel and blocks until the result is read back into the caller's buffer. It binds
// its arguments itself, while LaunchKernel2D does the same job for a kernel given by name. The
// device code depends on the engine's shared context, queue and kernel table, which must be set up
// first.
_cl_mem* create_image_2d(_cl_context* context, unsigned long flags, unsigned int order,
                         unsigned int type, unsigned long width, unsigned long height,
                         unsigned long, void* host, int* error) {
  if (f_clCreateImage == nullptr || context == nullptr) {
    if (error != nullptr) *error = CL_INVALID_CONTEXT;
    return nullptr;
  }
  cl_image_format format = {order, type};
  // Zeroing the descriptor leaves the row pitch at 0, so OpenCL takes host rows as tightly packed.
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = width;
  desc.image_height = height;
  return f_clCreateImage(context, flags, &format, &desc, host, error);
}

int LaunchKernel2D(const std::string& name, std::vector<std::pair<unsigned long, const void*>> args,
                   const unsigned long* offset, const unsigned long* global, const unsigned long* local,
                   unsigned int eventCount, _cl_event* const* waitList, _cl_event** event) {
  cl_kernel k = _cl_engine.FindKernel(name);
  if (k == nullptr) {
    printf("Can not find kernel!!!\n");
    return CL_INVALID_KERNEL_NAME;
  }
  if (f_clSetKernelArg == nullptr || f_clEnqueueNDRangeKernel == nullptr || _queue == nullptr)
    return CL_INVALID_COMMAND_QUEUE;
  // The position in args is the kernel's argument index, so the order must match the kernel's
  // signature. OpenCL copies each value during the call, so the pointers need to live only until
  // then.
  for (size_t i = 0; i < args.size(); ++i) {
    const cl_int st = f_clSetKernelArg(k, (cl_uint)i, args[i].first, args[i].second);
    if (st != CL_SUCCESS) return st;
  }
  return f_clEnqueueNDRangeKernel(_queue, k, 2, offset, global, local, eventCount, waitList,
                                  event);
}

void CHomographMappingFilter::BilinearMappingImage_CL(unsigned char* src, int srcWidth, int srcHeight,
                                                      unsigned char* dst, int dstWidth, int dstHeight,
                                                      int, CMatrix& H) {
  double h[9];
  fuse::reg::LoadHomography(H, h);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) printf("%f ", h[r * 3 + c]);
    printf("\n");
  }
  float hf[9];
  for (int i = 0; i < 9; ++i) hf[i] = (float)h[i];
  int err = 0;
  // Without an initialised engine every step fails here, not in a null call.
  cl_mem in = _context == nullptr ? nullptr
                                  : create_image_2d(_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                                    CL_R, CL_UNORM_INT8, srcWidth, srcHeight, 0, src, &err);
  // Both tests are needed: with a null context the creation is skipped and err is still 0.
  if (in == nullptr || err < 0) {
    printf("Couldn't create read queue\n");
    return;
  }
  cl_mem out = create_image_2d(_context, CL_MEM_WRITE_ONLY, CL_R, CL_UNORM_INT8, dstWidth, dstHeight, 0,
                               nullptr, &err);
  if (out == nullptr || err < 0) {
    printf("Couldn't create a write queue\n");
    f_clReleaseMemObject(in);
    return;
  }
  cl_kernel k = _cl_engine.FindKernel("HomographMappingFilterBilinear");
  if (k == nullptr) {
    printf("Failed to create kernel\n");
    f_clReleaseMemObject(in);
    f_clReleaseMemObject(out);
    return;
  }
  // Argument layout: 0 and 1 are the images, 2 to 5 these sizes with the destination first, 6 to
  // 14 the matrix row by row, so h[5] goes to argument 11.
  const cl_int ints[4] = {dstWidth, dstHeight, srcWidth, srcHeight};
  // Success is 0, so the OR of the statuses stays 0 only if every call succeeded; a nonzero result
  // need not be a real error code.
  cl_int st = f_clSetKernelArg(k, 0, sizeof(cl_mem), &in);
  st |= f_clSetKernelArg(k, 1, sizeof(cl_mem), &out);
  for (int i = 0; i < 4; ++i) st |= f_clSetKernelArg(k, 2 + i, sizeof(cl_int), &ints[i]);
  for (int i = 0; i < 9; ++i) st |= f_clSetKernelArg(k, 6 + i, sizeof(float), &hf[i]);
  if (st != CL_SUCCESS) {
    printf("Couldn't create arg command queue\n");
    f_clReleaseMemObject(in);
    f_clReleaseMemObject(out);
    return;
  }
  const size_t global[2] = {(size_t)dstWidth, (size_t)dstHeight};
  cl_event done = nullptr;
  st = f_clEnqueueNDRangeKernel(_queue, k, 2, nullptr, global, nullptr, 0, nullptr, &done);
  if (st != CL_SUCCESS) {
    // No event to wait for and nothing computed to read back.
    printf("Couldn't create a clEnqueueNDRangeKernel queue\n");
  } else {
    f_clWaitForEvents(1, &done);
    // A 2D image needs depth 1 in the region. The blocking read fills dst before the images are
    // released.
    const size_t origin[3] = {0, 0, 0}, region[3] = {(size_t)dstWidth, (size_t)dstHeight, 1};
    if (f_clEnqueueReadImage(_queue, out, CL_TRUE, origin, region, 0, 0, dst, 0, nullptr, nullptr) !=
        CL_SUCCESS)
      printf("Couldn't create  clEnqueueReadBuffer\n");
  }
  f_clReleaseMemObject(in);
  f_clReleaseMemObject(out);
}

void CHomographMappingFilter::ProcessImage_CL(CYUV420Image* src, CYUV420Image* dst, CMatrix& H) {
  // Chroma positions are half the luma ones: a luma shift H02 = 10 becomes 5 here.
  CMatrix C = fuse::reg::ChromaHomography(H);
  const int sw = src->m_nWidth, sh = src->m_nHeight, dw = dst->m_nWidth, dh = dst->m_nHeight;
  // This setting stays on the filter after the call, so later option-driven overloads use the
  // per-pixel warp until it is changed.
  nHomoGraphyOption = 0;
  BilinearMappingImage_CL(src->m_pY, sw, sh, dst->m_pY, dw, dh, 1, H);
  // The CL image has one channel: the interleaved chroma plane goes through
  // the parallel kernel, as the frame's own warp does it.
  BilinearMappingImage_opt(src->m_pUV, sw / 2, sh / 2, dst->m_pUV, dw / 2, dh / 2, 2, C);
}
