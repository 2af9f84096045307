/*
 * Answers finger, palm and spoof questions about a frame with two-class RBF support-vector models.
 * Each prediction wraps a constant table in a heap record, extracts a feature vector, scales it by
 * the table's bounds into a node list and compares the kernel sum less the bias with a threshold
 * to get the label 1 or -1. The record only borrows the table's arrays, so freeing it leaves the
 * tables intact. The threshold is a global that the spoof prediction must set before it decides,
 * and later finger and palm decisions read the value it left.
 */
#include "tee/fingerprint/matcher/svm_classifier.h"

#include <math.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/matcher/feature_vectors.h"

// The initial 0.0 equals what levels other than 0 and 1 give, so decisions made before any spoof
// prediction split at the plain sign.
float spoof_detect_level_threshold = 0.0f;

namespace {

// Every extractor call gets this value, in the predictions and in the feature functions for
// training alike. Changing it makes existing tables disagree with the vectors computed at run
// time.
constexpr int kLevels = 16;
constexpr int kMaxDim = 32;

// Null stands for an absent table as well as for a failed allocation; the predictions answer -1 to
// both.
svm_model_t* FromTable(const svm_model_table_t& t) {
  if (t.l <= 0) return nullptr;  // not part of the build
  svm_model_t* m = static_cast<svm_model_t*>(fp_tee_malloc(sizeof(svm_model_t)));
  if (m == nullptr) return nullptr;
  // Leaves rho_pairs, labels and counts null, since a record made from a table owns no
  // general-form arrays. Without this svm_model_release would hand stray pointers to fp_tee_free.
  memset(m, 0, sizeof *m);
  m->svm_type = 0;
  m->kernel_type = 2;
  m->gamma = t.gamma;
  m->nr_class = 2;
  m->l = t.l;
  m->support_vectors = t.support_vectors;
  m->coefficients = t.coefficients;
  m->rho = t.rho;
  // svm_decide uses its vote as an index here, and vote 0 means above the threshold, so +1 has to
  // come first.
  m->label[0] = 1;
  m->label[1] = -1;
  m->class_counts[0] = t.positives;
  m->class_counts[1] = t.l - t.positives;
  m->free_vectors = 1;
  m->dim = t.dim;
  // Makes svm_decide read support_vectors as one flat float array; with 0 it would take the same
  // pointer for an array of node lists.
  m->dense = 1;
  m->feature_min = t.feature_min;
  m->feature_max = t.feature_max;
  return m;
}

float Exp(float v) { return static_cast<float>(exp(static_cast<double>(v))); }

// The steps every prediction shares once the features are known: scale,
// decide, free.
int32_t Decide(svm_model_t* model, const float* features, float* result) {
  // svm_scale_features writes dim + 1 nodes, so dim may not exceed kMaxDim. The finger and palm
  // tables use 8 and 10.
  svm_node_t nodes[kMaxDim + 1];
  svm_scale_features(features, model, nodes);
  *result = svm_predict(model, nodes);
  return 0;
}

}  // namespace

// Level 0 is the most lenient: a decision of -1.0 lies above -1.5 and yields 1, while at level 1
// it lies below -0.5 and yields -1. Any other level, negative ones included, gets the strictest
// value.
float svm_threshold_of_level(int level) {
  if (level == 0) return -1.5f;
  if (level == 1) return -0.5f;
  return 0.0f;
}

svm_model_t* gen_svm_model(void) { return FromTable(svm_finger_table); }

const svm_model_table_t* svm_palm_table_for(int height) {
  if (height == 112) return &svm_palm_4c20_table;
  if (height == 160) return &svm_palm_4e14_table;
  return &svm_palm_4e36_table;
}

// Height 112 has a palm table of its own but takes the default here, just as 64 does in
// svm_palm_table_for.
const svm_model_table_t* svm_spoof_table_for(int height) {
  if (height == 160) return &svm_spoof_4e14_table;
  if (height == 64) return &svm_spoof_4d12_table;
  return &svm_spoof_4e36_table;
}

// The branches choose only the log line; svm_palm_table_for chooses the table. Height 80 and the
// other sizes thus log differently but get the same model.
svm_model_t* init_palm_model(int width, int height) {
  (void)width;
  if (height == 112) {
    fp_algo_log_debug("GLMC init 4C20 palm model!");
  } else if (height == 160) {
    fp_algo_log_debug("GLMC init 4E14 palm model!");
  } else if (height == 80) {
    fp_algo_log_debug("GLMC init 4E36 palm model!");
  } else {
    fp_algo_log_debug("GLMC init palm model\xEF\xBC\x9A" "other size!");
  }
  return FromTable(*svm_palm_table_for(height));
}

svm_model_t* init_sar_model(int width, int height) {
  (void)width;
  if (height == 160) {
    fp_algo_log_debug("GLMC init 4E14 sar model!");
  } else if (height == 64) {
    fp_algo_log_debug("GLMC init 4D12 sar model!");
  } else if (height == 80) {
    fp_algo_log_debug("GLMC init 4E36 sar model!");
  } else {
    fp_algo_log_debug("GLMC init sar model\xEF\xBC\x9A" "other size!");
  }
  return FromTable(*svm_spoof_table_for(height));
}

int32_t svm_finger_features(const uint8_t* image, int width, int height, float* out) {
  return get_single_features(image, width, height, kLevels, out);
}

int32_t svm_palm_features(uint8_t* image, int width, int height, float* out) {
  return get_single_features_palm(image, width, height, kLevels, out);
}

// To match predict_finger_spoof, dim must be that of the table for this height: 6 for 64 rows, 32
// otherwise.
int32_t svm_spoof_features(const uint8_t* image, int width, int height, int dim, float* out) {
  if (image == nullptr || width <= 0 || height <= 0) return -1;
  const uint32_t n = static_cast<uint32_t>(width * height);
  uint8_t* copy = static_cast<uint8_t*>(fp_tee_malloc(n));
  if (copy == nullptr) return -1;
  // The spoof model reads the frame upside down.
  for (int r = 0; r < height; ++r) memcpy(copy + r * width, image + (height - 1 - r) * width, width);
  const int32_t r = get_single_features_spoof(copy, width, height, kLevels, dim, out);
  fp_tee_free(copy);
  return r;
}

// Clearing the pointers lets svm_model_free follow an earlier release without freeing the arrays
// twice. The record itself and the borrowed table arrays stay.
void svm_model_release(svm_model_t* model) {
  if (model == nullptr) return;
  fp_tee_free(model->rho_pairs);
  fp_tee_free(model->labels);
  fp_tee_free(model->counts);
  model->rho_pairs = nullptr;
  model->labels = nullptr;
  model->counts = nullptr;
}

void svm_model_free(svm_model_t* model) {
  svm_model_release(model);
  fp_tee_free(model);
}

// Nothing is clamped, so features outside the trained range land outside -1 to 1: with min 2 and
// max 6, a feature of 7 gives a = 5, b = 10, c = 4 and the value 1.5. The two bounds of a feature
// must differ, as c is the divisor.
void svm_scale_features(const float* features, const svm_model_t* model, svm_node_t* nodes) {
  for (int k = 0; k < model->dim; ++k) {
    const float a = features[k] - model->feature_min[k];
    const float b = a + a;
    const float c = model->feature_max[k] - model->feature_min[k];
    nodes[k].index = k + 1;
    nodes[k].value = b / c - 1.0f;
  }
  // This end mark stops the walk in svm_rbf_kernel_sparse; the dense kernel counts to dim and
  // never reads it.
  nodes[model->dim].index = -1;
  nodes[model->dim].value = 0.0f;
}

float svm_rbf_kernel_dense(const svm_node_t* x, const float* sv, const svm_model_t* model, int d) {
  float sum = 0.0f;
  for (int k = 0; k < d; ++k) {
    const float diff = x[k].value - sv[k];
    const float sq = diff * diff;
    sum = sum + sq;
  }
  return Exp(-model->gamma * sum);
}

// Merges two lists that must be sorted by rising index; a feature missing from one counts as zero
// there. For x = {1: 2, 3: 1} and y = {1: 1, 2: 3} the sum is 1 + 9 + 1 = 11.
float svm_rbf_kernel_sparse(const svm_node_t* x, const svm_node_t* y, const svm_model_t* model) {
  float sum = 0.0f;
  while (x->index != -1 && y->index != -1) {
    if (x->index == y->index) {
      const float d = x->value - y->value;
      sum = sum + d * d;
      ++x;
      ++y;
    } else if (x->index < y->index) {
      sum = sum + x->value * x->value;
      ++x;
    } else {
      sum = sum + y->value * y->value;
      ++y;
    }
  }
  // The merge stops once either list ends, so at most one of these two loops has anything left to
  // add.
  for (; x->index != -1; ++x) sum = sum + x->value * x->value;
  for (; y->index != -1; ++y) sum = sum + y->value * y->value;
  return Exp(-model->gamma * sum);
}

// The caller's decision array needs one slot for a dense model and one per class pair for the
// general form.
float svm_decide(const svm_model_t* model, const svm_node_t* x, float* decision) {
  const float threshold = spoof_detect_level_threshold;
  if (model->dense) {
    const float* sv = static_cast<const float*>(model->support_vectors);
    const float* coef = static_cast<const float*>(model->coefficients);
    float sum = 0.0f;
    // The classes are not told apart in this sum, so each coefficient must already carry the sign
    // of its class.
    for (int i = 0; i < model->l; ++i) {
      sum = sum + svm_rbf_kernel_dense(x, sv + i * model->dim, model, model->dim) * coef[i];
    }
    const float dec = sum - model->rho;
    decision[0] = dec;
    // Logged in tenths as an integer: -1.5 appears as -15.
    fp_algo_log_debug("spoof_detect_level_threshold = %d", static_cast<int>(threshold * 10.0f));
    // A decision that is not a number votes -1, like equality.
    const int vote = dec > threshold ? 0 : 1;
    return static_cast<float>(model->label[vote]);
  }
  // General form: any number of classes, one decision per pair.
  const int n = model->nr_class;
  const svm_node_t* const* sv = static_cast<const svm_node_t* const*>(model->support_vectors);
  const float* const* coef = static_cast<const float* const*>(model->coefficients);
  float* k = static_cast<float*>(fp_tee_malloc(static_cast<uint32_t>(model->l) * sizeof(float)));
  int32_t* start = static_cast<int32_t*>(fp_tee_malloc(static_cast<uint32_t>(n) * sizeof(int32_t)));
  int32_t* votes = static_cast<int32_t*>(fp_tee_calloc(static_cast<uint32_t>(n), sizeof(int32_t)));
  float result = static_cast<float>(model->labels != nullptr ? model->labels[0] : 0);
  if (k != nullptr && start != nullptr && votes != nullptr) {
    // Each kernel value is computed once and reused in every pair its class takes part in, which
    // is two pairs for three classes.
    for (int v = 0; v < model->l; ++v) k[v] = svm_rbf_kernel_sparse(x, sv[v], model);
    start[0] = 0;
    // Support vectors are stored class by class, and start marks where each class begins: counts
    // of 3, 2 and 4 give 0, 3 and 5.
    for (int c = 1; c < n; ++c) start[c] = start[c - 1] + model->counts[c - 1];
    int pair = 0;
    for (int i = 0; i < n; ++i) {
      // Pairs run (0,1), (0,2), (1,2) for three classes; rho_pairs must be stored in this order.
      for (int j = i + 1; j < n; ++j, ++pair) {
        float sum = 0.0f;
        // A vector has one coefficient per opposing class, with its own class left out of the
        // rows. As i < j, class i finds opponent j in row j - 1 and class j finds opponent i in
        // row i; for the pair (0,2) those are rows 1 and 0.
        for (int v = start[i]; v < start[i] + model->counts[i]; ++v) sum = sum + coef[j - 1][v] * k[v];
        for (int v = start[j]; v < start[j] + model->counts[j]; ++v) sum = sum + coef[i][v] * k[v];
        const float dec = sum - model->rho_pairs[pair];
        decision[pair] = dec;
        ++votes[dec > threshold ? i : j];
      }
    }
    fp_algo_log_debug("spoof_detect_level_threshold = %d", static_cast<int>(threshold * 10.0f));
    int best = 0;
    for (int c = 1; c < n; ++c) {
      // The strict comparison keeps the lowest class index on a tie, so votes of 1, 1, 1 choose
      // class 0.
      if (votes[c] > votes[best]) best = c;
    }
    result = static_cast<float>(model->labels[best]);
  }
  fp_tee_free(k);
  fp_tee_free(start);
  fp_tee_free(votes);
  return result;
}

float svm_predict(const svm_model_t* model, const svm_node_t* x) {
  // Three classes make 3 pairs and four make 6; two classes make one, which fits on the stack
  // below.
  const int pairs = model->nr_class * (model->nr_class - 1) / 2;
  if (model->nr_class == 2) {
    float decision[1];
    return svm_decide(model, x, decision);
  }
  float* decision = static_cast<float*>(fp_tee_malloc(static_cast<uint32_t>(pairs) * sizeof(float)));
  if (decision == nullptr) return -1.0f;
  const float r = svm_decide(model, x, decision);
  fp_tee_free(decision);
  return r;
}

int32_t predict_finger(uint8_t* image, int width, int height, float* result) {
  if (image == nullptr || result == nullptr) return -1;
  svm_model_t* model = gen_svm_model();
  if (model == nullptr) return -1;
  fp_algo_log_debug("LOGTAG finger gen_svm_model success");
  // Must hold at least the dim of svm_finger_table, because Decide scales that many entries.
  float features[8];
  if (get_single_features(image, width, height, kLevels, features) < 0) {
    fp_algo_log_debug("GLMC get_single_features malloc failed! ");
    svm_model_free(model);
    return -1;
  }
  Decide(model, features, result);
  fp_algo_log_debug("GLMC finger predict finish");
  fp_algo_log_debug("LOGTAG predict result = %d ", static_cast<int>(*result));
  svm_model_free(model);
  return 0;
}

int32_t predict_palm(uint8_t* image, int width, int height, float* result) {
  if (image == nullptr || result == nullptr) return -1;
  // Made before the features, so an absent table ends the call while the image is still
  // unenhanced.
  svm_model_t* model = init_palm_model(width, height);
  if (model == nullptr) return -1;
  float features[10];
  if (get_single_features_palm(image, width, height, kLevels, features) < 0) {
    fp_algo_log_debug("GLMC [predict_palm]: get_single_features_palm malloc failed! ");
    svm_model_free(model);
    return -1;
  }
  fp_algo_log_debug("GLMC [predict_palm]: buffer[%d] = %d", 0, image[0]);
  for (int k = 0; k < 10; ++k) {
    // Four decimals are kept in an integer: 0.25 is logged as 2500.
    fp_algo_log_debug("GLMC [predict_palm]: features[%d] = %d", k, static_cast<int>(features[k] * 10000));
  }
  Decide(model, features, result);
  fp_algo_log_debug("GLMC palm predict finish");
  fp_algo_log_debug("GLMC palm predict result = %d", static_cast<int>(*result));
  svm_model_free(model);
  return 0;
}

int32_t predict_finger_spoof(uint8_t* image, int width, int height, int level, float* result) {
  if (image == nullptr || result == nullptr || width <= 0 || height <= 0) return -1;
  svm_model_t* model = init_sar_model(width, height);
  if (model == nullptr) return -1;
  // Each of the three buffers is requested only if the one before it succeeded, so testing
  // features alone covers them all and every path shares the frees at the end.
  svm_node_t* nodes = static_cast<svm_node_t*>(
      fp_tee_malloc(static_cast<uint32_t>(model->dim + 1) * sizeof(svm_node_t)));
  const uint32_t n = static_cast<uint32_t>(width * height);
  uint8_t* copy = nodes != nullptr ? static_cast<uint8_t*>(fp_tee_malloc(n)) : nullptr;
  float* features = copy != nullptr
                        ? static_cast<float*>(fp_tee_calloc(static_cast<uint32_t>(model->dim), sizeof(float)))
                        : nullptr;
  int32_t status = -1;
  if (features != nullptr) {
    for (int r = 0; r < height; ++r) memcpy(copy + r * width, image + (height - 1 - r) * width, width);
    if (get_single_features_spoof(copy, width, height, kLevels, model->dim, features) < 0) {
      fp_algo_log_debug("GLMC [predict_finger_spoof] get_single_features_spoof malloc failed! ");
    } else {
      fp_algo_log_debug("GLMC [predict_finger_spoof]: buffer[%d] = %d", 0, image[0]);
      fp_algo_log_debug("GLMC [predict_finger_spoof]: buffer_temp[%d] = %d", 0, copy[0]);
      for (int k = 0; k < model->dim; ++k) {
        fp_algo_log_debug("GLMC [predict_finger_spoof]: features[%d] = %d", k,
                          static_cast<int>(features[k] * 10000));
      }
      svm_scale_features(features, model, nodes);
      // Has to precede svm_predict, which reads the global. Coming after the extraction, it leaves
      // the previous threshold in place when that fails.
      spoof_detect_level_threshold = svm_threshold_of_level(level);
      fp_algo_log_debug("GLMC [predict_finger_spoof] spoof_detect_level = %d, spoof_detect_level_threshold = %d",
                        level, static_cast<int>(spoof_detect_level_threshold * 10.0f));
      *result = svm_predict(model, nodes);
      fp_algo_log_debug("GLMC [predict_finger_spoof] spoof predict finish");
      fp_algo_log_debug("GLMC [predict_finger_spoof] spoof predict result = %d", static_cast<int>(*result));
      status = 0;
    }
  }
  fp_tee_free(nodes);
  fp_tee_free(copy);
  fp_tee_free(features);
  svm_model_free(model);
  return status;
}
