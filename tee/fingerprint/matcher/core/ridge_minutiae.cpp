// Minutiae of half-resolution ridge maps and their pairing under a fit (see
// ridge_minutiae.h).
#include "tee/fingerprint/matcher/core/ridge_minutiae.h"

#include <string.h>

#include "tee/fingerprint/matcher/minutiae.h"
#include "tee/fingerprint/matcher/ridge_steps.h"

namespace mc_minutiae {
namespace {

constexpr int kMaxW = 64 + 2, kMaxH = 128 + 2;  // the map with a background border
constexpr uint8_t kRidge = 0, kClear = 255;
constexpr int kEdgeMargin = 3;   // pixels of foreground a minutia needs around it
constexpr int kTraceSteps = 5;   // skeleton steps that give a direction
constexpr int kShortBranch = 3;  // a branch ending in a fork before this is a spur
constexpr int kMinApart2 = 8;    // squared distance below which two minutiae are map noise

// The eight neighbours clockwise from up: (dx, dy).
const int8_t kRingX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const int8_t kRingY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The whole (2r + 1)^2 square around (x, y) is foreground.
bool Interior(const uint64_t* mask, int gw, int gh, int x, int y, int r) {
  if (x - r < 0 || y - r < 0 || x + r >= gw || y + r >= gh) return false;
  const uint64_t span = ((2ull << (2 * r)) - 1) << (x - r);
  for (int yy = y - r; yy <= y + r; ++yy) {
    if ((mask[yy] & span) != span) return false;
  }
  return true;
}

struct Skeleton {
  uint8_t px[kMaxW * kMaxH];
  int w, h;  // padded
  bool On(int x, int y) const { return px[y * w + x] == kRidge; }
};

// Ridge neighbours around the ring and the number of separate branches (the
// crossing number).
int Branches(const Skeleton& s, int x, int y) {
  int changes = 0;
  for (int k = 0; k < 8; ++k) {
    const bool a = s.On(x + kRingX[k], y + kRingY[k]);
    const bool b = s.On(x + kRingX[(k + 1) & 7], y + kRingY[(k + 1) & 7]);
    changes += a != b ? 1 : 0;
  }
  return changes / 2;
}

struct Trace {
  int x, y;    // where it stopped
  int steps;
  bool fork;   // stopped at a point where the skeleton branches
};

// Follows the skeleton from (x0, y0) through its neighbour (x1, y1) for up to
// kTraceSteps steps, never back onto the pixels in `avoid` (n of them).
Trace Follow(const Skeleton& s, int x0, int y0, int x1, int y1, const int16_t* avoid, int n) {
  int16_t seen[2 * (kTraceSteps + 8)];
  int ns = 0;
  for (int i = 0; i < n && ns + 2 <= static_cast<int>(sizeof seen / sizeof seen[0]); ++i) {
    seen[ns++] = avoid[2 * i];
    seen[ns++] = avoid[2 * i + 1];
  }
  seen[ns++] = static_cast<int16_t>(x0);
  seen[ns++] = static_cast<int16_t>(y0);
  Trace t = {x1, y1, 1, false};
  while (t.steps < kTraceSteps) {
    seen[ns++] = static_cast<int16_t>(t.x);
    seen[ns++] = static_cast<int16_t>(t.y);
    if (Branches(s, t.x, t.y) >= 3) {
      t.fork = true;
      break;
    }
    // The next pixel: an unvisited ridge neighbour; of several, those next to
    // no visited pixel but the current one (a staircase's corner pixels touch
    // the previous pixel too).
    int clean = -1, count = 0, touching = -1;
    for (int k = 0; k < 8; ++k) {
      const int nx = t.x + kRingX[k], ny = t.y + kRingY[k];
      if (!s.On(nx, ny)) continue;
      bool visited = false, touches = false;
      for (int i = 0; i + 1 < ns; i += 2) {
        if (seen[i] == nx && seen[i + 1] == ny) visited = true;
        const int ax = seen[i] - nx, ay = seen[i + 1] - ny;
        if (!(seen[i] == t.x && seen[i + 1] == t.y) && ax >= -1 && ax <= 1 && ay >= -1 && ay <= 1) touches = true;
      }
      if (visited) continue;
      if (!touches) {
        ++count;
        if (clean < 0 || (k & 1) == 0) clean = k;
      } else if (touching < 0) {
        touching = k;
      }
    }
    const int best = clean >= 0 ? clean : touching;
    if (best < 0 || count > 2) break;
    t.x += kRingX[best];
    t.y += kRingY[best];
    ++t.steps;
  }
  return t;
}

int AngleTo(int x0, int y0, int x1, int y1) { return angle_of(y1 - y0, x1 - x0) & 255; }

int AngleGap(int a, int b) {
  const int d = (a - b) & 255;
  return d > 128 ? 256 - d : d;
}

Skeleton g_skeleton;

}  // namespace

void Extract(const uint64_t* ridge, const uint64_t* mask, int gw, int gh, Minutiae* out) {
  out->count = 0;
  if (gw <= 0 || gh <= 0 || gw > kMaxW - 2 || gh > kMaxH - 2) return;
  Skeleton& s = g_skeleton;
  s.w = gw + 2;
  s.h = gh + 2;
  memset(s.px, kClear, static_cast<size_t>(s.w * s.h));
  for (int y = 0; y < gh; ++y) {
    const uint64_t r = ridge[y] & mask[y];
    for (int x = 0; x < gw; ++x) {
      if ((r >> x) & 1u) s.px[(y + 1) * s.w + x + 1] = kRidge;
    }
  }
  ridge_thin(s.px, s.w, s.h);
  Minutia found[2 * kMaxMinutiae];
  int n = 0;
  for (int y = 1; y + 1 < s.h && n < 2 * kMaxMinutiae; ++y) {
    for (int x = 1; x + 1 < s.w && n < 2 * kMaxMinutiae; ++x) {
      if (!s.On(x, y)) continue;
      const int b = Branches(s, x, y);
      if (b != 1 && b != 3) continue;
      if (!Interior(mask, gw, gh, x - 1, y - 1, kEdgeMargin)) continue;
      // The first pixel of each branch around the ring (a side neighbour
      // where the branch has one).
      int16_t start[2 * 4];
      int starts = 0;
      for (int k = 0; k < 8 && starts < 4; ++k) {
        const int px = x + kRingX[k], py = y + kRingY[k];
        if (!s.On(px, py) || s.On(x + kRingX[(k + 7) & 7], y + kRingY[(k + 7) & 7])) continue;
        // k begins a run of ridge neighbours; prefer its side pixel.
        int pick = k;
        for (int j = k; j < k + 8 && s.On(x + kRingX[j & 7], y + kRingY[j & 7]); ++j) {
          if ((j & 1) == 0) {
            pick = j & 7;
            break;
          }
        }
        start[2 * starts] = static_cast<int16_t>(x + kRingX[pick]);
        start[2 * starts + 1] = static_cast<int16_t>(y + kRingY[pick]);
        ++starts;
      }
      if (starts != b) continue;
      Minutia m = {static_cast<int16_t>(x - 1), static_cast<int16_t>(y - 1), 0, static_cast<uint8_t>(b)};
      if (b == 1) {
        const Trace t = Follow(s, x, y, start[0], start[1], nullptr, 0);
        if (t.fork && t.steps < kShortBranch) continue;  // a spur off a ridge
        m.angle = static_cast<uint8_t>(AngleTo(x, y, t.x, t.y));
      } else {
        int a[3];
        bool spur = false;
        for (int i = 0; i < 3; ++i) {
          const Trace t = Follow(s, x, y, start[2 * i], start[2 * i + 1], start, 3);
          if (t.steps < kShortBranch && !t.fork) spur = true;
          a[i] = AngleTo(x, y, t.x, t.y);
        }
        if (spur) continue;
        // The stem is the branch left out of the closest pair; the fork's
        // direction points away from it, between the other two.
        int stem = 2, gap = AngleGap(a[0], a[1]);
        if (AngleGap(a[1], a[2]) < gap) {
          gap = AngleGap(a[1], a[2]);
          stem = 0;
        }
        if (AngleGap(a[2], a[0]) < gap) stem = 1;
        m.angle = static_cast<uint8_t>((a[stem] + 128) & 255);
      }
      found[n++] = m;
    }
  }
  // Points closer than a ridge's width are breaks, bridges and ragged
  // edges of the map: all of them go.
  bool drop[2 * kMaxMinutiae] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const int ax = found[i].x - found[j].x, ay = found[i].y - found[j].y;
      if (ax * ax + ay * ay <= kMinApart2) drop[i] = drop[j] = true;
    }
  }
  for (int i = 0; i < n && out->count < kMaxMinutiae; ++i) {
    if (!drop[i]) out->m[out->count++] = found[i];
  }
}

namespace {

// Probe point (x, y), half-resolution pixels, in the view's half-resolution
// frame under the fit, in eighths of a pixel.
void ToView(const Fit& f, int x, int y, int32_t* vx8, int32_t* vy8) {
  // Full-resolution eighths: pixel centre 2x + 0.5, frame centre (w - 1) / 2.
  const int32_t px = 16 * x + 4 - 4 * (f.w - 1), py = 16 * y + 4 - 4 * (f.h - 1);
  const int32_t qx = (f.c * px - f.s * py + 2048) >> 12, qy = (f.s * px + f.c * py + 2048) >> 12;
  *vx8 = (qx + 4 * (f.w - 1) - 4) / 2 + 8 * f.dx;
  *vy8 = (qy + 4 * (f.h - 1) - 4) / 2 + 8 * f.dy;
}

// View point (x, y) back in the unturned probe's frame, in eighths.
void ToProbe(const Fit& f, int x, int y, int32_t* px8, int32_t* py8) {
  const int32_t qx = 16 * (x - f.dx) + 4 - 4 * (f.w - 1), qy = 16 * (y - f.dy) + 4 - 4 * (f.h - 1);
  const int32_t sx = (f.c * qx + f.s * qy + 2048) >> 12, sy = (-f.s * qx + f.c * qy + 2048) >> 12;
  *px8 = (sx + 4 * (f.w - 1) - 4) / 2;
  *py8 = (sy + 4 * (f.h - 1) - 4) / 2;
}

int Nearest(int32_t v8) { return v8 >= 0 ? (v8 + 4) >> 3 : -((-v8 + 4) >> 3); }

constexpr int kPairMargin = 2;     // foreground around a point that counts as inside the overlap
constexpr int32_t kPairDist8 = 20;  // 2.5 half pixels, in eighths
constexpr int kPairAngle = 32;     // 45 degrees

}  // namespace

Pairing Pair(const Minutiae& probe, const uint64_t* probe_mask, const Minutiae& view, const uint64_t* view_mask,
             int gw, int gh, const Fit& fit) {
  Pairing out = {0, 0, 0};
  int32_t px[kMaxMinutiae], py[kMaxMinutiae];
  bool in_probe[kMaxMinutiae], in_view[kMaxMinutiae], used[kMaxMinutiae] = {};
  for (int i = 0; i < probe.count; ++i) {
    ToView(fit, probe.m[i].x, probe.m[i].y, &px[i], &py[i]);
    in_probe[i] = Interior(view_mask, gw, gh, Nearest(px[i]), Nearest(py[i]), kPairMargin);
    out.probe += in_probe[i] ? 1 : 0;
  }
  for (int j = 0; j < view.count; ++j) {
    int32_t x8, y8;
    ToProbe(fit, view.m[j].x, view.m[j].y, &x8, &y8);
    in_view[j] = Interior(probe_mask, gw, gh, Nearest(x8), Nearest(y8), kPairMargin);
    out.view += in_view[j] ? 1 : 0;
  }
  // Each probe minutia in the overlap takes the nearest free view minutia
  // within reach and direction.
  for (int i = 0; i < probe.count; ++i) {
    if (!in_probe[i]) continue;
    const int angle = (probe.m[i].angle + fit.turn) & 255;
    int best = -1;
    int32_t best_d2 = kPairDist8 * kPairDist8 + 1;
    for (int j = 0; j < view.count; ++j) {
      if (!in_view[j] || used[j] || AngleGap(angle, view.m[j].angle) > kPairAngle) continue;
      const int32_t ax = 8 * view.m[j].x - px[i], ay = 8 * view.m[j].y - py[i];
      const int32_t d2 = ax * ax + ay * ay;
      if (d2 < best_d2) {
        best_d2 = d2;
        best = j;
      }
    }
    if (best >= 0) {
      used[best] = true;
      ++out.paired;
    }
  }
  return out;
}

// Per sensor type: the score a pair adds, up to how many pairs, and what a
// fit with no pair loses. Unrelated fingers whose ridge maps agree well pair
// one minutia or more by chance in about two fits of five, touches of one
// finger in nineteen of twenty; the smallest frame leans on it more
// (0x4D12's 3.5 x 4 mm leaves the ridge maps least to tell fingers apart).
// Types without a rule of their own take the first.
struct Rule {
  int32_t sensor_type;
  int16_t per_pair, max_pairs, none;
};
const Rule kRules[] = {
    {9, 15, 3, 40},   // 0x4E36 64x80
    {1, 15, 3, 40},   // 0x4C21 88x112
    {11, 25, 3, 60},  // 0x4D12 56x64
};

int ScoreChange(const Pairing& p, int32_t sensor_type) {
  const Rule* rule = &kRules[0];
  for (const Rule& r : kRules) {
    if (r.sensor_type == sensor_type) rule = &r;
  }
  const int pairs = p.paired < rule->max_pairs ? p.paired : rule->max_pairs;
  return p.paired > 0 ? rule->per_pair * pairs : -rule->none;
}

}  // namespace mc_minutiae
