// Half and double size, and the two maps built from directional differences:
// ridge clarity and ridge orientation.
#include <stdlib.h>
#include <string.h>

#include "tee/fingerprint/matcher/ridge_steps.h"

namespace {

// The four window sums of pixel (x, y) as the maps read them.
struct Directions {
  int32_t A[4];
  int32_t amax, amin;
  int k;           // the direction pair of the smallest mean
  int32_t a, b, c, d;
};

Directions Evaluate(const int32_t S[4]) {
  Directions r;
  r.A[0] = S[0];
  r.A[1] = (181 * S[1]) >> 8;
  r.A[2] = S[2];
  r.A[3] = (181 * S[3]) >> 8;
  r.amax = r.A[0];
  r.amin = r.A[0];
  for (int j = 1; j < 4; ++j) {
    if (r.A[j] > r.amax) r.amax = r.A[j];
    if (r.A[j] < r.amin) r.amin = r.A[j];
  }
  r.k = 0;
  int32_t best = 0;
  for (int j = 0; j < 4; ++j) {
    const int32_t m = (r.A[j] + r.A[(j + 1) & 3]) >> 1;
    if (j == 0 || m < best) {
      best = m;
      r.k = j;
    }
  }
  r.a = r.A[r.k];
  r.b = r.A[(r.k + 1) & 3];
  r.c = r.A[(r.k + 2) & 3];
  r.d = r.A[(r.k + 3) & 3];
  return r;
}

// Calls f(x, y, S) for every pixel with the sums S_j of the differences d_j
// (left, upper-left, upper, upper-right neighbour) over the window of rows
// y - r to y + r and columns x - r to x + r, restricted to the interior
// where the differences exist. Column sums slide down the rows over a ring
// of the last 2r + 1 rows of each difference plane held in work; window sums
// of type Sum slide along the rows (a 16-bit Sum wraps as the sums of the
// clarity map do).
template <typename Sum, typename F>
void DirectionalSums(const uint8_t* p, uint8_t* work, int w, int h, int r, F f) {
  const int ring = 2 * r + 1;
  int16_t col[4][RIDGE_MAX_WIDTH];
  memset(col, 0, sizeof col);
  auto plane = [&](int j, int row) { return work + (j * ring + row % ring) * w; };
  auto enter = [&](int y) {
    if (y < 1 || y > h - 2) return;
    for (int j = 0; j < 4; ++j) memset(plane(j, y), 0, static_cast<uint32_t>(w));
    for (int x = 1; x <= w - 2; ++x) {
      const int c = p[y * w + x];
      const uint8_t d[4] = {static_cast<uint8_t>(abs(c - p[y * w + x - 1])),
                            static_cast<uint8_t>(abs(c - p[(y - 1) * w + x - 1])),
                            static_cast<uint8_t>(abs(c - p[(y - 1) * w + x])),
                            static_cast<uint8_t>(abs(c - p[(y - 1) * w + x + 1]))};
      for (int j = 0; j < 4; ++j) {
        plane(j, y)[x] = d[j];
        col[j][x] = static_cast<int16_t>(col[j][x] + d[j]);
      }
    }
  };
  auto leave = [&](int y) {
    if (y < 1 || y > h - 2) return;
    for (int j = 0; j < 4; ++j) {
      const uint8_t* row = plane(j, y);
      for (int x = 1; x <= w - 2; ++x) col[j][x] = static_cast<int16_t>(col[j][x] - row[x]);
    }
  };
  for (int y = 0; y < r; ++y) enter(y);
  for (int y = 0; y < h; ++y) {
    leave(y - r - 1);  // its ring slot is the entering row's
    enter(y + r);
    Sum s[4] = {0, 0, 0, 0};
    for (int x = 0; x <= r && x < w; ++x) {
      for (int j = 0; j < 4; ++j) s[j] = static_cast<Sum>(s[j] + col[j][x]);
    }
    for (int x = 0; x < w; ++x) {
      if (x > 0) {
        for (int j = 0; j < 4; ++j) {
          if (x + r < w) s[j] = static_cast<Sum>(s[j] + col[j][x + r]);
          if (x - r - 1 >= 0) s[j] = static_cast<Sum>(s[j] - col[j][x - r - 1]);
        }
      }
      const int32_t S[4] = {s[0], s[1], s[2], s[3]};
      f(x, y, S);
    }
  }
}

bool MapSizeOk(const void* src, const void* dst, const void* work, int w, int h, int r) {
  return src != nullptr && dst != nullptr && work != nullptr && w >= 1 && h >= 1 &&
         w <= RIDGE_MAX_WIDTH && r >= 0 && r <= RIDGE_MAX_RADIUS;
}

}  // namespace

void image_halve(const uint8_t* src, uint8_t* dst, int w, int h) {
  if (src == nullptr || dst == nullptr) return;
  const int w2 = w / 2;
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const int i = 4 * y * w2 + 2 * x;
      dst[y * w2 + x] = static_cast<uint8_t>((src[i] + src[i + 1] + src[i + w] + src[i + w + 1] + 2) >> 2);
    }
  }
}

void image_double(const uint8_t* src, uint8_t* dst, int w2, int h2) {
  if (src == nullptr || dst == nullptr) return;
  const int w = 2 * w2;
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      const uint8_t v = src[y * w2 + x];
      dst[2 * y * w + 2 * x] = v;
      dst[2 * y * w + 2 * x + 1] = v;
      dst[(2 * y + 1) * w + 2 * x] = v;
      dst[(2 * y + 1) * w + 2 * x + 1] = v;
    }
  }
}

void ridge_orientation_map(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r) {
  if (!MapSizeOk(src, dst, work, w, h, r)) return;
  DirectionalSums<int32_t>(src, work, w, h, r, [&](int x, int y, const int32_t* S) {
    const Directions v = Evaluate(S);
    const int32_t D = v.A[0] + v.A[1] + v.A[2] + v.A[3] - 4 * v.amax;
    if (D == 0) {
      dst[y * w + x] = RIDGE_NO_DIRECTION;
      return;
    }
    const int32_t q = 16 * ((v.b - v.a) + 3 * (v.c - v.d)) / D;
    const int32_t code = q + 32 * v.k + 16;
    dst[y * w + x] = code > 126 ? 126 : static_cast<uint8_t>(code);
  });
}

void ridge_clarity_map(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r, int f) {
  if (!MapSizeOk(src, dst, work, w, h, r)) return;
  const int32_t T = static_cast<int16_t>(f * r * r);
  DirectionalSums<uint16_t>(src, work, w, h, r, [&](int x, int y, const int32_t* S) {
    uint8_t& out = dst[y * w + x];
    const Directions v = Evaluate(S);
    const int32_t total = v.A[0] + v.A[1] + v.A[2] + v.A[3] - 4 * v.amax;
    if ((total & 0xFFFF) == 0 || v.amax < T || v.amax - v.amin < (T >> 4)) {
      out = 255;
      return;
    }
    const int32_t D = static_cast<int16_t>(total);
    const int32_t q = static_cast<int16_t>(16 * ((v.b - v.a) + 3 * (v.c - v.d))) / D;
    const int32_t corr = static_cast<int16_t>(((16 - abs(q)) * (v.amax - v.amin)) / 32);
    if (v.amax + corr == 0 || src[y * w + x] > 250) {
      out = 255;
      return;
    }
    out = corr > v.amin ? 0 : static_cast<uint8_t>(((v.amin - corr) * 127) / (v.amax + corr));
  });
}
