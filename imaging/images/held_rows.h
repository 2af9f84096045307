// Row blocks of a filter that works in place without a copy of the image.
//
// A pass over blocks of rows (fuse::BlockRange of `blocks` over the height)
// reads the source rows up to `margin` above and below each block, and its
// own rows before it writes them. The only rows another block reads are
// then the first and last `margin` rows of each block: their results are
// held back in a side store while the blocks run and put in once every
// block is done, so every read sees the source whatever the order of the
// blocks.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/omp/omp_blocks.h"

namespace fuse {

class HeldRows {
 public:
  // Bytes of side store the rows of `blocks` blocks need.
  static size_t StoreBytes(int blocks, int margin, size_t rowBytes) {
    return (size_t)blocks * 2 * margin * rowBytes;
  }

  HeldRows(unsigned char* image, int height, int blocks, int margin, size_t rowBytes,
           unsigned char* store)
      : image_(image), height_(height), blocks_(blocks), margin_(margin), rowBytes_(rowBytes),
        store_(store) {}

  // Where block b, rows [first, end), writes the result of row y.
  unsigned char* Target(int b, int first, int end, int y) const {
    unsigned char* mine = store_ + (size_t)b * 2 * margin_ * rowBytes_;
    if (y - first < margin_) return mine + (size_t)(y - first) * rowBytes_;
    if (end - y <= margin_) return mine + (size_t)(2 * margin_ - (end - y)) * rowBytes_;
    return image_ + (size_t)y * rowBytes_;
  }

  // Puts the held rows of block b into the image; rows written in place
  // are left alone. fn(y, row) then runs for every row of the block (for a
  // last change to the row), after its held result is in.
  template <typename Fn>
  void PutBack(int b, Fn&& fn) const {
    int first, end;
    BlockRange(height_, blocks_, b, &first, &end);
    for (int y = first; y < end; ++y) {
      unsigned char* row = image_ + (size_t)y * rowBytes_;
      const unsigned char* from = Target(b, first, end, y);
      if (from != row) std::memcpy(row, from, rowBytes_);
      fn(y, row);
    }
  }
  void PutBack(int b) const {
    PutBack(b, [](int, unsigned char*) {});
  }

 private:
  unsigned char* image_;
  int height_, blocks_, margin_;
  size_t rowBytes_;
  unsigned char* store_;
};

}  // namespace fuse
