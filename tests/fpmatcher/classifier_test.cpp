// The classifiers' machinery on hand-made models (kernels, scaling,
// decisions, thresholds), the model choice, and the feature vectors' edge
// cases.
#include <cmath>
#include <limits>

#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/matcher/feature_vectors.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::Logged;
using fpm_test::RandomImage;

// Fixture for the classifier tests. TwoVectors builds a model small enough to work out by hand,
// and the tests either pass it straight to the kernel, scaling and decision functions or run the
// built-in models on whole images. The decision threshold is one global shared by all models, so a
// test that changes it would alter later decisions unless it is put back.
class Classifier : public fpm_test::MatcherTest {
 protected:
  // Two support vectors (0, 0) of class +1 and (1, 1) of class -1.
  void TearDown() override {
    // Back to 0 after each test; AFailedPredictionLeavesTheResult relies on starting from 0.
    spoof_detect_level_threshold = 0.0f;
    MatcherTest::TearDown();
  }
  // The returned struct only points at the fixture's arrays, so it is usable while the fixture
  // lives and owns nothing on the heap.
  svm_model_t TwoVectors() {
    svm_model_t m;
    memset(&m, 0, sizeof m);
    m.kernel_type = 2;
    m.gamma = 0.5f;
    m.nr_class = 2;
    m.l = 2;
    // Dense layout: vector i starts at i * dim, so sv_ + 2 is the second vector.
    m.support_vectors = sv_;
    m.coefficients = coef_;
    m.rho = 0.1f;
    m.label[0] = 1;
    m.label[1] = -1;
    m.class_counts[0] = 1;
    m.class_counts[1] = 1;
    m.dim = 2;
    m.dense = 1;
    m.feature_min = min_;
    m.feature_max = max_;
    return m;
  }
  // One coefficient per vector: the decision is K(x, first) - K(x, second) - rho.
  const float sv_[4] = {0, 0, 1, 1};
  const float coef_[2] = {1, -1};
  const float min_[2] = {10, -4};
  const float max_[2] = {20, 4};
};

TEST_F(Classifier, TwoSupportVectorsGiveExactDecisions) {
  svm_model_t m = TwoVectors();
  svm_node_t at_first[3] = {{1, 0}, {2, 0}, {-1, 0}};
  svm_node_t at_second[3] = {{1, 1}, {2, 1}, {-1, 0}};
  float dec = 0;
  // exp(0) - exp(-0.5 x 2) - 0.1 and exp(-1) - exp(0) - 0.1.
  EXPECT_EQ(svm_decide(&m, at_first, &dec), 1.0f);
  EXPECT_NEAR(dec, 1.0 - std::exp(-1.0) - 0.1, 1e-6);
  EXPECT_EQ(svm_decide(&m, at_second, &dec), -1.0f);
  EXPECT_NEAR(dec, std::exp(-1.0) - 1.0 - 0.1, 1e-6);
  EXPECT_EQ(svm_predict(&m, at_first), 1.0f);
  EXPECT_TRUE(Logged("spoof_detect_level_threshold = 0"));
  // Dense and sparse kernels agree; the sparse one counts absent features
  // as 0.
  svm_node_t y[3] = {{1, 1}, {2, 1}, {-1, 0}};
  EXPECT_EQ(svm_rbf_kernel_dense(at_first, sv_ + 2, &m, 2), svm_rbf_kernel_sparse(at_first, y, &m));
  // Feature 1 is left out and counts as 0 against the 1 in at_second, while feature 2 matches:
  // squared distance 1, times gamma 0.5, gives exp(-0.5).
  svm_node_t only2[2] = {{2, 1}, {-1, 0}};
  EXPECT_NEAR(svm_rbf_kernel_sparse(at_second, only2, &m), std::exp(-0.5), 1e-7);
}

TEST_F(Classifier, ThresholdsAndNotANumber) {
  // A decision of about -0.73: finger against -1.5 (level 0), not against 0.
  svm_node_t x[3] = {{1, 1}, {2, 1}, {-1, 0}};
  float dec;
  // Every model decides against the one shared threshold.
  svm_model_t m = TwoVectors();
  spoof_detect_level_threshold = svm_threshold_of_level(0);
  tee_host::ClearTrace();
  EXPECT_EQ(svm_decide(&m, x, &dec), 1.0f);
  // The log shows the threshold times ten as an integer, so -1.5 appears as -15.
  EXPECT_TRUE(Logged("spoof_detect_level_threshold = -15"));
  // Level 1 is -0.5, and -0.73 lies below it, so the same point now changes class.
  spoof_detect_level_threshold = svm_threshold_of_level(1);
  EXPECT_EQ(svm_decide(&m, x, &dec), -1.0f);
  EXPECT_TRUE(Logged("spoof_detect_level_threshold = -5"));
  EXPECT_EQ(svm_threshold_of_level(2), 0.0f);
  // A level outside the known ones gets the same threshold as level 2.
  EXPECT_EQ(svm_threshold_of_level(7), 0.0f);
  svm_node_t nan[3] = {{1, std::numeric_limits<float>::quiet_NaN()}, {2, 0}, {-1, 0}};
  // The most lenient level is used on purpose: a comparison with NaN is false, so the result is
  // still -1 even where nearly any number would pass.
  spoof_detect_level_threshold = svm_threshold_of_level(0);
  EXPECT_EQ(svm_decide(&m, nan, &dec), -1.0f);
  EXPECT_TRUE(std::isnan(dec));
}

TEST_F(Classifier, ScalingToMinusOneAndOne) {
  svm_model_t m = TwoVectors();
  const float at_min[2] = {10, -4}, at_max[2] = {20, 4}, outside[2] = {25, 0};
  // One node per feature plus the terminator, hence 3 for dim 2.
  svm_node_t n[3];
  svm_scale_features(at_min, &m, n);
  EXPECT_EQ(n[0].value, -1.0f);
  EXPECT_EQ(n[1].value, -1.0f);
  EXPECT_EQ(n[0].index, 1);
  EXPECT_EQ(n[2].index, -1);
  svm_scale_features(at_max, &m, n);
  EXPECT_EQ(n[0].value, 1.0f);
  EXPECT_EQ(n[1].value, 1.0f);
  // 2 * (25 - 10) / (20 - 10) - 1 = 2, and 2 * (0 + 4) / 8 - 1 = 0.
  svm_scale_features(outside, &m, n);
  EXPECT_EQ(n[0].value, 2.0f);  // not clipped
  EXPECT_EQ(n[1].value, 0.0f);
}

TEST_F(Classifier, ModelsChosenByImageHeight) {
  struct Case {
    int height;
    const char* palm;
    const char* spoof;
    const svm_model_table_t* palm_table;
    const svm_model_table_t* spoof_table;
  };
  // Palm and spoof models fall back separately: height 112 has its own palm model but the default
  // spoof model, 64 the reverse, and 96 has neither. The default is the 4E36 table in both cases.
  const Case cases[] = {
      {112, "GLMC init 4C20 palm model!", "GLMC init sar model\xEF\xBC\x9A" "other size!",
       &svm_palm_4c20_table, &svm_spoof_4e36_table},
      {160, "GLMC init 4E14 palm model!", "GLMC init 4E14 sar model!", &svm_palm_4e14_table,
       &svm_spoof_4e14_table},
      {80, "GLMC init 4E36 palm model!", "GLMC init 4E36 sar model!", &svm_palm_4e36_table,
       &svm_spoof_4e36_table},
      {64, "GLMC init palm model\xEF\xBC\x9A" "other size!", "GLMC init 4D12 sar model!",
       &svm_palm_4e36_table, &svm_spoof_4d12_table},
      {96, "GLMC init palm model\xEF\xBC\x9A" "other size!", "GLMC init sar model\xEF\xBC\x9A" "other size!",
       &svm_palm_4e36_table, &svm_spoof_4e36_table},
  };
  // The configured sensor plays no part: a 4E14 configuration with an
  // image 64 rows high takes the 4D12 spoof model.
  algo_config_t cfg = {};
  cfg.sensor_type = 12;
  algoConfigInit(&cfg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(svm_palm_table_for(c.height), c.palm_table);
    EXPECT_EQ(svm_spoof_table_for(c.height), c.spoof_table);
    // Cleared for each height, since two heights share some messages and an earlier one would
    // satisfy the check.
    tee_host::ClearTrace();
    svm_model_t* palm = init_palm_model(40, c.height);
    EXPECT_TRUE(Logged(c.palm));
    svm_model_t* spoof = init_sar_model(40, c.height);
    EXPECT_TRUE(Logged(c.spoof));
    ASSERT_NE(palm, nullptr);
    ASSERT_NE(spoof, nullptr);
    EXPECT_EQ(palm->dim, 10);
    EXPECT_EQ(spoof->dim, c.height == 64 ? 6 : 32);
    EXPECT_EQ(spoof->l, c.spoof_table->l);
    // The caller owns both models; the live allocation count after the loop must return to 0.
    svm_model_free(palm);
    svm_model_free(spoof);
  }
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Classifier, AFailedPredictionLeavesTheResult) {
  Image img = RandomImage(64, 80, 3);
  float score = 5.0f;
  EXPECT_EQ(predict_finger_spoof(nullptr, 64, 80, 2, &score), -1);
  EXPECT_EQ(score, 5.0f);
  // Every allocation the spoof prediction makes, failed in turn.
  for (uint32_t k = 0; k < 4; ++k) {
    tee_host::FailAllocationsAfter(k);
    // Level 0 makes a premature change visible: it would set the threshold to -1.5, whereas level
    // 2 would leave it at 0.
    const int32_t r = predict_finger_spoof(img.data(), 64, 80, 0, &score);
    tee_host::FailAllocationsAfter(0, 0);
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(score, 5.0f) << k;
    EXPECT_EQ(spoof_detect_level_threshold, 0.0f) << k;  // not reached
  }
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// predict_finger takes no level of its own, so it decides against whatever threshold the last
// spoof prediction stored.
TEST_F(Classifier, ASpoofLevelHoldsForTheNextFingerDecision) {
  Image img = RandomImage(64, 80, 3);
  float score = 0.0f;
  ASSERT_EQ(predict_finger_spoof(img.data(), 64, 80, 0, &score), 0);
  EXPECT_EQ(spoof_detect_level_threshold, -1.5f);
  // The spoof prediction's own decision can log the same line, so the trace is emptied to make the
  // match come from predict_finger.
  tee_host::ClearTrace();
  ASSERT_EQ(predict_finger(img.data(), 64, 80, &score), 0);
  EXPECT_TRUE(Logged("spoof_detect_level_threshold = -15"));
  ASSERT_EQ(predict_finger_spoof(img.data(), 64, 80, 2, &score), 0);
  tee_host::ClearTrace();
  ASSERT_EQ(predict_finger(img.data(), 64, 80, &score), 0);
  EXPECT_TRUE(Logged("spoof_detect_level_threshold = 0"));
}

TEST_F(Classifier, FingerFeaturesOfAUniformImage) {
  // Equalised to 0 everywhere: one co-occurrence entry in each direction.
  Image flat(64 * 80, 150);
  float f[8];
  ASSERT_EQ(get_single_features(flat.data(), 64, 80, 16, f), 0);
  const float want[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f[k], want[k]) << k;
  // Each k lets k allocations succeed and then fails, so all of the first eight must be reported
  // and leave nothing allocated.
  for (uint32_t k = 0; k < 8; ++k) {
    tee_host::FailAllocationsAfter(k);
    int32_t r = get_single_features(flat.data(), 64, 80, 16, f);
    tee_host::FailAllocationsAfter(0, 0);
    EXPECT_EQ(r, -1) << k;
  }
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Classifier, JunctionFeatures) {
  const int w = 12, h = 12;
  Image white(w * h, 255), mask(w * h, 255);
  junction_pair p;
  // An all-white skeleton makes the ratio's divisor 0. With a full mask the result is 0 / 0, NaN;
  // clearing one mask pixel below makes it a positive number over 0, infinity.
  skeleton_junction_features(&p, white.data(), mask.data(), w, h);
  EXPECT_TRUE(std::isnan(p.dark_ratio));
  mask[5] = 0;
  skeleton_junction_features(&p, white.data(), mask.data(), w, h);
  EXPECT_TRUE(std::isinf(p.dark_ratio) && p.dark_ratio > 0);
  // A T junction: counted; with an ending directly below-left of it, whose
  // 3 x 3 block holds two ridge pixels, not.
  const int W = 30;
  Image t(W * W, 255), tmask(W * W, 255);
  // The bar in row 10 and the stem in column 15 meet at (15, 10), the one junction expected.
  for (int x = 2; x <= 27; ++x) t[10 * W + x] = 0;
  for (int y = 11; y <= 27; ++y) t[y * W + 15] = 0;
  skeleton_junction_features(&p, t.data(), tmask.data(), W, W);
  EXPECT_EQ(p.junction_count, 1);
  Image e(w * h, 255);
  e[5 * w + 5] = 0;  // the junction: its block holds 4 ridge pixels
  e[4 * w + 4] = 0;
  e[4 * w + 6] = 0;
  e[6 * w + 4] = 0;  // an ending below-left
  skeleton_junction_features(&p, e.data(), mask.data(), w, h);
  EXPECT_EQ(p.junction_count, 0);
}

TEST_F(Classifier, SpoofVectorsEdgeCases) {
  // 3 rows: no interior, the class statistics are 0 / 0.
  Image raw = RandomImage(20, 3, 4), fin(20 * 3, 0), enh = RandomImage(20, 3, 5);
  float out[32];
  // The call still succeeds here, so a return of 0 does not promise finite features.
  ASSERT_EQ(spoof_features_full(raw.data(), enh.data(), fin.data(), 16, 20, 3, out), 0);
  for (int k = 0; k < 12; ++k) EXPECT_TRUE(std::isnan(out[k])) << k;
  // The six basic values over every pixel: two classes by hand.
  Image r2 = {10, 20, 30, 40}, f2 = {0, 0, 255, 255};
  float six[6];
  // f2 splits the pixels into 10, 20 (where it is 0) and 30, 40 (where it is 255): class means 15
  // and 35, overall mean 25.
  ASSERT_EQ(spoof_features_basic(r2.data(), f2.data(), 2, 2, six), 0);
  EXPECT_EQ(six[0], 15.0f);
  EXPECT_EQ(six[1], 25.0f);
  EXPECT_EQ(six[2], 25.0f / 15.0f);
  EXPECT_EQ(six[3], 35.0f);
  EXPECT_EQ(six[4], 25.0f);
  // Sizes the preparation cannot take are refused.
  Image big(161 * 100, 0);
  float f[32];
  EXPECT_EQ(get_single_features_spoof(big.data(), 100, 161, 16, 32, f), -1);
  EXPECT_EQ(get_single_features_palm(big.data(), 100, 161, 16, f), -1);
}

TEST_F(Classifier, RidgePeriod) {
  // Dark rows every 10 pixels: the vertical period term dominates.
  const int rows = 112, cols = 88;
  Image img(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) img[r * cols + c] = static_cast<uint8_t>(128 + 100 * std::cos(2 * M_PI * r / 10));
  ridge_record_t rec;
  // Rows come before columns here, unlike the width, height order of the feature functions above.
  ASSERT_EQ(ridge_period_features(img.data(), rows, cols, &rec), 0);
  // The columns are all alike, so the centre falls near the middle of the 88.
  EXPECT_NEAR(rec.centre_col, 43, 1);
  EXPECT_GT(rec.period_v, 10 * rec.period_h);
  EXPECT_EQ(rec.period_sum, rec.period_v * rec.period_v + rec.period_h * rec.period_h);
  // The buffer holds only 112 rows, so the size has to be refused before any pixel of row 113 is
  // read.
  EXPECT_EQ(ridge_period_features(img.data(), 113, 88, &rec), -1);
  Image white(rows * cols, 255);
  // With no dark pixel there is no centre to find; the call succeeds and reports column 0.
  ASSERT_EQ(ridge_period_features(white.data(), rows, cols, &rec), 0);
  EXPECT_EQ(rec.centre_col, 0);
}

}  // namespace
