// The matcher core behind the library's call table (see matcher_core.h).
#include "tee/fingerprint/matcher/core/matcher_core.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/matcher/algo_core.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/matcher/core/ridge_minutiae.h"
#include "tee/fingerprint/matcher/core/ridge_warp.h"
#include "tee/fingerprint/matcher/map_cipher.h"
#include "tee/fingerprint/matcher/minutiae.h"

namespace {

constexpr uint32_t kTemplateTag = 0x4C505446u;  // live template
constexpr uint32_t kSessionTag = 0x53524E45u;   // live enrol session
constexpr uint8_t kBackground = 255;
constexpr int kNoScore = -1001;
constexpr int kRotations = 13;  // searched turns: -30 .. +30 degrees in steps of 5
constexpr int kTurns = 2 * kRotations - 1;  // with the half steps between them
constexpr int kCentre = kTurns / 2;         // the unturned probe
constexpr int kHypotheses = 3;  // block alignments refined on the ridge maps
constexpr int kFineRadius = 3;  // half-resolution pixels around a block alignment

// cos and sin of 0, 2.5, ..., 30 degrees, times 4096.
const int16_t kCos[13] = {4096, 4092, 4080, 4061, 4034, 3999, 3956, 3906, 3849, 3784, 3712, 3633, 3547};
const int16_t kSin[13] = {0, 179, 357, 535, 711, 887, 1060, 1232, 1401, 1567, 1731, 1891, 2048};
// atan(i / 64) in 1/256 of a turn.
const uint8_t kAtan[65] = {0,  1,  1,  2,  3,  3,  4,  4,  5,  6,  6,  7,  8,  8,  9,  9,  10,
                           11, 11, 12, 12, 13, 13, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19,
                           20, 20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25, 25, 26, 26, 27, 27,
                           27, 28, 28, 29, 29, 29, 30, 30, 30, 31, 31, 31, 32, 32};
// cos(2 pi d / 256) times 256 for d = 0 .. 64.
const int16_t kCosQ[65] = {256, 256, 256, 255, 255, 254, 253, 252, 251, 250, 248, 247, 245,
                           243, 241, 239, 237, 234, 231, 229, 226, 223, 220, 216, 213, 209,
                           206, 202, 198, 194, 190, 185, 181, 177, 172, 167, 162, 157, 152,
                           147, 142, 137, 132, 126, 121, 115, 109, 104, 98,  92,  86,  80,
                           74,  68,  62,  56,  50,  44,  38,  31,  25,  19,  13,  6,   0};

// Scores a probe must reach, per sensor type and sv_secure_level, and the
// stricter scores of an update (see THRESHOLDS.md): the frame's size decides
// how well unrelated fingers agree. Types without a table of their own take
// the first one.
constexpr int kLevels = 4;
// How strictly fits are scored differs with the frame too: the share of
// the smaller foreground from which an overlap counts in full (below it the
// score falls with the square root of the share) and the weight of the
// disagreeing blocks' penalty. Partial overlaps of unrelated fingers agree
// well on the small frames, while a genuine touch mostly lies over some
// enrolment touch: 0x4E36 counts only a whole overlap in full, 0x4D12 four
// fifths, 0x4C21 (whose larger frame holds more ridge endings and forks)
// two thirds. On 0x4D12 the blocks are judged at the rigid fit: regions
// free to follow the skin's stretch helped the other frames but not its
// 3.5 x 4 mm, where a 2 x 2-block region is a sixth of the frame.
struct Thresholds {
  int32_t sensor_type;
  int16_t match[kLevels];
  int16_t update[kLevels];
  int16_t full_num, full_den;  // share of the smaller foreground that counts in full
  int16_t block_weight;        // times the disagreeing blocks' penalty
  int16_t region_shift;        // half pixels a region of a fit may move to judge its blocks
};
const Thresholds kThresholds[] = {
    {9, {525, 540, 545, 555}, {565, 580, 585, 595}, 1, 1, 2, 1},   // 0x4E36 64x80
    {1, {470, 480, 505, 515}, {510, 520, 545, 555}, 2, 3, 1, 1},   // 0x4C21 88x112
    {11, {605, 620, 645, 685}, {645, 660, 685, 725}, 4, 5, 3, 0},  // 0x4D12 56x64
};

const Thresholds& ThresholdsFor(int32_t sensor_type) {
  for (const Thresholds& t : kThresholds) {
    if (t.sensor_type == sensor_type) return t;
  }
  return kThresholds[0];
}

int LevelIndex(int32_t level) { return level < 0 ? 0 : level < kLevels ? level : kLevels - 1; }

struct Geometry {
  int w, h;    // image
  int gw, gh;  // half resolution
  int bw, bh;  // 8x8 blocks
};

// A rigid placement of one picture in another's frame: a point q (full
// resolution pixels, in 1/16 pixel) goes to R(turn) q + t, the turn in steps
// of 2.5 degrees (positive turns as the probe's turns go).
struct Rigid {
  int32_t turn;
  int32_t tx, ty;
};

// Views registered to one another share a group: each carries its
// placement in the group's frame, so that a probe fitted on one of them is
// placed on all of them. kNoGroup: a view on its own (templates packed
// before views carried their placement, or a touch that fitted no other).
constexpr uint8_t kNoGroup = 255;

struct View {
  uint64_t* ridge;      // gh rows of gw bits
  uint64_t* mask;       // gh rows: foreground at half resolution
  uint8_t* orient;      // bw x bh doubled angles, kBackground outside
  int32_t fg_pixels;    // set bits of mask
  int32_t fg_blocks;
  int32_t self;         // agreement with itself displaced (SelfFit)
  uint8_t update;       // 1: taken from a match, not from enrolment
  uint8_t group;        // registration group, kNoGroup for none
  Rigid place;          // the view in its group's frame
  mc_minutiae::Minutiae minutiae;  // of the ridge map (MinutiaeOf)
};

struct Template {
  uint32_t tag;
  uint8_t sub;  // a single view taken from an identified image
  Geometry g;
  int32_t views;
  int32_t capacity;
  int32_t enrol_views;  // views from enrolment, kept through updates
  uint32_t next_update;  // round-robin slot among the update views
  View* view;
  // A sub-template remembers the candidate it matched and how well.
  algo_handle_t matched;
  int32_t matched_score;
};

struct Session {
  algo_enrol_session_head_t head;
  uint32_t tag;
  int32_t accepted;
  Template* tpl;
};

// The last identification: its probe view and whether it matched.
struct LastIdentify {
  View view;
  Geometry g;
  uint8_t valid;
  uint8_t matched;
  algo_handle_t candidate;
  int32_t score;
};
LastIdentify g_last;

// ---- configuration ----

int32_t ConfigWord(int i) {
  algo_config_t c;
  algoConfigGet(&c);
  const int32_t* w = &c.sensor_type;
  return w[i];
}

// Views a template may hold: what the packed form's byte limit leaves room
// for, and no more than the configuration's update template count.
int32_t ViewLimit() { return ConfigWord(2); }

// ---- small arithmetic ----

int Popcount64(uint64_t v) {
  // Parallel bit count: no instruction the target may lack.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  return static_cast<int>(((lo * 0x01010101u) >> 24) + ((hi * 0x01010101u) >> 24));
}

// atan2(y, x) in 1/256 of a turn, 0 .. 255.
int Atan2Turn(int64_t y, int64_t x) {
  const int64_t ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  if (ax == 0 && ay == 0) return 0;
  int t = ax >= ay ? kAtan[(ay * 64) / ax] : 64 - kAtan[(ax * 64) / ay];
  if (x < 0) t = 128 - t;
  if (y < 0) t = 256 - t;
  return t & 255;
}

// cos of a doubled-angle difference, times 256.
int CosTurn(int d) {
  d &= 255;
  if (d > 128) d = 256 - d;
  return d <= 64 ? kCosQ[d] : -kCosQ[128 - d];
}

// cos of 0, 2.5, ..., 90 degrees, times 4096 (the first 13 are kCos, the
// last 13 reversed kSin).
const int16_t kCos90[37] = {4096, 4092, 4080, 4061, 4034, 3999, 3956, 3906, 3849, 3784, 3712, 3633, 3547,
                            3455, 3355, 3250, 3138, 3020, 2896, 2767, 2633, 2493, 2349, 2201, 2048, 1891,
                            1731, 1567, 1401, 1232, 1060, 887,  711,  535,  357,  179,  0};

// v / d (d > 0) rounded half away from zero.
int32_t RoundDiv(int64_t v, int32_t d) {
  return static_cast<int32_t>(v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d));
}
int32_t Round4096(int64_t v) { return RoundDiv(v, 4096); }

// (x, y) turned by `turn` steps of 2.5 degrees: x' = c x - s y, y' = s x + c y.
void Turn(int32_t turn, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  int k = turn % 144;
  if (k < 0) k += 144;
  const int q = k / 36, m = k % 36;
  const int32_t cm = kCos90[m], sm = kCos90[36 - m];
  const int32_t c = q == 0 ? cm : q == 1 ? -sm : q == 2 ? -cm : sm;
  const int32_t s = q == 0 ? sm : q == 1 ? cm : q == 2 ? -sm : -cm;
  *ox = Round4096(static_cast<int64_t>(c) * x - static_cast<int64_t>(s) * y);
  *oy = Round4096(static_cast<int64_t>(s) * x + static_cast<int64_t>(c) * y);
}

// A turn brought into -71 .. 72 steps (-177.5 to 180 degrees).
int32_t TurnNorm(int32_t turn) {
  turn %= 144;
  if (turn > 72) turn -= 144;
  if (turn <= -72) turn += 144;
  return turn;
}

// a after b.
Rigid Compose(const Rigid& a, const Rigid& b) {
  Rigid r;
  Turn(a.turn, b.tx, b.ty, &r.tx, &r.ty);
  r.turn = TurnNorm(a.turn + b.turn);
  r.tx += a.tx;
  r.ty += a.ty;
  return r;
}

Rigid Inverse(const Rigid& a) {
  Rigid r;
  Turn(-a.turn, -a.tx, -a.ty, &r.tx, &r.ty);
  r.turn = TurnNorm(-a.turn);
  return r;
}

uint64_t Shift(uint64_t row, int s) {
  if (s >= 64 || s <= -64) return 0;
  return s >= 0 ? row >> s : row << -s;
}

bool GeometryOf(const fp_image_t* image, Geometry* g) {
  if (image == nullptr || image->data == nullptr || image->bit_width != 8) return false;
  const int w = image->width, h = image->height;
  if (w < 2 * MC_BLOCK || h < 2 * MC_BLOCK || w > MC_MAX_WIDTH || h > MC_MAX_HEIGHT) return false;
  if (image->size < w * h) return false;
  g->w = w;
  g->h = h;
  g->gw = w / 2;
  g->gh = h / 2;
  g->bw = w / MC_BLOCK;
  g->bh = h / MC_BLOCK;
  return true;
}

bool SameGeometry(const Geometry& a, const Geometry& b) { return a.w == b.w && a.h == b.h; }

// ---- views ----

uint32_t ViewBytes(const Geometry& g) {
  return static_cast<uint32_t>(2 * g.gh * sizeof(uint64_t) + g.bw * g.bh);
}

bool ViewAlloc(View* v, const Geometry& g) {
  uint8_t* p = static_cast<uint8_t*>(fp_tee_calloc(1, ViewBytes(g)));
  if (p == nullptr) return false;
  v->ridge = reinterpret_cast<uint64_t*>(p);
  v->mask = v->ridge + g.gh;
  v->orient = reinterpret_cast<uint8_t*>(v->mask + g.gh);
  v->fg_pixels = 0;
  v->fg_blocks = 0;
  v->self = 0;
  v->update = 0;
  v->group = kNoGroup;
  v->place = {0, 0, 0};
  v->minutiae.count = 0;
  return true;
}

void ViewFree(View* v) {
  fp_tee_free(v->ridge);
  v->ridge = nullptr;
  v->mask = nullptr;
  v->orient = nullptr;
}

void ViewCopy(View* dst, const View& src, const Geometry& g) {
  memcpy(dst->ridge, src.ridge, ViewBytes(g));
  dst->fg_pixels = src.fg_pixels;
  dst->fg_blocks = src.fg_blocks;
  dst->self = src.self;
  dst->update = src.update;
  dst->group = src.group;
  dst->place = src.place;
  dst->minutiae = src.minutiae;
}

// ---- minutiae evidence (ridge_minutiae.h) ----
// A view's minutiae are found once, on the unturned view: at enrolment, at
// unpacking and for the probe; a fit pairs them under its turn and shift.
void MinutiaeOf(View* v, const Geometry& g) { mc_minutiae::Extract(v->ridge, v->mask, g.gw, g.gh, &v->minutiae); }

// Block statistics of an 8-bit picture: the view (ridge bits, mask and
// orientation) and the coverage and quality figures. `pic` is w x h with
// 255 standing for "outside the picture" where a turn left no pixel.
struct BlockFigures {
  int32_t coverage;  // percent of blocks on the finger
  int32_t quality;   // mean coherence of those blocks, percent
};

void BuildView(const uint8_t* pic, const uint8_t* valid, const Geometry& g, View* v, BlockFigures* fig) {
  memset(v->ridge, 0, ViewBytes(g));
  int32_t coherent_sum = 0;
  int32_t fg_blocks = 0;
  // Mean of every block with all its pixels in the picture, -1 otherwise.
  int16_t means[(MC_MAX_WIDTH / MC_BLOCK) * (MC_MAX_HEIGHT / MC_BLOCK)];
  for (int by = 0; by < g.bh; ++by) {
    for (int bx = 0; bx < g.bw; ++bx) {
      int32_t sum = 0, sum2 = 0, n = 0;
      int64_t gxx = 0, gyy = 0, gxy = 0;
      for (int y = by * MC_BLOCK; y < (by + 1) * MC_BLOCK; ++y) {
        for (int x = bx * MC_BLOCK; x < (bx + 1) * MC_BLOCK; ++x) {
          const int k = y * g.w + x;
          if (valid != nullptr && !valid[k]) continue;
          const int p = pic[k];
          sum += p;
          sum2 += p * p;
          ++n;
          if (x > 0 && x + 1 < g.w && y > 0 && y + 1 < g.h) {
            const int gx = pic[k + 1] - pic[k - 1];
            const int gy = pic[k + g.w] - pic[k - g.w];
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
          }
        }
      }
      uint8_t o = kBackground;
      means[by * g.bw + bx] = -1;
      if (n == MC_BLOCK * MC_BLOCK) {
        const int32_t mean = sum / n;
        means[by * g.bw + bx] = static_cast<int16_t>(mean);
        const int32_t var = sum2 / n - mean * mean;
        const int64_t u = gxx - gyy, w2 = 2 * gxy, e = gxx + gyy;
        // Coherence squared times 100: (u^2 + w^2) / e^2.
        const int64_t num = u * u + w2 * w2;
        const int64_t coh2x100 = e > 0 ? (num / e) * 100 / e : 0;
        if (var >= 64 && coh2x100 >= 4) {
          o = static_cast<uint8_t>(Atan2Turn(w2, u));
          if (o == kBackground) o = 254;
          ++fg_blocks;
          // Coherence itself, percent, from its square.
          int32_t c = 0;
          while ((c + 1) * (c + 1) <= coh2x100 * 100 && c < 100) ++c;
          coherent_sum += c;
        }
      }
      v->orient[by * g.bw + bx] = o;
    }
  }
  // Ridge bits of the foreground blocks' half-resolution pixels (ridges are
  // dark), against the block means interpolated between block centres:
  // a threshold that steps at block edges would draw ridges differently
  // wherever the finger lies on the sensor's block grid.
  for (int hy = 0; hy < 4 * g.bh; ++hy) {
    // Full-resolution centre of the pixel, from the first block centre.
    const int ty = 2 * hy + 1 - MC_BLOCK / 2;
    const int by0 = ty < 0 ? -1 : ty / MC_BLOCK, fy = ty - by0 * MC_BLOCK;
    for (int hx = 0; hx < 4 * g.bw; ++hx) {
      if (v->orient[(hy / 4) * g.bw + hx / 4] == kBackground) continue;
      const int tx = 2 * hx + 1 - MC_BLOCK / 2;
      const int bx0 = tx < 0 ? -1 : tx / MC_BLOCK, fx = tx - bx0 * MC_BLOCK;
      int32_t wsum = 0, msum = 0;
      for (int j = 0; j < 2; ++j) {
        const int by = by0 + j, wy = j == 0 ? MC_BLOCK - fy : fy;
        if (by < 0 || by >= g.bh || wy == 0) continue;
        for (int i = 0; i < 2; ++i) {
          const int bx = bx0 + i, wx = i == 0 ? MC_BLOCK - fx : fx;
          if (bx < 0 || bx >= g.bw || wx == 0) continue;
          const int m = means[by * g.bw + bx];
          if (m < 0) continue;
          wsum += wy * wx;
          msum += wy * wx * m;
        }
      }
      const int k = 2 * hy * g.w + 2 * hx;
      const int q = pic[k] + pic[k + 1] + pic[k + g.w] + pic[k + g.w + 1];
      const uint64_t bit = 1ull << hx;
      v->mask[hy] |= bit;
      // The pixel's own block is in the picture, so wsum > 0.
      if (q * wsum < 4 * msum) v->ridge[hy] |= bit;
    }
  }
  v->fg_blocks = fg_blocks;
  v->fg_pixels = fg_blocks * 16;
  if (fig != nullptr) {
    fig->coverage = g.bw * g.bh > 0 ? fg_blocks * 100 / (g.bw * g.bh) : 0;
    fig->quality = fg_blocks > 0 ? coherent_sum / fg_blocks : 0;
  }
}

// A view's orientation field as unit vectors of the doubled angle, times
// 64, with background blocks as zero vectors, so that the agreement of two
// blocks is one product sum and the foreground count one AND. Each block
// row holds its blocks' (cos, sin) pairs in a row of fixed width, the
// blocks beyond the frame zero: the agreement of a row at any shift is
// then one product sum of fixed length, which the compiler turns into
// vector multiply-adds, and the zeros leave out what lies outside the
// overlap. The probe's rows hold the frame's blocks from column 0; the
// view's rows (ViewVectors) have kRowBlocks zero blocks either side, so
// that a row shifted by up to kRowBlocks - 2 blocks stays inside its row.
constexpr int kRowBlocks = MC_MAX_WIDTH / MC_BLOCK;   // blocks a row holds
constexpr int kBlockRows = MC_MAX_HEIGHT / MC_BLOCK;  // rows a field holds
struct OrientVectors {
  int16_t cs[kBlockRows][2 * kRowBlocks];
  uint32_t fg[kBlockRows];  // bit x: block x is foreground
};
struct ViewVectors {
  int16_t cs[kBlockRows][2 * 3 * kRowBlocks];
  uint32_t fg[kBlockRows];
};

// Row y of v's field written from block column `first` of a row of `width`
// pairs.
void VectorRow(const View& v, const Geometry& g, int y, int first, int width, int16_t* cs, uint32_t* fg) {
  for (int i = 0; i < 2 * width; ++i) cs[i] = 0;
  *fg = 0;
  for (int x = 0; x < g.bw; ++x) {
    const uint8_t o = v.orient[y * g.bw + x];
    if (o == kBackground) continue;
    cs[2 * (first + x)] = static_cast<int16_t>(CosTurn(o) / 4);
    cs[2 * (first + x) + 1] = static_cast<int16_t>(CosTurn(o - 64) / 4);
    *fg |= 1u << x;
  }
}

void ToVectors(const View& v, const Geometry& g, OrientVectors* out) {
  for (int y = 0; y < g.bh; ++y) VectorRow(v, g, y, 0, kRowBlocks, out->cs[y], &out->fg[y]);
}

void ToVectors(const View& v, const Geometry& g, ViewVectors* out) {
  for (int y = 0; y < g.bh; ++y) VectorRow(v, g, y, kRowBlocks, 3 * kRowBlocks, out->cs[y], &out->fg[y]);
}

// The probe turned about the image centre (nearest pixel) by -30 to +30
// degrees in steps of 2.5, and the view of each turn; the orientation
// vectors of the searched turns (every other one).
struct Probe {
  Geometry g;
  View turn[kTurns];
  OrientVectors* vec;  // kRotations fields, one allocation
  BlockFigures fig;  // of the unturned image
  int32_t self;      // SelfFit of the unturned view
  uint8_t* pic;
  uint8_t* valid;
  const uint8_t* src;  // the image (it outlives the probe)
  struct PhaseCache* phase;  // for the agreement that follows the skin's stretch
};

void ProbeFree(Probe* p) {
  for (View& v : p->turn) ViewFree(&v);
  fp_tee_free(p->phase);
  p->phase = nullptr;
  fp_tee_free(p->vec);
  p->vec = nullptr;
  fp_tee_free(p->pic);
  p->pic = nullptr;
  p->valid = nullptr;
}

int SelfFit(const View& v, const Geometry& g);

// Turn r of the picture `src` about the image centre (nearest pixel), drawn
// (ox, oy) full pixels further on: output pixel (x, y) shows the turned
// picture's (x + ox, y + oy). 255 and not valid where the turn leaves no
// pixel.
void RenderTurn(const uint8_t* src, const Geometry& g, int r, int ox, int oy, uint8_t* pic, uint8_t* valid) {
  const int k = r - kCentre;
  const int c = kCos[k < 0 ? -k : k];
  const int s = k < 0 ? -kSin[-k] : kSin[k];
  // Centre at ((w - 1) / 2, (h - 1) / 2) in half pixels.
  const int cx2 = g.w - 1, cy2 = g.h - 1;
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      // Source of output pixel (x, y): the inverse turn, in 1/8192 pixels.
      const int dx = 2 * (x + ox) - cx2, dy = 2 * (y + oy) - cy2;
      const int sx2 = (c * dx + s * dy) + cx2 * 4096;
      const int sy2 = (-s * dx + c * dy) + cy2 * 4096;
      const int sx = (sx2 + 4096) >> 13, sy = (sy2 + 4096) >> 13;
      const int o = y * g.w + x;
      if (sx >= 0 && sx < g.w && sy >= 0 && sy < g.h) {
        pic[o] = src[sy * g.w + sx];
        valid[o] = 1;
      } else {
        pic[o] = 255;
        valid[o] = 0;
      }
    }
  }
}

// ---- the probe's phases for the agreement that follows the skin's stretch ----
// The cost of a full pixel's difference between neighbouring regions'
// moves (ridge_warp.h) on the frames that take the 0x4E36 table and on
// 0x4D12; 0x4C21 keeps the rigid agreement (0).
int StretchStep() {
  const int32_t type = ThresholdsFor(algo_sensor_type()).sensor_type;
  // 0x4D12 (type 11): its 4 x 4 regions follow the stretch as 0x4E36's do,
  // and keep more genuine touches than they lift impostors
  // (THRESHOLDS.md); on 0x4C21 the 6 x 7 regions lifted its impostors
  // almost as much as its genuine touches.
  if (type == 11) return 6;
  return type == 9 ? 6 : 0;
}

// Fits scoring below this at the rigid fit (the overlap scaled, before
// the chance agreement and the penalties come off) are left rigid: no move
// of the regions brings them near a threshold, and they are nine in ten of
// all fits.
constexpr int kStretchFloor = 400;

// Each turn's view drawn a full pixel further right, down and both, built
// when a fit at that turn first needs them; one allocation with the probe.
struct PhaseCache {
  View view[kTurns][3];
  uint8_t built[kTurns];
};

bool PhaseCacheAlloc(Probe* p) {
  const uint32_t head = (sizeof(PhaseCache) + 7u) & ~7u, per = (ViewBytes(p->g) + 7u) & ~7u;
  uint8_t* bytes = static_cast<uint8_t*>(fp_tee_calloc(1, head + 3u * kTurns * per));
  if (bytes == nullptr) return false;
  p->phase = reinterpret_cast<PhaseCache*>(bytes);
  for (int r = 0; r < kTurns; ++r) {
    for (int k = 0; k < 3; ++k) {
      View& v = p->phase->view[r][k];
      v.ridge = reinterpret_cast<uint64_t*>(bytes + head + (3u * r + k) * per);
      v.mask = v.ridge + p->g.gh;
      v.orient = reinterpret_cast<uint8_t*>(v.mask + p->g.gh);
    }
  }
  return true;
}

// The three phases of turn r (right, down, both).
const View* PhaseViews(const Probe& probe, int r) {
  PhaseCache* c = probe.phase;
  if (!c->built[r]) {
    for (int k = 0; k < 3; ++k) {
      RenderTurn(probe.src, probe.g, r, (k + 1) & 1, (k + 1) >> 1, probe.pic, probe.valid);
      BuildView(probe.pic, probe.valid, probe.g, &c->view[r][k], nullptr);
    }
    c->built[r] = 1;
  }
  return c->view[r];
}
// ---- end of the probe's phases ----

bool ProbeBuild(const fp_image_t* image, Probe* p) {
  memset(p, 0, sizeof *p);
  if (!GeometryOf(image, &p->g)) return false;
  const Geometry& g = p->g;
  const uint32_t n = static_cast<uint32_t>(g.w * g.h);
  p->pic = static_cast<uint8_t*>(fp_tee_malloc(2 * n));
  if (p->pic == nullptr) return false;
  p->valid = p->pic + n;
  p->vec = static_cast<OrientVectors*>(fp_tee_malloc(kRotations * sizeof(OrientVectors)));
  if (p->vec == nullptr) {
    ProbeFree(p);
    return false;
  }
  for (View& v : p->turn) {
    if (!ViewAlloc(&v, g)) {
      ProbeFree(p);
      return false;
    }
  }
  p->src = image->data;
  if (StretchStep() > 0 && !PhaseCacheAlloc(p)) {
    ProbeFree(p);
    return false;
  }
  for (int r = 0; r < kTurns; ++r) {
    RenderTurn(p->src, g, r, 0, 0, p->pic, p->valid);
    BuildView(p->pic, p->valid, g, &p->turn[r], r == kCentre ? &p->fig : nullptr);
    if (r % 2 == 0) ToVectors(p->turn[r], g, &p->vec[r / 2]);
  }
  p->self = SelfFit(p->turn[kCentre], g);
  p->turn[kCentre].self = p->self;
  MinutiaeOf(&p->turn[kCentre], g);
  return true;
}

// Foreground blocks that probe field p shifted by (sx, sy) blocks shares
// with field v (|sx| < kRowBlocks - 1).
int32_t BlockOverlap(const OrientVectors& p, const ViewVectors& v, const Geometry& g, int sx, int sy) {
  int32_t n = 0;
  const int y0 = sy < 0 ? -sy : 0, y1 = sy > 0 ? g.bh - sy : g.bh;
  for (int y = y0; y < y1; ++y) {
    // View block x + sx brought to probe block x.
    const uint32_t vf = sx >= 0 ? v.fg[y + sy] >> sx : v.fg[y + sy] << -sx;
    n += Popcount64(p.fg[y] & vf);
  }
  return n;
}

// Orientation agreement of probe field p shifted by (sx, sy) blocks onto
// field v: the sum of cosines of the doubled-angle differences (times 4096).
int32_t BlockFit(const OrientVectors& p, const ViewVectors& v, const Geometry& g, int sx, int sy) {
  int32_t s = 0;
  const int y0 = sy < 0 ? -sy : 0, y1 = sy > 0 ? g.bh - sy : g.bh;
  for (int y = y0; y < y1; ++y) {
    const int16_t* pr = p.cs[y];
    const int16_t* vr = v.cs[y + sy] + 2 * (kRowBlocks + sx);
    for (int i = 0; i < 2 * kRowBlocks; ++i) s += pr[i] * vr[i];
  }
  return s;
}

// Ridge agreement of probe view p shifted by (dx, dy) half-resolution
// pixels onto view v, per mille of the overlap; kNoScore below `min_overlap`.
int RidgeFit(const View& p, const View& v, const Geometry& g, int dx, int dy, int min_overlap,
             int32_t* overlap) {
  int32_t agree = 0, n = 0;
  const int y0 = dy < 0 ? -dy : 0, y1 = dy > 0 ? g.gh - dy : g.gh;
  for (int y = y0; y < y1; ++y) {
    // Probe pixel x lands on view pixel x + dx.
    const uint64_t pm = Shift(p.mask[y], -dx), pr = Shift(p.ridge[y], -dx);
    const uint64_t m = pm & v.mask[y + dy];
    if (m == 0) continue;
    n += Popcount64(m);
    agree += Popcount64(~(pr ^ v.ridge[y + dy]) & m);
  }
  if (overlap != nullptr) *overlap = n;
  if (n < min_overlap || n == 0) return kNoScore;
  return (2 * agree - n) * 1000 / n;
}

// A block of a fit agreeing below this, per mille, disagrees. Two touches
// of one finger agree in nearly every block they share; two fingers with
// ridges of the same course and period agree over most of an overlap but not
// where one of them has a ridge ending or fork the other lacks, which the
// mean over the overlap hides.
constexpr int kLowBlockAgreement = 300;

// Skin stretches between touches, so one rigid fit leaves parts of a
// genuine overlap a ridge's fraction out of step, and its blocks there
// disagree as if the fingers differed. For the disagreeing blocks' count the
// probe's frame is cut into regions of kRegionBlocks x kRegionBlocks blocks,
// and each region may move by up to the frame's region shift (at most
// kRegionShift) half pixels around the fit, taking the shift where its
// ridges agree best; the blocks are then judged at their region's shift. The fit's own agreement does not follow these
// regions: regions free each on its own raised unrelated fingers' best
// scores more than genuine ones (StretchFit lets it follow a smooth stretch
// instead, where neighbouring regions move together).
constexpr int kRegionShift = 1;
constexpr int kRegionBlocks = 2;  // blocks a region spans either way
constexpr int kShifts = (2 * kRegionShift + 1) * (2 * kRegionShift + 1);

// Per probe block (4x4 half-resolution pixels): pixels compared and
// pixels agreeing, probe view p shifted by (dx, dy) onto view v.
void BlockCounts(const View& p, const View& v, const Geometry& g, int dx, int dy, int16_t* n, int16_t* a) {
  for (int k = 0; k < g.bw * g.bh; ++k) n[k] = a[k] = 0;
  const int y0 = dy < 0 ? -dy : 0, y1 = dy > 0 ? g.gh - dy : g.gh;
  for (int y = y0; y < y1; ++y) {
    const uint64_t m = Shift(p.mask[y], -dx) & v.mask[y + dy];
    if (m == 0) continue;
    // Back in the probe's columns.
    const uint64_t mp = Shift(m, dx), ap = Shift(~(Shift(p.ridge[y], -dx) ^ v.ridge[y + dy]) & m, dx);
    int16_t* nr = n + (y / 4) * g.bw;
    int16_t* ar = a + (y / 4) * g.bw;
    // Set bits of each block's four pixels, from a table of nibbles.
    static const uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    for (int bx = 0; bx < g.bw; ++bx) {
      nr[bx] = static_cast<int16_t>(nr[bx] + kNibbleBits[(mp >> (4 * bx)) & 0xFu]);
      ar[bx] = static_cast<int16_t>(ar[bx] + kNibbleBits[(ap >> (4 * bx)) & 0xFu]);
    }
  }
}

struct FlexCounts {
  int32_t blocks, low;  // blocks with at least 8 pixels compared, and those agreeing below 300 per mille
};

constexpr int kMaxBlocks = (MC_MAX_WIDTH / MC_BLOCK) * (MC_MAX_HEIGHT / MC_BLOCK);

FlexCounts FlexBlocks(const View& p, const View& v, const Geometry& g, int dx, int dy) {
  static int16_t n[kShifts][kMaxBlocks], a[kShifts][kMaxBlocks];
  int valid[kShifts];
  const int reach = ThresholdsFor(algo_sensor_type()).region_shift;
  int k = 0;
  for (int sy = -kRegionShift; sy <= kRegionShift; ++sy) {
    for (int sx = -kRegionShift; sx <= kRegionShift; ++sx, ++k) {
      const int ddx = dx + sx, ddy = dy + sy;
      valid[k] = ddy > -g.gh && ddy < g.gh && ddx > -g.gw && ddx < g.gw && sx >= -reach && sx <= reach &&
                 sy >= -reach && sy <= reach;
      if (valid[k]) BlockCounts(p, v, g, ddx, ddy, n[k], a[k]);
    }
  }
  FlexCounts out = {0, 0};
  for (int by0 = 0; by0 < g.bh; by0 += kRegionBlocks) {
    const int by1 = by0 + kRegionBlocks < g.bh ? by0 + kRegionBlocks : g.bh;
    for (int bx0 = 0; bx0 < g.bw; bx0 += kRegionBlocks) {
      const int bx1 = bx0 + kRegionBlocks < g.bw ? bx0 + kRegionBlocks : g.bw;
      // The shift with the most net agreement (agreeing less disagreeing
      // pixels); the unshifted fit wins ties.
      int best_k = kShifts / 2, best_net = -(1 << 30);
      for (int s = 0; s < kShifts; ++s) {
        const int q = (s + kShifts / 2) % kShifts;  // the centre first
        if (!valid[q]) continue;
        int net = 0;
        for (int by = by0; by < by1; ++by) {
          for (int bx = bx0; bx < bx1; ++bx) net += 2 * a[q][by * g.bw + bx] - n[q][by * g.bw + bx];
        }
        if (net > best_net) {
          best_net = net;
          best_k = q;
        }
      }
      if (!valid[best_k]) continue;
      for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
          const int bn = n[best_k][by * g.bw + bx], ba = a[best_k][by * g.bw + bx];
          if (bn >= 8) {
            ++out.blocks;
            if ((2 * ba - bn) * 1000 < kLowBlockAgreement * bn) ++out.low;
          }
        }
      }
    }
  }
  return out;
}

// How well a view agrees with itself displaced by 3 to 8 half pixels (a
// ring that leaves out the displacements a fit's own search would take):
// high where the ridges run parallel, as over most of an arch, whose
// agreement with any finger of the same ridge period says little.
int SelfFit(const View& v, const Geometry& g) {
  int best = -1000;
  const int min_overlap = v.fg_pixels / 3 > 16 ? v.fg_pixels / 3 : 16;
  for (int dy = -8; dy <= 8; ++dy) {
    for (int dx = -8; dx <= 8; ++dx) {
      const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
      if (ax < 3 && ay < 3) continue;
      const int s = RidgeFit(v, v, g, dx, dy, min_overlap, nullptr);
      if (s > best) best = s;
    }
  }
  return best;
}

// A fit's score with the agreement any displaced copy of the two patterns
// would reach taken out: the mean self agreement of probe and view above
// 500 counts as chance, and the score is rescaled to what lies above it.
int Distinct(int score, int probe_self, int view_self) {
  if (score <= kNoScore) return score;
  int chance = (probe_self + view_self) / 2 - 500;
  if (chance < 0) chance = 0;
  if (chance > 900) chance = 900;
  return (score - chance) * 1000 / (1000 - chance);
}

struct Fit {
  int score;
  int32_t overlap;
  int view;    // of the template
  int r;       // turn index, 0 .. kTurns - 1
  int dx, dy;  // half-resolution shift of the probe onto the view
  int raw;     // ridge agreement before the small-overlap scaling
  // Where a template fit places the unturned probe: in the frame of the
  // best view's group (kNoGroup: that view's own frame).
  uint8_t group = kNoGroup;
  Rigid place = {0, 0, 0};
};

// A fit as a placement: the probe's unturned picture turned by the fit's
// turn about the frame's centre, then shifted by (dx, dy) half pixels.
Rigid FitPlacement(const Geometry& g, int r, int dx, int dy) {
  const int32_t cx = 8 * (g.w - 1), cy = 8 * (g.h - 1);  // the centre, 1/16 pixel
  Rigid a;
  a.turn = r - kCentre;
  int32_t rx, ry;
  Turn(a.turn, cx, cy, &rx, &ry);
  a.tx = cx + 32 * dx - rx;
  a.ty = cy + 32 * dy - ry;
  return a;
}

// The fit a placement stands for (the nearest half pixel); false when its
// turn lies outside the probe's turns.
bool PlacementFit(const Geometry& g, const Rigid& a, int* r, int* dx, int* dy) {
  if (a.turn < -kCentre || a.turn > kCentre) return false;
  const int32_t cx = 8 * (g.w - 1), cy = 8 * (g.h - 1);
  int32_t rx, ry;
  Turn(a.turn, cx, cy, &rx, &ry);
  *r = a.turn + kCentre;
  *dx = RoundDiv(static_cast<int64_t>(a.tx) - cx + rx, 32);
  *dy = RoundDiv(static_cast<int64_t>(a.ty) - cy + ry, 32);
  return true;
}

// Parallel ridges agree over small areas whatever the finger: an overlap
// below `full` scores in proportion to the square root of its share (in
// proportion to the share itself it cost genuine touches at new placements
// more than impostors).
int OverlapScaled(int raw, int32_t overlap, int32_t full) {
  if (raw > 0 && overlap < full) return raw * isqrt_newton(static_cast<uint32_t>(overlap) * 65536u / full) / 256;
  return raw;
}

// The least overlap of a probe on a view that scores at all: a third of
// the smaller foreground, and at least 12 blocks' worth.
int MinOverlap(const Probe& probe, const View& v) {
  const int fg = probe.turn[kCentre].fg_pixels;
  const int smaller = fg < v.fg_pixels ? fg : v.fg_pixels;
  return smaller / 3 > 12 * 16 ? smaller / 3 : 12 * 16;
}

// The overlap from which a fit counts in full: the frame's share of the
// smaller foreground, at least the least overlap.
int FullOverlap(const Probe& probe, const View& v) {
  const int fg = probe.turn[kCentre].fg_pixels;
  const int smaller = fg < v.fg_pixels ? fg : v.fg_pixels;
  const Thresholds& rule = ThresholdsFor(algo_sensor_type());
  const int share = smaller * rule.full_num / rule.full_den;
  const int min_overlap = MinOverlap(probe, v);
  return share > min_overlap ? share : min_overlap;
}

// Best fit of the probe on one view.
Fit FitView(const Probe& probe, const View& v, const Geometry& g) {
  Fit best = {kNoScore, 0, 0, 0, 0, 0, kNoScore};
  const int min_overlap = MinOverlap(probe, v);
  const int min_blocks = min_overlap / 16 > 4 ? min_overlap / 16 : 4;
  const int full = FullOverlap(probe, v);
  struct Hyp {
    int32_t q;  // mean cosine, times 256
    int r, sx, sy;
  } hyp[kHypotheses];
  for (Hyp& h : hyp) h = {-1000000, 0, 0, 0};
  static ViewVectors vv;
  ToVectors(v, g, &vv);
  for (int r = 0; r < kRotations; ++r) {
    const View& pv = probe.turn[2 * r];
    if (pv.fg_blocks < min_blocks) continue;
    for (int sy = -(g.bh - 2); sy <= g.bh - 2; ++sy) {
      const int rows = g.bh - (sy < 0 ? -sy : sy);
      for (int sx = -(g.bw - 2); sx <= g.bw - 2; ++sx) {
        // Shifts whose overlap rectangle is smaller than the minimum cannot
        // qualify.
        if (rows * (g.bw - (sx < 0 ? -sx : sx)) < min_blocks) continue;
        const int32_t n = BlockOverlap(probe.vec[r], vv, g, sx, sy);
        if (n < min_blocks) continue;
        const int32_t q = BlockFit(probe.vec[r], vv, g, sx, sy) / n;
        int worst = 0;
        for (int i = 1; i < kHypotheses; ++i) {
          if (hyp[i].q < hyp[worst].q) worst = i;
        }
        if (q > hyp[worst].q) hyp[worst] = {q, 2 * r, sx, sy};
      }
    }
  }
  // The score of turn t shifted by (dx, dy) half pixels, kept when best.
  const auto consider = [&](int t, int dx, int dy) {
    if (dy <= -g.gh || dy >= g.gh || dx <= -g.gw || dx >= g.gw) return;
    int32_t overlap = 0;
    const int raw = RidgeFit(probe.turn[t], v, g, dx, dy, min_overlap, &overlap);
    if (raw <= best.score) return;  // the scaling below only lowers it
    // Parallel ridges agree over small areas whatever the finger: an
    // overlap below two thirds of the smaller area (four fifths on the
    // smallest frame) scores in proportion to
    // the square root of its share (in proportion to the share itself it
    // cost genuine touches at new placements more than impostors).
    const int sc = OverlapScaled(raw, overlap, full);
    if (sc > best.score) best = {sc, overlap, 0, t, dx, dy, raw};
  };
  for (const Hyp& h : hyp) {
    if (h.q <= -1000000) continue;
    for (int dy = 4 * h.sy - kFineRadius; dy <= 4 * h.sy + kFineRadius; ++dy) {
      for (int dx = 4 * h.sx - kFineRadius; dx <= 4 * h.sx + kFineRadius; ++dx) consider(h.r, dx, dy);
    }
  }
  // The half steps either side of the best turn, around its shift.
  if (best.score > kNoScore) {
    const Fit coarse = best;
    for (int t = coarse.r - 1; t <= coarse.r + 1; t += 2) {
      if (t < 0 || t >= kTurns) continue;
      for (int dy = coarse.dy - 1; dy <= coarse.dy + 1; ++dy) {
        for (int dx = coarse.dx - 1; dx <= coarse.dx + 1; ++dx) consider(t, dx, dy);
      }
    }
  }
  return best;
}

// ---- minutiae evidence (ridge_minutiae.h) ----
// What the probe's and the view's minutiae say about a fit: how they pair
// under its turn and shift, scored per sensor type (ridge_minutiae.h).
int MinutiaeEvidence(const Probe& probe, const View& v, const Geometry& g, const Fit& f) {
  const int k = f.r - kCentre;
  const mc_minutiae::Fit fit = {g.w, g.h, kCos[k < 0 ? -k : k], k < 0 ? -kSin[-k] : kSin[k],
                                (k * 16 + (k < 0 ? -4 : 4)) / 9, f.dx, f.dy};
  const View& pv = probe.turn[kCentre];
  const mc_minutiae::Pairing p = mc_minutiae::Pair(pv.minutiae, pv.mask, v.minutiae, v.mask, g.gw, g.gh, fit);
  return mc_minutiae::ScoreChange(p, algo_sensor_type());
}
// ---- end of the minutiae evidence ----

// A fit's score on one view: the ridge agreement (overlap scaled), less
// what displaced copies of the two patterns reach, less the disagreeing
// blocks' penalty: 20 a block and 200 times their share of the blocks
// compared, times the frame's weight; then what the minutiae say.
int Penalised(int score, const FlexCounts& c, int weight) {
  return c.blocks > 0 ? score - weight * (20 * c.low + 200 * c.low / c.blocks) : score;
}

// ---- agreement that follows the skin's stretch (ridge_warp.h) ----
// A fit's ridge agreement with each region of the probe free to follow the
// skin's stretch around it; kept where it beats the rigid agreement, then
// scaled for a small overlap as the rigid one is.
void StretchFit(const Probe& probe, const View& v, const Geometry& g, Fit* f) {
  const int step = StretchStep();
  if (step <= 0 || probe.phase == nullptr || f->score < kStretchFloor) return;
  const View* ph = PhaseViews(probe, f->r);
  const View& p0 = probe.turn[f->r];
  const mc_warp::Map maps[4] = {{p0.ridge, p0.mask}, {ph[0].ridge, ph[0].mask}, {ph[1].ridge, ph[1].mask},
                                {ph[2].ridge, ph[2].mask}};
  const mc_warp::Result w = mc_warp::Align(maps, {v.ridge, v.mask}, g.gw, g.gh, f->dx, f->dy, step);
  if (w.overlap <= 0) return;
  const int raw = w.net * 1000 / w.overlap;
  if (raw <= f->raw) return;
  f->score = OverlapScaled(raw, w.overlap, FullOverlap(probe, v));
  f->raw = raw;
}
// ---- end of the agreement that follows the skin's stretch ----

Fit ScoreView(const Probe& probe, const View& v, const Geometry& g) {
  Fit f = FitView(probe, v, g);
  StretchFit(probe, v, g, &f);
  f.score = Distinct(f.score, probe.self, v.self);
  if (f.score > kNoScore) {
    f.score = Penalised(f.score, FlexBlocks(probe.turn[f.r], v, g, f.dx, f.dy),
                        ThresholdsFor(algo_sensor_type()).block_weight);
    f.score += MinutiaeEvidence(probe, v, g, f);
  }
  return f;
}

// The unturned probe block under block b of turn r, -1 outside the frame.
int HomeBlock(const Geometry& g, int r, int b) {
  const int32_t cx = 8 * (g.w - 1), cy = 8 * (g.h - 1);
  const int32_t x = 128 * (b % g.bw) + 56 - cx, y = 128 * (b / g.bw) + 56 - cy;
  int32_t qx, qy;
  Turn(kCentre - r, x, y, &qx, &qy);
  qx += cx;
  qy += cy;
  if (qx < 0 || qy < 0) return -1;
  const int ux = qx / 128, uy = qy / 128;
  return ux < g.bw && uy < g.bh ? uy * g.bw + ux : -1;
}

// The share (per mille) of a touch's foreground blocks that no view of
// `group` covers yet, the touch placed in the group's frame at `place`: what
// the touch adds to the enrolled area.
int NewArea(const Probe& probe, const Template& t, int group, const Rigid& place) {
  const Geometry& g = t.g;
  const int nb = g.bw * g.bh;
  const View& own = probe.turn[kCentre];
  static uint8_t covered[kMaxBlocks];
  static int16_t n[kMaxBlocks], a[kMaxBlocks];
  for (int b = 0; b < nb; ++b) covered[b] = 0;
  for (int i = 0; i < t.views; ++i) {
    const View& v = t.view[i];
    int r, dx, dy;
    if (v.group != group || !PlacementFit(g, Compose(Inverse(v.place), place), &r, &dx, &dy)) continue;
    if (dy <= -g.gh || dy >= g.gh || dx <= -g.gw || dx >= g.gw) continue;
    BlockCounts(probe.turn[r], v, g, dx, dy, n, a);
    for (int b = 0; b < nb; ++b) {
      if (n[b] < 8) continue;
      const int u = HomeBlock(g, r, b);
      if (u >= 0) covered[u] = 1;
    }
  }
  int fg = 0, fresh = 0;
  for (int b = 0; b < nb; ++b) {
    if (own.orient[b] == kBackground) continue;
    ++fg;
    fresh += covered[b] ? 0 : 1;
  }
  return fg > 0 ? fresh * 1000 / fg : 0;
}

// The probe's best fit among the template's views, and in `fused` the
// template's score: the mean of its two best views' scores (the enrolment
// touches overlap, so a genuine touch fits several views well while an
// impostor's chance agreement seldom repeats), or the one view's score for a
// template of one view.
Fit FitTemplate(const Probe& probe, const Template& t, int* fused = nullptr) {
  Fit best = {kNoScore, 0, -1, 0, 0, 0, kNoScore};
  int second = kNoScore;
  if (fused != nullptr) *fused = kNoScore;
  if (!SameGeometry(probe.g, t.g)) return best;
  for (int i = 0; i < t.views; ++i) {
    Fit f = ScoreView(probe, t.view[i], t.g);
    f.view = i;
    if (f.score > best.score) {
      second = best.score;
    } else if (f.score > second) {
      second = f.score;
    }
    if (f.score > best.score) best = f;
  }
  if (best.view >= 0 && best.score > kNoScore) {
    const View& v = t.view[best.view];
    best.group = v.group;
    best.place = Compose(v.place, FitPlacement(t.g, best.r, best.dx, best.dy));
  }
  if (fused != nullptr) {
    if (t.views == 1) {
      *fused = best.score;
    } else if (second > kNoScore) {
      *fused = (best.score + second) / 2;
    } else if (best.score > kNoScore) {
      // One view fits at all: the other counts as the lowest score.
      *fused = (best.score - 1000) / 2;
    }
  }
  return best;
}

// ---- templates ----

uint32_t RowBytes(const Geometry& g) { return static_cast<uint32_t>((g.gw + 7) / 8); }
// Bytes of a view's placement in the packed form: group, turn, and the
// shift (16 bits each).
constexpr uint32_t kPlaceBytes = 6;

uint32_t PackedViewBytes(const Geometry& g, uint32_t version = MC_PACK_VERSION) {
  return static_cast<uint32_t>(g.gh) * RowBytes(g) + static_cast<uint32_t>(g.bw * g.bh) +
         (version >= 2 ? kPlaceBytes : 0u);
}


Template* AsTemplate(algo_handle_t h) {
  Template* t = static_cast<Template*>(h);
  return t != nullptr && t->tag == kTemplateTag ? t : nullptr;
}

void TemplateFree(Template* t) {
  if (t == nullptr) return;
  for (int i = 0; i < t->views; ++i) ViewFree(&t->view[i]);
  fp_tee_free(t->view);
  t->tag = 0;
  fp_tee_free(t);
}

int32_t CapacityFor(const Geometry& g) {
  const int32_t room = static_cast<int32_t>(MC_PACK_MAX_BYTES - MC_PACK_HEADER_BYTES - 4u);
  const int32_t per = static_cast<int32_t>(PackedViewBytes(g));
  int32_t cap = room / per;
  const int32_t limit = ViewLimit();
  if (limit > 0 && limit < cap) cap = limit;
  return cap;
}

Template* TemplateNew(const Geometry& g, int32_t capacity) {
  if (capacity <= 0) return nullptr;
  Template* t = static_cast<Template*>(fp_tee_calloc(1, sizeof(Template)));
  if (t == nullptr) return nullptr;
  t->view = static_cast<View*>(fp_tee_calloc(static_cast<uint32_t>(capacity), sizeof(View)));
  if (t->view == nullptr) {
    fp_tee_free(t);
    return nullptr;
  }
  t->tag = kTemplateTag;
  t->g = g;
  t->capacity = capacity;
  return t;
}

// Appends a copy of `src`; false when there is no room or no memory.
bool TemplateAdd(Template* t, const View& src) {
  if (t->views >= t->capacity) return false;
  View* v = &t->view[t->views];
  if (!ViewAlloc(v, t->g)) return false;
  ViewCopy(v, src, t->g);
  ++t->views;
  return true;
}

// ---- packed form ----
// Little-endian words: magic, version (16) and header bytes (16), total
// length, group word, width (16) and height (16), views (16) and enrolment
// views (16), a reserved word (0), then the views (per view: gh rows of
// ceil(gw / 8) ridge bytes, then bw x bh orientation bytes; the mask is the
// blocks with an orientation; from version 2 the view's registration group
// (255 none), its turn (signed, steps of 2.5 degrees) and shift (signed 16
// bits each, 1/16 pixel) in the group's frame), then the CRC-32 of
// everything before it. Version 1, without the placements, still unpacks:
// its views stand alone.

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

uint32_t PackedSize(const Template& t) {
  return MC_PACK_HEADER_BYTES + static_cast<uint32_t>(t.views) * PackedViewBytes(t.g) + 4u;
}

uint32_t Crc(const uint8_t* data, uint32_t n) {
  uint32_t table[256];
  crc32_make_table(table);
  return crc32_compute(data, table, n);
}

// ---- the session ----

Session* AsSession(algo_handle_t h) {
  Session* s = static_cast<Session*>(h);
  return s != nullptr && s->tag == kSessionTag ? s : nullptr;
}

void LastForget() {
  if (g_last.view.ridge != nullptr) ViewFree(&g_last.view);
  g_last.valid = 0;
  g_last.matched = 0;
  g_last.candidate = nullptr;
  g_last.score = 0;
}

void Log(const char* what) { fp_algo_log_debug("[core] %s", what); }

}  // namespace

extern "C" {

int32_t mc_match_threshold(int32_t level) { return ThresholdsFor(algo_sensor_type()).match[LevelIndex(level)]; }

int32_t mc_update_threshold(int32_t level) { return ThresholdsFor(algo_sensor_type()).update[LevelIndex(level)]; }

int32_t mc_template_views(algo_handle_t tpl) {
  const Template* t = AsTemplate(tpl);
  return t != nullptr ? t->views : 0;
}

}  // extern "C"

namespace {

// Fits of an image against each of `count` templates, the probe prepared
// once; `put(i, fit)` receives each template's fit.
template <typename Put>
int32_t FitEach(const fp_image_t* image, const algo_handle_t* tpls, int32_t count, Put put) {
  Probe probe;
  if (!ProbeBuild(image, &probe)) return -2;
  for (int32_t i = 0; i < count; ++i) {
    const Template* t = AsTemplate(tpls[i]);
    if (t == nullptr || t->sub) continue;
    int fused = kNoScore;
    Fit f = FitTemplate(probe, *t, &fused);
    f.score = fused;
    put(i, f);
  }
  ProbeFree(&probe);
  return 0;
}

}  // namespace

extern "C" {

int32_t mc_fit_image(const fp_image_t* image, const algo_handle_t* tpls, int32_t count, mc_fit_t* fits) {
  if (tpls == nullptr || fits == nullptr || count < 0) return -1;
  for (int32_t i = 0; i < count; ++i) fits[i] = {kNoScore, -1, 0, 0, 0, 0, kNoScore};
  return FitEach(image, tpls, count, [fits](int32_t i, const Fit& f) {
    // Turn index to tenths of a degree: steps of 2.5 degrees from -30.
    fits[i] = {f.score, f.view, 25 * (f.r - kCentre), f.dx, f.dy, f.overlap, f.raw};
  });
}

int32_t mc_score_image(const fp_image_t* image, const algo_handle_t* tpls, int32_t count, int32_t* scores) {
  if (tpls == nullptr || scores == nullptr || count < 0) return -1;
  for (int32_t i = 0; i < count; ++i) scores[i] = kNoScore;
  return FitEach(image, tpls, count, [scores](int32_t i, const Fit& f) { scores[i] = f.score; });
}

}  // extern "C"

namespace {

algo_handle_t EnrolStart() {
  Session* s = static_cast<Session*>(fp_tee_calloc(1, sizeof(Session)));
  if (s == nullptr) return nullptr;
  s->tag = kSessionTag;
  return s;
}

int32_t Slot1() { return 0; }

// A touch adding less than this (per mille of its blocks) to the enrolled
// area repeats it (see EnrolAddImage).
constexpr int32_t kSameAreaNew = 100;

int32_t Progress(int32_t accepted) {
  int32_t n = ConfigWord(1);
  if (n <= 0) n = 1;
  const int32_t p = accepted * 100 / n;
  return p > 100 ? 100 : p;
}

// Where a new enrolment touch lies among the template's views: per
// registration group the best fit of the touch on one of its views, if it
// reaches the level-0 match threshold, as the touch's placement in that
// group's frame.
struct Placing {
  int32_t score[kNoGroup];
  Rigid place[kNoGroup];
};

// Fills `placing`.
void PlaceAmong(const Probe& probe, const Template& t, Placing* placing) {
  for (int k = 0; k < kNoGroup; ++k) placing->score[k] = kNoScore;
  const int32_t bar = mc_match_threshold(0);
  for (int j = 0; j < t.views; ++j) {
    const View& v = t.view[j];
    const Fit f = ScoreView(probe, v, t.g);
    if (v.group == kNoGroup || f.score < bar || f.score <= placing->score[v.group]) continue;
    placing->score[v.group] = f.score;
    placing->place[v.group] = Compose(v.place, FitPlacement(t.g, f.r, f.dx, f.dy));
  }
}

// The group a touch fits best, -1 for none.
int HomeGroup(const Placing& placing) {
  int home = -1;
  for (int k = 0; k < kNoGroup; ++k) {
    if (placing.score[k] > kNoScore && (home < 0 || placing.score[k] > placing.score[home])) home = k;
  }
  return home;
}

// Registers view `i` (the touch just added): into the group it fits best,
// joining every other group it fits too (their views placed anew in that
// group's frame, through the touch's placement in both), or into a group
// of its own. True always; a template of 255 groups leaves the view alone.
bool Register(Template* t, int i, const Placing& placing) {
  View& nv = t->view[i];
  const int home = HomeGroup(placing);
  if (home < 0) {
    bool used[kNoGroup] = {};
    for (int j = 0; j < t->views; ++j) {
      if (j != i && t->view[j].group != kNoGroup) used[t->view[j].group] = true;
    }
    nv.group = kNoGroup;
    nv.place = {0, 0, 0};
    for (int k = 0; k < kNoGroup; ++k) {
      if (!used[k]) {
        nv.group = static_cast<uint8_t>(k);
        break;
      }
    }
    return true;
  }
  nv.group = static_cast<uint8_t>(home);
  nv.place = placing.place[home];
  for (int k = 0; k < kNoGroup; ++k) {
    if (k == home || placing.score[k] <= kNoScore) continue;
    // Group k's frame into home's.
    const Rigid into = Compose(placing.place[home], Inverse(placing.place[k]));
    for (int j = 0; j < t->views; ++j) {
      View& v = t->view[j];
      if (j == i || v.group != k) continue;
      v.place = Compose(into, v.place);
      v.group = static_cast<uint8_t>(home);
    }
  }
  return true;
}

uint32_t EnrolAddImage(algo_handle_t session, fp_image_t* image, algo_quality_t* quality) {
  Session* s = AsSession(session);
  if (s == nullptr || quality == nullptr) return MC_STATUS_ERROR;
  Probe probe;
  if (!GeometryOf(image, &probe.g)) return MC_STATUS_BAD_IMAGE;
  if (!ProbeBuild(image, &probe)) return MC_STATUS_ERROR;
  quality->coverage = probe.fig.coverage;
  quality->quality = probe.fig.quality;
  uint32_t status = MC_STATUS_ACCEPTED;
  if (probe.fig.coverage < ConfigWord(5) || probe.turn[kCentre].fg_blocks < 4) {
    status = MC_STATUS_LOW_COVERAGE;
  } else if (probe.fig.quality < ConfigWord(6)) {
    status = MC_STATUS_LOW_QUALITY;
  } else if (s->tpl != nullptr && !SameGeometry(s->tpl->g, probe.g)) {
    status = MC_STATUS_BAD_IMAGE;
  } else {
    if (s->tpl == nullptr) {
      s->tpl = TemplateNew(probe.g, CapacityFor(probe.g));
      if (s->tpl == nullptr) status = MC_STATUS_ERROR;
    }
    const int32_t overlay = ConfigWord(7);
    static Placing placing;
    if (status == MC_STATUS_ACCEPTED) PlaceAmong(probe, *s->tpl, &placing);
    // What the touch adds to the enrolled area: the share of its blocks
    // that no view of the group it fits best covers (all of it where it
    // fits none), per mille, in word 0 of the core's part of the quality
    // record.
    quality->core[0] = 1000;
    if (status == MC_STATUS_ACCEPTED && s->tpl->views > 0) {
      const int home = HomeGroup(placing);
      if (home >= 0) quality->core[0] = NewArea(probe, *s->tpl, home, placing.place[home]);
    }
    // "Same area", where the adapter asks for the overlap test (an overlay
    // below 100): more of the touch than the overlay lies in the enrolled
    // area (the registered views of the group it fits, not only the one it
    // fits best), and it adds less than kSameAreaNew. Only a touch that
    // repeats what is enrolled is refused: refusing every touch that
    // overlaps the enrolled area by more than the overlay spread the views
    // apart, and a template of views further apart let more impostors
    // through and kept fewer genuine touches (THRESHOLDS.md).
    if (status == MC_STATUS_ACCEPTED && overlay < 100 && s->tpl->views > 0 &&
        1000 - quality->core[0] > 10 * overlay && quality->core[0] < kSameAreaNew) {
      status = MC_STATUS_SAME_AREA;
    }
    if (status == MC_STATUS_ACCEPTED) {
      // Views beyond the template's room still count towards progress:
      // the template keeps the first ones.
      if (s->tpl->views < s->tpl->capacity &&
          !(TemplateAdd(s->tpl, probe.turn[kCentre]) && Register(s->tpl, s->tpl->views - 1, placing))) {
        status = MC_STATUS_ERROR;
      } else {
        ++s->accepted;
        s->tpl->enrol_views = s->tpl->views;
        s->head.progress = static_cast<int8_t>(Progress(s->accepted));
      }
    }
  }
  ProbeFree(&probe);
  return status;
}

int32_t EnrolGetTemplate(algo_handle_t session, algo_handle_t* tpl) {
  Session* s = AsSession(session);
  if (s == nullptr || tpl == nullptr || s->tpl == nullptr || s->tpl->views == 0) return -1;
  *tpl = s->tpl;
  return 0;
}

int32_t EnrolFinish(algo_handle_t session) {
  Session* s = AsSession(session);
  if (s == nullptr) return -1;
  TemplateFree(s->tpl);
  s->tag = 0;
  fp_tee_free(s);
  return 0;
}

int32_t IdentifyImage(fp_image_t* image, algo_handle_t* candidates, int count, int* index, int* score,
                      algo_quality_t* quality) {
  if (index != nullptr) *index = -1;
  if (score != nullptr) *score = 0;
  LastForget();
  if (image == nullptr || candidates == nullptr || index == nullptr || score == nullptr ||
      quality == nullptr || count < 0 || count > ALGO_CANDIDATE_MAX) {
    return -1;
  }
  Probe probe;
  if (!GeometryOf(image, &probe.g)) return -2;
  if (!ProbeBuild(image, &probe)) return -3;
  quality->coverage = probe.fig.coverage;
  quality->quality = probe.fig.quality;
  const int32_t threshold = mc_match_threshold(ConfigWord(4));
  int best = kNoScore, best_i = -1;
  Fit best_fit;
  for (int i = 0; i < count; ++i) {
    const Template* t = AsTemplate(candidates[i]);
    if (t == nullptr || t->sub) continue;
    int fused = kNoScore;
    const Fit f = FitTemplate(probe, *t, &fused);
    if (fused > best) {
      best = fused;
      best_i = i;
      best_fit = f;
    }
  }
  int32_t result = 0;
  if (best_i >= 0 && best >= threshold) {
    *index = best_i;
    *score = best;
    // Keep the unturned probe view for a later extractCurTemplate.
    if (ViewAlloc(&g_last.view, probe.g)) {
      ViewCopy(&g_last.view, probe.turn[kCentre], probe.g);
      // An update view lies where the match placed the probe.
      g_last.view.group = best_fit.group;
      g_last.view.place = best_fit.place;
      g_last.g = probe.g;
      g_last.valid = 1;
      g_last.matched = 1;
      g_last.candidate = candidates[best_i];
      g_last.score = best;
    }
  }
  ProbeFree(&probe);
  return result;
}

int32_t Slot8() { return 0; }

uint32_t TemplateGetPackedSize(algo_handle_t tpl) {
  const Template* t = AsTemplate(tpl);
  return t != nullptr && !t->sub ? PackedSize(*t) : 0;
}

int32_t TemplatePack(algo_handle_t tpl, uint8_t* buffer) {
  const Template* t = AsTemplate(tpl);
  if (t == nullptr || t->sub || buffer == nullptr || t->views <= 0) return -1;
  const uint32_t size = PackedSize(*t);
  if (size > MC_PACK_MAX_BYTES) return -2;
  const Geometry& g = t->g;
  Put32(buffer, MC_PACK_MAGIC);
  Put16(buffer + 4, MC_PACK_VERSION);
  Put16(buffer + 6, MC_PACK_HEADER_BYTES);
  Put32(buffer + 8, size);
  Put32(buffer + 12, algo_group_id);
  Put16(buffer + 16, static_cast<uint32_t>(g.w));
  Put16(buffer + 18, static_cast<uint32_t>(g.h));
  Put16(buffer + 20, static_cast<uint32_t>(t->views));
  Put16(buffer + 22, static_cast<uint32_t>(t->enrol_views));
  Put32(buffer + 24, 0);
  uint8_t* p = buffer + MC_PACK_HEADER_BYTES;
  const uint32_t rb = RowBytes(g);
  for (int i = 0; i < t->views; ++i) {
    const View& v = t->view[i];
    for (int y = 0; y < g.gh; ++y) {
      for (uint32_t b = 0; b < rb; ++b) *p++ = static_cast<uint8_t>(v.ridge[y] >> (8 * b));
    }
    memcpy(p, v.orient, static_cast<uint32_t>(g.bw * g.bh));
    p += g.bw * g.bh;
    p[0] = v.group;
    p[1] = static_cast<uint8_t>(static_cast<int8_t>(v.place.turn));
    Put16(p + 2, static_cast<uint32_t>(static_cast<uint16_t>(v.place.tx)));
    Put16(p + 4, static_cast<uint32_t>(static_cast<uint16_t>(v.place.ty)));
    p += kPlaceBytes;
  }
  Put32(p, Crc(buffer, size - 4));
  return 0;
}

int32_t TemplateUnpack(const uint8_t* packed, uint32_t size, int* mt_size, algo_handle_t* tpl) {
  if (tpl != nullptr) *tpl = nullptr;
  if (packed == nullptr || tpl == nullptr || mt_size == nullptr) return -1;
  if (size < MC_PACK_HEADER_BYTES + 4 || size > MC_PACK_MAX_BYTES) return -2;
  const uint32_t version = Get16(packed + 4);
  if (Get32(packed) != MC_PACK_MAGIC || version < 1 || version > MC_PACK_VERSION ||
      Get16(packed + 6) != MC_PACK_HEADER_BYTES || Get32(packed + 8) != size || Get32(packed + 24) != 0) {
    return -3;
  }
  if (Get32(packed + size - 4) != Crc(packed, size - 4)) return -4;
  if (Get32(packed + 12) != algo_group_id) return -5;
  Geometry g;
  fp_image_t probe_shape;
  memset(&probe_shape, 0, sizeof probe_shape);
  probe_shape.width = static_cast<int16_t>(Get16(packed + 16) > MC_MAX_WIDTH ? 0 : Get16(packed + 16));
  probe_shape.height = static_cast<int16_t>(Get16(packed + 18) > MC_MAX_HEIGHT ? 0 : Get16(packed + 18));
  probe_shape.bit_width = 8;
  probe_shape.data = const_cast<uint8_t*>(packed);
  probe_shape.size = probe_shape.width * probe_shape.height;
  if (!GeometryOf(&probe_shape, &g)) return -6;
  const int32_t views = static_cast<int32_t>(Get16(packed + 20));
  const int32_t enrol_views = static_cast<int32_t>(Get16(packed + 22));
  if (views <= 0 || enrol_views > views ||
      size != MC_PACK_HEADER_BYTES + static_cast<uint32_t>(views) * PackedViewBytes(g, version) + 4u) {
    return -7;
  }
  const uint32_t rb = RowBytes(g);
  int32_t capacity = CapacityFor(g);
  if (capacity < views) capacity = views;
  Template* t = TemplateNew(g, capacity);
  if (t == nullptr) return -8;
  t->enrol_views = enrol_views;
  const uint8_t* p = packed + MC_PACK_HEADER_BYTES;
  for (int i = 0; i < views; ++i) {
    View v;
    if (!ViewAlloc(&v, g)) {
      TemplateFree(t);
      return -8;
    }
    t->view[t->views++] = v;
    View& dst = t->view[i];
    for (int y = 0; y < g.gh; ++y) {
      uint64_t r = 0;
      for (uint32_t b = 0; b < rb; ++b) r |= static_cast<uint64_t>(*p++) << (8 * b);
      dst.ridge[y] = r;
    }
    memcpy(dst.orient, p, static_cast<uint32_t>(g.bw * g.bh));
    p += g.bw * g.bh;
    if (version >= 2) {
      dst.group = p[0];
      dst.place = {static_cast<int8_t>(p[1]), static_cast<int16_t>(Get16(p + 2)),
                   static_cast<int16_t>(Get16(p + 4))};
      p += kPlaceBytes;
    }
    // The mask is the foreground blocks; every ridge bit must lie inside it,
    // as the packer writes them.
    int32_t blocks = 0, bad = 0;
    for (int by = 0; by < g.bh; ++by) {
      for (int bx = 0; bx < g.bw; ++bx) {
        if (dst.orient[by * g.bw + bx] == kBackground) continue;
        ++blocks;
        for (int hy = 4 * by; hy < 4 * by + 4; ++hy) dst.mask[hy] |= 0xFull << (4 * bx);
      }
    }
    for (int y = 0; y < g.gh; ++y) {
      if ((dst.ridge[y] & ~dst.mask[y]) != 0) bad = 1;
    }
    if (bad || blocks == 0) {
      TemplateFree(t);
      return -9;
    }
    dst.fg_blocks = blocks;
    dst.fg_pixels = blocks * 16;
    dst.self = SelfFit(dst, g);
    MinutiaeOf(&dst, g);
    dst.update = i >= enrol_views ? 1 : 0;
  }
  t->next_update = 0;
  *tpl = t;
  return 0;
}

int32_t TemplateDelete(algo_handle_t tpl) {
  Template* t = AsTemplate(tpl);
  if (t == nullptr || t->sub) return -1;
  if (g_last.candidate == tpl) LastForget();
  TemplateFree(t);
  return 0;
}

int32_t GetImageQuality(fp_image_t* image, algo_quality_t* quality) {
  if (quality == nullptr) return -1;
  Geometry g;
  if (!GeometryOf(image, &g)) {
    quality->coverage = 0;
    quality->quality = 0;
    return -2;
  }
  View v;
  if (!ViewAlloc(&v, g)) return -3;
  BlockFigures fig;
  BuildView(image->data, nullptr, g, &v, &fig);
  ViewFree(&v);
  quality->coverage = fig.coverage;
  quality->quality = fig.quality;
  return 0;
}

int32_t ExtractCurTemplate(algo_handle_t* subtpl) {
  if (subtpl == nullptr) return -1;
  *subtpl = nullptr;
  if (!g_last.valid || !g_last.matched) {
    Log("extractCurTemplate refused: the last identification did not match");
    return -2;
  }
  Template* t = TemplateNew(g_last.g, 1);
  if (t == nullptr) return -3;
  if (!TemplateAdd(t, g_last.view)) {
    TemplateFree(t);
    return -3;
  }
  t->sub = 1;
  t->matched = g_last.candidate;
  t->matched_score = g_last.score;
  t->view[0].update = 1;
  // One image lends itself once.
  LastForget();
  *subtpl = t;
  return 0;
}

int32_t IdentifyUpdateTemplate(int* updated, algo_handle_t* subtpl, algo_handle_t candidate,
                               algo_handle_t* candidate_var) {
  Template* sub = subtpl != nullptr ? AsTemplate(*subtpl) : nullptr;
  Template* cand = AsTemplate(candidate);
  if (updated == nullptr || sub == nullptr || !sub->sub || cand == nullptr || cand->sub ||
      candidate_var == nullptr) {
    if (sub != nullptr && sub->sub) {
      TemplateFree(sub);
      *subtpl = nullptr;
    }
    if (updated != nullptr) *updated = 0;
    return -1;
  }
  int32_t r = 0;
  *updated = 0;
  const bool study = ConfigWord(3) != 0;
  if (study && sub->matched == candidate && SameGeometry(sub->g, cand->g) &&
      sub->matched_score >= mc_update_threshold(ConfigWord(4))) {
    // The packed template must still fit: the capacity follows the byte
    // budget. Update views take free room, then replace each other in turn;
    // enrolment views stay.
    const int32_t cap = CapacityFor(cand->g) < cand->capacity ? CapacityFor(cand->g) : cand->capacity;
    if (cand->views < cap) {
      if (TemplateAdd(cand, sub->view[0])) {
        cand->view[cand->views - 1].update = 1;
        *updated = 1;
      } else {
        r = -3;
      }
    } else if (cand->views == cap && cap > 0) {
      // Full: update views replace each other in turn; with no update view
      // yet, the later half of the enrolment views make room.
      const int32_t first = cand->enrol_views < cap ? cand->enrol_views : cap / 2;
      const int32_t room = cap - first;
      const int32_t slot = first + static_cast<int32_t>(cand->next_update % static_cast<uint32_t>(room));
      ViewCopy(&cand->view[slot], sub->view[0], cand->g);
      cand->view[slot].update = 1;
      ++cand->next_update;
      *updated = 1;
    }
  }
  TemplateFree(sub);
  *subtpl = nullptr;
  *candidate_var = cand;
  return r;
}

int32_t TemplateRelease(algo_handle_t* subtpl_var) {
  if (subtpl_var == nullptr) return -1;
  Template* t = AsTemplate(*subtpl_var);
  if (t == nullptr || !t->sub) return -1;
  TemplateFree(t);
  *subtpl_var = nullptr;
  return 0;
}

}  // namespace

extern "C" {

int32_t algo_core_startup(void) {
  LastForget();
  return 0;
}

void algo_core_fill_slots(ialgorithm_t* table) {
  table->enrolStart = EnrolStart;
  table->ialgoSlot1 = Slot1;
  table->enrolAddImage = EnrolAddImage;
  table->enrolGetTemplate = EnrolGetTemplate;
  table->enrolFinish = EnrolFinish;
  table->identifyImage = IdentifyImage;
  table->ialgoSlot8 = Slot8;
  table->templateGetPackedSize = TemplateGetPackedSize;
  table->templatePack = TemplatePack;
  table->templateUnpack = TemplateUnpack;
  table->templateDelete = TemplateDelete;
  table->getImageQuality = GetImageQuality;
  table->extractCurTemplate = ExtractCurTemplate;
  table->identifyUpdateTemplate = IdentifyUpdateTemplate;
  table->templateRelease = TemplateRelease;
}

}  // extern "C"
