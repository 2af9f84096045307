// The classifier tables of the build. No model has been trained yet: every
// table is absent (l = 0) and its predictions answer "no model".
#include "tee/fingerprint/matcher/svm_classifier.h"

namespace {
const float kFingerMin[8] = {0.361821f, 0.005356f, 0.525315f, 0.111004f,
                             0.34325f,  0.006744f, 0.665972f, 0.067599f};
const float kFingerMax[8] = {2.336983f, 0.730402f, 87.56534f, 0.914157f,
                             2.327545f, 0.744743f, 95.13199f, 0.922625f};
}  // namespace

// The initialisers are positional and the maximum comes before the minimum; swapping them would
// reverse the sign of every scaled feature. With l = 0 FromTable returns before the null arrays
// matter.
const svm_model_table_t svm_finger_table = {"finger", 8, 0, 0, 0.125f, 1.07136f, nullptr, nullptr, kFingerMax, kFingerMin};
// predict_palm has room for ten features, so the palm tables keep dim at 10.
const svm_model_table_t svm_palm_4c20_table = {"palm 4C20", 10, 0, 0, 1.0f, 0.320445f, nullptr, nullptr, nullptr, nullptr};
const svm_model_table_t svm_palm_4e14_table = {"palm 4E14", 10, 0, 0, 1.0f, -0.5663f, nullptr, nullptr, nullptr, nullptr};
const svm_model_table_t svm_palm_4e36_table = {"palm 4E36", 10, 0, 0, 0.1f, -2.22438f, nullptr, nullptr, nullptr, nullptr};
const svm_model_table_t svm_spoof_4e36_table = {"spoof 4E36", 32, 0, 0, 1.0f, -3.096f, nullptr, nullptr, nullptr, nullptr};
const svm_model_table_t svm_spoof_4e14_table = {"spoof 4E14", 32, 0, 0, 1.0f, -2.1734f, nullptr, nullptr, nullptr, nullptr};
// The spoof prediction sizes its buffers from dim, so 6 here works beside 32 above.
const svm_model_table_t svm_spoof_4d12_table = {"spoof 4D12", 6, 0, 0, 1.0f, -0.1164f, nullptr, nullptr, nullptr, nullptr};
