/*
 * Finds the crop rectangle of the canvas from its coverage mask. init_corp_info reduces the mask
 * to one covered span per row and must run first, since both searches read only those spans and
 * the image size. One search tries start rows and grows downward from each; the other starts from
 * a small centred square and pushes its four edges out through expand_edge. Both then pull odd
 * edges in to even positions and sizes and store the result in max_internal_roi.
 */
#include "panorama/pano_crop.h"

#include "panorama/pano_arena.h"

namespace {

// The comparison is strict, so a row with a single covered pixel (left equal to right) counts as
// empty, just like the initial span of left = w, right = -1.
inline bool Covered(const pxLineBorder& b) { return b.left < b.right; }

void Finish(ZRECT* r) {
  r->rows = r->bottom - r->top + 1;
  r->cols = r->right - r->left + 1;
  r->area = r->rows * r->cols;
}

// Raises an odd top and left to the alignment and drops the odd last row
// and column.
void Align(ZRECT* r, pxInt32 a) {
  if (a < 1) a = 1;
  const auto up = [a](pxInt32 v) {
    const pxInt32 rem = ((v % a) + a) % a;
    return rem == 0 ? v : v + (a - rem);
  };
  // The top moves before the height is measured, because raising it changes the height's parity:
  // with alignment 2, rows 3 to 10 become 4 to 10, which is 7 rows, and the bottom then drops to
  // 9.
  if (r->top & 1) r->top = up(r->top);
  if (r->left & 1) r->left = up(r->left);
  pxInt32 rows = r->bottom - r->top + 1;
  if (rows & 1) {
    rows = a * (rows / a);
    r->bottom = r->top + rows - 1;
  }
  pxInt32 cols = r->right - r->left + 1;
  if (cols & 1) {
    cols = a * (cols / a);
    r->right = r->left + cols - 1;
  }
  Finish(r);
}

}  // namespace

void init_corp_info(pxCorpInfo* corp, const pxImageInfo* mask, ZMemInfo* buf) {
  const pxInt32 w = mask->s32Width, h = mask->s32Height;
  corp->image_size.s32Width = w;
  corp->image_size.s32Height = h;
  corp->corp_align = 2;
  // An inverted, empty rectangle whose last three values match what Finish would compute: rows =
  // -1 - h + 1 = -h, and likewise -w columns.
  corp->max_internal_roi = ZRECT{w, -1, h, -1, -h, -w, w * h};
  corp->border_list = nullptr;
  if (h < 0) return;
  const uint64_t len = (uint64_t(h) + 2) * sizeof(pxLineBorder);
  pxLineBorder* block =
      len <= 0xFFFFFFFFull
          ? static_cast<pxLineBorder*>(AssignMemSpace(buf, static_cast<pxUInt32>(len), 4))
          : nullptr;
  if (block == nullptr) return;
  for (pxInt32 i = 0; i < h + 2; ++i) block[i] = pxLineBorder{w, -1, 0, {0, 0, 0}};
  // Shifting by one makes entries -1 and h valid to read, which expand_edge relies on when the
  // rectangle touches the first or last row.
  corp->border_list = block + 1;
  for (pxInt32 y = 0; y < h; ++y) {
    const pxUInt8* row = mask->pau8Plane[0] + static_cast<ptrdiff_t>(y) * mask->as32Pitch[0];
    pxInt32 first = 0;
    while (first < w && row[first] == 0) ++first;
    if (first == w) continue;
    pxInt32 last = w - 1;
    while (row[last] == 0) --last;
    corp->border_list[y] = pxLineBorder{first, last, 1, {0, 0, 0}};
  }
}

pxBool get_corp_roi_in_vertical(pxCorpInfo* corp, ZMemInfo buf) {
  (void)buf;
  const pxLineBorder* border = corp->border_list;
  if (border == nullptr) return 0;
  const pxInt32 w = corp->image_size.s32Width, h = corp->image_size.s32Height;
  pxInt32 bound_top = h, bound_bottom = -1;
  for (pxInt32 y = 0; y < h; ++y)
    if (Covered(border[y])) {
      if (bound_top == h) bound_top = y;
      bound_bottom = y;
    }
  ZRECT r{};
  r.bottom = (bound_top + bound_bottom) / 2;
  r.top = r.bottom - 1;
  r.right = w / 2;
  r.left = w / 2 - 1;
  int64_t best = 4;
  for (pxInt32 y = bound_top; y < bound_bottom; ++y) {
    if (!Covered(border[y])) continue;
    pxInt32 max_left = border[y].left, min_right = border[y].right;
    // Spans only narrow as the rectangle grows down, so once even the full
    // remaining height cannot beat the best area nothing below can: the
    // search ends there with the same result.
    const int64_t tallest = int64_t(bound_bottom - y + 1);
    if (int64_t(min_right - max_left + 1) * tallest <= best) continue;
    for (pxInt32 i = y + 1; i <= bound_bottom; ++i) {
      // An uncovered row inside the range sets max_left to w and min_right to -1, so the width
      // turns negative and the test below ends this start row.
      if (border[i].left > max_left) max_left = border[i].left;
      if (border[i].right < min_right) min_right = border[i].right;
      if (int64_t(min_right - max_left + 1) * tallest <= best) break;
      const int64_t area = int64_t(min_right - max_left + 1) * (i - y + 1);
      if (area > best) {
        best = area;
        r.left = max_left;
        r.right = min_right;
        r.top = y;
        r.bottom = i;
      }
      if (max_left >= min_right) break;
    }
  }
  Align(&r, corp->corp_align);
  corp->max_internal_roi = r;
  return 1;
}

pxBool get_corp_roi_in_hori(pxCorpInfo* corp, ZMemInfo buf) {
  return get_corp_roi_in_vertical(corp, buf);
}

pxBool expand_edge(const pxLineBorder* border, ZRECT* roi, pxInt32 edge_id, pxInt32 rows,
                   pxInt32 cols) {
  const auto contains = [roi](const pxLineBorder& b) {
    return b.left <= roi->left && roi->right <= b.right;
  };
  bool moved = false;
  switch (edge_id) {
    case 0:
      // At top 0 this reads the sentinel at -1, whose left of w contains no rectangle inside the
      // image, so the top stops at 0.
      if (roi->top >= 0 && contains(border[roi->top - 1])) {
        roi->top -= 1;
        moved = true;
      }
      break;
    case 1:
      if (roi->bottom < rows && contains(border[roi->bottom + 1])) {
        roi->bottom += 1;
        moved = true;
      }
      break;
    case 2: {
      const pxLineBorder& t = border[roi->top];
      const pxLineBorder& b = border[roi->bottom];
      // The strict comparison stops the edge on a covered span's own end: with t.left = 4, a left
      // of 5 moves to 4 and then stays.
      if (roi->left >= 0 && (!Covered(t) || t.left < roi->left) &&
          (!Covered(b) || b.left < roi->left)) {
        roi->left -= 1;
        moved = true;
      }
      break;
    }
    case 3: {
      const pxLineBorder& t = border[roi->top];
      const pxLineBorder& b = border[roi->bottom];
      if (roi->right < cols && (!Covered(t) || roi->right < t.right) &&
          (!Covered(b) || roi->right < b.right)) {
        roi->right += 1;
        moved = true;
      }
      break;
    }
    default:
      break;
  }
  if (moved) Finish(roi);
  return moved ? 1 : 0;
}

pxBool get_corp_roi(pxCorpInfo* corp, ZMemInfo buf) {
  (void)buf;
  const pxLineBorder* border = corp->border_list;
  if (border == nullptr) return 0;
  const pxInt32 w = corp->image_size.s32Width, h = corp->image_size.s32Height;
  pxInt32 top = h, bottom = -1, left = w, right = -1;
  for (pxInt32 y = 0; y < h; ++y) {
    if (!Covered(border[y])) continue;
    if (top == h) top = y;
    bottom = y;
    if (border[y].left < left) left = border[y].left;
    if (border[y].right > right) right = border[y].right;
  }
  if (bottom < top) return 0;
  if ((bottom - top + 1) * 10 < h && (right - left + 1) * 10 < w) return 0;
  const pxInt32 cx = (left + right) / 2, cy = (top + bottom) / 2;
  ZRECT r{cx - 1, cx + 1, cy - 1, cy + 1, 3, 3, 9};
  bool moved = true;
  // The edges take turns, one step each per round, so none runs to its limit before the others
  // have had a chance to move; a full round without movement ends the growth.
  while (moved) {
    moved = false;
    for (pxInt32 e = 0; e < 4; ++e)
      if (expand_edge(border, &r, e, h, w)) moved = true;
  }
  if (r.top & 1) r.top += 1;
  if (r.left & 1) r.left += 1;
  if ((r.bottom - r.top + 1) & 1) r.bottom -= 1;
  if ((r.right - r.left + 1) & 1) r.right -= 1;
  Finish(&r);
  corp->max_internal_roi = r;
  return 1;
}
