/*
 * Turns a size and sigma into normalised Gaussian coefficients, converts them to integer taps, and
 * runs them over an image region through the separable filter engine. A blur call checks the
 * region, settles the kernel sizes, carves float arrays for the coefficients, has the engine
 * built, and then applies it. The engine and its tap arrays live in the arena, so they are valid
 * only as long as that memory is. The blurs take the arena record by value, which leaves the
 * caller's record as it was.
 */
#include "panorama/pano_gaussian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"

// Row n >> 1 holds n coefficients that sum to 1, and the rest of the row is zero. The extern
// declaration in the header gives this const array external linkage.
const pxFloat32 small_gaussian_tab[4][7] = {
    {1.f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

namespace {

// Fills k with n coefficients and scales them to sum to 1; n must be at least 1. With sigma 0, n =
// 5 takes table row 2, while n = 9 is too long for the table and is sampled with sigma (4 - 1) *
// 0.3 + 0.8 = 1.7. That formula gives 0.5 at n = 1 and grows with n, so the division by sigmaX
// squared is never by zero.
template <typename T>
void Kernel(T* k, int n, double sigma) {
  const float* fixed = (n % 2 == 1 && n <= 7 && sigma <= 0) ? small_gaussian_tab[n >> 1] : nullptr;
  const double sigmaX = sigma > 0 ? sigma : ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale2X = -0.5 / (sigmaX * sigmaX);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double x = i - (n - 1) * 0.5;
    const double t = fixed != nullptr ? static_cast<double>(fixed[i]) : std::exp(scale2X * x * x);
    k[i] = static_cast<T>(t);
    // Sums the stored value, not t, so the rounding to T is included in the normalisation.
    sum += static_cast<double>(k[i]);
  }
  sum = 1. / sum;
  for (int i = 0; i < n; ++i) k[i] = static_cast<T>(static_cast<double>(k[i]) * sum);
}

bool BorderServed(int borderType) { return borderType >= BORDER_CONSTANT && borderType <= BORDER_REFLECT_101; }

bool RegionInside(const PXImageR* s) {
  const ZRECT& q = s->roi;
  // Comparing left with width - cols avoids forming left + cols, which could overflow. A
  // 100-column region in a 640-column image may start at column 540 at most.
  return s->data != nullptr && q.cols >= 1 && q.rows >= 1 && q.left >= 0 && q.top >= 0 &&
         q.left <= s->whole_size.s32Width - q.cols && q.top <= s->whole_size.s32Height - q.rows;
}

}  // namespace

void pxgetGaussianKernel(void* filter_kernel_handle, pxInt32 n, pxFloat64 sigma, pxInt32 ktype) {
  if (filter_kernel_handle == nullptr || n < 1) return;
  if (ktype == PX_DATA_TYPE_32F) Kernel(static_cast<float*>(filter_kernel_handle), n, sigma);
  else Kernel(static_cast<double*>(filter_kernel_handle), n, sigma);
}

pxInt32 px_gaussian_size(pxInt32 ksize, pxFloat64 sigma, pxInt32 data_type) {
  // A positive size comes back unchanged, so applying the rule a second time does no harm. The
  // negated test also sends a NaN sigma down this path.
  if (!(sigma > 0) || ksize > 0) return ksize;
  const double f = data_type == PX_DATA_TYPE_8U ? 3 : 4;
  // For 8-bit data and sigma 1.5 this is round(10) | 1 = 11; setting the lowest bit keeps the size
  // odd, as a centred kernel needs.
  return kwRound_o1(static_cast<float>(sigma * f * 2 + 1)) | 1;
}

FilterEngine* pxcreateGaussianFilter(pxInt32 type, pxInt32 kernel_width, pxInt32 kernel_height,
                                     pxFloat32* filter_kernel_x, pxFloat32* filter_kernel_y,
                                     pxDataType data_type, pxFloat64 sigma_width,
                                     pxFloat64 sigma_height, pxInt32 borderType, ZMemInfo* buf) {
  if (buf == nullptr || filter_kernel_x == nullptr || filter_kernel_y == nullptr) return nullptr;
  if (px_type_depth(type) != PX_DATA_TYPE_8U || !BorderServed(borderType)) return nullptr;
  if (sigma_height <= 0) sigma_height = sigma_width;
  kernel_width = px_gaussian_size(kernel_width, sigma_width, data_type);
  kernel_height = px_gaussian_size(kernel_height, sigma_height, data_type);
  if (kernel_width < 1 || kernel_height < 1 || (kernel_width & 1) == 0 || (kernel_height & 1) == 0)
    return nullptr;
  sigma_width = std::max(sigma_width, 0.);
  sigma_height = std::max(sigma_height, 0.);
  // Coefficients are floats whatever the depth and data type ask for: the
  // arrays and the integer conversion below hold floats.
  pxgetGaussianKernel(filter_kernel_x, kernel_width, sigma_width, PX_DATA_TYPE_32F);
  // Equal sizes and sigmas would produce the same coefficients, so they are copied instead of
  // computed again.
  if (kernel_width == kernel_height && std::fabs(sigma_width - sigma_height) < 2.220446049250313e-16)
    std::memcpy(filter_kernel_y, filter_kernel_x, sizeof(float) * kernel_height);
  else
    pxgetGaussianKernel(filter_kernel_y, kernel_height, sigma_height, PX_DATA_TYPE_32F);

  // Remembers the arena state so that a later failed allocation can give back what was already
  // carved.
  const ZMemInfo saved = *buf;
  auto* e = CarveArray<FilterEngine>(buf, 1);
  if (e == nullptr) return nullptr;
  std::memset(e, 0, sizeof(*e));
  e->srcType = e->dstType = type & 0xFFF;
  // Same channel field as the source type but with 32-bit signed depth; three channels give 4 | (2
  // << 3) = 20.
  e->bufType = PX_DATA_TYPE_32S | (((px_type_channels(type) - 1) & 511) << 3);
  e->rowBorderType = e->columnBorderType = borderType;
  e->borderElemSize = px_elem_size(type) / (px_type_depth(type) >= PX_DATA_TYPE_32S ? 4 : 1);
  if (borderType == BORDER_CONSTANT) {
    // Room for kernel_height - 1 border pixels, the number a horizontal pass of kernel_height taps
    // needs beyond a row's own pixels. The lower limit of 1 keeps the array from being empty for a
    // one-tap kernel.
    const int samples = std::min(px_type_channels(type), 4) * std::max(kernel_height - 1, 1);
    const int bytes = px_elem_size(type) * std::max(kernel_height - 1, 1);
    e->constBorderValue = CarveArray<pxUInt8>(buf, static_cast<uint64_t>(bytes));
    if (e->constBorderValue == nullptr) {
      *buf = saved;
      return nullptr;
    }
    e->border_value_num = bytes;
    pxscalarToRawData(e->constBorderValue, type, samples);
  }
  e->kernel_size = pxSize{kernel_width, kernel_height};
  float s = 1;
  if (px_type_depth(type) == PX_DATA_TYPE_8U) {
    // Both passes scale by 256, so their product carries 16 fraction bits; DELTA is half a unit
    // and makes the final shift round to nearest. With taps summing to 256 in each pass, a flat
    // area of 100 gives (100 * 65536 + 32768) >> 16 = 100.
    e->SHIFT = 16;
    e->DELTA = 1 << 15;
    s = 256;
  }
  // Each pass keeps its own kernel's length: the height kernel horizontally,
  // the width kernel vertically.
  e->row_filter = CarveArray<pxInt32>(buf, static_cast<uint64_t>(kernel_height));
  e->col_filter = CarveArray<pxInt32>(buf, static_cast<uint64_t>(kernel_width));
  if (e->row_filter == nullptr || e->col_filter == nullptr) {
    *buf = saved;
    return nullptr;
  }
  // The fixed 5-tap kernel becomes 16, 64, 96, 64, 16, which adds up to 256. Each tap is rounded
  // on its own, so a sampled kernel's taps need not reach exactly that sum.
  for (int i = 0; i < kernel_height; ++i) e->row_filter[i] = kwRound_o1(s * filter_kernel_y[i]);
  for (int i = 0; i < kernel_width; ++i) e->col_filter[i] = kwRound_o1(s * filter_kernel_x[i]);
  return e;
}

void px_GaussianBlur(const PXImageR* px_src, PXImageR* px_dst, pxInt32 kernel_width,
                     pxInt32 kernel_height, pxFloat64 sigma_width, pxFloat64 sigma_height,
                     pxInt32 borderType, ZMemInfo buf) {
  if (px_src == nullptr || px_dst == nullptr || px_dst->data == nullptr || !RegionInside(px_src))
    return;
  if (borderType != BORDER_CONSTANT && (borderType & BORDER_ISOLATED) != 0) {
    if (px_src->roi.rows == 1) kernel_height = 1;
    if (px_src->roi.cols == 1) kernel_width = 1;
  }
  // The engine accepts only the plain border kinds, so the flag must be cleared before the check.
  borderType &= ~BORDER_ISOLATED;
  if (!BorderServed(borderType)) return;
  const int rows = px_src->roi.rows, cols = px_src->roi.cols;
  if (kernel_width == 1 && kernel_height == 1) {
    // Copies row by row because source and destination may have different steps.
    for (int i = 0; i < rows; ++i)
      std::memcpy(px_dst->data + static_cast<ptrdiff_t>(i) * px_dst->step,
                  px_src->data + static_cast<ptrdiff_t>(i) * px_src->step, static_cast<size_t>(cols));
    return;
  }
  // The arrays are sized after the size rule, which the engine applies again
  // (to sizes it then leaves as they are).
  const double sh = sigma_height <= 0 ? sigma_width : sigma_height;
  kernel_width = px_gaussian_size(kernel_width, sigma_width, PX_DATA_TYPE_8U);
  // sh repeats the engine's fallback to the width sigma; without it ky could be sized differently
  // from what the engine writes.
  kernel_height = px_gaussian_size(kernel_height, sh, PX_DATA_TYPE_8U);
  if (kernel_width < 1 || kernel_height < 1) return;
  float* kx = CarveArray<float>(&buf, static_cast<uint64_t>(kernel_width));
  float* ky = CarveArray<float>(&buf, static_cast<uint64_t>(kernel_height));
  if (kx == nullptr || ky == nullptr) return;
  const FilterEngine* e = pxcreateGaussianFilter(PX_DATA_TYPE_8U, kernel_width, kernel_height, kx, ky,
                                                 PX_DATA_TYPE_8U, sigma_width, sigma_height,
                                                 borderType, &buf);
  if (e == nullptr) return;
  // By now buf has moved past the engine and its taps, so the scratch carved by the run cannot
  // overlap them.
  px_apply(e, px_src, px_dst->data, px_src->step, px_dst->step, ZPOINT{0, 0}, &buf);
}

// Both sizes are fixed at 7, so sigma shapes only the coefficients, and a pair of sigmas <= 0
// selects the 7-tap table row. The isolated flag is dropped without shrinking a size, and an
// unknown border kind is refused by the engine builder.
void px_GaussianBlur_c1_7x7(const PXImageR* px_src, PXImageR* px_dst, pxFloat64 sigma_width,
                            pxFloat64 sigma_height, pxInt32 borderType, ZMemInfo buf) {
  if (px_src == nullptr || px_dst == nullptr || px_dst->data == nullptr || !RegionInside(px_src))
    return;
  borderType &= ~BORDER_ISOLATED;
  float* kx = CarveArray<float>(&buf, 7);
  float* ky = CarveArray<float>(&buf, 7);
  if (kx == nullptr || ky == nullptr) return;
  const FilterEngine* e = pxcreateGaussianFilter(PX_DATA_TYPE_8U, 7, 7, kx, ky, PX_DATA_TYPE_8U,
                                                 sigma_width, sigma_height, borderType, &buf);
  if (e == nullptr) return;
  px_apply_7x7(e, px_src, px_dst, &buf);
}
