/*
 * Creates, shares and transforms the reference-counted quality and mask records. A record starts
 * with one reference for its creator, and the release that drops the last one runs the destroy
 * function stored in the record. Mask operations that change geometry leave their source untouched
 * and return a new record with its own cell array, or null on failure, so the caller releases
 * source and result separately. Marking is the exception and edits the cells in place, which every
 * holder of that mask sees. The percentage and render functions only read the cells.
 */
#include "tee/fingerprint/matcher/toolkit/img_records.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"

namespace {

void DestroyQuality(img_quality_t* q) { fp_img_free(q); }

void DestroyMask(img_mask_t* m) {
  fp_img_free(m->cells);
  fp_img_free(m);
}

// A mask record over the given cell array (which it then owns), or null.
img_mask_t* MaskRecord(uint32_t rows, uint32_t cols, uint8_t* cells) {
  // A null array counts as a failed allocation, which lets callers pass an allocation result
  // straight in.
  if (cells == nullptr) return nullptr;
  // The sizes are tested before they are narrowed to 16 bits; a truncated size would no longer
  // match the cell array.
  img_mask_t* m = rows <= 0xFFFFu && cols <= 0xFFFFu
                      ? static_cast<img_mask_t*>(fp_img_malloc(sizeof(img_mask_t)))
                      : nullptr;
  if (m == nullptr) {
    // Ownership passes in even on failure, so callers must not free the array themselves.
    fp_img_free(cells);
    return nullptr;
  }
  m->refcount = 1;
  m->rows = static_cast<uint16_t>(rows);
  m->cols = static_cast<uint16_t>(cols);
  m->cells = cells;
  m->destroy = DestroyMask;
  return m;
}

// A mask record with an uninitialised rows x cols cell array.
img_mask_t* NewMask(uint32_t rows, uint32_t cols) {
  uint32_t n = rows * cols;
  // An empty mask still gets one byte, because MaskRecord takes null for failure.
  return MaskRecord(rows, cols, static_cast<uint8_t*>(fp_img_malloc(n ? n : 1)));
}

// Widening before the multiplication matters: 65535 x 65535 does not fit the signed int that two
// uint16_t values promote to.
uint32_t Cells(const img_mask_t* m) {
  return static_cast<uint32_t>(m->rows) * m->cols;
}

}  // namespace

img_quality_t* img_quality_create(uint8_t grade, uint16_t area, uint8_t white) {
  img_quality_t* q = static_cast<img_quality_t*>(fp_img_malloc(sizeof(img_quality_t)));
  if (q == nullptr) return nullptr;
  q->refcount = 1;
  q->grade = grade;
  q->area = area;
  q->white = white;
  q->destroy = DestroyQuality;
  return q;
}

img_quality_t* img_quality_retain(img_quality_t* q) {
  if (q != nullptr) ++q->refcount;
  return q;
}

void img_quality_release(img_quality_t* q) {
  if (q == nullptr) return;
  // A record without a destroy function is still counted down here, unlike a mask, whose count is
  // then left alone.
  if (--q->refcount == 0 && q->destroy != nullptr) q->destroy(q);
}

img_quality_t* img_quality_copy(const img_quality_t* q) {
  if (q == nullptr) return nullptr;
  return img_quality_create(q->grade, q->area, q->white);
}

img_mask_t* img_mask_create(uint16_t rows, uint16_t cols) {
  img_mask_t* m = NewMask(rows, cols);
  if (m != nullptr) memset(m->cells, IMG_MASK_SET, Cells(m));
  return m;
}

img_mask_t* img_mask_retain(img_mask_t* m) {
  // A mask with no destroy function is not counted; retain and release both skip it, so its count
  // stays fixed.
  if (m != nullptr && m->destroy != nullptr) ++m->refcount;
  return m;
}

void img_mask_release(img_mask_t* m) {
  if (m == nullptr || m->destroy == nullptr) return;
  if (--m->refcount == 0) m->destroy(m);
}

img_mask_t* img_mask_copy(const img_mask_t* m) {
  if (m == nullptr) return nullptr;
  img_mask_t* c = NewMask(m->rows, m->cols);
  if (c != nullptr) memcpy(c->cells, m->cells, Cells(m));
  return c;
}

// Cells are bit flags, so a resized mask takes each cell from its nearest
// source cell (centre to centre) instead of blending neighbours.
img_mask_t* img_mask_resize(const img_mask_t* m, uint16_t rows, uint16_t cols) {
  if (m == nullptr) return nullptr;
  img_mask_t* r = NewMask(rows, cols);
  if (r == nullptr) return nullptr;
  // An empty source has no cell to sample, so the result is filled with new cells.
  if (Cells(m) == 0) {
    memset(r->cells, IMG_MASK_SET, Cells(r));
    return r;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    // Takes the source row under the centre of row i. Going from 4 rows to 2, rows 0 and 1 read
    // source rows 1 and 3; going from 2 to 4, the source rows are 0, 0, 1, 1.
    uint32_t si = (2 * i + 1) * m->rows / (2u * rows);
    for (uint32_t j = 0; j < cols; ++j) {
      uint32_t sj = (2 * j + 1) * m->cols / (2u * cols);
      r->cells[i * cols + j] = m->cells[si * m->cols + sj];
    }
  }
  return r;
}

img_mask_t* img_mask_reorient(const img_mask_t* m, uint32_t code) {
  if (m == nullptr) return nullptr;
  // Codes 4 and 5 exchange the sides, so the new mask must be shaped before the cells are moved.
  bool swap = code == 4 || code == 5;
  img_mask_t* r = NewMask(swap ? m->cols : m->rows, swap ? m->rows : m->cols);
  if (r != nullptr) img_reorient_pixels(m->cells, m->rows, m->cols, code, r->cells);
  return r;
}

img_mask_t* img_mask_rotate(const img_mask_t* m, int32_t angle) {
  if (m == nullptr) return nullptr;
  uint8_t* cells = nullptr;
  uint32_t rows = 0, cols = 0;
  int32_t rs = 0, cs = 0;
  img_rotate_pixels(m->cells, m->rows, m->cols, angle, &cells, &rows, &cols, &rs, &cs);
  // The rotation supplies the array and its size, and the record adopts both; the last two outputs
  // are not used.
  return MaskRecord(rows, cols, cells);
}

// Cells of the new mask that fall outside m are new cells (128).
img_mask_t* img_mask_crop(const img_mask_t* m, uint16_t rows, uint16_t cols, int32_t row_off,
                          int32_t col_off) {
  if (m == nullptr) return nullptr;
  img_mask_t* r = img_mask_create(rows, cols);
  if (r == nullptr) return nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    // Offsets give the position in m of the new mask's first cell. With row_off -2, new rows 0 and
    // 1 keep their 128 and row 2 reads row 0 of m.
    int32_t si = i + row_off;
    if (si < 0 || si >= m->rows) continue;
    for (int32_t j = 0; j < cols; ++j) {
      int32_t sj = j + col_off;
      if (sj < 0 || sj >= m->cols) continue;
      r->cells[i * cols + j] = m->cells[si * m->cols + sj];
    }
  }
  return r;
}

void img_mask_mark(img_mask_t* m, const uint8_t* bytes) {
  if (m == nullptr || bytes == nullptr) return;
  uint32_t n = Cells(m);
  for (uint32_t k = 0; k < n; ++k) {
    // Only bit 7 changes, so a cell with bit 6 set stays background even when marked. The input
    // needs one byte per cell.
    if (bytes[k] != 0)
      m->cells[k] |= IMG_MASK_SET;
    else
      m->cells[k] &= static_cast<uint8_t>(~IMG_MASK_SET);
  }
}

uint32_t img_mask_render(const img_mask_t* m, uint8_t* dst) {
  if (dst == nullptr || m == nullptr) return 2;
  uint32_t n = Cells(m);
  memset(dst, 255, n);
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t c = m->cells[k];
    // Background becomes 0 and foreground stays 255: 0x81 gives 255, while 0xC0 and 0x3F give 0.
    if (c < IMG_MASK_SET || (c & IMG_MASK_FLAG) != 0) dst[k] = 0;
  }
  return 0;
}

uint32_t img_mask_bit_percent(const img_mask_t* m, uint8_t bits) {
  if (m == nullptr) return 0;
  uint32_t n = Cells(m);
  if (n == 0) return 0;
  uint32_t count = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t c = m->cells[k];
    // With bits 0 this counts cells whose bit 7 is clear; otherwise one matching bit is enough.
    if (bits == 0 ? (c & IMG_MASK_SET) == 0 : (c & bits) != 0) ++count;
  }
  return static_cast<uint32_t>(100ull * count / n);
}

uint32_t img_mask_foreground_percent(const img_mask_t* m) {
  if (m == nullptr) return 0;
  uint32_t n = Cells(m);
  if (n == 0) return 0;
  uint32_t count = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t c = m->cells[k];
    if ((c & IMG_MASK_SET) != 0 && (c & IMG_MASK_FLAG) == 0) ++count;
  }
  // The product is formed in 64 bits because 100 x count can exceed 32 bits on a large mask. The
  // result rounds down: 2 of 3 cells give 66.
  return static_cast<uint32_t>(100ull * count / n);
}

uint32_t img_alloc_check(void* p0, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                         uint8_t n) {
  void* p[7] = {p0, p1, p2, p3, p4, p5, p6};
  bool ok = true;
  for (uint32_t k = 0; k < n && k < 7; ++k) ok = ok && p[k] != nullptr;
  if (ok) return 0;
  // Pointers beyond the first n are freed too, so after a 9 the caller must not use or free any of
  // the seven.
  for (uint32_t k = 0; k < 7; ++k) fp_img_free(p[k]);
  return 9;
}
