/*
 * Manages reference-counted grey images and derives new ones from them by cropping, resizing,
 * turning, merging or filtering. Pixels are owned by the record, borrowed from a caller's buffer
 * or read from a provider on first use, and the last release undoes whichever applies. Derived
 * images usually start as a record without pixels, gain their own mask and quality copies, then a
 * buffer that is filled from the source. A failure on the way releases the partial image and gives
 * null. The value 255 serves as the empty background.
 */
#include "tee/fingerprint/matcher/toolkit/img_object.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"

namespace {

// Callers pass 16-bit sizes, or check them against 0xFFFF first, so the product fits: 65535 x
// 65535 is 4294836225, below 2^32.
uint32_t Area(uint32_t rows, uint32_t cols) { return rows * cols; }

// A cleared record with one reference and the destroy function installed.
img_t* NewRecord() {
  // Zeroing matters: img_destroy decides what to free from these fields, so a record may be
  // released at any stage of construction. It also leaves the image private, as shareable is 0.
  img_t* im = static_cast<img_t*>(fp_img_malloc(sizeof(img_t)));
  if (im == nullptr) return nullptr;
  memset(im, 0, sizeof(img_t));
  im->refcount = 1;
  im->tag = -1;
  im->destroy = img_destroy;
  return im;
}

// An empty image still gets one byte, so a null result means a failed allocation and not a size of
// zero.
uint8_t* NewBuffer(uint32_t n) { return static_cast<uint8_t*>(fp_img_malloc(n ? n : 1)); }

// A view's release callback: drops the view's reference to its parent.
void ReleaseParent(void* parent) { img_release(static_cast<img_t*>(parent)); }

// Gives a derived image its own pixel buffer of its rows x cols; on failure
// the image is released and false returned.
bool GiveBuffer(img_t* im) {
  // The rows and cols must be set before this call, and pixels must still be empty because the old
  // pointer is overwritten.
  im->pixels = NewBuffer(Area(im->rows, im->cols));
  if (im->pixels != nullptr) return true;
  img_release(im);
  return false;
}

// Stores a new mask built from the source's (one reference owned by the
// image); a failure releases the image.
bool GiveMask(img_t* im, img_mask_t* made) {
  // Takes over the reference in made without retaining it, unlike img_set_mask. A null here means
  // that building the mask failed, so callers first test whether the source has a mask at all.
  if (made == nullptr) {
    img_release(im);
    return false;
  }
  im->mask = made;
  return true;
}

// Gives the image a copy of the quality record, if there is one; a failure
// releases the image.
bool GiveQualityCopy(img_t* im, const img_quality_t* quality) {
  // The record is copied rather than shared, so the derived image holds a quality record of its
  // own.
  if (quality == nullptr) return true;
  im->quality = img_quality_copy(quality);
  if (im->quality != nullptr) return true;
  img_release(im);
  return false;
}

// The result of a merge or paste: a new image of the base's pixels, size,
// resolutions, format and tag, with the overlay's pixels loaded (*overlay_px).
img_t* CopyOfBase(img_t* base, img_t* overlay, const uint8_t** overlay_px) {
  // Null arguments are caught here, since loading a null image gives null; callers may therefore
  // use base and overlay freely once an image is returned. The mask and quality of the base are
  // not carried over.
  const uint8_t* bp = img_load_pixels(base);
  *overlay_px = img_load_pixels(overlay);
  if (bp == nullptr || *overlay_px == nullptr) return nullptr;
  img_t* im = img_create(base->rows, base->cols, base->res_y, base->res_x, bp, base->format);
  if (im != nullptr) im->tag = base->tag;
  return im;
}

}  // namespace

void img_retain(img_t* image) {
  if (image != nullptr) ++image->refcount;
}

// Drops one reference and runs the destroy function when the last one goes. A count already at
// zero is left alone, so it cannot wrap around.
void img_release(img_t* image) {
  if (image == nullptr || image->refcount == 0) return;
  if (--image->refcount == 0 && image->destroy != nullptr) image->destroy(image);
}

// Reached through img_release when the count falls to zero. A borrowed buffer is left to its
// release callback, and a provider is still set here only if the pixels were never loaded, since
// loading closes it.
void img_destroy(img_t* image) {
  if (image == nullptr) return;
  if (image->release_cb != nullptr) image->release_cb(image->release_ctx);
  if (!image->borrowed) fp_img_free(image->pixels);
  if (image->provider != nullptr) image->provider->close(image->provider_ctx);
  img_quality_release(image->quality);
  img_mask_release(image->mask);
  fp_img_free(image);
}

uint32_t img_refcount(const img_t* image) { return image ? image->refcount : 0; }
uint16_t img_rows(const img_t* image) { return image ? image->rows : 0; }
uint16_t img_cols(const img_t* image) { return image ? image->cols : 0; }
uint16_t img_res_y(const img_t* image) { return image ? image->res_y : 0; }
uint16_t img_res_x(const img_t* image) { return image ? image->res_x : 0; }
uint8_t img_format(const img_t* image) { return image ? image->format : 0; }
uint32_t img_pixel_count(const img_t* image) {
  return image ? Area(image->rows, image->cols) : 0;
}

// Reads a provider's pixels on first use and keeps them, so later calls return the same buffer,
// which the image still owns. Null comes back for a null image, for one without pixels or
// provider, and when the buffer cannot be allocated.
uint8_t* img_load_pixels(img_t* image) {
  if (image == nullptr) return nullptr;
  if (image->pixels != nullptr) return image->pixels;
  if (image->provider == nullptr) return nullptr;
  image->pixels = NewBuffer(Area(image->rows, image->cols));
  if (image->pixels != nullptr)
    image->provider->read(image->provider_ctx, 0, 0, image->rows, image->cols, image->cols,
                          image->pixels);
  // The provider is closed whether or not the buffer was obtained, and clearing the pointer keeps
  // img_destroy from closing it again.
  image->provider->close(image->provider_ctx);
  image->provider = nullptr;
  return image->pixels;
}

// Not a plain getter: it may allocate and read from the provider.
uint8_t* img_pixels(img_t* image) { return img_load_pixels(image); }

img_mask_t* img_get_mask(const img_t* image) { return image ? image->mask : nullptr; }
img_quality_t* img_get_quality(const img_t* image) { return image ? image->quality : nullptr; }
int16_t img_get_tag(const img_t* image) { return image ? image->tag : 0; }
void img_set_tag(img_t* image, int16_t tag) {
  if (image) image->tag = tag;
}

// A provider image has no recorded size, so its size is computed from its rows and columns. A
// wrapped buffer may report more than rows x cols.
uint32_t img_buffer_size(const img_t* image) {
  if (image == nullptr) return 0;
  return image->buffer_size ? image->buffer_size : Area(image->rows, image->cols);
}

// Private is the inverse of shareable, which img_crop requires before it makes a view into the
// pixels instead of a copy.
uint32_t img_is_private(const img_t* image) { return image && image->shareable == 0 ? 1 : 0; }
void img_set_private(img_t* image, uint32_t flag) {
  if (image) image->shareable = flag == 0 ? 1 : 0;
}

uint8_t img_quality_grade(const img_t* image) {
  return image && image->quality ? image->quality->grade : 0;
}
uint16_t img_quality_area(const img_t* image) {
  return image && image->quality ? image->quality->area : 0;
}
uint8_t img_quality_white(const img_t* image) {
  return image && image->quality ? image->quality->white : 0;
}

uint32_t img_mask_percent_clear(const img_t* image) {
  return image ? img_mask_bit_percent(image->mask, 0) : 0;
}
uint32_t img_mask_percent_flagged(const img_t* image) {
  return image ? img_mask_bit_percent(image->mask, IMG_MASK_FLAG) : 0;
}
uint32_t img_mask_percent_foreground(const img_t* image) {
  return image ? img_mask_foreground_percent(image->mask) : 0;
}

// The state moves from 0 to 1 and from 1 to 2; a call made in another state changes nothing. Only
// img_state_set_2 jumps straight to 2, the state that img_take_pixels demands.
void img_state_open_to_1(img_t* image) {
  if (image && image->state == 0) image->state = 1;
}
void img_state_1_to_2(img_t* image) {
  if (image && image->state == 1) image->state = 2;
}
void img_state_set_2(img_t* image) {
  if (image) image->state = 2;
}
uint32_t img_state_is_2(const img_t* image) { return image && image->state == 2 ? 1 : 0; }

// Detaches the pixels from an image that has a single reference and is in state 2; returns 1 if
// done, else 0. With a null expected the pixels are disposed of here. Otherwise ownership passes
// to the caller, who names the function that frees them and must have fetched the pointer
// beforehand. The record itself stays alive without pixels.
uint32_t img_take_pixels(img_t* image, void (*expected)(void*)) {
  if (image == nullptr || image->refcount != 1 || image->state != 2) return 0;
  if (expected == nullptr) {
    // A provider that is still set means nothing was loaded, so closing it is all there is to
    // dispose of.
    if (image->provider != nullptr) {
      image->provider->close(image->provider_ctx);
      image->provider = nullptr;
      image->pixels = nullptr;
      return 1;
    }
    if (image->pixels == nullptr) return 0;
    if (!image->borrowed) {
      fp_img_free(image->pixels);
      image->pixels = nullptr;
      return 1;
    }
    // Clearing the callback after running it stops img_destroy from running it a second time. A
    // borrowed buffer without a callback has nothing to release it and gives 0.
    if (image->release_cb != nullptr) {
      image->release_cb(image->release_ctx);
      image->release_cb = nullptr;
      image->pixels = nullptr;
      return 1;
    }
    return 0;
  }
  if (image->pixels == nullptr || image->provider != nullptr) return 0;
  if (!image->borrowed) {
    // Owned pixels come from fp_img_malloc, so the handover is made only to a caller that will
    // free them with fp_img_free.
    if (expected != fp_img_free) return 0;
    image->pixels = nullptr;
    return 1;
  }
  // The callback must take the pixel pointer itself as its argument, because that is all the
  // caller holds. A cropped view fails this test, as its context is the parent image.
  if (expected == image->release_cb && image->pixels == image->release_ctx) {
    image->release_cb = nullptr;
    image->pixels = nullptr;
    return 1;
  }
  return 0;
}

// Copies rows x cols bytes from init, or fills the image with 255 when init is null. The caller
// keeps init and receives the only reference to the image.
img_t* img_create(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                  const uint8_t* init, uint8_t format) {
  img_t* im = NewRecord();
  if (im == nullptr) return nullptr;
  uint32_t n = Area(rows, cols);
  im->pixels = NewBuffer(n);
  if (im->pixels == nullptr) {
    // The record owns nothing else yet, so it can be freed directly.
    fp_img_free(im);
    return nullptr;
  }
  if (init != nullptr)
    memcpy(im->pixels, init, n);
  else
    memset(im->pixels, 255, n);
  im->rows = rows;
  im->cols = cols;
  im->res_y = res_y;
  im->res_x = res_x;
  im->format = format;
  im->buffer_size = n;
  return im;
}

// A size of 0 stands for rows x cols and is recorded as that.
img_t* img_wrap_ex(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                   uint8_t* buffer, uint8_t format, uint32_t size, uint32_t no_share,
                   void (*release_cb)(void*), void* release_ctx) {
  // Takes no copy: the buffer must stay valid until the image lets go of it. On a null return the
  // callback has not been run, so the caller still has to dispose of the buffer.
  uint32_t n = Area(rows, cols);
  if (size == 0) size = n;
  if (n > size || buffer == nullptr) return nullptr;
  img_t* im = NewRecord();
  if (im == nullptr) return nullptr;
  im->pixels = buffer;
  im->rows = rows;
  im->cols = cols;
  im->res_y = res_y;
  im->res_x = res_x;
  im->format = format;
  im->borrowed = 1;
  im->shareable = no_share == 0 ? 1 : 0;
  im->buffer_size = size;
  im->release_cb = release_cb;
  im->release_ctx = release_ctx;
  return im;
}

img_t* img_wrap(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x, uint8_t* buffer,
                uint8_t format) {
  // Without a callback the buffer is never freed by the image, and with no_share 0 full-width
  // crops may point into it.
  return img_wrap_ex(rows, cols, res_y, res_x, buffer, format, 0, 0, nullptr, nullptr);
}

img_t* img_create_with_mask(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                            const uint8_t* init, uint8_t format, img_mask_t* mask) {
  img_t* im = img_create(rows, cols, res_y, res_x, init, format);
  // The image takes its own reference to the mask, so the caller still has to release the one it
  // holds.
  if (im != nullptr) img_set_mask(im, mask);
  return im;
}

img_t* img_create_oriented(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x,
                           const uint8_t* raw, uint8_t format, uint32_t orientation) {
  // Orientations 4 and 5 exchange rows and columns, and the two resolutions go with them: 300 x
  // 200 raw pixels give a 200 x 300 image. The rows and cols passed in describe the raw data.
  bool swap = orientation == 4 || orientation == 5;
  img_t* im = swap ? img_create(cols, rows, res_x, res_y, nullptr, format)
                   : img_create(rows, cols, res_y, res_x, nullptr, format);
  if (im != nullptr && raw != nullptr)
    img_reorient_pixels(raw, rows, cols, orientation, im->pixels);
  return im;
}

// Opens the provider for size, resolution and format only; the pixels are read later by
// img_load_pixels or in part by img_crop. The ops table is kept by pointer and must outlive its
// use by the image.
img_t* img_create_from_provider(const img_provider_ops_t* ops, void* a1, void* a2, void* a3,
                                void* a4) {
  if (ops == nullptr) return nullptr;
  img_t* im = NewRecord();
  if (im == nullptr) return nullptr;
  im->provider = ops;
  im->tag = 0;
  if (ops->open(a1, a2, a3, a4, &im->provider_ctx, &im->rows, &im->cols, &im->res_y,
                &im->res_x, &im->format) != 0) {
    // Freed directly instead of released, because img_destroy would call close on a provider whose
    // open failed.
    fp_img_free(im);
    return nullptr;
  }
  return im;
}

void img_set_mask(img_t* image, img_mask_t* mask) {
  if (image == nullptr) return;
  img_mask_t* old = image->mask;
  // The new mask is retained before the old one is released, so setting the mask the image already
  // has cannot destroy it in between.
  image->mask = img_mask_retain(mask);
  img_mask_release(old);
}

// The returned pointer is the image's own reference; a caller that wants to keep it beyond the
// image must retain it.
img_mask_t* img_get_or_create_mask(img_t* image) {
  if (image == nullptr) return nullptr;
  if (image->mask == nullptr) image->mask = img_mask_create(image->rows, image->cols);
  return image->mask;
}

// Returns 2 for a null argument and 9 if the mask could not be created. A mask made here stays
// with the image.
uint32_t img_mark_mask(img_t* image, const uint8_t* bytes) {
  if (image == nullptr || bytes == nullptr) return 2;
  img_mask_t* m = img_get_or_create_mask(image);
  if (m == nullptr) return 9;
  img_mask_mark(m, bytes);
  return 0;
}

uint32_t img_render_mask(img_t* image, uint8_t** out) {
  if (out == nullptr) return 2;
  *out = nullptr;
  if (image == nullptr) return 2;
  uint32_t n = Area(image->rows, image->cols);
  uint8_t* buf = NewBuffer(n);
  if (buf == nullptr) return 9;
  // An image without a mask therefore renders as 255 throughout. On success the caller owns the
  // buffer and frees it with fp_img_free; on failure the output stays null.
  memset(buf, 255, n);
  if (image->mask != nullptr) {
    uint32_t r = img_mask_render(image->mask, buf);
    if (r != 0) {
      fp_img_free(buf);
      return r;
    }
  }
  *out = buf;
  return 0;
}

void img_attach_quality(img_t* image, img_quality_t* quality) {
  if (image == nullptr) return;
  img_quality_t* old = image->quality;
  // Shares the record by reference, with the same retain-before-release order as in img_set_mask.
  image->quality = img_quality_retain(quality);
  img_quality_release(old);
}

// Copies size, resolutions, format, tag and quality but neither pixels nor mask. The result is
// unusable as an image until the caller gives it a buffer.
img_t* img_new_like(const img_t* source) {
  if (source == nullptr) return nullptr;
  img_t* im = NewRecord();
  if (im == nullptr) return nullptr;
  im->rows = source->rows;
  im->cols = source->cols;
  im->res_y = source->res_y;
  im->res_x = source->res_x;
  im->format = source->format;
  im->tag = source->tag;
  im->buffer_size = Area(source->rows, source->cols);
  if (!GiveQualityCopy(im, source->quality)) return nullptr;
  return im;
}

img_t* img_clone(img_t* source) {
  // Loading first also covers a null source, so the fields below are read only from an existing
  // image.
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  img_t* im = img_create(source->rows, source->cols, source->res_y, source->res_x, px,
                         source->format);
  if (im == nullptr) return nullptr;
  im->tag = source->tag;
  if (source->mask != nullptr && !GiveMask(im, img_mask_copy(source->mask))) return nullptr;
  if (!GiveQualityCopy(im, source->quality)) return nullptr;
  return im;
}

// An empty source has no resolution ratio to scale: no resized image.
img_t* img_resize(img_t* source, uint16_t rows, uint16_t cols) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr || source->rows == 0 || source->cols == 0) return nullptr;
  img_t* im = img_new_like(source);
  if (im == nullptr) return nullptr;
  if (source->mask != nullptr && !GiveMask(im, img_mask_resize(source->mask, rows, cols)))
    return nullptr;
  // The new size must be in place before GiveBuffer, which allocates from these fields.
  im->rows = rows;
  im->cols = cols;
  im->buffer_size = Area(rows, cols);
  if (!GiveBuffer(im)) return nullptr;
  // Resolution scales with the size so that the physical extent stays about the same: 300 rows at
  // 500 resized to 150 rows give 500 x 150 / 300 = 250.
  im->res_y = static_cast<uint16_t>(static_cast<int32_t>(source->res_y) * rows / source->rows);
  im->res_x = static_cast<uint16_t>(static_cast<int32_t>(source->res_x) * cols / source->cols);
  if (img_resample_pixels(px, source->rows, source->cols, im->pixels, rows, cols) != 0) {
    img_release(im);
    return nullptr;
  }
  return im;
}

// A source without a resolution cannot be rescaled: no image.
img_t* img_rescale_to_resolution(img_t* source, uint16_t res_y, uint16_t res_x) {
  if (source == nullptr || source->res_y == 0 || source->res_x == 0) return nullptr;
  uint16_t rows =
      static_cast<uint16_t>(static_cast<int32_t>(source->rows) * res_y / source->res_y);
  uint16_t cols =
      static_cast<uint16_t>(static_cast<int32_t>(source->cols) * res_x / source->res_x);
  img_t* im = img_resize(source, rows, cols);
  if (im != nullptr) {
    // The exact values replace those from img_resize, which suffer from rounding: 301 rows at 500
    // brought to 250 give 150 rows, from which img_resize derives 500 x 150 / 301 = 249.
    im->res_y = res_y;
    im->res_x = res_x;
  }
  return im;
}

img_t* img_resize_with_resolution(img_t* source, uint16_t rows, uint16_t cols, uint16_t res_y,
                                  uint16_t res_x) {
  img_t* im = img_resize(source, rows, cols);
  // The caller's resolutions override the scaled ones, so they need not match the change in size.
  if (im != nullptr) {
    im->res_y = res_y;
    im->res_x = res_x;
  }
  return im;
}

img_t* img_crop(img_t* source, uint16_t rows, uint16_t cols, int32_t row_off, int32_t col_off) {
  if (source == nullptr) return nullptr;
  // Rows are contiguous only at full width, so just a full-width band inside the source can be a
  // view. Its pixels must already be loaded; a crop does not trigger loading.
  if (source->shareable && source->pixels != nullptr && cols == source->cols && row_off >= 0 &&
      col_off == 0 && row_off + rows <= source->rows) {
    // The view's reference keeps the parent and its pixels alive, and ReleaseParent drops it when
    // the view goes. The view is marked private, so cropping it again makes a copy.
    img_retain(source);
    img_t* view = img_wrap_ex(rows, cols, source->res_y, source->res_x,
                              source->pixels + static_cast<uint32_t>(row_off) * cols,
                              source->format, 0, 1, ReleaseParent, source);
    if (view == nullptr) {
      img_release(source);
      return nullptr;
    }
    view->tag = source->tag;
    if (source->mask != nullptr &&
        !GiveMask(view, img_mask_crop(source->mask, rows, cols, row_off, 0)))
      return nullptr;
    return view;
  }
  // The copy starts filled with 255, so parts of the window outside the source keep that value.
  img_t* im = img_create(rows, cols, source->res_y, source->res_x, nullptr, source->format);
  if (im == nullptr) return nullptr;
  im->tag = source->tag;
  // Clips the window to the source. With row_off -2, 10 rows and a source of 5 rows, r0 is 0 and
  // r1 is 5, so five rows are copied, starting at row 2 of the result.
  int32_t r0 = row_off > 0 ? row_off : 0;
  int32_t c0 = col_off > 0 ? col_off : 0;
  int32_t r1 = row_off + rows < source->rows ? row_off + rows : source->rows;
  int32_t c1 = col_off + cols < source->cols ? col_off + cols : source->cols;
  int32_t nr = r1 - r0, nc = c1 - c0;
  if (nr > 0 && nc > 0) {
    uint8_t* d = im->pixels + (r0 - row_off) * static_cast<int32_t>(cols) + (c0 - col_off);
    if (source->pixels != nullptr) {
      for (int32_t i = 0; i < nr; ++i)
        memcpy(d + i * cols, source->pixels + (r0 + i) * source->cols + c0, nc);
    } else if (source->provider != nullptr) {
      // Reads just the overlapping part straight into the result, with cols as the row step. The
      // source stays unloaded and its provider open.
      source->provider->read(source->provider_ctx, r0, c0, nr, nc, cols, d);
    }
  }
  if (source->mask != nullptr &&
      !GiveMask(im, img_mask_crop(source->mask, rows, cols, row_off, col_off)))
    return nullptr;
  return im;
}

img_t* img_crop_centre(img_t* source, uint16_t rows, uint16_t cols) {
  if (source == nullptr) return nullptr;
  // The offsets round toward zero and turn negative for a larger target: 100 rows cropped to 61
  // start at 19, and 100 grown to 121 start at -10, leaving a margin of 255.
  return img_crop(source, rows, cols, (static_cast<int32_t>(source->rows) - rows) / 2,
                  (static_cast<int32_t>(source->cols) - cols) / 2);
}

img_t* img_reorient(img_t* source, uint32_t orientation) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  img_t* im = img_new_like(source);
  if (im == nullptr) return nullptr;
  if (source->mask != nullptr &&
      !GiveMask(im, img_mask_reorient(source->mask, orientation)))
    return nullptr;
  // Allocating before the exchange of rows and columns is fine because the area, and with it
  // buffer_size, stays the same.
  if (!GiveBuffer(im)) return nullptr;
  if (orientation == 4 || orientation == 5) {
    im->rows = source->cols;
    im->cols = source->rows;
    im->res_y = source->res_x;
    im->res_x = source->res_y;
  }
  img_reorient_pixels(px, source->rows, source->cols, orientation, im->pixels);
  return im;
}

img_t* img_rotate(img_t* source, int32_t angle, int32_t* col_shift, int32_t* row_shift) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  img_t* im = img_new_like(source);
  if (im == nullptr) return nullptr;
  if (source->mask != nullptr && !GiveMask(im, img_mask_rotate(source->mask, angle)))
    return nullptr;
  uint8_t* buf = nullptr;
  uint32_t rows = 0, cols = 0;
  int32_t rs = 0, cs = 0;
  // The rotation supplies its own buffer and size. A null buffer is the sign of failure, and a
  // size above 0xFFFF is refused because the image stores 16-bit dimensions.
  img_rotate_pixels(px, source->rows, source->cols, angle, &buf, &rows, &cols, &rs, &cs);
  if (buf == nullptr || rows > 0xFFFFu || cols > 0xFFFFu) {
    fp_img_free(buf);
    img_release(im);
    return nullptr;
  }
  // The image now owns the buffer. The shifts are written only from here on, so a failed call
  // leaves the caller's values untouched.
  im->pixels = buf;
  im->rows = static_cast<uint16_t>(rows);
  im->cols = static_cast<uint16_t>(cols);
  im->buffer_size = rows * cols;
  if (col_shift) *col_shift = cs;
  if (row_shift) *row_shift = rs;
  return im;
}

img_t* img_invert(img_t* source) {
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  img_t* im = img_new_like(source);
  if (im == nullptr) return nullptr;
  // The mask marks positions, which inversion does not move, so it is copied unchanged.
  if (source->mask != nullptr && !GiveMask(im, img_mask_copy(source->mask))) return nullptr;
  if (!GiveBuffer(im)) return nullptr;
  img_invert_pixels(px, source->rows, source->cols, im->pixels);
  return im;
}

// The merged and pasted results are built directly in the new image's
// buffer (a copy of the base), so no further temporary is needed.
img_t* img_merge(img_t* base, img_t* overlay, int32_t col_off, int32_t row_off) {
  // Note that the column offset comes before the row offset, the reverse of img_crop. Offsets may
  // be negative; overlay pixels that fall outside the base are skipped.
  const uint8_t* op = nullptr;
  img_t* im = CopyOfBase(base, overlay, &op);
  if (im == nullptr) return nullptr;
  for (int32_t i = 0; i < overlay->rows; ++i) {
    int32_t bi = i + row_off;
    if (bi < 0 || bi >= base->rows) continue;
    for (int32_t j = 0; j < overlay->cols; ++j) {
      int32_t bj = j + col_off;
      if (bj < 0 || bj >= base->cols) continue;
      uint8_t b = op[i * overlay->cols + j];
      if (b == 255) continue;
      uint8_t& a = im->pixels[bi * base->cols + bj];
      // An overlay value of 255 was skipped above as empty, and an empty base pixel takes the
      // overlay value. Otherwise each is halved before adding, which stays within 8 bits but loses
      // one when both are odd: 101 and 51 give 50 + 25 = 75.
      a = a == 255 ? b : static_cast<uint8_t>((a >> 1) + (b >> 1));
    }
  }
  return im;
}

img_t* img_paste(img_t* base, img_t* overlay, int32_t col_off, int32_t row_off) {
  const uint8_t* op = nullptr;
  img_t* im = CopyOfBase(base, overlay, &op);
  if (im == nullptr) return nullptr;
  // Works in place on the copy of the base, so the base image keeps its pixels. The offsets are in
  // the same order as in img_merge.
  img_paste_pixels(im->pixels, base->rows, base->cols, op, overlay->rows, overlay->cols,
                   col_off, row_off, 255);
  return im;
}

img_t* img_apply_filter(img_t* source, void* argument, const img_filter_t* filter) {
  if (filter == nullptr || filter->filter == nullptr) return nullptr;
  const uint8_t* px = img_load_pixels(source);
  if (px == nullptr) return nullptr;
  img_t* im = img_new_like(source);
  if (im == nullptr) return nullptr;
  // The copy is made before filtering so that marks from the filter are added to it and the
  // source's mask stays as it was.
  if (source->mask != nullptr && !GiveMask(im, img_mask_copy(source->mask))) return nullptr;
  if (!GiveBuffer(im)) return nullptr;
  uint8_t* marks = nullptr;
  int32_t r = filter->filter(argument, px, source->rows, source->cols, source->res_y,
                             im->pixels, &marks);
  // Marks are optional, and img_mark_mask creates a mask if the source had none. A failure to
  // record them fails the whole call.
  bool ok = r == 0 && (marks == nullptr || img_mark_mask(im, marks) == 0);
  // The filter hands over the marks buffer, which must come from the fp_img_malloc family; it is
  // freed here on success and failure alike.
  fp_img_free(marks);
  if (!ok) {
    img_release(im);
    return nullptr;
  }
  return im;
}
