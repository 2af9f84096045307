// The ilp32 tree (the TA's build) and the host tree must give the same bits:
// every stage's output on fixed inputs, hashed, against one table of
// checksums both trees run.
#include <cmath>

#include "tee/fingerprint/matcher/border_extend.h"
#include "tee/fingerprint/matcher/feature_vectors.h"
#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/minutiae.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Fnv;
using fpm_test::Image;

// Inputs from a plain LCG (the same in every tree) over smooth ridges.
Image Ridges(int w, int h, uint32_t seed) {
  Image img(static_cast<size_t>(w) * h);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int t = (x * 3 + y * 2 + (x * y) / 40) % 9;
      const int v = (t < 4 ? 60 : 190) + static_cast<int>(s >> 28) - 8;
      img[y * w + x] = static_cast<uint8_t>(v);
    }
  }
  return img;
}

template <typename T>
uint32_t Hash(const std::vector<T>& v) {
  return Fnv(v.data(), v.size() * sizeof(T));
}

class CrossTree : public fpm_test::MatcherTest {};

TEST_F(CrossTree, EveryStageGivesTheSameBits) {
  fp_ta_config->log_level = 0;
  std::vector<uint32_t> got;
  Image pre = Ridges(64, 80, 1);
  ASSERT_EQ(image_preprocess(pre.data(), 64, 80), 0);
  got.push_back(Hash(pre));

  Image grow(64 * 72, 0), src = Ridges(56, 64, 2);
  memcpy(grow.data(), src.data(), src.size());
  ASSERT_EQ(extend_image_border(grow.data(), 56, 64, 64, 72), 0);
  got.push_back(Hash(grow));

  std::vector<float> o(20 * 16);
  Image ori = Ridges(64, 80, 3);
  ASSERT_EQ(image_orientation(ori.data(), 80, 64, 4, o.data(), 20, 16), 0);
  got.push_back(Hash(o));

  fpm_test::SkeletonInput in;
  ASSERT_TRUE(fpm_test::PrepareSkeleton(Ridges(160, 160, 4), 160, 160, &in));
  got.push_back(Hash(in.skeleton));
  got.push_back(Hash(in.orientation));
  ASSERT_EQ(minutiae_extract(in.skeleton.data(), in.orientation.data(), &in.tpl, 1), 1);
  got.push_back(Fnv(&in.tpl, sizeof in.tpl));

  Image f = Ridges(64, 80, 5);
  std::vector<float> fin(8), palm(10), spoof(32);
  ASSERT_EQ(get_single_features(f.data(), 64, 80, 16, fin.data()), 0);
  Image p = f;
  ASSERT_EQ(get_single_features_palm(p.data(), 64, 80, 16, palm.data()), 0);
  ASSERT_EQ(get_single_features_spoof(f.data(), 64, 80, 16, 32, spoof.data()), 0);
  got.push_back(Hash(fin));
  got.push_back(Hash(palm));
  got.push_back(Hash(spoof));

  svm_model_t* m = gen_svm_model();
  ASSERT_NE(m, nullptr);
  svm_node_t nodes[9];
  svm_scale_features(fin.data(), m, nodes);
  float dec[1];
  svm_decide(m, nodes, dec);
  svm_model_free(m);
  got.push_back(Fnv(dec, sizeof dec));

  // Preprocessing, border growth, orientation, skeleton, orientation codes,
  // minutiae template, finger, palm and spoof features, finger decision.
  const std::vector<uint32_t> want = {0xa80d221fu, 0xb1353728u, 0xbd295dd4u, 0x7c247991u,
                                      0x375b6ccbu, 0x7ad4aa85u, 0xf9a5ec1fu, 0x858074e6u,
                                      0xc68973bcu, 0x8355ae35u};
  EXPECT_EQ(got, want);
}

}  // namespace
