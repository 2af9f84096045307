// The image objects' block-guided enhancements.
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_blocks.h"
#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tee/fingerprint/matcher/toolkit/img_object.h"

namespace {

uint8_t* NewBuffer(uint32_t n) { return static_cast<uint8_t*>(fp_img_malloc(n ? n : 1)); }

// img_create of the result with the source's tag and a copy of its mask.
img_t* ResultOf(const img_t* source, const uint8_t* pixels) {
  img_t* im = img_create(source->rows, source->cols, source->res_y, source->res_x, pixels,
                         source->format);
  if (im == nullptr) return nullptr;
  im->tag = source->tag;
  if (source->mask != nullptr) {
    im->mask = img_mask_copy(source->mask);
    if (im->mask == nullptr) {
      img_release(im);
      return nullptr;
    }
  }
  return im;
}

}  // namespace

img_t* img_enhance_blocks12(img_t* source) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  uint32_t n = static_cast<uint32_t>(source->rows) * source->cols;
  uint8_t* buf = NewBuffer(n);
  if (buf == nullptr) return nullptr;
  uint32_t r = img_enhance_blocks(px, source->rows, source->cols, source->rows, source->cols, buf);
  img_t* im = (r & 0xFFu) == 0 ? ResultOf(source, buf) : nullptr;
  fp_img_free(buf);
  return im;
}

img_t* img_enhance(img_t* source) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  uint32_t rows = source->rows, cols = source->cols, n = rows * cols;
  uint8_t* buf = NewBuffer(n);
  if (buf == nullptr) return nullptr;
  uint8_t* map = nullptr;
  // Scratch the content test cannot have fails the enhancement instead of
  // passing for an image without content.
  uint32_t content = img_content_check(px, rows, cols);
  if (content == 9) {
    fp_img_free(buf);
    return nullptr;
  }
  if (content == 0) {
    memset(buf, 254, n);
  } else {
    uint32_t nby = rows / 8, nbx = cols / 8;
    map = NewBuffer(nby * nbx);
    if (map == nullptr) {
      fp_img_free(buf);
      return nullptr;
    }
    // A map the grid does not fit is all foreground; scratch that the map or
    // the enhancement cannot have fails the whole operation.
    uint32_t mapped = img_block_map(px, rows, cols, nby, nbx, 8, map);
    if (mapped != 0) memset(map, 1, nby * nbx);
    memcpy(buf, px, n);
    bool failed = mapped == 9 ||
                  img_block_enhance(buf, rows, cols, map, 8, nby, nbx, 150, 120, buf) == 9;
    for (int round = 0; round < 8; ++round) {
      if (failed || img_mean3x3_u8(buf, rows, cols, buf) != 0) {
        fp_img_free(map);
        fp_img_free(buf);
        return nullptr;
      }
      img_block_contrast(buf, rows, cols, 33, map, nby, nbx, 8, buf);
    }
    for (uint32_t k = 0; k < n; ++k)
      if (buf[k] > 254) buf[k] = 254;
  }
  img_t* im = ResultOf(source, buf);
  fp_img_free(map);
  fp_img_free(buf);
  return im;
}

