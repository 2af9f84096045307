/*
 * Sorts small arrays in place and looks for a threshold that splits a float array into two groups.
 * Both sorts share one templated exchange sort and differ only in the comparison they hand it. The
 * threshold searches score split positions, keep the strongest and report it only when it stands
 * out from the average score; the second one needs ascending input and scratch space.
 */
#include "panorama/pano_sort.h"

#include "panorama/pano_arena.h"

namespace {

// Shrinking two-way bubble sort; out_of_order(a, b) says b must precede a.
template <typename T, typename Less>
void CocktailSort(T* v, pxInt32 num, Less out_of_order) {
  // After a forward pass the element at high is final, after a backward pass the one at low, so
  // the window closes from both ends. With num of 0 or 1 it starts empty.
  pxInt32 low = 0, high = num - 1;
  while (low < high) {
    for (pxInt32 j = low; j < high; ++j)
      if (out_of_order(v[j], v[j + 1])) {
        const T t = v[j];
        v[j] = v[j + 1];
        v[j + 1] = t;
      }
    --high;
    if (low < high) {
      for (pxInt32 j = high - 1; j >= low; --j)
        if (out_of_order(v[j], v[j + 1])) {
          const T t = v[j];
          v[j] = v[j + 1];
          v[j + 1] = t;
        }
      ++low;
    }
  }
}

}  // namespace

void sort_int(pxInt32 num, pxInt32* value_array) {
  if (value_array == nullptr) return;
  CocktailSort(value_array, num, [](pxInt32 a, pxInt32 b) { return a < b; });
}

void sort_float_by_bubble(pxFloat32* feature, pxInt32 num) {
  if (feature == nullptr) return;
  CocktailSort(feature, num, [](pxFloat32 a, pxFloat32 b) { return b < a; });
}

pxBool get_float_th_by_ostu(pxFloat32* class_th, const pxFloat32* feature, pxInt32 num) {
  if (num <= 0) return 0;
  float n = 0.0f, sum = 0.0f;
  for (pxInt32 i = 0; i < num; ++i) {
    n += feature[i];
    sum += static_cast<float>(i + 1) * feature[i];
  }
  float csum = 0.0f, sb_sum = 0.0f, fmax = 0.0f;
  pxInt32 kmax = 0;
  for (pxInt32 i = 0; i < num; ++i) {
    csum += static_cast<float>(i + 1) * feature[i];
    const float w0 = feature[i];
    const float w1 = n - w0;
    const float u0 = csum / w0;
    const float u1 = (sum - csum) / w1;
    const float sb = w0 * w1 * (u0 - u1) * (u0 - u1);
    sb_sum += sb;
    if (i == 0) {
      fmax = sb > 0.0f ? sb : 0.0f;
    } else if (sb > fmax) {
      fmax = sb;
      kmax = i;
    }
  }
  if (fmax < 1e-12f || static_cast<float>(num) * fmax < 3.0f * sb_sum) return 0;
  // The midpoint needs a left neighbour, so a peak at index 0 uses feature[0] and feature[1].
  const pxInt32 k = kmax == 0 ? 1 : kmax;
  *class_th = (feature[k] + feature[k - 1]) * 0.5f;
  return 1;
}

pxBool get_float_th_by_ostu2(pxFloat32* class_th, const pxFloat32* feature, pxInt32 num,
                             ZMemInfo buf) {
  const pxUInt32 len = num > 0 ? static_cast<pxUInt32>(num) * sizeof(float) : 0u;
  float* P = static_cast<float*>(AssignMemSpace(&buf, len, 64));
  if (P == nullptr) return 0;
  if (num >= 1) P[0] = feature[0];
  if (num <= 1) return 0;
  for (pxInt32 i = 1; i < num; ++i) P[i] = P[i - 1] + feature[i];
  const float N = static_cast<float>(num);
  const float C = P[num - 1];
  float g_max = 0.0f, g_sum = 0.0f;
  pxInt32 k = 0;
  for (pxInt32 i = 1; i < num; ++i) {
    const float fi = static_cast<float>(i);
    const float du = P[i - 1] / fi - (C - P[i - 1]) / static_cast<float>(num - i);
    const float g = (fi / N) * ((N - fi) / N) * (du * du);
    g_sum += g;
    if (i == 1) {
      if (g > 0.0f) {
        g_max = g;
        k = 1;
      }
    } else if (g > g_max) {
      g_max = g;
      k = i;
    }
  }
  // For {1, 1, 5, 5} the scores are 1.33, 4 and 1.33; 4 * 4 = 16 stays below 2.5 * 6.67, so even
  // that split is refused. The test also catches k = 0, which goes with g_max = 0, before
  // feature[k - 1] is read.
  if (g_max < 1e-12f || N * g_max < 2.5f * g_sum) return 0;
  *class_th = (feature[k] + feature[k - 1]) * 0.5f;
  return 1;
}
