// Shared pieces of the matcher library tests: a fresh TEE kit with the
// service's heap initialised and a configuration whose log level prints
// every line, seeded random images, and the trace as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tests/tee/tee_test_support.h"

namespace fpm_test {

using Image = std::vector<uint8_t>;

class MatcherTest : public tee_test::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    memset(fp_ta_config, 0, sizeof *fp_ta_config);
    fp_ta_config->log_level = 3;
    ASSERT_EQ(fwk_malloc_init(0), 0);
    tee_host::ClearTrace();
  }
};

inline Image RandomImage(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Image img(static_cast<size_t>(w) * h);
  for (auto& p : img) p = static_cast<uint8_t>(d(rng));
  return img;
}

inline bool Logged(const std::string& text) {
  for (const auto& l : tee_host::TraceLines()) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// FNV-1a over bytes: the cross-tree checksums.
inline uint32_t Fnv(const void* data, size_t n, uint32_t h = 2166136261u) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace fpm_test

#include "tee/fingerprint/matcher/feature_vectors.h"
#include "tee/fingerprint/matcher/minutiae.h"

namespace fpm_test {

// What the minutiae extractor works on, made from an 8-bit image by the
// library's own preparation: the one-pixel skeleton, the orientation codes
// of the enhanced image, and the template with the finger region.
struct SkeletonInput {
  Image skeleton, orientation;
  minutiae_template_t tpl;
};

inline bool PrepareSkeleton(const Image& image, int w, int h, SkeletonInput* out) {
  const size_t n = static_cast<size_t>(w) * h;
  Image work = image, mask(n), enhanced(n), final_image(n), scratch(4 * 33 * w);
  if (spoof_image_prepare(work.data(), mask.data(), enhanced.data(), final_image.data(), w, h) != 0)
    return false;
  out->skeleton = work;
  out->orientation.assign(n, 0);
  ridge_orientation_map(enhanced.data(), out->orientation.data(), scratch.data(), w, h, 16);
  memset(&out->tpl, 0, sizeof out->tpl);
  out->tpl.width = static_cast<uint16_t>(w);
  out->tpl.height = static_cast<uint16_t>(h);
  return palm_region_build(image.data(), w, h, &out->tpl.region) == 0;
}

}  // namespace fpm_test
