#include "panorama/pano_match.h"

#include <cstddef>
#include <cstdint>

#include "panorama/pano_arena.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Queries per block of the matching on the team: enough that a block pays
// for its hand-out.
constexpr int kMinQueriesPerBlock = 32;

// Per-byte bit counts of (q0 ^ t0) plus those of (q1 ^ t1), each at most 16.
// The NEON count instruction where there is one; elsewhere the same counts by
// halving steps on both halves at once (nibble counts of the two halves are
// at most 4 each, so their sum still fits a nibble).
inline uint8x16_t PairCounts(uint8x16_t q0, uint8x16_t q1, const pxUInt8* t) {
  const uint8x16_t x0 = veorq_u8(q0, vld1q_u8(t)), x1 = veorq_u8(q1, vld1q_u8(t + 16));
#if FUSE_NATIVE_NEON
  return vaddq_u8(vcntq_u8(x0), vcntq_u8(x1));
#else
  const uint8x16_t m1 = vdupq_n_u8(0x55), m2 = vdupq_n_u8(0x33), m4 = vdupq_n_u8(0x0F);
  const uint8x16_t a = vsubq_u8(x0, vandq_u8(vshrq_n_u8(x0, 1), m1));
  const uint8x16_t b = vsubq_u8(x1, vandq_u8(vshrq_n_u8(x1, 1), m1));
  const uint8x16_t a2 = vaddq_u8(vandq_u8(a, m2), vandq_u8(vshrq_n_u8(a, 2), m2));
  const uint8x16_t b2 = vaddq_u8(vandq_u8(b, m2), vandq_u8(vshrq_n_u8(b, 2), m2));
  const uint8x16_t n = vaddq_u8(a2, b2);
  return vaddq_u8(vandq_u8(n, m4), vshrq_n_u8(n, 4));
#endif
}

inline uint32x4_t Widen(uint8x16_t c) { return vpaddlq_u16(vpaddlq_u8(c)); }

inline pxInt32 Distance(uint8x16_t q0, uint8x16_t q1, const pxUInt8* t) {
  const uint64x2_t s = vpaddlq_u32(Widen(PairCounts(q0, q1, t)));
  return static_cast<pxInt32>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}

// Distances of one query to four consecutive train descriptors. The four
// partial sums per train (at most 64 each) are packed into 16-bit fields, two
// trains per 32-bit lane and then four per 64-bit lane, so that the last
// adds give all four totals (at most 256, no carry between fields).
inline void Distances4(uint8x16_t q0, uint8x16_t q1, const pxUInt8* t, pxInt32* d) {
  const uint32x4_t w0 = Widen(PairCounts(q0, q1, t));
  const uint32x4_t w1 = Widen(PairCounts(q0, q1, t + 32));
  const uint32x4_t w2 = Widen(PairCounts(q0, q1, t + 64));
  const uint32x4_t w3 = Widen(PairCounts(q0, q1, t + 96));
  const uint64x2_t r01 = vpaddlq_u32(vaddq_u32(w0, vshlq_n_u32(w1, 16)));
  const uint64x2_t r23 = vpaddlq_u32(vaddq_u32(w2, vshlq_n_u32(w3, 16)));
  const uint64x2_t r = vaddq_u64(r01, vshlq_n_u64(r23, 32));
  const uint64_t sum = vgetq_lane_u64(r, 0) + vgetq_lane_u64(r, 1);
  d[0] = static_cast<pxInt32>(sum & 0xFFFF);
  d[1] = static_cast<pxInt32>((sum >> 16) & 0xFFFF);
  d[2] = static_cast<pxInt32>((sum >> 32) & 0xFFFF);
  d[3] = static_cast<pxInt32>(sum >> 48);
}

#if !FUSE_NATIVE_NEON
// Per-lane bit counts of 16 exclusive-ors (at most 128), by halving steps:
// after two steps each nibble holds the count of its 4 bits (at most 4), so
// three such bytes add up without leaving their nibbles before the last step
// folds the two nibbles together.
inline uint8x16_t HalfCounts(const uint8x16_t* qv, const pxUInt8* t) {
  const uint8x16_t m1 = vdupq_n_u8(0x55), m2 = vdupq_n_u8(0x33), m4 = vdupq_n_u8(0x0F);
  const auto nibbles = [&](int j) {
    const uint8x16_t x = veorq_u8(qv[j], vld1q_u8(t + 16 * j));
    const uint8x16_t a = vsubq_u8(x, vandq_u8(vshrq_n_u8(x, 1), m1));
    return vaddq_u8(vandq_u8(a, m2), vandq_u8(vshrq_n_u8(a, 2), m2));
  };
  const auto fold = [&](uint8x16_t n) { return vaddq_u8(vandq_u8(n, m4), vandq_u8(vshrq_n_u8(n, 4), m4)); };
  uint8x16_t acc = vdupq_n_u8(0);
  int j = 0;
  for (; j + 3 <= 16; j += 3) acc = vaddq_u8(acc, fold(vaddq_u8(vaddq_u8(nibbles(j), nibbles(j + 1)), nibbles(j + 2))));
  for (; j < 16; ++j) acc = vaddq_u8(acc, fold(nibbles(j)));
  return acc;
}
#endif

// Train descriptors in blocks of 16, transposed: byte j of the 16 trains of
// block b in one vector (32 vectors a block), so that one query is compared
// with 16 trains at once and no horizontal sums are needed.
void Transpose16(const pxUInt8* train, int blocks, pxUInt8* out) {
  for (int b = 0; b < blocks; ++b)
    for (int l = 0; l < 16; ++l) {
      const pxUInt8* t = train + (static_cast<ptrdiff_t>(b) * 16 + l) * 32;
      pxUInt8* o = out + static_cast<ptrdiff_t>(b) * 512 + l;
      for (int j = 0; j < 32; ++j) o[16 * j] = t[j];
    }
}

// Nearest of the first 16 x blocks trains to query q: smallest distance,
// lowest index among equals (the same as the first strictly smaller one in
// train order). Lane l of a block holds train 16 b + l; its count, at most
// 256, is summed as two halves of at most 128 in bytes and then in 16 bits,
// even trains in the low bytes and odd ones in the high bytes.
void NearestTransposed(const pxUInt8* q, const pxUInt8* T, int blocks, int* best_d, int* best_j) {
  uint8x16_t qv[32];
  for (int j = 0; j < 32; ++j) qv[j] = vdupq_n_u8(q[j]);
  const uint16x8_t low = vdupq_n_u16(0xFF);
  uint16x8_t de = vdupq_n_u16(0xFFFF), dodd = de;
  uint16x8_t ie = vdupq_n_u16(0), io = ie;
  const uint16_t even_lanes[8] = {0, 2, 4, 6, 8, 10, 12, 14};
  uint16x8_t je = vld1q_u16(even_lanes), jo = vaddq_u16(je, vdupq_n_u16(1));
  const uint16x8_t sixteen = vdupq_n_u16(16);
  for (int b = 0; b < blocks; ++b) {
    const pxUInt8* t = T + static_cast<ptrdiff_t>(b) * 512;
    uint8x16_t a0, a1;
#if FUSE_NATIVE_NEON
    a0 = a1 = vdupq_n_u8(0);
    for (int j = 0; j < 16; ++j) a0 = vaddq_u8(a0, vcntq_u8(veorq_u8(qv[j], vld1q_u8(t + 16 * j))));
    for (int j = 16; j < 32; ++j) a1 = vaddq_u8(a1, vcntq_u8(veorq_u8(qv[j], vld1q_u8(t + 16 * j))));
#else
    a0 = HalfCounts(qv, t);
    a1 = HalfCounts(qv + 16, t + 256);
#endif
    const uint16x8_t w0 = vreinterpretq_u16_u8(a0), w1 = vreinterpretq_u16_u8(a1);
    const uint16x8_t e = vaddq_u16(vandq_u16(w0, low), vandq_u16(w1, low));
    const uint16x8_t o = vaddq_u16(vshrq_n_u16(w0, 8), vshrq_n_u16(w1, 8));
    // Strictly smaller only: within a lane the earlier train stays.
    const uint16x8_t me = vcltq_u16(e, de), mo = vcltq_u16(o, dodd);
    de = vbslq_u16(me, e, de);
    ie = vbslq_u16(me, je, ie);
    dodd = vbslq_u16(mo, o, dodd);
    io = vbslq_u16(mo, jo, io);
    je = vaddq_u16(je, sixteen);
    jo = vaddq_u16(jo, sixteen);
  }
  uint16_t d[16], idx[16];
  vst1q_u16(d, de);
  vst1q_u16(d + 8, dodd);
  vst1q_u16(idx, ie);
  vst1q_u16(idx + 8, io);
  int bd = d[0], bj = idx[0];
  for (int l = 1; l < 16; ++l)
    if (d[l] < bd || (d[l] == bd && idx[l] < bj)) bd = d[l], bj = idx[l];
  *best_d = bd;
  *best_j = bj;
}

}  // namespace

pxInt32 px_hamming32(const pxUInt8* a, const pxUInt8* b) {
  return Distance(vld1q_u8(a), vld1q_u8(a + 16), b);
}

pxInt32 px_hamming32_c(const pxUInt8* a, const pxUInt8* b) {
  int d = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned v = static_cast<unsigned>(a[i] ^ b[i]);
    while (v != 0) {
      d += static_cast<int>(v & 1u);
      v >>= 1;
    }
  }
  return d;
}

void kwKnnMatch_orb(const pxUInt8* query, const pxUInt8* train, pxInt32 query_num,
                    pxInt32 train_num, pxDMatch* matchers, pxInt32* match_num, ZMemInfo buf) {
  if (query_num <= 0) {
    *match_num = 0;
    return;
  }
  const int tn = train_num > 0 ? train_num : 0;
  const uint64_t bytes = static_cast<uint64_t>(tn) * sizeof(pxInt32);
  pxInt32* train_match_num = nullptr;
  pxInt32* train_match_dis = nullptr;
  if (bytes <= UINT32_MAX) {
    train_match_num = static_cast<pxInt32*>(AssignMemSpace(&buf, static_cast<pxUInt32>(bytes), 64));
    train_match_dis = static_cast<pxInt32*>(AssignMemSpace(&buf, static_cast<pxUInt32>(bytes), 64));
  }
  if (train_match_num == nullptr || train_match_dis == nullptr) {
    *match_num = 0;
    return;
  }
  for (int j = 0; j < tn; ++j) {
    train_match_num[j] = 0;
    train_match_dis[j] = INT32_MAX;
  }
  // Whole blocks of 16 trains go through the transposed search when the
  // arena holds the copy (train indices then fit 16 bits); the rest, or all
  // of them otherwise, through the direct one.
  int blocks = tn <= 65535 ? tn / 16 : 0;
  pxUInt8* T = nullptr;
  if (blocks > 0) {
    T = static_cast<pxUInt8*>(AssignMemSpace(&buf, static_cast<pxUInt32>(blocks) * 512u, 64));
    if (T == nullptr) blocks = 0;
    else Transpose16(train, blocks, T);
  }
  // Each query's nearest train on its own (queries in blocks on the team),
  // then the per-train counts and best distances in query order.
  auto nearest = [&](int i0, int i1, int /*thread*/) {
    for (int i = i0; i < i1; ++i) {
      pxDMatch& m = matchers[i];
      m.queryIdx = i;
      m.trainIdx = -1;
      m.distance = INT32_MAX;
      const pxUInt8* q = query + static_cast<ptrdiff_t>(i) * 32;
      const uint8x16_t q0 = vld1q_u8(q), q1 = vld1q_u8(q + 16);
      int j = 0;
      if (blocks > 0) {
        NearestTransposed(q, T, blocks, &m.distance, &m.trainIdx);
        j = 16 * blocks;
      }
      for (; j + 4 <= tn; j += 4) {
        pxInt32 d[4];
        Distances4(q0, q1, train + static_cast<ptrdiff_t>(j) * 32, d);
        for (int k = 0; k < 4; ++k) {
          if (d[k] < m.distance) {
            m.distance = d[k];
            m.trainIdx = j + k;
          }
        }
      }
      for (; j < tn; ++j) {
        const int d = Distance(q0, q1, train + static_cast<ptrdiff_t>(j) * 32);
        if (d < m.distance) {
          m.distance = d;
          m.trainIdx = j;
        }
      }
    }
  };
  const int team = fuse::ProcessorTeam();
  if (team > 1 && query_num >= 2 * kMinQueriesPerBlock)
    fuse::ParallelBlocks(query_num, team, nearest, kMinQueriesPerBlock);
  else
    nearest(0, query_num, 0);
  for (int i = 0; i < query_num; ++i) {
    const pxDMatch& m = matchers[i];
    if (m.trainIdx >= 0) {
      ++train_match_num[m.trainIdx];
      if (m.distance < train_match_dis[m.trainIdx]) train_match_dis[m.trainIdx] = m.distance;
    }
  }
  for (int i = 0; i < query_num; ++i) {
    pxDMatch& m = matchers[i];
    if (m.trainIdx >= 0 && train_match_num[m.trainIdx] > 1 &&
        m.distance > train_match_dis[m.trainIdx])
      m.trainIdx = -1;
  }
  // Compaction: a removed record is replaced by the last one, which is
  // examined next.
  int remaining = query_num;
  int p = 0;
  for (int k = 0; k < query_num; ++k) {
    if (matchers[p].trainIdx < 0) {
      matchers[p] = matchers[remaining - 1];
      --remaining;
    } else {
      ++p;
    }
  }
  *match_num = remaining;
}
