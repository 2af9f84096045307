// Minutiae of hand-drawn skeletons: endings, joins, bifurcations, selection,
// descriptors, neighbour lists and the small helpers.
#include <cmath>

#include "tee/fingerprint/matcher/minutiae.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;

constexpr int kW = 160, kH = 160;

region_rows_t WholeRegion(int w = kW, int h = kH) {
  region_rows_t r;
  memset(&r, 0, sizeof r);
  for (int k = 0; 2 * k + 1 < h - 1 && k < REGION_ROW_ENTRIES - 1; ++k) r.rows[k] = {1, static_cast<int16_t>(w - 2)};
  return r;
}

Image Blank() { return Image(kW * kH, 255); }

void HLine(Image& s, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x) s[y * kW + x] = 0;
}

std::vector<minutia_candidate_t> Candidates(const Image& skel, const region_rows_t& region) {
  minutia_candidate_list_t list;
  memset(&list, 0, sizeof list);
  minutia_candidates_detect(skel.data(), &region, kW, kH, &list, 1);
  minutia_candidates_validate(&region, &list);
  return std::vector<minutia_candidate_t>(list.entries, list.entries + list.count);
}

TEST(MinutiaHelpers, AnglesRootsAndTrigonometry) {
  struct A {
    int r, c, want;
  };
  for (A a : {A{0, 0, 0}, A{62, 0, 64}, A{0, 5, 0}, A{0, -5, 128}, A{-5, 0, 192}, A{3, 3, 32},
              A{-1000, -1000, 160}, A{1, -1, 96}}) {
    EXPECT_EQ(angle_of(a.r, a.c), a.want) << a.r << "," << a.c;
  }
  struct R {
    uint32_t n;
    int want;
  };
  for (R r : {R{0, 1}, R{3, 2}, R{8, 3}, R{624, 25}, R{625, 25}, R{1906, 44}}) {
    EXPECT_EQ(isqrt_newton(r.n), r.want) << r.n;
  }
  for (uint32_t n = 1; n < 70000; n += 7) ASSERT_LE(std::fabs(isqrt_newton(n) - std::sqrt(n)), 1.0) << n;
  EXPECT_EQ(sin1024(0), 0);
  EXPECT_EQ(cos1024(0), 1024);
  EXPECT_EQ(sin1024(10), static_cast<int>(std::lround(1024 * std::sin(2 * M_PI * 10 / 255))));
  EXPECT_EQ(sin1024(265), sin1024(10));
  EXPECT_EQ(sin1024(-10), -sin1024(10));
  EXPECT_EQ(cos1024(200), cos1024(55));
  EXPECT_EQ(angle_wrap255(300), 45);
  EXPECT_EQ(angle_wrap255(-10), 245);
  EXPECT_EQ(angle_distance255(200), 55);
  region_rows_t r = WholeRegion();
  EXPECT_EQ(region_strictly_inside(&r, 1, 40), 0);
  EXPECT_EQ(region_strictly_inside(&r, 2, 40), 1);
  EXPECT_EQ(region_strictly_inside(&r, kW - 2, 40), 0);
  EXPECT_EQ(region_strictly_inside(&r, 50, -1), 0);
}

TEST(Minutiae, StraightLineGivesTwoEndingsOfLength15) {
  Image skel = Blank();
  HLine(skel, 80, 40, 100);
  region_rows_t region = WholeRegion();
  auto c = Candidates(skel, region);
  ASSERT_EQ(c.size(), 2u);
  for (auto& e : c) {
    EXPECT_EQ(e.type, 1);
    ending_trace(skel.data(), &e, kW);
    EXPECT_EQ(e.length, 15);
    EXPECT_EQ(e.flags & MINUTIA_FLAG_SHORT, 0);
  }
  EXPECT_EQ(c[0].x, 40);
  EXPECT_EQ(c[0].angle, 0);
  EXPECT_EQ(c[1].x, 100);
  EXPECT_EQ(c[1].angle, 128);

  // A short line: traces of 8 steps, flagged short, never selected.
  Image small = Blank();
  HLine(small, 80, 40, 48);
  auto s = Candidates(small, region);
  ASSERT_EQ(s.size(), 2u);
  ending_trace(small.data(), &s[0], kW);
  EXPECT_EQ(s[0].length, 8);
  EXPECT_NE(s[0].flags & MINUTIA_FLAG_SHORT, 0);

  minutiae_template_t tpl;
  memset(&tpl, 0, sizeof tpl);
  tpl.width = kW;
  tpl.height = kH;
  tpl.region = region;
  Image orient(kW * kH, 0);
  EXPECT_EQ(minutiae_extract(skel.data(), orient.data(), &tpl, 1), 1);
  ASSERT_EQ(tpl.count, 2);
  EXPECT_EQ(tpl.count_copy, 2);
  EXPECT_EQ(tpl.records[0].x, 40);
  EXPECT_EQ(tpl.records[1].angle, 128);
  EXPECT_EQ(tpl.records[0].valid, 1);
  EXPECT_EQ(tpl.records[0].unused, 255);
  EXPECT_EQ(tpl.records[2].x, 0xFFFF);  // unused records stay 255

  // Ridge pixels on the image's outermost rows and columns: the extraction
  // leaves them as they were (and finds the same two endings).
  Image framed = skel;
  for (int x = 0; x < kW; x += 3) framed[x] = framed[(kH - 1) * kW + x] = 0;
  for (int y = 0; y < kH; y += 3) framed[y * kW] = framed[y * kW + kW - 1] = 0;
  const Image before = framed;
  memset(&tpl, 0, sizeof tpl);
  tpl.width = kW;
  tpl.height = kH;
  tpl.region = region;
  EXPECT_EQ(minutiae_extract(framed.data(), orient.data(), &tpl, 1), 1);
  EXPECT_EQ(framed, before);
  EXPECT_EQ(tpl.count, 2);
}

TEST(Minutiae, FacingEndingsAcrossAGapAreJoined) {
  Image skel = Blank();
  HLine(skel, 80, 40, 70);
  HLine(skel, 80, 74, 110);
  minutia_candidate_list_t list;
  memset(&list, 0, sizeof list);
  region_rows_t region = WholeRegion();
  minutia_candidates_detect(skel.data(), &region, kW, kH, &list, 1);
  ASSERT_EQ(list.count, 4);
  for (int k = 0; k < list.count; ++k) ending_trace(skel.data(), &list.entries[k], kW);
  EXPECT_EQ(list.entries[1].x, 70);
  EXPECT_EQ(list.entries[1].angle, 128);
  EXPECT_EQ(list.entries[2].x, 74);
  EXPECT_EQ(list.entries[2].angle, 0);
  endings_join(skel.data(), &list, kW, 1);
  EXPECT_EQ(list.entries[1].type, 0);
  EXPECT_EQ(list.entries[2].type, 0);
  EXPECT_EQ(list.entries[0].type, 1);
  EXPECT_EQ(list.entries[3].type, 1);
  for (int x = 71; x <= 73; ++x) EXPECT_EQ(skel[80 * kW + x], 0) << x;
  // A ridge pixel on the way keeps them apart.
  EXPECT_EQ(line_hits_ridge(skel.data(), 40, 80, 110, 80, kW), 1);
  EXPECT_EQ(line_hits_ridge(skel.data(), 40, 80, 41, 80, kW), 0);
}

// Candidates are looked for on rows 8 to h - 9: a vertical line ending on
// row h - 9 gives two endings, one ending on row h - 8 only its top one
// (a region over every row, so the margin test passes on both).
TEST(Minutiae, CandidateRowsEndAtHeightLessNine) {
  region_rows_t region;
  memset(&region, 0, sizeof region);
  for (int k = 0; k < REGION_ROW_ENTRIES; ++k) region.rows[k] = {1, static_cast<int16_t>(kW - 2)};
  for (int last : {kH - 9, kH - 8}) {
    Image skel = Blank();
    for (int y = 120; y <= last; ++y) skel[y * kW + 80] = 0;
    auto c = Candidates(skel, region);
    SCOPED_TRACE(last);
    ASSERT_EQ(c.size(), last == kH - 9 ? 2u : 1u);
    EXPECT_EQ(c[0].y, 120);
    if (c.size() == 2) EXPECT_EQ(c[1].y, kH - 9);
  }
}

// Two endings 20 apart on one row (d2 = 400): the first facing right
// (angle 0, so f1 = 0), the second at 128 - 25 or 128 - 26, so f2 = f3 = 25
// or 26. f1 + f2 < 2 f3 in both; only f3 above 25 stops the join.
TEST(Minutiae, EndingsJoinUnlessTheirDirectionsDifferByMoreThan25) {
  for (int f3 : {25, 26}) {
    SCOPED_TRACE(f3);
    Image skel = Blank();
    minutia_candidate_list_t list;
    memset(&list, 0, sizeof list);
    list.count = 2;
    list.entries[0] = {40, 80, static_cast<uint8_t>(128 - f3), 1, 0, 15};
    list.entries[1] = {60, 80, 0, 1, 0, 15};
    endings_join(skel.data(), &list, kW, 1);
    const bool joined = f3 == 25;
    EXPECT_EQ(list.entries[0].type, joined ? 0 : 1);
    EXPECT_EQ(list.entries[1].type, joined ? 0 : 1);
    EXPECT_EQ(skel[80 * kW + 50], joined ? 0 : 255);
  }
}

TEST(Minutiae, LineDrawAndWalk) {
  Image skel = Blank();
  line_draw(skel.data(), 10, 10, 20, 14, kW);  // shallow
  int black = 0;
  for (int x = 10; x <= 20; ++x) {
    int n = 0;
    for (int y = 8; y <= 16; ++y) n += skel[y * kW + x] == 0;
    EXPECT_EQ(n, 1) << x;
    black += n;
  }
  EXPECT_EQ(skel[14 * kW + 20], 0);
  line_draw(skel.data(), 50, 50, 50, 50, kW);  // one point
  EXPECT_EQ(skel[50 * kW + 50], 0);
  Image steep = Blank();
  line_draw(steep.data(), 30, 60, 26, 40, kW);
  for (int y = 40; y <= 60; ++y) {
    int n = 0;
    for (int x = 24; x <= 32; ++x) n += steep[y * kW + x] == 0;
    EXPECT_EQ(n, 1) << y;
  }
  // The walk from (25, 40) to (30, 50): row, column, row, row, column,
  // row, row (27, 45), ...; a pixel beside the path is not seen.
  Image one = Blank();
  one[41 * kW + 29] = 0;
  one[50 * kW + 30] = 0;  // the end point itself is not tested
  EXPECT_EQ(line_hits_ridge(one.data(), 25, 40, 30, 50, kW), 0);
  one[45 * kW + 27] = 0;
  EXPECT_EQ(line_hits_ridge(one.data(), 25, 40, 30, 50, kW), 1);
  EXPECT_EQ(line_hits_ridge(one.data(), 30, 50, 25, 40, kW), 1);
}

TEST(Minutiae, BifurcationIsClassified) {
  // A ridge coming down splits into two diagonals.
  Image skel = Blank();
  for (int y = 40; y < 80; ++y) skel[y * kW + 80] = 0;
  for (int k = 1; k <= 25; ++k) {
    skel[(80 + k) * kW + 80 - k] = 0;
    skel[(80 + k) * kW + 80 + k] = 0;
  }
  skel[80 * kW + 80] = 0;
  region_rows_t region = WholeRegion();
  minutia_candidate_list_t list;
  memset(&list, 0, sizeof list);
  minutia_candidates_detect(skel.data(), &region, kW, kH, &list, 1);
  int bif = -1;
  for (int k = 0; k < list.count; ++k) {
    if (list.entries[k].type == 2) bif = k;
  }
  ASSERT_GE(bif, 0);
  EXPECT_EQ(list.entries[bif].x, 80);
  EXPECT_EQ(list.entries[bif].y, 80);
  Image before = skel;
  bifurcation_analyse(skel.data(), &list, bif, kW);
  EXPECT_EQ(skel, before);  // branches restored
  // Branch angles 192 (up), 32 and 96: the closest pair (32, 96) gives 64,
  // its gap 64 exceeds 36.
  EXPECT_EQ(list.entries[bif].angle, 64);
  EXPECT_EQ(list.entries[bif].length, 15);
  EXPECT_EQ(list.entries[bif].type, 3);
}

TEST(Minutiae, SelectionKeepsAtMost20) {
  minutia_candidate_list_t list, sel;
  memset(&list, 0, sizeof list);
  memset(&sel, 0, sizeof sel);
  list.count = MINUTIA_CANDIDATES;
  for (int k = 0; k < MINUTIA_CANDIDATES; ++k) {
    list.entries[k] = {static_cast<uint16_t>(k), 7, 9, static_cast<uint8_t>(1 + k % 4), 0,
                       static_cast<uint8_t>(k % 2 ? 15 : 5)};
  }
  list.entries[0].flags = MINUTIA_FLAG_SHORT;
  minutiae_select(&list, &sel);
  EXPECT_EQ(sel.count, 20);
  EXPECT_EQ(sel.first_group, 20);
  EXPECT_EQ(sel.entries[0].x, 1);  // the long ones first
  // Three long ones, then the short ones, then the second list.
  memset(&sel, 0, sizeof sel);
  list.count = 6;
  list.second_count = 2;
  list.entries[MINUTIA_CANDIDATES] = {99, 1, 2, 9, 1, 0};
  list.entries[MINUTIA_CANDIDATES + 1] = {98, 1, 2, 3, 0, 0};
  minutiae_select(&list, &sel);
  EXPECT_EQ(sel.first_group, 3);
  EXPECT_EQ(sel.count, 5);
  EXPECT_EQ(sel.second_count, 7);
  EXPECT_EQ(sel.entries[3].x, 2);
  EXPECT_EQ(sel.entries[5].x, 99);
  EXPECT_EQ(sel.entries[5].type, 6);  // type above 4: its flags + 5
}

TEST(Minutiae, Descriptors) {
  Image orient(kW * kH, 0);
  region_rows_t empty;
  memset(&empty, 0, sizeof empty);
  minutia_record_t rec[2];
  memset(rec, 0, sizeof rec);
  EXPECT_EQ(minutia_descriptor(orient.data(), &empty, 80, 80, 10, rec, 1, kW), 1);
  EXPECT_EQ(rec[1].x, 80);
  EXPECT_EQ(rec[1].angle, 10);
  for (uint8_t b : rec[1].descriptor) ASSERT_EQ(b, 255);
  // Uniform code 0: 49 x 1024 wraps to -15360 in 16 bits, angle_of(-15360,
  // 0) is 192, halved 96.
  region_rows_t region = WholeRegion();
  minutia_descriptor(orient.data(), &region, 80, 80, 0, rec, 0, kW);
  EXPECT_EQ(rec[0].descriptor[0], 96);
  minutia_descriptor_invariant(orient.data(), &region, 80, 80, 0, rec, 0, kW);
  EXPECT_EQ(rec[0].descriptor[0], 0);
  // Turning the ridges and the minutia together leaves the invariant form
  // as it was.
  for (int turn : {8, 16, 40}) {
    Image a(kW * kH, 20), b(kW * kH, static_cast<uint8_t>(20 + turn));
    minutia_record_t ra, rb;
    minutia_descriptor_invariant(a.data(), &region, 80, 80, 30, &ra, 0, kW);
    minutia_descriptor_invariant(b.data(), &region, 80, 80, 30 + turn, &rb, 0, kW);
    int compared = 0;
    for (int k = 0; k < MINUTIA_DESCRIPTOR; ++k) {
      // Ring points that leave the region in either turn hold 255.
      if (ra.descriptor[k] == 255 || rb.descriptor[k] == 255) continue;
      const int d = (ra.descriptor[k] - rb.descriptor[k]) & 127;
      EXPECT_LE(std::min(d, 128 - d), 1) << turn << " point " << k;
      ++compared;
    }
    EXPECT_GT(compared, 20);
  }
}

TEST(Minutiae, NeighbourLists) {
  minutia_record_t rec[3];
  memset(rec, 0, sizeof rec);
  rec[0].x = 50, rec[0].y = 50, rec[0].angle = 0;
  rec[1].x = 80, rec[1].y = 50, rec[1].angle = 64;  // 30 to the right
  rec[2].x = 50, rec[2].y = 60, rec[2].angle = 0;   // 10 below
  minutia_neighbour_list_t out[3], work[3];
  minutiae_neighbour_lists(rec, 3, out, 25, work, 40);
  ASSERT_EQ(work[0].count, 2);
  EXPECT_EQ(work[0].distance[0], 10);  // sorted nearest first
  EXPECT_EQ(work[0].index[0], 2);
  EXPECT_EQ(work[0].direction[0], 64);
  EXPECT_EQ(work[0].distance[1], 30);
  EXPECT_EQ(work[0].direction[1], 0);
  ASSERT_EQ(out[0].count, 1);  // within the limit of 25
  EXPECT_EQ(out[0].index[0], 2);
  // From minutia 1: minutia 0 lies at 128, less its own 64.
  EXPECT_EQ(work[1].index[0], 0);
  EXPECT_EQ(work[1].direction[0], 64);
  EXPECT_EQ(out[1].count, 0);
}

TEST(Minutiae, PostFilterDropsCrowdedPoints) {
  Image skel = Blank();
  minutia_record_t rec[6];
  memset(rec, 0, sizeof rec);
  for (int i = 0; i < 6; ++i) rec[i].x = static_cast<uint16_t>(60 + 3 * i), rec[i].y = 80;
  minutiae_post_filter(skel.data(), kW, kH, rec, 6);
  for (auto& r : rec) EXPECT_EQ(r.valid, 0);  // five others within 25
  minutiae_post_filter(skel.data(), kW, kH, rec, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rec[i].valid, 1);
  // A short ridge beside a minutia: its check fails and so does the minutia.
  HLine(skel, 90, 50, 58);
  rec[0].x = 54, rec[0].y = 80, rec[0].angle = 0;
  minutiae_post_filter(skel.data(), kW, kH, rec, 1);
  EXPECT_EQ(rec[0].valid, 0);
  Image longer = Blank();
  HLine(longer, 90, 20, 90);
  minutiae_post_filter(longer.data(), kW, kH, rec, 1);
  EXPECT_EQ(rec[0].valid, 1);
}

}  // namespace
