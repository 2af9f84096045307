// Hamming nearest-neighbour matching of 32-byte ORB descriptors.
#pragma once

#include "panorama/pano_types.h"

typedef struct tagpxDMatch {
  pxInt32 queryIdx;
  pxInt32 trainIdx;  // -1 while marked unmatched
  pxInt32 distance;  // Hamming distance, 0..256
} pxDMatch;

// Each query descriptor takes its nearest train descriptor (ties to the lower
// index); a train point chosen by several queries keeps only those at the
// smallest distance. Survivors are compacted in place, removed records being
// replaced from the end. matchers has room for query_num records. When the
// arena cannot supply the tallies, match_num is 0.
void kwKnnMatch_orb(const pxUInt8* query, const pxUInt8* train, pxInt32 query_num,
                    pxInt32 train_num, pxDMatch* matchers, pxInt32* match_num, ZMemInfo buf);

// Hamming distance of two 32-byte strings: vector and plain forms.
pxInt32 px_hamming32(const pxUInt8* a, const pxUInt8* b);
pxInt32 px_hamming32_c(const pxUInt8* a, const pxUInt8* b);
