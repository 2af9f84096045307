// Quality and mask records of the image toolkit: small reference-counted
// heap records shared between images, and the all-or-nothing scratch check
// every toolkit kernel uses.
#pragma once

#include <stdint.h>

// The toolkit's result codes.
#define IMG_OK 0u
#define IMG_ERR_ARGUMENT 2u  // null plane or sizes the operation cannot take
#define IMG_ERR_NO_MEMORY 9u
#define IMG_ERR_BLOCK_SIZE 14u  // image size is no multiple of the block grid

struct img_quality_t {
  uint32_t refcount;
  uint8_t grade;
  uint16_t area;  // square millimetres
  uint8_t white;  // percentage of white pixels in the binarised foreground
  void (*destroy)(img_quality_t*);
};

// A mask cell is foreground when bit 7 is set and bit 6 is clear; new cells
// are 128.
#define IMG_MASK_SET 0x80u
#define IMG_MASK_FLAG 0x40u

struct img_mask_t {
  uint32_t refcount;
  uint16_t rows;
  uint16_t cols;
  uint8_t* cells;  // rows x cols, row-major
  void (*destroy)(img_mask_t*);
};

img_quality_t* img_quality_create(uint8_t grade, uint16_t area, uint8_t white);
img_quality_t* img_quality_retain(img_quality_t* q);
void img_quality_release(img_quality_t* q);
img_quality_t* img_quality_copy(const img_quality_t* q);

img_mask_t* img_mask_create(uint16_t rows, uint16_t cols);
img_mask_t* img_mask_retain(img_mask_t* m);
void img_mask_release(img_mask_t* m);
img_mask_t* img_mask_copy(const img_mask_t* m);
img_mask_t* img_mask_resize(const img_mask_t* m, uint16_t rows, uint16_t cols);
img_mask_t* img_mask_reorient(const img_mask_t* m, uint32_t code);
img_mask_t* img_mask_rotate(const img_mask_t* m, int32_t angle);
img_mask_t* img_mask_crop(const img_mask_t* m, uint16_t rows, uint16_t cols, int32_t row_off,
                          int32_t col_off);
void img_mask_mark(img_mask_t* m, const uint8_t* bytes);
uint32_t img_mask_render(const img_mask_t* m, uint8_t* dst);
uint32_t img_mask_bit_percent(const img_mask_t* m, uint8_t bits);
uint32_t img_mask_foreground_percent(const img_mask_t* m);

// Checks up to seven scratch pointers just obtained from fp_img_malloc: 0
// when the first n are all present; otherwise every non-null one of the
// seven is freed and 9 is returned.
uint32_t img_alloc_check(void* p0, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                         uint8_t n);
