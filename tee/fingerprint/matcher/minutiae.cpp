/*
 * Finds ridge endings and bifurcations in a thinned ridge image and describes each by the ridge
 * orientations around it. minutiae_extract runs the chain: detect candidates, check them against
 * the region, trace their branches for length and angle, join facing endings, prune facing
 * bifurcations, select, compute descriptors and filter the records. The steps share the skeleton,
 * which tracing changes for a moment and joining changes for good, and the candidate list, where
 * type 0 marks a dropped entry. Differences between traced angles are folded over 256 steps, while
 * the sine and cosine helpers have a period of 255. minutiae_neighbour_lists works separately, on
 * finished records.
 */
#include "tee/fingerprint/matcher/minutiae.h"

#include "tee/fingerprint/fp_mem.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The tracing ring, clockwise from the upper-left neighbour: (row, column).
const int kRingRow[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
const int kRingCol[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// The order bifurcation_analyse scans them: left, then clockwise.
const int kScanRow[8] = {0, -1, -1, -1, 0, 1, 1, 1};
const int kScanCol[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The four circles give 10 + 16 + 22 + 28 = 76 samples, one descriptor byte each.
const int kRingPoints[4] = {10, 16, 22, 28};
const int kRingRadius[4] = {27, 45, 63, 81};

constexpr uint8_t kRidge = 0;
constexpr uint8_t kBackground = 255;

// Sum of the eight neighbours: 1530 for exactly two ridge neighbours.
int NeighbourSum(const uint8_t* skel, int w, int x, int y) {
  // The count of ridge neighbours can be read from the sum only if the skeleton holds nothing but
  // 0 and 255. The pixel must not lie on the image border.
  int s = 0;
  for (int d = 0; d < 8; ++d) s += skel[(y + kRingRow[d]) * w + x + kRingCol[d]];
  return s;
}

// Folded difference of two directions of 256 steps: 0 to 128.
int Fold256(int a, int b) {
  // The mask also brings negative differences into 0..255: 10 - 250 = -240 becomes 16.
  int d = (a - b) & 255;
  return d > 128 ? 256 - d : d;
}

minutia_candidate_t* Entry(minutia_candidate_list_t* list, int k) { return &list->entries[k]; }

// The region as the extractor may trust it: rows outside the image and
// columns past its interior are outside.
void SafeRegion(const region_rows_t* in, int w, int h, region_rows_t* out) {
  *out = *in;
  for (int k = 0; k < REGION_ROW_ENTRIES; ++k) {
    region_row_t& e = out->rows[k];
    // Entry k serves rows 2k and 2k + 1. Setting first and last to 0 makes region_strictly_inside
    // reject both rows.
    if (2 * k >= h) {
      e.first = 0;
      e.last = 0;
    }
    if (e.last > w - 2) e.last = static_cast<int16_t>(w - 2);
  }
}

template <typename Sum>
int Descriptor(const uint8_t* orient, const region_rows_t* region, int x, int y, int angle,
               minutia_record_t* rec, int w, bool invariant) {
  rec->x = static_cast<uint16_t>(x);
  rec->y = static_cast<uint16_t>(y);
  rec->angle = static_cast<uint16_t>(angle);
  memset(rec->descriptor, 255, MINUTIA_DESCRIPTOR);
  int byte = 0;
  for (int r = 0; r < 4; ++r) {
    const int N = kRingPoints[r], R = kRingRadius[r];
    for (int k = 0; k < N; ++k, ++byte) {
      // Sample positions turn with the minutia: the circle starts at its own angle, and the steps
      // divide 255 units evenly. With N = 10, k = 3 lies 76 units further on.
      const int a = static_cast<int16_t>((255 * k) / N + angle);
      const int px = x + ((cos1024(a) * R) >> 10);
      const int py = y + ((sin1024(a) * R) >> 10);
      Sum sc = 0, ss = 0;
      int hits = 0;
      for (int yy = py - 3; yy <= py + 3; ++yy) {
        for (int xx = px - 3; xx <= px + 3; ++xx) {
          if (!region_strictly_inside(region, xx, yy)) continue;
          const int o = orient[yy * w + xx];
          // Angles are doubled before they are averaged, because orientations half a turn apart
          // mean the same line and would otherwise cancel out. The halving of the angle_of result
          // below undoes this.
          sc = static_cast<Sum>(sc + cos1024(2 * o));
          ss = static_cast<Sum>(ss + sin1024(2 * o));
          ++hits;
        }
      }
      // The byte keeps the 255 from the memset, which marks a sample without a region pixel in its
      // 7 x 7 window.
      if (hits == 0) continue;
      int d;
      if (invariant) {
        const int local = (sc == 0 && ss == 0) ? 0 : angle_of(ss, sc) >> 1;
        // The difference is taken modulo a half turn of 128 steps: local 10 and angle 100 give
        // -90, which becomes 38. The other branch wraps -90 to 165 and subtracts 127, which gives
        // 38 as well.
        d = (local - angle) & 127;
      } else {
        const int local = sc == 0 ? 0 : angle_of(sc, ss) >> 1;
        d = angle_wrap255(local - angle);
        if (d > 127) d -= 127;
      }
      rec->descriptor[byte] = static_cast<uint8_t>(d);
    }
  }
  return 1;
}

}  // namespace

// Corrects by one turn at most, so v must lie in -255..510 for a result in 0..255. Both 0 and 255
// can come out, although they stand for the same direction.
int angle_wrap255(int v) {
  if (v > 255) return v - 255;
  if (v < 0) return v + 255;
  return v;
}

int angle_distance255(int v) {
  // The shorter way round, 0 to 127: -20 wraps to 235, which is 20 away from a full turn.
  const int d = angle_wrap255(v);
  return d > 127 ? 255 - d : d;
}

static int Reduce255(int v) {
  while (v > 255) v -= 255;
  while (v < 0) v += 255;
  return v;
}

int sin1024(int v) {
  v = Reduce255(v);
  // The tables are read for half a turn only. The other half follows by symmetry, with the sign
  // changed for the sine but not for the cosine: v = 200 reads entry 55.
  return v <= 127 ? minutia_sin1024_table[v] : -minutia_sin1024_table[255 - v];
}

int cos1024(int v) {
  v = Reduce255(v);
  return v <= 127 ? minutia_cos1024_table[v] : minutia_cos1024_table[255 - v];
}

int angle_of(int drow, int dcol) {
  // Halving both differences together roughly keeps their direction while bringing them into the
  // table's range of -31..31. For (100, -40) two halvings give (25, -10), and the index is 56 * 64
  // + 22 = 3606.
  while (abs(drow) > 31 || abs(dcol) > 31) {
    drow >>= 1;
    dcol >>= 1;
  }
  return minutia_angle_table[(drow + 31) * 64 + dcol + 32];
}

// Integer square root by Newton's iteration from 1: n = 9 goes through 5 to 3. The result for n =
// 0 is 1, so two points in the same place count as one apart.
int isqrt_newton(uint32_t n) {
  uint32_t x = 1;
  // The iteration settles within a few dozen steps for any 32-bit n; the
  // bound keeps a two-value cycle from running for ever.
  for (int i = 0; i < 64; ++i) {
    const uint32_t next = (n / x + x + 1) >> 1;
    if (next == x) break;
    x = next;
  }
  return static_cast<int>(x);
}

int region_strictly_inside(const region_rows_t* region, int x, int y) {
  // The cast turns a negative row into a large number, so one comparison rejects rows on both
  // sides.
  if (static_cast<uint16_t>(y) > RIDGE_MAX_ROWS) return 0;
  const region_row_t& e = region->rows[static_cast<uint16_t>(y) >> 1];
  // Both bounds are exclusive and an empty entry never matches: first 10 and last 20 admit columns
  // 11 to 19.
  if (e.last <= 0 || e.first < 0 || e.last <= e.first || x >= e.last) return 0;
  return e.first < x ? 1 : 0;
}

int region_fits_margin(const region_rows_t* region, int x, int y, int m) {
  if (region_near_edge(region, x, y, m)) return 0;
  // Only one vertical probe is made: m rows further down for rows past 79, m rows further up for
  // the others.
  return y > 79 ? region_contains(region, x, y + m) : region_contains(region, x, y - m);
}

void minutia_candidates_detect(const uint8_t* skel, const region_rows_t* region, int w, int h,
                               minutia_candidate_list_t* list, int mode) {
  const int m = mode == 1 ? 6 : 5;
  int count = 0;
  // Scanning row by row leaves the list sorted by row. endings_join and bifurcations_prune rely on
  // that order to end their inner loops early.
  for (int y = 8; y <= h - 9 && count < MINUTIA_CANDIDATES; ++y) {
    for (int x = 8; x <= w - 9 && count < MINUTIA_CANDIDATES; ++x) {
      const uint8_t* p = skel + y * w + x;
      if (*p != kRidge) continue;
      const int S = *p + NeighbourSum(skel, w, x, y);
      int type = 0;
      // 1785 is 7 x 255: the ridge pixel has a single ridge neighbour, so it is an ending. 1275
      // below is 5 x 255, meaning three ridge neighbours.
      if (S == 1785 && region_fits_margin(region, x, y, m)) {
        type = 1;
      } else if (S == 1275 && region_fits_margin(region, x, y, m)) {
        int ring = 0;
        for (int d = 0; d < 8; ++d) {
          const int e = (d + 1) & 7;
          ring += abs(p[kRingRow[d] * w + kRingCol[d]] - p[kRingRow[e] * w + kRingCol[e]]);
        }
        // 1530 is six changes of 255 around the ring, so the three neighbours are all separated
        // from each other. If two of them touch there are only four changes (1020), and the pixel
        // is no bifurcation.
        if (ring == 1530) type = 2;
      }
      if (type == 0) continue;
      minutia_candidate_t* c = Entry(list, count++);
      memset(c, 0, sizeof *c);
      c->x = static_cast<uint16_t>(x);
      c->y = static_cast<uint16_t>(y);
      c->type = static_cast<uint8_t>(type);
      c->flags = *p;
    }
  }
  list->count = static_cast<uint16_t>(count);
}

void minutia_candidates_validate(const region_rows_t* region, minutia_candidate_list_t* list) {
  for (int k = 0; k < list->count && k < MINUTIA_CANDIDATES; ++k) {
    minutia_candidate_t* c = Entry(list, k);
    // A dropped entry stays in place with type 0, so indices and row order remain valid for the
    // later steps.
    if ((c->type == 1 || c->type == 2) && !region_fits_margin(region, c->x, c->y, 5)) c->type = 0;
  }
}

// Follows the ridge for up to 15 pixels and stores length, angle and the short flag in the entry.
// The walk reads all eight neighbours of each pixel it reaches, so the skeleton's outermost rows
// and columns must be background.
int ending_trace(const uint8_t* skel, minutia_candidate_t* entry, int w) {
  const int x0 = entry->x, y0 = entry->y;
  int x = x0, y = y0;
  int prev = skel[(y - 1) * w + x - 1] == kBackground ? 4 : 0;
  int length = 0;
  bool complete = true;
  while (length < 15) {
    // The way back is prev + 4, so the search starts one step clockwise of it and reaches the
    // previous pixel last. Seven further tries cover the whole ring.
    int d = (prev + 5) & 7;
    int tries = 0;
    while (skel[(y + kRingRow[d]) * w + x + kRingCol[d]] != kRidge && tries < 7) {
      d = (d + 1) & 7;
      ++tries;
    }
    if (skel[(y + kRingRow[d]) * w + x + kRingCol[d]] != kRidge) {
      complete = false;
      break;
    }
    x += kRingCol[d];
    y += kRingRow[d];
    prev = d;
    ++length;
    // The pixel reached must have exactly two ridge neighbours. Otherwise the line ends or
    // branches there, and the walk stops with this step already counted.
    if (NeighbourSum(skel, w, x, y) != 1530) {
      complete = false;
      break;
    }
  }
  entry->length = static_cast<uint8_t>(length);
  // A full 15-step trace leaves the flag as it was. A trace that stopped early sets it up to
  // length 10 and clears it from 11 on; minutiae_select rejects entries with a flag set.
  if (!complete) {
    if (length <= 10) {
      entry->flags = static_cast<uint8_t>(entry->flags | MINUTIA_FLAG_SHORT);
    } else {
      entry->flags = static_cast<uint8_t>(entry->flags & ~MINUTIA_FLAG_SHORT);
    }
  }
  // The direction runs from the start to the last pixel reached, thus along the ridge and away
  // from the ending.
  entry->angle = static_cast<uint8_t>(angle_of(y - y0, x - x0));
  return entry->angle;
}

void bifurcation_analyse(uint8_t* skel, minutia_candidate_list_t* list, int i, int w) {
  minutia_candidate_t* c = Entry(list, i);
  uint8_t* centre = skel + c->y * w + c->x;
  int branch[8], n = 0;
  for (int d = 0; d < 8; ++d) {
    if (centre[kScanRow[d] * w + kScanCol[d]] == kRidge) branch[n++] = d;
  }
  if (n == 1) {
    c->type = 1;
    ending_trace(skel, c, w);
    return;
  }
  if (n != 3) {
    c->type = 0;
    return;
  }
  int length[3], angle[3], shortest = 0, short_count = 0;
  for (int b = 0; b < 3; ++b) {
    for (int o = 0; o < 3; ++o) {
      // Hiding the first pixels of the other two branches leaves the trace a single way out of the
      // centre. They must be ridge again before the next branch is followed.
      if (o != b) centre[kScanRow[branch[o]] * w + kScanCol[branch[o]]] = kBackground;
    }
    // Tracing a copy keeps the position, type and flags of the real entry untouched until all
    // three branches are known.
    minutia_candidate_t t = *c;
    t.flags = 0;
    ending_trace(skel, &t, w);
    length[b] = t.length;
    angle[b] = t.angle;
    if (t.length < 7) ++short_count;
    if (t.length < length[shortest]) shortest = b;
    for (int o = 0; o < 3; ++o) centre[kScanRow[branch[o]] * w + kScanCol[branch[o]]] = kRidge;
  }
  // A bifurcation counts as long as its shortest branch, which later decides its group in
  // minutiae_select.
  c->length = static_cast<uint8_t>(length[shortest]);
  if (short_count >= 2) {
    c->type = 0;
    return;
  }
  const int pair[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  int best = 0, gap[3], total = 0;
  for (int p = 0; p < 3; ++p) {
    gap[p] = Fold256(angle[pair[p][0]], angle[pair[p][1]]);
    total += gap[p];
    if (gap[p] < gap[best]) best = p;
  }
  const int a0 = angle[pair[best][0]], a1 = angle[pair[best][1]];
  int mean = (a0 + a1) / 2;
  // The plain mean points the opposite way when the pair straddles zero: 250 and 20 give 135,
  // which half a turn corrects to 7.
  if (abs(a0 - a1) > 128) mean = (mean + 128) & 255;
  c->angle = static_cast<uint8_t>(mean);
  if (c->length < 7) {
    // One short branch: kept only when the closest pair is the two long ones.
    if (pair[best][0] == shortest || pair[best][1] == shortest) {
      c->type = 0;
      return;
    }
    c->flags = static_cast<uint8_t>(c->flags & ~MINUTIA_FLAG_SHORT);
  }
  // Both new types escape bifurcations_prune, which looks at type 2 only, but can still be
  // selected. Angles 0, 30 and 80 have gaps 30, 50 and 80; the closest is within 36 and the total
  // of 160 is within 190, so the type is 4.
  if (gap[best] > 36) {
    c->type = 3;
  } else if (total <= 190) {
    c->type = 4;
  }
}

void endings_join(uint8_t* skel, minutia_candidate_list_t* list, int w, int mode) {
  const int L = mode == 1 ? 41 : 20, L2 = mode == 1 ? 1906 : 400;
  const int n = list->count < MINUTIA_CANDIDATES ? list->count : MINUTIA_CANDIDATES;
  for (int i = 0; i < n; ++i) {
    minutia_candidate_t* ci = Entry(list, i);
    if (ci->type != 1) continue;
    for (int j = i - 1; j >= 0; --j) {
      minutia_candidate_t* cj = Entry(list, j);
      const int dy = ci->y - cj->y, dx = ci->x - cj->x;
      // Earlier entries lie in the same row or higher up, so once one is too far away, the rest
      // are too.
      if (dy > L) break;
      if (cj->type != 1 || abs(dx) > L) continue;
      const int d2 = static_cast<int16_t>(dx * dx + dy * dy);
      if (d2 > L2) continue;
      const int a = angle_of(dy, dx);
      // a points from cj to ci. In a broken ridge each ending's own angle leads away from the gap,
      // so ci should agree with a, cj with its opposite, and the two angles should be opposite to
      // each other.
      const int f1 = Fold256(a, ci->angle), f2 = Fold256(a + 128, cj->angle);
      const int f3 = Fold256(ci->angle + 128, cj->angle);
      bool facing;
      if (d2 < 31) {
        facing = f1 <= 45 && f2 <= 45 && f3 <= 39;
      } else {
        // A large f3 must be backed by f1 and f2: 14, 12 and 26 fail, since 26 is less than 52.
        facing = f1 <= 30 && f2 <= 30 && !(f3 > 25 && f1 + f2 < 2 * f3);
      }
      if (!facing || line_hits_ridge(skel, ci->x, ci->y, cj->x, cj->y, w)) continue;
      // The gap is closed in the skeleton itself, so the traces in minutiae_post_filter later run
      // across it.
      line_draw(skel, ci->x, ci->y, cj->x, cj->y, w);
      ci->type = 0;
      cj->type = 0;
    }
  }
}

void bifurcations_prune(minutia_candidate_list_t* list) {
  const int n = list->count < MINUTIA_CANDIDATES ? list->count : MINUTIA_CANDIDATES;
  for (int i = 0; i < n; ++i) {
    minutia_candidate_t* ci = Entry(list, i);
    if (ci->type != 2) continue;
    for (int j = i - 1; j >= 0; --j) {
      minutia_candidate_t* cj = Entry(list, j);
      const int dy = ci->y - cj->y, dx = ci->x - cj->x;
      if (dy > 15) break;
      if (cj->type != 2 || abs(dx) >= 16 || dx * dx + dy * dy > 225) continue;
      const int a = angle_of(dy, dx);
      // Both are dropped when their angles point away from each other along the line that connects
      // them, within 15 steps. The skeleton is not changed.
      if (Fold256(a, ci->angle) <= 15 && Fold256(a + 128, cj->angle) <= 15) {
        ci->type = 0;
        cj->type = 0;
      }
    }
  }
}

void minutia_copy(const minutia_candidate_t* entry, minutia_candidate_t* sel) {
  sel->x = entry->x;
  sel->y = entry->y;
  sel->angle = entry->angle;
  sel->type = static_cast<uint8_t>(entry->type <= 4 ? entry->type : entry->flags + 5);
}

void minutiae_select(const minutia_candidate_list_t* list, minutia_candidate_list_t* sel) {
  int count = 0;
  const int n = list->count < MINUTIA_CANDIDATES ? list->count : MINUTIA_CANDIDATES;
  // Two passes put entries longer than 10 first, so these are the ones kept when MINUTIA_MAX is
  // reached.
  for (int group = 0; group < 2; ++group) {
    for (int k = 0; k < n && count < MINUTIA_MAX; ++k) {
      const minutia_candidate_t& c = list->entries[k];
      if (c.type == 0 || c.flags != 0) continue;
      if ((group == 0) != (c.length > 10)) continue;
      minutia_copy(&c, &sel->entries[count++]);
    }
    if (group == 0) sel->first_group = static_cast<uint16_t>(count);
  }
  sel->count = static_cast<uint16_t>(count);
  const int second = list->second_count < MINUTIA_LIST_ENTRIES - MINUTIA_CANDIDATES
                         ? list->second_count
                         : MINUTIA_LIST_ENTRIES - MINUTIA_CANDIDATES;
  for (int k = 0; k < second && count < MINUTIA_MAX; ++k) {
    minutia_copy(&list->entries[MINUTIA_CANDIDATES + k], &sel->entries[count++]);
  }
  // This is the running total including the first part, not the number of entries taken from the
  // second list; count above stops before them.
  sel->second_count = static_cast<uint16_t>(count);
}

int minutia_descriptor(const uint8_t* orient, const region_rows_t* region, int x, int y, int angle,
                       minutia_record_t* records, int n, int w) {
  return Descriptor<int16_t>(orient, region, x, y, angle, &records[n], w, false);
}

int minutia_descriptor_invariant(const uint8_t* orient, const region_rows_t* region, int x, int y,
                                 int angle, minutia_record_t* records, int n, int w) {
  return Descriptor<int32_t>(orient, region, x, y, angle, &records[n], w, true);
}

int ridge_point_check(uint8_t* skel, int w, int h, int x, int y) {
  if (x < 1 || x >= w - 1 || y < 15 || y >= h - 1) return 0;
  uint8_t* p = skel + y * w + x;
  if (*p != kRidge || NeighbourSum(skel, w, x, y) != 1530) return 0;
  // Two slots are enough, because the sum of 1530 has just established exactly two ridge
  // neighbours.
  int branch[2], n = 0;
  for (int d = 0; d < 8; ++d) {
    if (p[kRingRow[d] * w + kRingCol[d]] == kRidge) branch[n++] = d;
  }
  int result = 1;
  for (int b = 0; b < 2 && result; ++b) {
    // Follow this branch with the other one's first pixel hidden.
    uint8_t* other = p + kRingRow[branch[1 - b]] * w + kRingCol[branch[1 - b]];
    *other = kBackground;
    minutia_candidate_t t;
    memset(&t, 0, sizeof t);
    t.x = static_cast<uint16_t>(x);
    t.y = static_cast<uint16_t>(y);
    ending_trace(skel, &t, w);
    *other = kRidge;
    // The hidden pixel has been put back before this test, so the skeleton is unchanged whatever
    // the result.
    if (t.length < 10) result = 0;
  }
  return result;
}

void minutiae_post_filter(uint8_t* skel, int w, int h, minutia_record_t* records, int count) {
  for (int i = 0; i < count; ++i) records[i].valid = 1;
  for (int i = 0; i < count; ++i) {
    int close = 0;
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      const int dx = records[i].x - records[j].x, dy = records[i].y - records[j].y;
      // The limit is 25 pixels, and five or more others this close reject the record. The valid
      // flags are not consulted here, so the outcome does not depend on the order of the records.
      if (dx * dx + dy * dy < 625) ++close;
    }
    if (close > 4) records[i].valid = 0;
  }
  for (int i = 0; i < count; ++i) {
    minutia_record_t& r = records[i];
    if (!r.valid) continue;
    // 63 of 255 units is about a quarter turn, so the probe runs across the minutia's direction,
    // first to one side and then to the other.
    const int b = r.angle + 63;
    for (int side = 0; side < 2 && r.valid; ++side) {
      for (int k = 5; k <= 29; ++k) {
        const int d = side == 0 ? k : -k;
        const int px = r.x + ((cos1024(b) * d) >> 10), py = r.y + ((sin1024(b) * d) >> 10);
        if (py < 0 || py >= h) continue;
        const uint8_t* row = skel + py * w;
        int found = -1;
        if (px >= 0 && px < w && row[px] == kRidge) {
          // The columns to the left and right are tried as well, since the probe can step past a
          // line one pixel wide.
          found = px;
        } else if (px >= 1 && px < w && row[px - 1] == kRidge) {
          found = px - 1;
        } else if (px >= 0 && px < w - 1 && row[px + 1] == kRidge) {
          found = px + 1;
        }
        if (found < 0) continue;
        // Only the first ridge met on each side is judged: it must run on for 10 pixels both ways.
        // A side without any ridge within 29 pixels does not count against the record.
        if (!ridge_point_check(skel, w, h, found, py)) r.valid = 0;
        break;
      }
    }
  }
}

int line_hits_ridge(const uint8_t* skel, int x1, int y1, int x2, int y2, int w) {
  const int dx = abs(x1 - x2), dy = abs(y1 - y2);
  if (dx + dy - 1 < 1) return 0;
  // From the point with the smaller row (the second one on equal rows).
  int x = x1, y = y1, tx = x2;
  if (y2 <= y1) {
    x = x2;
    y = y2;
    tx = x1;
  }
  const int step = tx > x ? 1 : -1;
  int16_t e = 0;
  int cols = 0, rows = 0;
  // Each step changes either the row or the column, never both, so the path cannot slip diagonally
  // through a thin line. The dx + dy - 1 steps stop short of the other point, and the starting
  // point is not tested either.
  for (int s = 0; s < dx + dy - 1; ++s) {
    bool row_step;
    if (dy == 0) {
      row_step = false;
    } else if (dx < dy) {
      row_step = e >= 0;
    } else {
      row_step = e < 0;
    }
    // Never past the other point's row or column.
    if (row_step && rows == dy) row_step = false;
    if (!row_step && cols == dx) row_step = true;
    if (row_step) {
      ++y;
      ++rows;
      e = static_cast<int16_t>(e - dx);
    } else {
      x += step;
      ++cols;
      e = static_cast<int16_t>(e + dy);
    }
    if (skel[y * w + x] == kRidge) return 1;
  }
  return 0;
}

void line_draw(uint8_t* skel, int x1, int y1, int x2, int y2, int w) {
  skel[y1 * w + x1] = kRidge;
  skel[y2 * w + x2] = kRidge;
  if (x2 < x1) {
    int t = x1;
    x1 = x2;
    x2 = t;
    t = y1;
    y1 = y2;
    y2 = t;
  }
  const int dx = x2 - x1, dy = abs(y2 - y1);
  if (dx == 0 && dy == 0) return;  // one point: nothing between
  const int ystep = y2 > y1 ? 1 : -1;
  int e = 0;
  if (dx >= dy) {
    // The slope is kept in 1/256 pixel, and the line moves over once the error reaches half a
    // pixel. For dx = 4 and dy = 2, s is 128, and the three pixels between the ends lie 1, 1 and 2
    // rows from the start.
    const int s = (dy * 256) / dx;
    int y = y1;
    for (int x = x1 + 1; x < x2; ++x) {
      e += s;
      if (e >= 128) {
        y += ystep;
        e -= 256;
      }
      skel[y * w + x] = kRidge;
    }
  } else {
    const int s = (dx * 256) / dy;
    int x = x1;
    for (int y = y1 + ystep; y != y2; y += ystep) {
      e += s;
      if (e >= 128) {
        ++x;
        e -= 256;
      }
      skel[y * w + x] = kRidge;
    }
  }
}

// Lists for each record the others within radius, nearest first, and copies those within limit to
// out. Indices and distances are stored in bytes, so n may be at most 256 and radius at most 255.
void minutiae_neighbour_lists(const minutia_record_t* records, int n, minutia_neighbour_list_t* out,
                              int limit, minutia_neighbour_list_t* work, int radius) {
  for (int i = 0; i < n; ++i) {
    work[i].count = 0;
    out[i].count = 0;
  }
  auto add = [&](int self, int other, int distance, int dy, int dx) {
    minutia_neighbour_list_t& l = work[self];
    // Pairs met after the list is full are dropped, in record order and before any sorting.
    if (l.count >= MINUTIA_NEIGHBOURS) return;
    l.distance[l.count] = static_cast<uint8_t>(distance);
    l.index[l.count] = static_cast<uint8_t>(other);
    // The direction is relative to the record's own angle, so the two entries of a pair differ.
    l.direction[l.count] =
        static_cast<uint16_t>(angle_wrap255(angle_of(dy, dx) - records[self].angle));
    ++l.count;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const int dy = records[j].y - records[i].y, dx = records[j].x - records[i].x;
      const int d = isqrt_newton(static_cast<uint32_t>(dx * dx + dy * dy));
      if (d > radius) continue;
      add(i, j, d, dy, dx);
      add(j, i, d, -dy, -dx);
    }
  }
  for (int i = 0; i < n; ++i) {
    minutia_neighbour_list_t& l = work[i];
    // Sorted by distance: forward and backward passes until nothing moves.
    auto swap = [&](int a, int b) {
      uint8_t t8 = l.distance[a];
      l.distance[a] = l.distance[b];
      l.distance[b] = t8;
      t8 = l.index[a];
      l.index[a] = l.index[b];
      l.index[b] = t8;
      const uint16_t t16 = l.direction[a];
      l.direction[a] = l.direction[b];
      l.direction[b] = t16;
    };
    bool moved = true;
    while (moved) {
      moved = false;
      for (int k = 0; k + 1 < l.count; ++k) {
        // Only a strictly larger distance is swapped, so equal distances keep their record order
        // and the loop comes to an end.
        if (l.distance[k] > l.distance[k + 1]) swap(k, k + 1), moved = true;
      }
      for (int k = l.count - 2; k >= 0; --k) {
        if (l.distance[k] > l.distance[k + 1]) swap(k, k + 1), moved = true;
      }
    }
    int c = 0;
    while (c < l.count && l.distance[c] <= limit) {
      out[i].distance[c] = l.distance[c];
      out[i].index[c] = l.index[c];
      out[i].direction[c] = l.direction[c];
      ++c;
    }
    out[i].count = static_cast<uint16_t>(c);
  }
}

int minutiae_extract(uint8_t* skel, const uint8_t* orient, minutiae_template_t* tpl, int mode) {
  if (skel == nullptr || orient == nullptr || tpl == nullptr) return 0;
  const int w = tpl->width, h = tpl->height;
  tpl->count = 0;
  memset(tpl->records, 255, sizeof tpl->records);
  // The return value is 0 only for a missing pointer. An unsuitable size or a failed allocation
  // returns 1 with no records.
  if (w < 3 || h < 3 || h > RIDGE_MAX_ROWS) return 1;
  // No trace or probe may leave the image: while the extraction runs, its
  // outermost rows and columns are background (as the cleaning step leaves
  // them); the caller's border bytes are put back at the end (nothing the
  // extraction draws reaches them).
  uint8_t* border = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(2 * (w + h))));
  if (border == nullptr) return 1;
  for (int x = 0; x < w; ++x) {
    // The buffer holds the top row, the bottom row, the left column and the right column, starting
    // at 0, w, 2w and 2w + h.
    border[x] = skel[x];
    border[w + x] = skel[(h - 1) * w + x];
    skel[x] = skel[(h - 1) * w + x] = kBackground;
  }
  for (int y = 0; y < h; ++y) {
    border[2 * w + y] = skel[y * w];
    border[2 * w + h + y] = skel[y * w + w - 1];
    skel[y * w] = skel[y * w + w - 1] = kBackground;
  }
  region_rows_t region;
  SafeRegion(&tpl->region, w, h, &region);
  minutia_candidate_list_t cand, sel;
  memset(&cand, 0, sizeof cand);
  memset(&sel, 0, sizeof sel);
  minutia_candidates_detect(skel, &region, w, h, &cand, 1);
  minutia_candidates_validate(&region, &cand);
  // Tracing has to come before joining and pruning, which compare the angles it stores.
  for (int k = 0; k < cand.count; ++k) {
    if (cand.entries[k].type == 1) {
      ending_trace(skel, &cand.entries[k], w);
    } else if (cand.entries[k].type == 2) {
      bifurcation_analyse(skel, &cand, k, w);
    }
  }
  endings_join(skel, &cand, w, mode);
  bifurcations_prune(&cand);
  minutiae_select(&cand, &sel);
  for (int k = 0; k < sel.count && tpl->count < MINUTIA_MAX; ++k) {
    const minutia_candidate_t& s = sel.entries[k];
    minutia_descriptor(orient, &region, s.x, s.y, s.angle, tpl->records, tpl->count, w);
    ++tpl->count;
  }
  minutiae_post_filter(skel, w, h, tpl->records, tpl->count);
  tpl->count_copy = tpl->count;
  // Columns go back before rows: the corners were already blanked when the columns were saved, so
  // only the row copies hold their original values.
  for (int y = 0; y < h; ++y) {
    skel[y * w] = border[2 * w + y];
    skel[y * w + w - 1] = border[2 * w + h + y];
  }
  for (int x = 0; x < w; ++x) {
    skel[x] = border[x];
    skel[(h - 1) * w + x] = border[w + x];
  }
  fp_tee_free(border);
  return 1;
}
