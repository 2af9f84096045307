// Quality and mask records, the scratch check and the whole-plane pixel
// transforms.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_object.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"
#include "tee/fingerprint/matcher/toolkit/img_records.h"
#include "tests/fptoolkit/toolkit_heap.h"

namespace {

using ToolkitRecords = toolkit_heap::NoLeaks;

// The last argument is how many leading pointers must be non-null. A result of 0 leaves every
// block with the caller. A result of 9 means the blocks are already freed, so the caller must not
// release them again.
TEST_F(ToolkitRecords, AllocCheckIsAllOrNothing) {
  void* a = fp_img_malloc(4);
  void* b = fp_img_malloc(4);
  int64_t live = toolkit_heap::Live();
  // With a count of 2 the nulls in the third to seventh places do not matter.
  EXPECT_EQ(img_alloc_check(a, b, nullptr, nullptr, nullptr, nullptr, nullptr, 2), 0u);
  EXPECT_EQ(toolkit_heap::Live(), live);  // nothing freed
  // A missing leading pointer: every non-null one of the seven is freed.
  void* c = fp_img_malloc(4);
  // The second pointer is null within a count of 3, so the check fails. live already includes a
  // and b, and c raises the total to live + 1. Ending at live - 2 therefore means three blocks
  // went, among them c, which sits in seventh place beyond the count.
  EXPECT_EQ(img_alloc_check(a, nullptr, b, nullptr, nullptr, nullptr, c, 3), 9u);
  EXPECT_EQ(toolkit_heap::Live(), live - 2);
  // A count of 0 demands nothing, so seven nulls pass; a count of 1 fails even though there is
  // nothing to free.
  EXPECT_EQ(img_alloc_check(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(img_alloc_check(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 9u);
}

// A created record starts with one reference, retain hands back the same pointer with the count
// raised, and a copy starts its own count at one whatever the source's count is.
TEST_F(ToolkitRecords, QualityRecords) {
  img_quality_t* q = img_quality_create(50, 300, 40);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->refcount, 1u);
  EXPECT_EQ(img_quality_retain(q), q);
  EXPECT_EQ(q->refcount, 2u);
  img_quality_t* c = img_quality_copy(q);
  EXPECT_EQ(c->refcount, 1u);
  EXPECT_EQ(c->area, 300);
  EXPECT_EQ(c->white, 40);
  // q holds two references, one from the create and one from the retain, so it takes two releases;
  // the copy needs one of its own. Null is accepted by both release and retain.
  img_quality_release(q);
  img_quality_release(q);
  img_quality_release(c);
  img_quality_release(nullptr);
  EXPECT_EQ(img_quality_retain(nullptr), nullptr);
  // Index 0 is the very next allocation, the one the create makes.
  toolkit_heap::FailNth(0);
  EXPECT_EQ(img_quality_create(1, 1, 1), nullptr);
  toolkit_heap::Disarm();
}

TEST_F(ToolkitRecords, MaskRecords) {
  img_mask_t* m = img_mask_create(2, 3);
  ASSERT_NE(m, nullptr);
  // A fresh mask has every cell at 128, bit 7 alone, so all of it counts as foreground until cells
  // are marked otherwise.
  EXPECT_EQ(std::vector<uint8_t>(m->cells, m->cells + 6), std::vector<uint8_t>(6, 128));
  EXPECT_EQ(img_mask_foreground_percent(m), 100u);
  const uint8_t bytes[6] = {0, 1, 0, 1, 1, 1};
  // The zero bytes clear bit 7 in cells 0 and 2. The next line flags cell 5, which keeps bit 7, so
  // the mask then has two clear cells, three plain set ones and one that is both set and flagged.
  img_mask_mark(m, bytes);
  m->cells[5] |= IMG_MASK_FLAG;
  // Percentages of the six cells are cut to whole numbers: 2 of 6 gives 33, 1 of 6 gives 16 and 4
  // of 6 gives 66. Foreground needs bit 7 without the flag, which leaves cells 1, 3 and 4, so 50.
  EXPECT_EQ(img_mask_bit_percent(m, 0), 33u);              // bit 7 clear
  EXPECT_EQ(img_mask_bit_percent(m, IMG_MASK_FLAG), 16u);  // bit 6 set
  EXPECT_EQ(img_mask_bit_percent(m, IMG_MASK_SET | IMG_MASK_FLAG), 66u);
  EXPECT_EQ(img_mask_foreground_percent(m), 50u);
  uint8_t out[6];
  EXPECT_EQ(img_mask_render(m, nullptr), 2u);
  EXPECT_EQ(img_mask_render(m, out), 0u);
  // Rendering agrees with the foreground rule: flagged cell 5 comes out 0 although its bit 7 is
  // set.
  const uint8_t want[6] = {0, 255, 0, 255, 255, 0};
  EXPECT_EQ(memcmp(out, want, 6), 0);
  // Copies, resize (nearest cell), reorient, rotate, crop with negative offsets.
  img_mask_t* copy = img_mask_copy(m);
  EXPECT_EQ(memcmp(copy->cells, m->cells, 6), 0);
  img_mask_t* big = img_mask_resize(m, 4, 6);
  EXPECT_EQ(big->cells[0], m->cells[0]);
  // Cell (1, 3) of the 4 x 6 grid maps back to row 1 * 2 / 4 = 0 and column 3 * 3 / 6 = 1, which
  // is source cell 1.
  EXPECT_EQ(big->cells[1 * 6 + 3], m->cells[1]);
  EXPECT_EQ(big->cells[3 * 6 + 5], m->cells[5]);
  img_mask_t* turned = img_mask_reorient(m, 4);
  EXPECT_EQ(turned->rows, 3);
  EXPECT_EQ(turned->cols, 2);
  EXPECT_EQ(turned->cells[0], m->cells[3]);  // (0, 0) comes from (1, 0)
  // An angle of 128 acts as a half turn, so the last cell comes first.
  img_mask_t* rot = img_mask_rotate(m, 128);
  EXPECT_EQ(rot->cells[0], m->cells[5]);
  // Arguments are the new rows and columns, then the row and column offsets. Row 0 of the crop
  // lies above the source and is filled with 128; row 1 reads source row 0 from column 1.
  img_mask_t* crop = img_mask_crop(m, 2, 2, -1, 1);
  const uint8_t wc[4] = {128, 128, m->cells[1], m->cells[2]};
  EXPECT_EQ(memcmp(crop->cells, wc, 4), 0);
  for (img_mask_t* x : {m, copy, big, turned, rot, crop}) img_mask_release(x);
  // A mask without a destroy function (the caller's own) is never counted.
  uint8_t cells[4] = {128, 128, 128, 0};
  img_mask_t local = {1, 2, 2, cells, nullptr};
  EXPECT_EQ(img_mask_retain(&local), &local);
  EXPECT_EQ(local.refcount, 1u);
  img_mask_release(&local);
  EXPECT_EQ(local.refcount, 1u);
  img_mask_t empty = {1, 0, 0, cells, nullptr};
  // A mask without cells must report 0 rather than divide by its cell count.
  EXPECT_EQ(img_mask_bit_percent(&empty, 0), 0u);
  EXPECT_EQ(img_mask_foreground_percent(&empty), 0u);
  // Failures give null and keep nothing.
  for (auto make : {+[](img_mask_t* s) { return img_mask_copy(s); },
                    +[](img_mask_t* s) { return img_mask_resize(s, 3, 3); },
                    +[](img_mask_t* s) { return img_mask_rotate(s, 40); },
                    +[](img_mask_t* s) { return img_mask_crop(s, 1, 1, 0, 0); }}) {
    // Fails the allocations of each maker in turn; the last callback releases the mask from the
    // run that succeeds.
    toolkit_heap::ForEachFailure([&] { return make(&local); },
                                 [](img_mask_t* r) { EXPECT_EQ(r, nullptr); },
                                 [](img_mask_t* r) { img_mask_release(r); });
  }
}

TEST_F(ToolkitRecords, ResampleCopiesHalvesAndInterpolates) {
  std::vector<uint8_t> s(8 * 6);
  // The largest value is 47 * 5 = 235, so no byte wraps.
  for (int k = 0; k < 48; ++k) s[k] = uint8_t(k * 5);
  std::vector<uint8_t> d(48);
  ASSERT_EQ(img_resample_pixels(s.data(), 8, 6, d.data(), 8, 6), 0u);
  EXPECT_EQ(d, s);
  ASSERT_EQ(img_resample_pixels(s.data(), 8, 6, d.data(), 4, 3), 0u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      // Halving averages each 2 x 2 block and drops the fraction. The first block holds 0, 5, 30
      // and 35, whose sum 70 gives 17, not 18.
      int sum = s[2 * i * 6 + 2 * j] + s[2 * i * 6 + 2 * j + 1] + s[(2 * i + 1) * 6 + 2 * j] +
                s[(2 * i + 1) * 6 + 2 * j + 1];
      EXPECT_EQ(d[i * 3 + j], sum >> 2);
    }
  // 100 x 100 to 20 x 20 halves twice (to 25 x 25), then interpolates; a
  // constant stays constant, a ramp stays monotone.
  std::vector<uint8_t> flat(100 * 100, 77), small(400), ramp(100 * 100);
  // Values run from 10 to 208 and so never wrap, which the monotone check below depends on.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) ramp[y * 100 + x] = uint8_t(2 * x + 10);
  ASSERT_EQ(img_resample_pixels(flat.data(), 100, 100, small.data(), 20, 20), 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(400, 77));
  ASSERT_EQ(img_resample_pixels(ramp.data(), 100, 100, small.data(), 20, 20), 0u);
  for (int x = 1; x < 20; ++x) EXPECT_GT(small[5 * 20 + x], small[5 * 20 + x - 1]);
  // Upsampling by two: every source pixel lands on an even position.
  std::vector<uint8_t> up(16 * 12);
  ASSERT_EQ(img_resample_pixels(s.data(), 8, 6, up.data(), 16, 12), 0u);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(up[2 * i * 12 + 2 * j], s[i * 6 + j]);
  EXPECT_EQ(img_resample_pixels(nullptr, 8, 6, d.data(), 4, 3), 2u);
  EXPECT_EQ(img_resample_pixels(s.data(), 8, 6, d.data(), 0, 3), 2u);
  std::vector<uint8_t> keep(400, 9);
  // On a failed allocation the status is 9 and the destination keeps its old bytes, so nothing may
  // be written there before the scratch memory is secured. The filler value 9 has no link to the
  // status.
  toolkit_heap::ForEachFailure(
      [&] { return img_resample_pixels(ramp.data(), 100, 100, keep.data(), 20, 20); },
      [&](uint32_t r) {
        EXPECT_EQ(r, 9u);
        EXPECT_EQ(keep, std::vector<uint8_t>(400, 9));
      });
}

TEST_F(ToolkitRecords, PasteKeyAndEnhanceObjects) {
  uint8_t dst[4] = {1, 2, 3, 4};
  const uint8_t src[4] = {255, 9, 255, 8};
  img_paste_pixels(dst, 2, 2, src, 2, 2, 0, 0, 256);  // key above 255: copy all
  EXPECT_EQ(memcmp(dst, src, 4), 0);
  uint8_t dst2[4] = {1, 2, 3, 4};
  // With key 255 the source pixels equal to it are skipped, so 1 and 3 survive from the
  // destination.
  img_paste_pixels(dst2, 2, 2, src, 2, 2, 0, 0, 255);
  const uint8_t w2[4] = {1, 9, 3, 8};
  EXPECT_EQ(memcmp(dst2, w2, 4), 0);
  // Enhancement of an image without ridge content: all 254; with ridges the
  // result keeps the size and the mask.
  std::vector<uint8_t> flat(48 * 40, 200), ridges(48 * 40);
  // Diagonal stripes four pixels wide along a row, alternating 200 and 60.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 40; ++x) ridges[y * 40 + x] = uint8_t(((x + y) / 4) % 2 ? 60 : 200);
  img_t* f = img_create(48, 40, 500, 500, flat.data(), 0);
  img_t* e = img_enhance(f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(img_pixels(e), img_pixels(e) + 48 * 40),
            std::vector<uint8_t>(48 * 40, 254));
  img_t* r = img_create(48, 40, 500, 500, ridges.data(), 0);
  img_get_or_create_mask(r);
  img_t* er = img_enhance(r);
  ASSERT_NE(er, nullptr);
  EXPECT_NE(img_get_mask(er), nullptr);
  // The result carries a mask object of its own, not a second pointer to the source's.
  EXPECT_NE(img_get_mask(er), img_get_mask(r));
  int lo = 255, hi = 0;
  for (int k = 0; k < 48 * 40; ++k) {
    lo = std::min(lo, int(img_pixels(er)[k]));
    hi = std::max(hi, int(img_pixels(er)[k]));
  }
  EXPECT_LE(hi, 254);
  // The stripes span only 200 - 60 = 140, so a range above 150 shows that the contrast was widened
  // and not just copied.
  EXPECT_GT(hi - lo, 150);
  img_t* e12 = img_enhance_blocks12(r);
  ASSERT_NE(e12, nullptr);
  EXPECT_EQ(img_rows(e12), 48);
  img_t* one_row = img_create(1, 40, 500, 500, nullptr, 0);
  EXPECT_EQ(img_enhance_blocks12(one_row), nullptr);  // its enhancement refuses one row
  for (auto make : {img_enhance, img_enhance_blocks12})
    toolkit_heap::ForEachFailure([&] { return make(r); },
                                 [](img_t* x) { EXPECT_EQ(x, nullptr); },
                                 [](img_t* x) { img_release(x); });
  for (img_t* x : {f, e, r, er, e12, one_row}) img_release(x);
}

}  // namespace
