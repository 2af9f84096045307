/*
 * Scores how much of a set of fingerprint images stays the same from one to the next, and judges
 * whether a single image is a finger. For the first, pairs of images are normalised and
 * subtracted, small differences become a 255/0 mask, lone pixels are thinned out, and the pixels
 * in large enough connected components are summed. The queue check slides a window of three images
 * over its entries and flags a window whose sum exceeds the configured threshold. The finger judge
 * instead runs up to two classifiers chosen by configuration bits. Working buffers are allocated
 * per call and freed before return, and running out of memory is reported as -1, apart from a
 * score of 0.
 */
#include "tee/fingerprint/matcher/fwk_algorithm.h"

#include <stdlib.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/svm_classifier.h"

namespace {

// Neighbours in the fixed order: (row, column).
const int kNbRow[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Paired with kNbRow by index: entry 1 is (1, 1), the pixel below and to the right. Thinning and
// component growth both use these offsets, so both treat diagonal pixels as neighbours.
const int kNbCol[8] = {1, 1, 0, -1, -1, -1, 0, 1};

// Components of 10 pixels or fewer add nothing to a mass, which keeps scattered chance matches out
// of the score.
constexpr int kMinComponent = 11;

uint8_t* Bytes(uint32_t n) { return static_cast<uint8_t*>(fp_tee_malloc(n)); }

// A pixel of the interior with more than 5 of its 8 neighbours at 0 becomes
// 0, in raster order and in place, over rows y0..y1 and columns x0..x1.
void Thin(uint8_t* m, int w, int y0, int y1, int x0, int x1) {
  // The caller's range must stay one pixel inside the image, since all eight neighbours are read
  // without a bounds check.
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      int zeros = 0;
      for (int k = 0; k < 8; ++k) zeros += m[(y + kNbRow[k]) * w + x + kNbCol[k]] == 0;
      // Six zeros clear the pixel, five keep it, so a survivor had at least three set neighbours
      // when visited. Pixels cleared earlier in the scan already count as zeros here, so changing
      // the scan order changes the mask.
      if (zeros > 5) m[y * w + x] = 0;
    }
  }
}

// Copies of a and b normalised, and d = b - a.
bool Differences(const uint8_t* a, const uint8_t* b, int w, int h, int16_t* d) {
  const uint32_t n = static_cast<uint32_t>(w * h);
  uint8_t* ca = Bytes(n);
  uint8_t* cb = Bytes(n);
  const bool ok = ca != nullptr && cb != nullptr;
  if (ok) {
    // Normalisation writes into its buffer, so it runs on copies; callers still test the raw
    // values of a and b afterwards.
    memcpy(ca, a, n);
    memcpy(cb, b, n);
    image_preprocess(ca, w, h);
    image_preprocess(cb, w, h);
    // The difference of two bytes spans -255 to 255, which needs the signed 16-bit type.
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int16_t>(cb[i] - ca[i]);
  }
  fp_tee_free(ca);
  fp_tee_free(cb);
  return ok;
}

// Labels the mask and counts each component's pixels in one pass.
struct Components {
  // One entry per pixel, 0 for pixels that belong to no component.
  uint32_t* labels;
  uint32_t* sizes;  // sizes[label], label 1..count
  int32_t count;
};

// On false the arrays may be partly allocated. Both pointers are set before the first return, so
// the caller must call FreeComponents whatever the result.
bool Label(const uint8_t* mask, int w, int h, Components* c) {
  const uint32_t n = static_cast<uint32_t>(w * h);
  c->sizes = nullptr;
  c->labels = static_cast<uint32_t*>(fp_tee_calloc(n, sizeof(uint32_t)));
  if (c->labels == nullptr) return false;
  c->count = label_components(mask, w, h, c->labels);
  if (c->count < 0) return false;
  // The extra slot is for label 0: the loop below counts unlabelled pixels there, which spares it
  // a test. Code that looks for the largest component must therefore start at 1.
  c->sizes = static_cast<uint32_t*>(fp_tee_calloc(static_cast<uint32_t>(c->count) + 1, sizeof(uint32_t)));
  if (c->sizes == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) ++c->sizes[c->labels[i]];
  return true;
}

void FreeComponents(Components* c) {
  fp_tee_free(c->labels);
  fp_tee_free(c->sizes);
}

// The summed size of the components of 11 pixels or more; -1 without memory.
int32_t Mass(const uint8_t* mask, int w, int h) {
  Components c;
  int32_t mass = -1;
  if (Label(mask, w, h, &c)) {
    mass = 0;
    for (int32_t k = 1; k <= c.count; ++k) {
      if (c.sizes[k] >= kMinComponent) mass += static_cast<int32_t>(c.sizes[k]);
    }
  }
  FreeComponents(&c);
  return mass;
}

// Three rows and three columns are the least that leave an interior pixel with all eight
// neighbours.
bool SizeOk(int w, int h) { return box_filter_size_ok(w, h) && w >= 3 && h >= 3; }

int32_t Threshold() { return static_cast<int32_t>(fp_ta_config->anti_tape_crack_threshold); }

}  // namespace

int int_queue_push(int_queue_t* q, int value) {
  int_queue_node_t* node = static_cast<int_queue_node_t*>(fp_tee_malloc(sizeof(int_queue_node_t)));
  if (node == nullptr) {
    // The flag stays set, and it is how label_components learns of the failure, because label_grow
    // returns nothing.
    q->failed = 1;
    return -1;
  }
  node->value = value;
  node->next = nullptr;
  if (q->tail != nullptr) {
    q->tail->next = node;
  } else {
    q->head = node;
  }
  q->tail = node;
  return 0;
}

int int_queue_pop(int_queue_t* q) {
  int_queue_node_t* node = q->head;
  if (node == nullptr) return -1;
  q->head = node->next;
  // Without this reset, the next push would link its node to the one freed below.
  if (q->head == nullptr) q->tail = nullptr;
  const int v = node->value;
  fp_tee_free(node);
  return v;
}

void int_queue_clear(int_queue_t* q) {
  while (q->head != nullptr) int_queue_pop(q);
}

void label_grow(const uint8_t* mask, int w, int h, uint32_t* labels, uint32_t label, int p,
                int_queue_t* queue) {
  const int n = w * h;
  labels[p] = label;
  for (int k = 0; k < 8; ++k) {
    const int q = p + w * kNbRow[k] + kNbCol[k];
    // Grown pixels can lie in the first or last row, so the index is checked before the mask is
    // read.
    if (q >= 1 && q < n && mask[q] == 255 && labels[q] == 0) {
      // Labelling at push time rather than at pop time means a pixel enters the queue at most
      // once, even when several neighbours reach it.
      labels[q] = label;
      if (int_queue_push(queue, q) != 0) return;
    }
  }
}

int32_t label_components(const uint8_t* mask, int w, int h, uint32_t* labels) {
  if (h - 1 < 2) return 0;
  int_queue_t queue = {nullptr, nullptr, 0};
  int32_t count = 0;
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      const int p = y * w + x;
      // A pixel that is still unlabelled here was not reached from any earlier seed, so it starts
      // a new component. The inner loop drains the queue before the scan moves on, so one queue
      // serves all components.
      if (mask[p] != 255 || labels[p] != 0) continue;
      const uint32_t label = static_cast<uint32_t>(++count);
      label_grow(mask, w, h, labels, label, p, &queue);
      // Without a node the search cannot go on: fail so the check fails
      // closed.
      while (!queue.failed && queue.head != nullptr) {
        label_grow(mask, w, h, labels, label, int_queue_pop(&queue), &queue);
      }
      if (queue.failed) {
        int_queue_clear(&queue);
        return -1;
      }
    }
  }
  return count;
}

int32_t similarity_mask(const uint8_t* a, const uint8_t* b, int w, int h, uint8_t* out) {
  const uint32_t n = static_cast<uint32_t>(w * h);
  int16_t* d = static_cast<int16_t*>(fp_tee_malloc(n * sizeof(int16_t)));
  uint8_t* m = Bytes(n);
  int32_t result = -1;
  if (d != nullptr && m != nullptr && Differences(a, b, w, h, d)) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        const bool interior = y >= 1 && y <= h - 2 && x >= 1 && x <= w - 2;
        // The tolerance applies to the normalised difference, so -6 passes and 7 does not, while
        // the test for 255 looks at the raw images. Border pixels are forced to 0.
        m[i] = interior && abs(d[i]) <= 6 && a[i] != 255 && b[i] != 255 ? 255 : 0;
      }
    }
    Thin(m, w, 1, h - 2, 1, w - 2);
    // The result is built in m and copied at the end, so out is left untouched on failure.
    memcpy(out, m, n);
    result = 0;
  }
  fp_tee_free(d);
  fp_tee_free(m);
  return result;
}

int32_t box_similarity_mask(const uint8_t* a, const uint8_t* b, int w, int h, int y0, int y1,
                            int x0, int x1, uint8_t* out) {
  const uint32_t n = static_cast<uint32_t>(w * h);
  int16_t* d = static_cast<int16_t*>(fp_tee_malloc(n * sizeof(int16_t)));
  uint8_t* m = Bytes(n);
  int32_t result = -1;
  if (d != nullptr && m != nullptr && Differences(a, b, w, h, d)) {
    memset(m, 0, n);
    for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < h; ++y) {
      for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < w; ++x) {
        const int i = y * w + x;
        const bool interior = y >= 1 && y <= h - 2 && x >= 1 && x <= w - 2;
        // Looser than similarity_mask: differences up to 10 pass and raw 255 pixels are not
        // excluded, which suits the bright area this is used on.
        if (interior && abs(d[i]) <= 10) m[i] = 255;
      }
    }
    // Thinning covers the box shrunk by one pixel and clamped to the interior: rows 10 to 20 are
    // thinned over 11 to 19. The outer rows and columns of the box are not thinned themselves but
    // still count as neighbours.
    const int ty0 = y0 + 1 < 1 ? 1 : y0 + 1, ty1 = y1 - 1 > h - 2 ? h - 2 : y1 - 1;
    const int tx0 = x0 + 1 < 1 ? 1 : x0 + 1, tx1 = x1 - 1 > w - 2 ? w - 2 : x1 - 1;
    Thin(m, w, ty0, ty1, tx0, tx1);
    memcpy(out, m, n);
    result = 0;
  }
  fp_tee_free(d);
  fp_tee_free(m);
  return result;
}

int32_t fake_diff_score(const uint8_t* a, const uint8_t* b, const uint8_t* c, int w, int h) {
  // Unusable input scores 0, not -1, so callers see no similarity rather than a memory failure.
  if (a == nullptr || b == nullptr || c == nullptr || !SizeOk(w, h)) return 0;
  const uint32_t n = static_cast<uint32_t>(w * h);
  uint8_t* m[3] = {Bytes(n), Bytes(n), Bytes(n)};
  uint8_t* common = Bytes(n);
  int32_t score = -1;
  Components comp = {nullptr, nullptr, 0};
  const uint8_t* pairs[3][2] = {{a, b}, {a, c}, {b, c}};
  bool ok = m[0] != nullptr && m[1] != nullptr && m[2] != nullptr && common != nullptr;
  for (int k = 0; ok && k < 3; ++k) ok = similarity_mask(pairs[k][0], pairs[k][1], w, h, m[k]) == 0;
  if (ok) {
    for (uint32_t i = 0; i < n; ++i) {
      // Closeness does not carry over between pairs: if b is 6 above a and c is 6 above b, a and c
      // differ by 12, and the pixel is dropped.
      common[i] = m[0][i] == 255 && m[1][i] == 255 && m[2][i] == 255 ? 255 : 0;
    }
    score = Mass(common, w, h);
  }
  // A low first score is replaced, not added to, by a second measurement confined to the largest
  // bright component.
  if (score >= 0 && score < Threshold()) {
    // The bright area: pixels of 151 or more in all three images.
    uint8_t* bright = common;
    bool any = false;
    // The buffer of the common mask can be reused, since its mass is already held in score.
    for (uint32_t i = 0; i < n; ++i) bright[i] = a[i] >= 151 && b[i] >= 151 && c[i] >= 151 ? 255 : 0;
    Thin(bright, w, 1, h - 2, 1, w - 2);
    for (uint32_t i = 0; i < n && !any; ++i) any = bright[i] == 255;
    if (!any) {
      score = 0;
    } else if (!Label(bright, w, h, &comp)) {
      score = -1;
    } else {
      uint32_t best = 0;
      for (int32_t k = 1; k <= comp.count; ++k) {
        // The strict comparison keeps the lowest label on a tie. The test for 0 comes first so
        // that the background count in sizes[0] is never compared.
        if (best == 0 || comp.sizes[k] > comp.sizes[best]) best = static_cast<uint32_t>(k);
      }
      // The box starts inverted, so the first matching pixel sets all four sides. If no component
      // was labelled it stays inverted, the box masks come out empty and the score is 0.
      int y0 = h - 1, y1 = 0, x0 = w - 1, x1 = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (comp.labels[y * w + x] != best || best == 0) continue;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
        }
      }
      score = 0;
      for (int k = 0; k < 3 && score >= 0; ++k) {
        if (box_similarity_mask(pairs[k][0], pairs[k][1], w, h, y0, y1, x0, x1, m[k]) != 0) {
          score = -1;
          break;
        }
        const int32_t mass = Mass(m[k], w, h);
        if (mass < 0) {
          score = -1;
        } else if (mass > score) {
          // The best pair decides: masses of 40, 90 and 70 give 90, not their sum.
          score = mass;
        }
      }
    }
  }
  FreeComponents(&comp);
  for (uint8_t* p : m) fp_tee_free(p);
  fp_tee_free(common);
  return score;
}

int32_t fake_diff_score_pair(const uint8_t* a, const uint8_t* b, int w, int h) {
  if (a == nullptr || b == nullptr || !SizeOk(w, h)) return 0;
  const uint32_t n = static_cast<uint32_t>(w * h);
  int16_t* d = static_cast<int16_t*>(fp_tee_malloc(n * sizeof(int16_t)));
  uint8_t* m = Bytes(n);
  int32_t score = -1;
  if (d != nullptr && m != nullptr && Differences(a, b, w, h, d)) {
    // Here the raw limit is 230 in both images, and the mass is returned as it is, without the
    // bright-area step.
    for (uint32_t i = 0; i < n; ++i) m[i] = a[i] <= 230 && b[i] <= 230 && abs(d[i]) <= 6 ? 255 : 0;
    Thin(m, w, 1, h - 2, 1, w - 2);
    score = Mass(m, w, h);
  }
  fp_tee_free(d);
  fp_tee_free(m);
  return score;
}

int32_t anti_tape_crack_check(fixed_texture_t* queue, int n, fixed_texture_t* tail) {
  (void)tail;
  fp_algo_log_debug("fwk_algorithm.c anti_tape_crack_enable = %d ",
                    static_cast<int>(fp_ta_config->anti_tape_crack_enable));
  fp_algo_log_debug("fwk_algorithm.c anti_tape_crack_threshold = %d ", Threshold());
  if (queue == nullptr || n <= 0) return 0;
  if (fp_ta_config->anti_tape_crack_enable == 0) {
    // With the check disabled, flags left from earlier runs are cleared, even for queues shorter
    // than three. With it enabled, flags are only ever set here.
    for (int i = 0; i < n; ++i) queue[i].bad_tpl_flag = 0;
    return 0;
  }
  if (n < 3) return 0;
  // Windows overlap: five entries give starts 0, 1 and 2, so entry 2 is judged three times, and
  // one hit is enough to flag it.
  for (int i = 0; i <= n - 3; ++i) {
    const fp_image_t* im[3] = {queue[i].p_image, queue[i + 1].p_image, queue[i + 2].p_image};
    if (im[0] == nullptr || im[1] == nullptr || im[2] == nullptr) continue;
    // Three images of one size only: a triple that is not cannot be one
    // fixed texture, and the score would read past the smaller ones.
    if (im[1]->width != im[0]->width || im[2]->width != im[0]->width ||
        im[1]->height != im[0]->height || im[2]->height != im[0]->height)
      continue;
    const int32_t score =
        fake_diff_score(im[0]->data, im[1]->data, im[2]->data, im[0]->width, im[0]->height);
    // Stops at the first failure; flags set by earlier windows remain.
    if (score < 0) {
      fp_algo_log_error("fwk_algorithm.c anti_tape_crack malloc failed! ");
      return -1;
    }
    if (score > Threshold()) {
      queue[i].bad_tpl_flag = 1;
      queue[i + 1].bad_tpl_flag = 1;
      queue[i + 2].bad_tpl_flag = 1;
    }
    fp_algo_log_debug("fwk_algorithm.c fake diff score = %d ", score);
  }
  return 0;
}

int32_t fernwick_isFingerJudge(fp_image_t* image, int* is_finger) {
  if (image == nullptr || is_finger == nullptr || image->data == nullptr || image->width <= 0 ||
      image->height <= 0) {
    if (is_finger != nullptr) *is_finger = 1;
    return -1;
  }
  const int w = image->width, h = image->height;
  const uint32_t n = static_cast<uint32_t>(w * h);
  uint8_t* copy = Bytes(n);
  if (copy == nullptr) {
    fp_algo_log_error("fwk_algorithm.c [%s] memory empty, line:%d ", "fernwick_isFingerJudge", 40);
    *is_finger = 1;
    return -1;
  }
  // Both classifiers work on this one copy, so the caller's image data is not altered.
  memcpy(copy, image->data, n);
  const uint32_t filter = fp_ta_config->verification_filter_enable;
  // With neither filter bit set, no classifier runs and the image counts as a finger.
  int verdict = 1;
  if (filter & 2) {
    float s = 0.0f;
    if (predict_finger(copy, w, h, &s) < 0) {
      fp_algo_log_error("fwk_algorithm.c [%s]: False trigger predict malloc failed! ",
                        "fernwick_isFingerJudge");
      fp_tee_free(copy);
      *is_finger = 1;
      return -1;
    }
    // A positive score settles the matter, and the palm classifier is not run.
    if (s > 0.0f) {
      fp_algo_log_debug("fwk_algorithm.c predict result: It's a finger! ");
      fp_tee_free(copy);
      *is_finger = 1;
      return 0;
    }
    fp_algo_log_error("fwk_algorithm.c predict result: False trigger! ");
    // Provisional: if bit 4 is also set, the palm stage overrides it. With filter 6, a finger
    // score of -0.3 followed by a palm score of 0.4 ends as 1.
    verdict = 0;
  }
  int32_t result = 0;
  if (filter & 4) {
    float s = 0.0f;
    if (predict_palm(copy, w, h, &s) < 0) {
      fp_algo_log_error("fwk_algorithm.c [identifyImage2]: palm predict malloc failed! ");
      // The verdict of the finger stage stands when the palm stage fails, so is_finger can be 0 or
      // 1 alongside the -1.
      result = -1;
    } else if (s > 0.0f) {
      verdict = 1;
      fp_algo_log_debug("fwk_algorithm.c palm predict result: It's a finger! ");
    } else {
      verdict = 0;
      fp_algo_log_debug("fwk_algorithm.c palm predict result: It's a palm! ");
    }
  }
  fp_tee_free(copy);
  *is_finger = verdict;
  return result;
}
