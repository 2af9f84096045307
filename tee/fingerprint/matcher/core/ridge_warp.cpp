// Ridge agreement that follows the skin's stretch (see ridge_warp.h).
#include "tee/fingerprint/matcher/core/ridge_warp.h"

namespace mc_warp {
namespace {

constexpr int kSweeps = 8;  // passes of the move choice at most

uint64_t Shift(uint64_t row, int s) {
  if (s >= 64 || s <= -64) return 0;
  return s >= 0 ? row >> s : row << -s;
}

int Bits8(uint32_t v) {
  v = v - ((v >> 1) & 0x55u);
  v = (v & 0x33u) + ((v >> 2) & 0x33u);
  return static_cast<int>((v + (v >> 4)) & 0x0Fu);
}

int Abs(int v) { return v < 0 ? -v : v; }

// Label l as a move in full pixels.
int MoveX(int l) { return l % (2 * kReach + 1) - kReach; }
int MoveY(int l) { return l / (2 * kReach + 1) - kReach; }
constexpr int kRigid = kLabels / 2;

// Pixels compared (n) and agreeing (a) per region, the probe map shifted by
// (sx, sy) whole half pixels onto the view.
void RegionCounts(const Map& p, const Map& v, int gh, int sx, int sy, int rw, int16_t* n, int16_t* a) {
  const int regions = rw * ((gh + kRegion - 1) / kRegion);
  for (int k = 0; k < regions; ++k) n[k] = a[k] = 0;
  for (int y = 0; y < gh; ++y) {
    const int vy = y + sy;
    if (vy < 0 || vy >= gh) continue;
    // View column x + sx brought to probe column x.
    const uint64_t m = p.mask[y] & Shift(v.mask[vy], sx);
    if (m == 0) continue;
    const uint64_t agree = ~(p.ridge[y] ^ Shift(v.ridge[vy], sx)) & m;
    int16_t* nr = n + (y / kRegion) * rw;
    int16_t* ar = a + (y / kRegion) * rw;
    for (int rx = 0; rx < rw; ++rx) {
      nr[rx] = static_cast<int16_t>(nr[rx] + Bits8(static_cast<uint32_t>(m >> (kRegion * rx)) & 0xFFu));
      ar[rx] = static_cast<int16_t>(ar[rx] + Bits8(static_cast<uint32_t>(agree >> (kRegion * rx)) & 0xFFu));
    }
  }
}

// Cost of region k taking label l against its active neighbours' labels.
int Strain(const int* label, const uint8_t* active, int rw, int rh, int k, int l, int step) {
  const int x = k % rw, y = k / rw;
  int cost = 0;
  const int nb[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& d : nb) {
    const int nx = x + d[0], ny = y + d[1];
    if (nx < 0 || nx >= rw || ny < 0 || ny >= rh) continue;
    const int j = ny * rw + nx;
    if (!active[j]) continue;
    cost += Abs(MoveX(l) - MoveX(label[j])) + Abs(MoveY(l) - MoveY(label[j]));
  }
  return cost * step;
}

// Total: every active region's net agreement at its label, less the strain
// between neighbours (each pair counted once).
int Energy(const int16_t (*net)[kMaxRegions], const int* label, const uint8_t* active, int rw, int rh, int step) {
  int e = 0;
  for (int k = 0; k < rw * rh; ++k) {
    if (!active[k]) continue;
    e += net[label[k]][k];
    const int x = k % rw, y = k / rw;
    if (x + 1 < rw && active[k + 1]) {
      e -= step * (Abs(MoveX(label[k]) - MoveX(label[k + 1])) + Abs(MoveY(label[k]) - MoveY(label[k + 1])));
    }
    if (y + 1 < rh && active[k + rw]) {
      e -= step * (Abs(MoveX(label[k]) - MoveX(label[k + rw])) + Abs(MoveY(label[k]) - MoveY(label[k + rw])));
    }
  }
  return e;
}

// Each region in turn takes the label that serves the total best given its
// neighbours' (its current one kept on ties), until nothing changes.
void Settle(const int16_t (*net)[kMaxRegions], const uint8_t* usable, int* label, const uint8_t* active, int rw,
            int rh, int step) {
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool changed = false;
    for (int k = 0; k < rw * rh; ++k) {
      if (!active[k]) continue;
      int best = label[k];
      int best_v = net[best][k] - Strain(label, active, rw, rh, k, best, step);
      for (int l = 0; l < kLabels; ++l) {
        if (!usable[l]) continue;
        const int v = net[l][k] - Strain(label, active, rw, rh, k, l, step);
        if (v > best_v) {
          best_v = v;
          best = l;
        }
      }
      if (best != label[k]) {
        label[k] = best;
        changed = true;
      }
    }
    if (!changed) break;
  }
}

}  // namespace

Result Align(const Map phase[4], const Map& view, int gw, int gh, int dx, int dy, int step, int8_t (*moves)[2]) {
  const int rw = (gw + kRegion - 1) / kRegion, rh = (gh + kRegion - 1) / kRegion;
  const int regions = rw * rh;
  static int16_t n[kLabels][kMaxRegions], a[kLabels][kMaxRegions], net[kLabels][kMaxRegions];
  uint8_t usable[kLabels];  // moves whose phase of the probe is there
  for (int l = 0; l < kLabels; ++l) {
    // A move of u full pixels: phase u odd, and the whole half pixels
    // (u + phase) / 2 (the phase's pixel x lies half a half pixel on).
    const int ux = MoveX(l), uy = MoveY(l);
    const int ox = ux & 1, oy = uy & 1;
    const Map& p = phase[ox + 2 * oy];
    usable[l] = p.ridge != nullptr ? 1 : 0;
    if (!usable[l]) {
      for (int k = 0; k < regions; ++k) n[l][k] = a[l][k] = 0;
    } else {
      RegionCounts(p, view, gh, dx + (ux + ox) / 2, dy + (uy + oy) / 2, rw, n[l], a[l]);
    }
    for (int k = 0; k < regions; ++k) net[l][k] = static_cast<int16_t>(2 * a[l][k] - n[l][k]);
  }
  // Regions the rigid fit overlaps; the others stay at the rigid fit and
  // count for nothing.
  uint8_t active[kMaxRegions] = {};
  int rigid[kMaxRegions], free_start[kMaxRegions];
  for (int k = 0; k < regions; ++k) {
    active[k] = n[kRigid][k] >= 8 ? 1 : 0;
    rigid[k] = kRigid;
    int best = kRigid;
    for (int l = 0; l < kLabels; ++l) {
      if (usable[l] && net[l][k] > net[best][k]) best = l;
    }
    free_start[k] = best;
  }
  // From the rigid fit, and from every region at its own best move: the
  // settled choice of higher total wins (the rigid start on ties).
  Settle(net, usable, rigid, active, rw, rh, step);
  Settle(net, usable, free_start, active, rw, rh, step);
  const int e_rigid = Energy(net, rigid, active, rw, rh, step);
  const int e_free = Energy(net, free_start, active, rw, rh, step);
  const int* label = e_free > e_rigid ? free_start : rigid;
  Result r = {0, e_free > e_rigid ? e_free : e_rigid, 0};
  for (int k = 0; k < regions; ++k) {
    if (moves != nullptr) {
      moves[k][0] = static_cast<int8_t>(MoveX(label[k]));
      moves[k][1] = static_cast<int8_t>(MoveY(label[k]));
    }
    if (!active[k]) continue;
    r.overlap += n[label[k]][k];
    r.moved += label[k] != kRigid ? 1 : 0;
  }
  return r;
}

}  // namespace mc_warp
