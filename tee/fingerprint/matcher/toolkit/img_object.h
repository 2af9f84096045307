// The toolkit's reference-counted 8-bit grey image: creation, sharing, lazy
// pixel loading through a provider, views, and the derived images.
// Dimensions are rows first; the row stride is the column count.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/matcher/toolkit/img_records.h"

struct img_provider_ops_t {
  // Fills the context word, the dimensions, the resolutions and the format;
  // 0 on success.
  int32_t (*open)(void* a1, void* a2, void* a3, void* a4, void** ctx_out, uint16_t* rows_out,
                  uint16_t* cols_out, uint16_t* res_y_out, uint16_t* res_x_out,
                  uint8_t* format_out);
  // Ends the provider's use; called exactly once per image that had one.
  void (*close)(void* ctx);
  // Copies the nrows x ncols rectangle at (row0, col0) into dst with the
  // given row stride.
  void (*read)(void* ctx, uint32_t row0, uint32_t col0, uint32_t nrows, uint32_t ncols,
               uint32_t dst_stride, uint8_t* dst);
};

struct img_t {
  uint32_t refcount;
  uint8_t* pixels;
  uint16_t rows;
  uint16_t cols;
  uint16_t res_y;
  uint16_t res_x;
  img_mask_t* mask;
  uint8_t format;
  const img_provider_ops_t* provider;
  void* provider_ctx;
  img_quality_t* quality;
  int16_t tag;
  uint8_t borrowed;
  uint32_t buffer_size;
  uint32_t shareable;
  uint32_t state;
  void (*release_cb)(void*);
  void* release_ctx;
  void (*destroy)(img_t*);
};

// The record handed to img_apply_filter: its first member is the filter.
// The filter writes rows x cols pixels into dst and may hand back a marks
// buffer (fp_img_malloc) of rows x cols bytes for the mask; 0 on success.
struct img_filter_t {
  int32_t (*filter)(void* argument, const uint8_t* src, uint16_t rows, uint16_t cols,
                    uint16_t res_y, uint8_t* dst, uint8_t** marks);
};

// References and access.
void img_retain(img_t* image);
void img_release(img_t* image);
void img_destroy(img_t* image);
uint32_t img_refcount(const img_t* image);
uint16_t img_rows(const img_t* image);
uint16_t img_cols(const img_t* image);
uint16_t img_res_y(const img_t* image);
uint16_t img_res_x(const img_t* image);
uint8_t img_format(const img_t* image);
uint32_t img_pixel_count(const img_t* image);
uint8_t* img_pixels(img_t* image);
uint8_t* img_load_pixels(img_t* image);
img_mask_t* img_get_mask(const img_t* image);
img_quality_t* img_get_quality(const img_t* image);
int16_t img_get_tag(const img_t* image);
void img_set_tag(img_t* image, int16_t tag);
uint32_t img_buffer_size(const img_t* image);
uint32_t img_is_private(const img_t* image);
void img_set_private(img_t* image, uint32_t flag);
uint8_t img_quality_grade(const img_t* image);
uint16_t img_quality_area(const img_t* image);
uint8_t img_quality_white(const img_t* image);
uint32_t img_mask_percent_clear(const img_t* image);
uint32_t img_mask_percent_flagged(const img_t* image);
uint32_t img_mask_percent_foreground(const img_t* image);
void img_state_open_to_1(img_t* image);
void img_state_1_to_2(img_t* image);
void img_state_set_2(img_t* image);
uint32_t img_state_is_2(const img_t* image);
uint32_t img_take_pixels(img_t* image, void (*expected)(void*));

// Creation: each new image has one reference.
img_t* img_create(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                  const uint8_t* init, uint8_t format);
img_t* img_wrap_ex(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                   uint8_t* buffer, uint8_t format, uint32_t size, uint32_t no_share,
                   void (*release_cb)(void*), void* release_ctx);
img_t* img_wrap(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x, uint8_t* buffer,
                uint8_t format);
img_t* img_create_with_mask(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                            const uint8_t* init, uint8_t format, img_mask_t* mask);
img_t* img_create_oriented(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                           const uint8_t* raw, uint8_t format, uint32_t orientation);
img_t* img_create_from_provider(const img_provider_ops_t* ops, void* a1, void* a2, void* a3,
                                void* a4);

// Masks and quality records.
void img_set_mask(img_t* image, img_mask_t* mask);
img_mask_t* img_get_or_create_mask(img_t* image);
uint32_t img_mark_mask(img_t* image, const uint8_t* bytes);
uint32_t img_render_mask(img_t* image, uint8_t** out);
void img_attach_quality(img_t* image, img_quality_t* quality);

// Derived images.
img_t* img_new_like(const img_t* source);
img_t* img_clone(img_t* source);
img_t* img_resize(img_t* source, uint16_t rows, uint16_t cols);
img_t* img_rescale_to_resolution(img_t* source, uint16_t res_y, uint16_t res_x);
img_t* img_resize_with_resolution(img_t* source, uint16_t rows, uint16_t cols, uint16_t res_y,
                                  uint16_t res_x);
img_t* img_crop(img_t* source, uint16_t rows, uint16_t cols, int32_t row_off, int32_t col_off);
img_t* img_crop_centre(img_t* source, uint16_t rows, uint16_t cols);
img_t* img_reorient(img_t* source, uint32_t orientation);
img_t* img_rotate(img_t* source, int32_t angle, int32_t* col_shift, int32_t* row_shift);
img_t* img_invert(img_t* source);
img_t* img_merge(img_t* base, img_t* overlay, int32_t col_off, int32_t row_off);
img_t* img_paste(img_t* base, img_t* overlay, int32_t col_off, int32_t row_off);
img_t* img_enhance_blocks12(img_t* source);
img_t* img_enhance(img_t* source);
img_t* img_apply_filter(img_t* source, void* argument, const img_filter_t* filter);
