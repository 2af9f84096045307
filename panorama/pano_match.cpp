#include "panorama/pano_match.h"

#include <cstddef>
#include <cstdint>

#include "panorama/pano_arena.h"
#include "platform/neon/neon.h"

pxInt32 px_hamming32(const pxUInt8* a, const pxUInt8* b) {
  const uint8x16_t x0 = veorq_u8(vld1q_u8(a), vld1q_u8(b));
  const uint8x16_t x1 = veorq_u8(vld1q_u8(a + 16), vld1q_u8(b + 16));
  const uint8x16_t c = vaddq_u8(vcntq_u8(x0), vcntq_u8(x1));  // at most 16 per byte
  const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(c)));
  return static_cast<pxInt32>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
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
  for (int i = 0; i < query_num; ++i) {
    pxDMatch& m = matchers[i];
    m.queryIdx = i;
    m.trainIdx = -1;
    m.distance = INT32_MAX;
    const pxUInt8* q = query + static_cast<ptrdiff_t>(i) * 32;
    for (int j = 0; j < tn; ++j) {
      const int d = px_hamming32(q, train + static_cast<ptrdiff_t>(j) * 32);
      if (d < m.distance) {
        m.distance = d;
        m.trainIdx = j;
      }
    }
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
