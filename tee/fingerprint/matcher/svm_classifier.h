// Support-vector classifiers of the matcher library: finger or false
// trigger, finger or palm, genuine finger or spoof. Each prediction builds
// the model for the sensor, computes its feature vector, scales it, and
// evaluates an RBF decision function against the shared decision threshold
// (set by the last spoof prediction from its level); +1.0 means finger (or
// genuine finger), -1.0 false trigger, palm or spoof. A failed prediction
// answers -1 and leaves the result as it was.
#pragma once

#include <stdint.h>

typedef struct {
  int32_t index;  // feature number from 1; -1 ends a list
  float value;
} svm_node_t;

typedef struct svm_model_record {
  int32_t svm_type;     // 0: classification
  int32_t kernel_type;  // 2: radial basis function
  int32_t degree;
  float gamma;
  uint32_t training[11];  // not used by prediction
  int32_t nr_class;
  int32_t l;
  // Dense form: l rows of dim floats, and l coefficients. General form
  // (dense 0): l node lists, and nr_class - 1 rows of l coefficients.
  const void* support_vectors;
  const void* coefficients;
  float rho;  // dense form: the bias
  // General form, owned by the record and freed by svm_model_release.
  float* rho_pairs;
  int32_t* labels;
  int32_t* counts;
  int32_t label[2];         // +1, -1
  int32_t class_counts[2];  // support vectors of class +1, of class -1
  int32_t free_vectors;
  int32_t dim;
  int32_t dense;
  const float* feature_min;
  const float* feature_max;
} svm_model_t;

// The one value kept between predictions, read by every decision of the
// three models: the threshold the last spoof prediction set from its level
// (-1.5, -0.5 or 0.0); 0.0 before any.
extern float spoof_detect_level_threshold;
float svm_threshold_of_level(int level);

svm_model_t* gen_svm_model(void);
// Both chosen by the image height alone.
svm_model_t* init_palm_model(int width, int height);
svm_model_t* init_sar_model(int width, int height);
void svm_model_release(svm_model_t* model);
void svm_model_free(svm_model_t* model);  // release, then free the record

int32_t predict_finger(uint8_t* image, int width, int height, float* result);
// The image is replaced by its enhanced form.
int32_t predict_palm(uint8_t* image, int width, int height, float* result);
int32_t predict_finger_spoof(uint8_t* image, int width, int height, int level, float* result);

float svm_predict(const svm_model_t* model, const svm_node_t* x);
float svm_decide(const svm_model_t* model, const svm_node_t* x, float* decision);
float svm_rbf_kernel_dense(const svm_node_t* x, const float* sv, const svm_model_t* model, int d);
float svm_rbf_kernel_sparse(const svm_node_t* x, const svm_node_t* y, const svm_model_t* model);
// The feature vectors the three predictions scale, computed as they compute
// them (the palm one enhances the image in place; the spoof one reads the
// frame upside down): for the training tool. 0 or -1.
int32_t svm_finger_features(const uint8_t* image, int width, int height, float* out);
int32_t svm_palm_features(uint8_t* image, int width, int height, float* out);
int32_t svm_spoof_features(const uint8_t* image, int width, int height, int dim, float* out);

// x' = 2 (x - min) / (max - min) - 1 in single precision, into d + 1 nodes.
void svm_scale_features(const float* features, const svm_model_t* model, svm_node_t* nodes);

// The trained tables of the build (generated, see tools/fp-svm-train).
typedef struct {
  const char* name;
  int32_t dim;
  int32_t l;
  int32_t positives;  // the first `positives` coefficients are of class +1
  float gamma;
  float rho;
  const float* support_vectors;
  const float* coefficients;
  const float* feature_max;
  const float* feature_min;
} svm_model_table_t;

extern const svm_model_table_t svm_finger_table;
// Palm models for images 112, 160 and 80 (and every other height) rows
// high; spoof models of the 4E36, 4E14 and 4D12 sensors. A table with l = 0
// is absent from the build.
extern const svm_model_table_t svm_palm_4c20_table;
extern const svm_model_table_t svm_palm_4e14_table;
extern const svm_model_table_t svm_palm_4e36_table;
extern const svm_model_table_t svm_spoof_4e36_table;
extern const svm_model_table_t svm_spoof_4e14_table;
extern const svm_model_table_t svm_spoof_4d12_table;
// The palm and spoof tables an image of this height is judged with.
const svm_model_table_t* svm_palm_table_for(int height);
const svm_model_table_t* svm_spoof_table_for(int height);
