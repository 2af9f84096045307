// The toolkit's image objects: references, providers, views, hand-over of
// the pixel buffer, derived images and their failure paths.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_kernels3x3.h"
#include "tee/fingerprint/matcher/toolkit/img_object.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"
#include "tests/fptoolkit/toolkit_heap.h"

namespace {

// A provider over a caller's pixel array that counts its calls.
struct FakeSource {
  // Row-major without padding: pixel (r, c) is pixels[r * cols + c]. FakeRead indexes it that way,
  // so its length must be rows x cols.
  std::vector<uint8_t> pixels;
  uint16_t rows = 0, cols = 0;
  int opens = 0, closes = 0, reads = 0;
  // A non-zero value makes FakeOpen return it before writing any output, which stands for a
  // provider that could not open.
  int32_t open_result = 0;
};

// The source arrives as a1 and is handed back as the context, so close and read count on the same
// object. The image keeps using that pointer, so the FakeSource must outlive it.
int32_t FakeOpen(void* a1, void*, void*, void*, void** ctx, uint16_t* rows, uint16_t* cols,
                 uint16_t* res_y, uint16_t* res_x, uint8_t* format) {
  FakeSource* s = static_cast<FakeSource*>(a1);
  // Counted before the failure check, so a refused open is counted as well.
  ++s->opens;
  if (s->open_result != 0) return s->open_result;
  *ctx = s;
  *rows = s->rows;
  *cols = s->cols;
  *res_y = 508;
  *res_x = 508;
  *format = 7;
  return 0;
}
void FakeClose(void* ctx) { ++static_cast<FakeSource*>(ctx)->closes; }
// Copies an nr x nc window starting at (r0, c0), with stride as the distance between destination
// rows. Nothing is checked against the source size, so the caller must clip the window first.
void FakeRead(void* ctx, uint32_t r0, uint32_t c0, uint32_t nr, uint32_t nc, uint32_t stride,
              uint8_t* dst) {
  FakeSource* s = static_cast<FakeSource*>(ctx);
  ++s->reads;
  for (uint32_t i = 0; i < nr; ++i)
    memcpy(dst + i * stride, &s->pixels[(r0 + i) * s->cols + c0], nc);
}
const img_provider_ops_t kFakeOps = {FakeOpen, FakeClose, FakeRead};

// Pixel k holds (7k + 3) mod 256. As 7 is odd, values repeat only after 256 pixels, so a misplaced
// row or column shows. The 6 x 5 ramp runs from 3 to 206 and never holds 255, the value used for
// uncovered pixels.
FakeSource Ramp(uint16_t rows, uint16_t cols) {
  FakeSource s;
  s.rows = rows;
  s.cols = cols;
  for (uint32_t k = 0; k < uint32_t(rows) * cols; ++k) s.pixels.push_back(uint8_t(k * 7 + 3));
  return s;
}

// Calling img_pixels first loads a provider image that is still unread. Use this only on an image
// that has content: a null pointer cannot serve as the start of the range.
std::vector<uint8_t> Pixels(img_t* im) {
  const uint8_t* p = img_pixels(im);
  return std::vector<uint8_t>(p, p + img_pixel_count(im));
}

// No allocation of a test outlives its last release.
using ToolkitObjects = toolkit_heap::NoLeaks;

TEST_F(ToolkitObjects, EveryCreationHoldsOneReference) {
  uint8_t buf[12] = {};
  FakeSource src = Ramp(3, 4);
  img_mask_t* mask = img_mask_create(3, 4);
  // The order matters: entry 0 becomes the base of the derived images, and entries 1 (wrapped) and
  // 5 (from the provider) are picked by index for the tag checks.
  std::vector<img_t*> made = {
      img_create(3, 4, 500, 500, nullptr, 1),
      img_wrap(3, 4, 500, 500, buf, 1),
      img_wrap_ex(3, 4, 500, 500, buf, 1, 12, 1, nullptr, nullptr),
      img_create_with_mask(3, 4, 500, 500, buf, 1, mask),
      img_create_oriented(3, 4, 500, 500, buf, 1, 4),
      img_create_from_provider(&kFakeOps, &src, nullptr, nullptr, nullptr)};
  img_t* base = made[0];
  for (img_t* d : {img_new_like(base), img_clone(base), img_resize(base, 6, 8),
                   img_crop(base, 2, 2, 1, 1), img_reorient(base, 5), img_rotate(base, 32, 0, 0),
                   img_invert(base), img_merge(base, base, 0, 0), img_paste(base, base, 1, 1)})
    made.push_back(d);
  for (img_t* im : made) {
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(img_refcount(im), 1u);
    EXPECT_EQ(im->state, 0u);
    EXPECT_EQ(im->destroy, img_destroy);
  }
  EXPECT_EQ(mask->refcount, 2u);  // the caller's and the image's
  EXPECT_EQ(made[1]->tag, -1);
  EXPECT_EQ(made[5]->tag, 0);
  for (img_t* im : made) img_release(im);
  img_mask_release(mask);
}

TEST_F(ToolkitObjects, ProviderIsClosedExactlyOnce) {
  // Destroyed unread, loaded, dropped by take, read through a crop copy.
  for (int road = 0; road < 4; ++road) {
    // A fresh source for each road starts the counters at 0. Road 0 has no branch below, so its
    // close has to come from the release alone.
    FakeSource src = Ramp(6, 5);
    img_t* im = img_create_from_provider(&kFakeOps, &src, nullptr, nullptr, nullptr);
    ASSERT_NE(im, nullptr);
    // Creation opens the provider but reads nothing: size and format are already known from the
    // open, while the pixels wait for the first access.
    EXPECT_EQ(im->pixels, nullptr);
    EXPECT_EQ(img_rows(im), 6);
    EXPECT_EQ(img_format(im), 7);
    if (road == 1) {
      // The first access reads the whole image and closes the provider at once, so the release at
      // the end of the loop must not close it again.
      EXPECT_EQ(Pixels(im), src.pixels);
      EXPECT_EQ(src.closes, 1);
      img_pixels(im);  // already loaded: no second read
      EXPECT_EQ(src.reads, 1);
    } else if (road == 2) {
      // Taking pixels works only in state 2, and that state is reached through state 1, so both
      // steps are needed before the take.
      img_state_open_to_1(im);
      img_state_1_to_2(im);
      // A null expected function means drop. The provider is closed without having been read, and
      // the image is left with no content to load later.
      EXPECT_EQ(img_take_pixels(im, nullptr), 1u);
      EXPECT_EQ(src.closes, 1);
      EXPECT_EQ(img_pixels(im), nullptr);  // content dropped
    } else if (road == 3) {
      // Rows 2 to 4 and columns -1 to 1 of the source. Column -1 does not exist, so output column
      // 0 is 255 and columns 1 and 2 hold source columns 0 and 1; the first covered pixel is
      // source index 10, value 73.
      img_t* c = img_crop(im, 3, 3, 2, -1);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(im->pixels, nullptr);  // the source stays unloaded
      EXPECT_EQ(src.closes, 0);
      std::vector<uint8_t> got = Pixels(c);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i * 3], 255);
        EXPECT_EQ(got[i * 3 + 1], src.pixels[(2 + i) * 5 + 0]);
        EXPECT_EQ(got[i * 3 + 2], src.pixels[(2 + i) * 5 + 1]);
      }
      img_release(c);
    }
    img_release(im);
    EXPECT_EQ(src.opens, 1);
    EXPECT_EQ(src.closes, 1) << "road " << road;
  }
  // A failing open frees the record and never closes.
  FakeSource bad = Ramp(2, 2);
  bad.open_result = 5;
  EXPECT_EQ(img_create_from_provider(&kFakeOps, &bad, nullptr, nullptr, nullptr), nullptr);
  // A failed open produced no context, so there is nothing that close could be given.
  EXPECT_EQ(bad.closes, 0);
}

TEST_F(ToolkitObjects, ViewAliasesItsParentAndOutlivesIt) {
  uint8_t buf[4 * 6];
  for (int k = 0; k < 24; ++k) buf[k] = uint8_t(k);
  img_t* wrapped = img_wrap(4, 6, 500, 500, buf, 2);
  ASSERT_EQ(img_is_private(wrapped), 0u);
  // Two full-width rows from row 1 on are contiguous in the parent, so the crop can point into its
  // buffer: 1 x 6 bytes in, hence buf + 6.
  img_t* view = img_crop(wrapped, 2, 6, 1, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->pixels, buf + 6);
  EXPECT_EQ(img_is_private(view), 1u);
  EXPECT_EQ(img_refcount(wrapped), 2u);
  img_release(wrapped);  // the view keeps the parent alive
  // Reading the count of wrapped is still valid here only because the view holds the last
  // reference. Releasing the view then lets go of both.
  EXPECT_EQ(img_refcount(wrapped), 1u);
  EXPECT_EQ(img_pixels(view)[0], 6);
  img_release(view);

  // A view of an owned buffer outlives the parent's own release.
  img_t* owned = img_create(4, 6, 500, 500, buf, 2);
  // The private mark is cleared so that the crop may share the buffer instead of copying it.
  img_set_private(owned, 0);
  img_t* v2 = img_crop(owned, 4, 6, 0, 0);
  img_release(owned);
  EXPECT_EQ(img_pixels(v2)[23], 23);
  img_release(v2);

  // Not a view: offset column, private source, rows past the end.
  img_t* w = img_wrap(4, 6, 500, 500, buf, 2);
  // A view needs the parent's full width, column 0 and rows inside the parent. These crops start
  // at column 1, reach row 4 of a four-row image, and take 5 of 6 columns, so each gets its own
  // buffer.
  for (img_t* c : {img_crop(w, 2, 6, 0, 1), img_crop(w, 3, 6, 2, 0), img_crop(w, 2, 5, 0, 0)}) {
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->pixels >= buf && c->pixels < buf + 24);
    img_release(c);
  }
  // The copies took no reference on their source, unlike a view.
  EXPECT_EQ(img_refcount(w), 1u);
  img_release(w);
}

TEST_F(ToolkitObjects, CropCopyFillsUncoveredWith255) {
  uint8_t buf[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  img_t* im = img_create(3, 3, 500, 500, buf, 0);
  // Output (i, j) is source (i - 1, j - 2), so only output (1, 2) and (2, 2) are covered, by
  // source (0, 0) = 1 and (1, 0) = 4.
  img_t* c = img_crop(im, 3, 3, -1, -2);
  const uint8_t want[9] = {255, 255, 255, 255, 255, 1, 255, 255, 4};
  EXPECT_EQ(memcmp(img_pixels(c), want, 9), 0);
  // The row offset is (3 - 1) / 2 = 1 and the column offset (3 - 2) / 2 = 0, rounded down, which
  // selects the pixels 4 and 5.
  img_t* centre = img_crop_centre(im, 1, 2);  // offsets (1, 0)
  EXPECT_EQ(img_pixels(centre)[0], 4);
  EXPECT_EQ(img_pixels(centre)[1], 5);
  // No overlap at all is not a failure: the result is a valid image filled with 255.
  img_t* outside = img_crop(im, 2, 2, 5, 5);
  EXPECT_EQ(Pixels(outside), std::vector<uint8_t>(4, 255));
  for (img_t* x : {im, c, centre, outside}) img_release(x);
}

// expected: null drops, fp_img_free hands over an owned buffer, the
// release callback hands over a borrowed buffer whose context is the pixels.
int g_released = 0;
// Only counts and frees nothing, since the borrowed buffer is a local array. It also serves as a
// function that does not match an owned buffer.
void CountRelease(void*) { ++g_released; }

TEST_F(ToolkitObjects, TakePixelsInEachState) {
  uint8_t ext[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int kind;  // 0 owned, 1 borrowed with callback (ctx = pixels), 2 borrowed, no callback
    void (*expected)(void*);
    // The result when the image is in state 2 with a single holder. In the other combinations the
    // take must return 0.
    uint32_t want;
  } cases[] = {
      {"owned, drop", 0, nullptr, 1},
      {"owned, to fp_img_free", 0, fp_img_free, 1},
      {"owned, to another function", 0, CountRelease, 0},
      {"borrowed with callback, drop", 1, nullptr, 1},
      {"borrowed, to its callback", 1, CountRelease, 1},
      {"borrowed, to fp_img_free", 1, fp_img_free, 0},
      {"borrowed without callback, drop", 2, nullptr, 0},
  };
  for (const Case& c : cases) {
    for (uint32_t state = 0; state <= 2; ++state) {
      for (int holders = 1; holders <= 2; ++holders) {
        g_released = 0;
        img_t* im = c.kind == 0 ? img_create(2, 2, 500, 500, ext, 0)
                    : c.kind == 1
                        ? img_wrap_ex(2, 2, 500, 500, ext, 0, 0, 0, CountRelease, ext)
                        : img_wrap(2, 2, 500, 500, ext, 0);
        if (state >= 1) img_state_open_to_1(im);
        if (state >= 2) img_state_1_to_2(im);
        EXPECT_EQ(img_state_is_2(im), state == 2 ? 1u : 0u);
        if (holders == 2) img_retain(im);
        // Saved because a successful take clears im->pixels. After a hand-over this is the only
        // pointer left to the buffer.
        uint8_t* before = im->pixels;
        uint32_t want = state == 2 && holders == 1 ? c.want : 0;
        EXPECT_EQ(img_take_pixels(im, c.expected), want)
            << c.what << " state " << state << " holders " << holders;
        if (want == 0) {
          // A refused take must change nothing, so the holders can go on using the pixels.
          EXPECT_EQ(im->pixels, before) << c.what;
        } else {
          EXPECT_EQ(im->pixels, nullptr) << c.what;
          if (c.kind == 1) {
            // Dropping runs the callback during the take itself, while a hand-over leaves it
            // uncalled because the caller now has that duty.
            EXPECT_EQ(g_released, c.expected == nullptr ? 1 : 0);
          }
        }
        if (holders == 2) img_release(im);
        img_release(im);
        // After the hand-over the image no longer owns the buffer, so its release does not free it
        // and the test has to.
        if (c.kind == 0 && want == 1 && c.expected == fp_img_free) fp_img_free(before);
        // The callback runs once over the image's life unless handed over.
        if (c.kind == 1) {
          // A refused take leaves the callback to the last release, and a drop has already run it
          // and must not run it twice, so both end at 1. Only a hand-over ends at 0.
          EXPECT_EQ(g_released, want == 1 && c.expected != nullptr ? 0 : 1) << c.what;
        }
      }
    }
  }
  EXPECT_EQ(img_take_pixels(nullptr, nullptr), 0u);
  img_state_set_2(nullptr);
}

TEST_F(ToolkitObjects, WrapChecksSizeAndRecordsIt) {
  uint8_t buf[12];
  // 3 x 4 needs 12 bytes, so a stated size of 11 is refused. The larger size 20 below is accepted
  // and recorded as given.
  EXPECT_EQ(img_wrap_ex(3, 4, 500, 500, buf, 0, 11, 0, nullptr, nullptr), nullptr);
  img_t* a = img_wrap_ex(3, 4, 500, 500, buf, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(a->buffer_size, 12u);  // size 0 is recorded as rows x cols
  img_t* b = img_wrap_ex(3, 4, 500, 500, buf, 0, 20, 1, nullptr, nullptr);
  EXPECT_EQ(img_buffer_size(b), 20u);
  EXPECT_EQ(img_is_private(b), 1u);
  EXPECT_EQ(img_wrap(3, 4, 500, 500, nullptr, 0), nullptr);
  img_release(a);
  img_release(b);
}

TEST_F(ToolkitObjects, NullImagesAreHarmless) {
  img_retain(nullptr);
  img_release(nullptr);
  EXPECT_EQ(img_refcount(nullptr), 0u);
  EXPECT_EQ(img_rows(nullptr), 0);
  EXPECT_EQ(img_pixels(nullptr), nullptr);
  EXPECT_EQ(img_get_tag(nullptr), 0);
  EXPECT_EQ(img_quality_grade(nullptr), 0);
  EXPECT_EQ(img_mask_percent_foreground(nullptr), 0u);
  EXPECT_EQ(img_clone(nullptr), nullptr);
  EXPECT_EQ(img_crop(nullptr, 1, 1, 0, 0), nullptr);
  EXPECT_EQ(img_rescale_to_resolution(nullptr, 500, 500), nullptr);
}

TEST_F(ToolkitObjects, MasksAndQualityAreCopiedOrShared) {
  img_t* im = img_create(2, 3, 500, 500, nullptr, 0);
  EXPECT_EQ(img_mask_percent_foreground(im), 0u);
  const uint8_t marks[6] = {1, 0, 1, 0, 0, 1};
  ASSERT_EQ(img_mark_mask(im, marks), 0u);
  EXPECT_EQ(img_mask_percent_foreground(im), 50u);
  EXPECT_EQ(img_mask_percent_clear(im), 50u);
  // The flagged cell stops counting as foreground: 1 of 6 is flagged, 16 percent, and 2 of 6
  // remain foreground, 33 percent, both rounded down.
  im->mask->cells[0] |= IMG_MASK_FLAG;
  EXPECT_EQ(img_mask_percent_flagged(im), 16u);
  EXPECT_EQ(img_mask_percent_foreground(im), 33u);
  uint8_t* rendered = nullptr;
  ASSERT_EQ(img_render_mask(im, &rendered), 0u);
  // Only unflagged marked cells render as 255. Cell 0 is marked but flagged, so it comes out as 0.
  const uint8_t want[6] = {0, 0, 255, 0, 0, 255};
  EXPECT_EQ(memcmp(rendered, want, 6), 0);
  // The rendered buffer belongs to the caller and goes back through fp_img_free.
  fp_img_free(rendered);

  img_quality_t* q = img_quality_create(70, 300, 40);
  img_attach_quality(im, q);
  // Attaching takes a reference of its own, so the caller still has to release the one from
  // creation, as happens further down.
  EXPECT_EQ(q->refcount, 2u);
  EXPECT_EQ(img_quality_area(im), 300);
  img_t* like = img_new_like(im);
  EXPECT_NE(like->quality, q);  // a copy
  EXPECT_EQ(img_quality_grade(like), 70);
  EXPECT_EQ(like->mask, nullptr);
  EXPECT_EQ(like->pixels, nullptr);
  img_t* inv = img_invert(im);
  EXPECT_NE(inv->mask, im->mask);
  EXPECT_EQ(memcmp(inv->mask->cells, im->mask->cells, 6), 0);
  EXPECT_EQ(img_pixels(inv)[0], 0);
  img_quality_release(q);
  for (img_t* x : {im, like, inv}) img_release(x);
}

TEST_F(ToolkitObjects, ResizeAndRescaleResolutions) {
  img_t* im = img_create(100, 80, 1000, 1000, nullptr, 0);
  // Each side scales by wanted over present resolution: 100 x 500 / 1000 = 50 rows and 80 x 500 /
  // 1000 = 40 columns.
  img_t* half = img_rescale_to_resolution(im, 500, 500);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(img_rows(half), 50);
  EXPECT_EQ(img_cols(half), 40);
  EXPECT_EQ(img_res_y(half), 500);
  img_t* odd = img_resize(im, 33, 20);
  EXPECT_EQ(img_res_y(odd), 330);  // 1000 x 33 / 100
  EXPECT_EQ(img_res_x(odd), 250);
  // Explicit resolutions are stored as given, without being derived from the change in size.
  img_t* set = img_resize_with_resolution(im, 10, 10, 7, 9);
  EXPECT_EQ(img_res_y(set), 7);
  EXPECT_EQ(img_res_x(set), 9);
  // With a resolution of 0 there is no ratio to scale by, so rescaling yields null.
  img_t* nores = img_create(10, 10, 0, 0, nullptr, 0);
  EXPECT_EQ(img_rescale_to_resolution(nores, 500, 500), nullptr);
  for (img_t* x : {im, half, odd, set, nores}) img_release(x);
}

TEST_F(ToolkitObjects, ReorientMatchesCodesAndSwapsSizes) {
  // 2 x 3: a b c / d e f.
  const uint8_t s[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    // 1 mirrors left to right, 2 top to bottom, 3 does both, 4 turns a quarter clockwise and 5 a
    // quarter counter-clockwise. Code 9 shows that an unknown code gives an unchanged copy.
    uint32_t code;
    uint16_t rows, cols;
    uint8_t want[6];
  } cases[] = {{1, 2, 3, {3, 2, 1, 6, 5, 4}}, {2, 2, 3, {4, 5, 6, 1, 2, 3}},
               {3, 2, 3, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 1, 5, 2, 6, 3}},
               {5, 3, 2, {3, 6, 2, 5, 1, 4}}, {9, 2, 3, {1, 2, 3, 4, 5, 6}}};
  for (const Case& c : cases) {
    img_t* im = img_create(2, 3, 500, 400, s, 0);
    img_t* r = img_reorient(im, c.code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(img_rows(r), c.rows);
    EXPECT_EQ(img_cols(r), c.cols);
    // Resolutions follow their axes: the turned image has 3 rows, so its vertical resolution is
    // the former horizontal one, 400.
    EXPECT_EQ(img_res_y(r), c.rows == 3 ? 400 : 500);
    EXPECT_EQ(memcmp(img_pixels(r), c.want, 6), 0) << "code " << c.code;
    img_t* o = img_create_oriented(2, 3, 500, 400, s, 0, c.code);
    EXPECT_EQ(memcmp(img_pixels(o), c.want, 6), 0) << "code " << c.code;
    EXPECT_EQ(img_rows(o), c.rows);
    img_release(im);
    img_release(r);
    img_release(o);
  }
}

TEST_F(ToolkitObjects, RotateByQuarterTurnsAndBoundingBox) {
  const uint8_t s[6] = {1, 2, 3, 4, 5, 6};
  img_t* im = img_create(2, 3, 500, 500, s, 0);
  // Odd start values show that the shifts are written even when the result is 0.
  int32_t cs = -7, rs = -7;
  img_t* r0 = img_rotate(im, 0, &cs, &rs);
  EXPECT_EQ(memcmp(img_pixels(r0), s, 6), 0);
  EXPECT_EQ(cs, 0);
  EXPECT_EQ(rs, 0);
  // A quarter turn (64): x' = -y, y' = x, so rows become columns, and the
  // column shift moves x' = -1 to 0.
  img_t* r64 = img_rotate(im, 64, &cs, &rs);
  ASSERT_EQ(img_rows(r64), 3);
  ASSERT_EQ(img_cols(r64), 2);
  EXPECT_EQ(cs, 1);
  EXPECT_EQ(rs, 0);
  // Pixel 4 at x = 0, y = 1 goes to x' = -1 + 1 = 0, y' = 0, the first place. Pixel 1 at the
  // origin goes to x' = 1, y' = 0, the second.
  const uint8_t want64[6] = {4, 1, 5, 2, 6, 3};
  EXPECT_EQ(memcmp(img_pixels(r64), want64, 6), 0);
  // The shift outputs are optional, and a full turn counts 256 steps, so 128 reverses the pixel
  // order.
  img_t* r128 = img_rotate(im, 128, nullptr, nullptr);
  const uint8_t want128[6] = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(img_pixels(r128), want128, 6), 0);
  // An eighth of a turn leaves background corners.
  img_t* big = img_create(20, 20, 500, 500, nullptr, 0);
  memset(big->pixels, 10, 400);
  img_t* r32 = img_rotate(big, 32, nullptr, nullptr);
  EXPECT_GE(img_rows(r32), 27);  // 19 x sqrt 2 + 1
  EXPECT_EQ(img_pixels(r32)[0], 255);
  EXPECT_EQ(img_pixels(r32)[(img_rows(r32) / 2) * img_cols(r32) + img_cols(r32) / 2], 10);
  for (img_t* x : {im, r0, r64, r128, big, r32}) img_release(x);
}

TEST_F(ToolkitObjects, MergeAndPaste) {
  const uint8_t base[4] = {255, 100, 51, 255};
  const uint8_t over[4] = {20, 255, 31, 40};
  img_t* b = img_create(2, 2, 500, 500, base, 3);
  img_t* o = img_create(2, 2, 500, 500, over, 0);
  img_t* m = img_merge(b, o, 0, 0);
  // 255 base takes the overlay, an overlay 255 changes nothing, else the
  // halves are added: (51 >> 1) + (31 >> 1) = 40, where (51 + 31) / 2 is 41.
  const uint8_t wm[4] = {20, 100, 25 + 15, 40};
  EXPECT_EQ(memcmp(img_pixels(m), wm, 4), 0);
  // The format comes from the base, not from the overlay, whose format is 0.
  EXPECT_EQ(img_format(m), 3);
  img_t* shifted = img_merge(b, o, 1, -1);  // overlay (1, 0) lands on base (0, 1)
  const uint8_t ws[4] = {255, 50 + 15, 51, 255};
  EXPECT_EQ(memcmp(img_pixels(shifted), ws, 4), 0);
  // The offsets are column first, then row, the reverse of img_crop. The overlay's column 0 lands
  // on base column 1 and replaces it without blending: 100 becomes 20 and 255 becomes 31.
  img_t* p = img_paste(b, o, 1, 0);
  const uint8_t wp[4] = {255, 20, 51, 31};
  EXPECT_EQ(memcmp(img_pixels(p), wp, 4), 0);
  for (img_t* x : {b, o, m, shifted, p}) img_release(x);
}

// The mode picks the path: 0 returns no marks, 1 returns marks, 2 allocates marks and then fails
// with 4. The marks come from fp_img_malloc and pass to the caller, on failure too.
int32_t HalveFilter(void* arg, const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t,
                    uint8_t* dst, uint8_t** marks) {
  int mode = *static_cast<int*>(arg);
  for (int k = 0; k < rows * cols; ++k) dst[k] = src[k] / 2;
  if (mode >= 1) {
    *marks = static_cast<uint8_t*>(fp_img_malloc(rows * cols));
    if (*marks == nullptr) return 9;
    for (int k = 0; k < rows * cols; ++k) (*marks)[k] = src[k] > 100;
  }
  return mode == 2 ? 4 : 0;
}

TEST_F(ToolkitObjects, ApplyFilterMarksTheMask) {
  const uint8_t s[4] = {10, 200, 150, 90};
  img_t* im = img_create(2, 2, 500, 500, s, 0);
  img_filter_t f = {HalveFilter};
  int mode = 1;
  img_t* r = img_apply_filter(im, &mode, &f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(img_pixels(r)[1], 100);
  // Marks are set where the source exceeds 100, here 200 and 150, so 2 of 4 cells.
  EXPECT_EQ(img_mask_percent_foreground(r), 50u);
  mode = 2;  // the filter fails: nothing kept, marks freed
  EXPECT_EQ(img_apply_filter(im, &mode, &f), nullptr);
  img_release(r);
  img_release(im);
}

TEST_F(ToolkitObjects, FailedAllocationsLeaveNothingBehind) {
  const uint8_t s[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The source carries pixels, a mask and a quality record, so copying functions have more than
  // one allocation that can fail.
  img_t* src = img_create(3, 4, 500, 500, s, 0);
  const uint8_t marks[12] = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};
  img_mark_mask(src, marks);
  img_quality_t* q = img_quality_create(1, 2, 3);
  img_attach_quality(src, q);
  img_quality_release(q);
  using Make = img_t* (*)(img_t*);
  Make makes[] = {
      [](img_t* s) { return img_new_like(s); },
      [](img_t* s) { return img_clone(s); },
      [](img_t* s) { return img_resize(s, 7, 9); },
      [](img_t* s) { return img_rescale_to_resolution(s, 250, 250); },
      [](img_t* s) { return img_crop(s, 2, 3, 1, 1); },
      [](img_t* s) { return img_reorient(s, 4); },
      [](img_t* s) { return img_rotate(s, 20, nullptr, nullptr); },
      [](img_t* s) { return img_invert(s); },
      [](img_t* s) { return img_merge(s, s, 1, 1); },
      [](img_t* s) { return img_paste(s, s, 1, 1); },
      [](img_t* s) { return img_create_with_mask(3, 4, 500, 500, s->pixels, 0, s->mask); },
  };
  for (Make make : makes) {
    SCOPED_TRACE(&make - makes);
    int failures = toolkit_heap::ForEachFailure(
        [&] { return make(src); }, [](img_t* r) { EXPECT_EQ(r, nullptr); },
        [](img_t* ok) {
          EXPECT_NE(ok, nullptr);
          // A run that succeeds returns a live image, which must be released here or the leak
          // check would fail.
          img_release(ok);
        });
    // Guards against a run in which no allocation was made to fail, which would pass without
    // testing anything.
    EXPECT_GT(failures, 0);
  }
  // The view over a shareable parent: the parent's count is restored.
  uint8_t buf[12];
  img_t* w = img_wrap(3, 4, 500, 500, buf, 0);
  img_set_mask(w, src->mask);
  toolkit_heap::ForEachFailure([&] { return img_crop(w, 2, 4, 1, 0); },
                               [&](img_t* r) {
                                 EXPECT_EQ(r, nullptr);
                                 // A reference taken on the parent before the failure must be
                                 // given back, or the parent would never be freed.
                                 EXPECT_EQ(img_refcount(w), 1u);
                               },
                               [](img_t* ok) { img_release(ok); });
  // A non-null start value, never dereferenced, proves that the failing call itself sets the
  // output to null.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  toolkit_heap::FailNth(0);
  EXPECT_EQ(img_render_mask(src, &out), 9u);
  EXPECT_EQ(out, nullptr);
  toolkit_heap::Disarm();
  img_release(w);
  img_release(src);
}

TEST(ToolkitKernels3x3, ConvolveDividesByTheWeightsInside) {
  const uint8_t s[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  uint8_t d[9];
  const int8_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(img_convolve3x3(s, 3, 3, box, d), 0u);
  EXPECT_EQ(d[4], 50);
  // The corner has only four pixels under the kernel, so the divisor is 4 and not 9: 120 / 4 = 30.
  EXPECT_EQ(d[0], (10 + 20 + 40 + 50) / 4);
  // Laplacian-like: centre 8, neighbours -1; weights 16 inside, the corner
  // sees 8 + 3 = 11. (8 x 50 - 400) / 16 = 0; corner (80 - 110) / 11 = -2.
  const int8_t lap[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
  img_convolve3x3(s, 3, 3, lap, d);
  EXPECT_EQ(d[4], 0);
  EXPECT_EQ(d[0], uint8_t(-2));
  // All weights zero: 0, no division by zero.
  const int8_t zero[9] = {};
  // Filling with 7 first shows that the zeros are really written.
  memset(d, 7, 9);
  img_convolve3x3(s, 3, 3, zero, d);
  for (uint8_t v : d) EXPECT_EQ(v, 0);
  // Only the weights outside the image are non-zero at a corner.
  const int8_t corner[9] = {5, 0, 0, 0, 0, 0, 0, 0, 0};
  img_convolve3x3(s, 3, 3, corner, d);
  EXPECT_EQ(d[0], 0);
  // The only weight sits at the upper left, so the centre gets 5 x 10 / 5 = 10, while at the
  // corner that neighbour lies outside and the weight sum is 0.
  EXPECT_EQ(d[4], 10);
  EXPECT_EQ(img_convolve3x3(nullptr, 3, 3, box, d), 2u);
  // Working in place is refused, as results written early would be read again as neighbours of
  // later pixels.
  EXPECT_EQ(img_convolve3x3(s, 3, 3, box, const_cast<uint8_t*>(s)), 2u);
  // A plane whose size does not fit 32 bits is refused before anything is cleared.
  EXPECT_EQ(img_convolve3x3(s, 0x10000, 0x10001, box, d), 2u);
  int8_t g[9];
  // 0x10000 x 0x10001 is 2^32 + 65536, which would wrap to 65536 in 32 bits. The tiny buffers rely
  // on the refusal coming before any write.
  EXPECT_EQ(img_sobel(s, 0x10000, 0x10001, g, g + 1), 2u);
}

TEST(ToolkitKernels3x3, ConvolveMatchesTheClippedReference) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> px(0, 255), w(-128, 127);
  for (int trial = 0; trial < 60; ++trial) {
    // Sizes run over 1 to 9 rows and 1 to 11 columns, so images one pixel high or wide, where most
    // of the kernel is outside, are included.
    int rows = 1 + trial % 9, cols = 1 + (trial * 7) % 11;
    std::vector<uint8_t> s(rows * cols), d(rows * cols);
    for (uint8_t& v : s) v = uint8_t(px(rng));
    int8_t k[9];
    // In every fifth trial the remainder keeps the weights between -2 and 2, which makes zero
    // weights and small divisors likelier.
    for (int8_t& v : k) v = int8_t(trial % 5 == 0 ? w(rng) % 3 : w(rng));
    ASSERT_EQ(img_convolve3x3(s.data(), rows, cols, k, d.data()), 0u);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        int sum = 0, ws = 0;
        for (int di = -1; di <= 1; ++di)
          for (int dj = -1; dj <= 1; ++dj) {
            int y = i + di, x = j + dj;
            if (y < 0 || x < 0 || y >= rows || x >= cols) continue;
            int kk = k[(di + 1) * 3 + dj + 1];
            sum += kk * s[y * cols + x];
            ws += kk < 0 ? -kk : kk;
          }
        // The divisor is the sum of absolute weights inside the image, and the quotient truncates
        // toward zero. A negative result wraps into the byte, so -2 is stored as 254.
        ASSERT_EQ(d[i * cols + j], uint8_t(ws ? sum / ws : 0)) << rows << "x" << cols;
      }
  }
}

TEST(ToolkitKernels3x3, SobelTruncatesTowardZero) {
  // A ramp of 3 per column: column sums differ by 4 x 6 = 24, / 8 = 3.
  uint8_t s[4 * 5];
  // The term i * j == 2 raises pixels (1, 2) and (2, 1) by one, so some sums are not multiples of
  // 8 and the rounding direction becomes visible.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) s[i * 5 + j] = uint8_t(100 + 3 * j - 7 * i + (i * j == 2));
  int8_t gx[20], gy[20], x[20], y[20];
  ASSERT_EQ(img_sobel(s, 4, 5, gx, gy), 0u);
  img_sobel_x(s, 4, 5, x);
  img_sobel_y(s, 4, 5, y);
  EXPECT_EQ(memcmp(gx, x, 20), 0);
  EXPECT_EQ(memcmp(gy, y, 20), 0);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      // Only pixels with all eight neighbours get a gradient; the border stays 0.
      bool interior = i > 0 && i < 3 && j > 0 && j < 4;
      if (!interior) {
        EXPECT_EQ(gx[i * 5 + j], 0);
        EXPECT_EQ(gy[i * 5 + j], 0);
        continue;
      }
      auto p = [&](int r, int c) { return int(s[r * 5 + c]); };
      int cx = (p(i - 1, j + 1) + 2 * p(i, j + 1) + p(i + 1, j + 1)) -
               (p(i - 1, j - 1) + 2 * p(i, j - 1) + p(i + 1, j - 1));
      int cy = (p(i + 1, j - 1) - p(i - 1, j - 1)) + 2 * (p(i + 1, j) - p(i - 1, j)) +
               (p(i + 1, j + 1) - p(i - 1, j + 1));
      EXPECT_EQ(gx[i * 5 + j], cx / 8);
      EXPECT_EQ(gy[i * 5 + j], cy / 8);
    }
  }
  // -54 / 8 is -6.75 and truncates to -6, where an arithmetic shift right by 3 would give -7.
  EXPECT_EQ(gy[1 * 5 + 1], -54 / 8);  // -14 per two rows, one pixel 1 higher: -6
  // Two rows: both outputs stay cleared.
  memset(gx, 9, 20);
  img_sobel(s, 2, 5, gx, gy);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(gx[k], 0);
}

}  // namespace
