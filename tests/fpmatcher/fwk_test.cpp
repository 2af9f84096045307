// The fixed-texture check over the check queue, its component labelling,
// and the finger judge's switches.
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::Logged;
using fpm_test::RandomImage;

constexpr int kW = 64, kH = 80;

class Tape : public fpm_test::MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    fp_ta_config->anti_tape_crack_enable = 1;
    fp_ta_config->anti_tape_crack_threshold = 50;
  }
  // A check queue over the given images.
  void Queue(std::vector<Image>& images) {
    images_.clear();
    queue_.clear();
    for (auto& img : images) images_.push_back({kW, kH, 508, 8, 1, 0, 1, img.data(), kW * kH * 6});
    for (auto& im : images_) queue_.push_back({&im, nullptr, 0, 0});
  }
  int32_t Check() {
    return anti_tape_crack_check(queue_.data(), static_cast<int>(queue_.size()), &queue_.back());
  }
  std::vector<fp_image_t> images_;
  std::vector<fixed_texture_t> queue_;
};

TEST_F(Tape, IdenticalImagesAreMarked) {
  Image a = RandomImage(kW, kH, 1, 0, 250);
  const int32_t score = fake_diff_score(a.data(), a.data(), a.data(), kW, kH);
  EXPECT_GT(score, 9 * (kW - 2) * (kH - 2) / 10);
  std::vector<Image> imgs = {a, a, a, RandomImage(kW, kH, 2, 0, 150)};
  Queue(imgs);
  EXPECT_EQ(Check(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue_[i].bad_tpl_flag, 1u) << i;
  EXPECT_TRUE(Logged("fwk_algorithm.c fake diff score = " + std::to_string(score)));
  EXPECT_TRUE(Logged("fwk_algorithm.c anti_tape_crack_threshold = 50"));
  // A score equal to the threshold marks nothing.
  fp_ta_config->anti_tape_crack_threshold = static_cast<uint32_t>(score);
  for (auto& e : queue_) e.bad_tpl_flag = 0;
  EXPECT_EQ(Check(), 0);
  for (auto& e : queue_) EXPECT_EQ(e.bad_tpl_flag, 0u);
}

TEST_F(Tape, DifferentDarkImagesScoreZero) {
  Image a = RandomImage(kW, kH, 3, 0, 150), b = RandomImage(kW, kH, 4, 0, 150),
        c = RandomImage(kW, kH, 5, 0, 150);
  EXPECT_EQ(fake_diff_score(a.data(), b.data(), c.data(), kW, kH), 0);
  std::vector<Image> imgs = {a, b, c};
  Queue(imgs);
  EXPECT_EQ(Check(), 0);
  for (auto& e : queue_) EXPECT_EQ(e.bad_tpl_flag, 0u);
}

TEST_F(Tape, SwitchedOffShortQueuesAndFailures) {
  Image a = RandomImage(kW, kH, 6, 0, 250);
  std::vector<Image> imgs = {a, a};
  Queue(imgs);
  queue_[0].bad_tpl_flag = 1;
  EXPECT_EQ(Check(), 0);  // fewer than three: never scored
  EXPECT_EQ(queue_[0].bad_tpl_flag, 1u);
  EXPECT_FALSE(Logged("fake diff score"));
  fp_ta_config->anti_tape_crack_enable = 0;
  EXPECT_EQ(Check(), 0);  // off: every flag cleared
  EXPECT_EQ(queue_[0].bad_tpl_flag, 0u);
  fp_ta_config->anti_tape_crack_enable = 1;
  // Memory running out anywhere, down to a queue node of the labelling:
  // the check fails.
  imgs = {a, a, a};
  Queue(imgs);
  int failures = 0;
  for (uint32_t k = 0; k < 4000; k += 97) {
    tee_host::FailAllocationsAfter(k);
    int32_t r = Check();
    tee_host::FailAllocationsAfter(0, 0);
    if (r == 0) break;
    EXPECT_EQ(r, -1);
    ++failures;
  }
  EXPECT_GT(failures, 3);
  EXPECT_TRUE(Logged("fwk_algorithm.c anti_tape_crack malloc failed! "));
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Tape, LabellingByLinearIndex) {
  const int w = 8, h = 6;
  Image mask(w * h, 0);
  mask[2 * w + 2] = mask[2 * w + 3] = 255;  // one component
  // Another across the right edge: (6, 3), (7, 3), then (0, 4), (1, 4).
  mask[3 * w + 6] = mask[3 * w + 7] = mask[4 * w + 0] = mask[4 * w + 1] = 255;
  std::vector<uint32_t> labels(w * h, 0);
  EXPECT_EQ(label_components(mask.data(), w, h, labels.data()), 2);
  EXPECT_EQ(labels[2 * w + 3], 1u);
  EXPECT_EQ(labels[4 * w + 1], 2u);
  EXPECT_EQ(labels[3 * w + 6], 2u);
  std::vector<uint32_t> none(2 * w, 0);
  EXPECT_EQ(label_components(mask.data(), w, 2, none.data()), 0);
  int_queue_t q = {nullptr, nullptr, 0};
  EXPECT_EQ(int_queue_pop(&q), -1);
  int_queue_push(&q, 4);
  int_queue_push(&q, 9);
  EXPECT_EQ(int_queue_pop(&q), 4);
  EXPECT_EQ(int_queue_pop(&q), 9);
  EXPECT_EQ(int_queue_pop(&q), -1);
}

// A component of the similarity mask counts with 11 pixels or more: two
// equal images, white but for a dark 3 x 4 block with one corner (11
// pixels, every one with at least 3 neighbours inside, so the thinning
// keeps them all) or two corners (10 pixels) missing.
TEST_F(Tape, ComponentsCountFromElevenPixels) {
  auto blob = [](int missing) {
    Image img(kW * kH, 255);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) img[(30 + y) * kW + 20 + x] = 100;
    img[30 * kW + 20] = 255;
    if (missing == 2) img[32 * kW + 23] = 255;
    return img;
  };
  const Image eleven = blob(1), ten = blob(2);
  EXPECT_EQ(fake_diff_score_pair(eleven.data(), eleven.data(), kW, kH), 11);
  EXPECT_EQ(fake_diff_score_pair(ten.data(), ten.data(), kW, kH), 0);
}

TEST_F(Tape, FingerJudgeSwitches) {
  Image img = RandomImage(kW, kH, 7);
  fp_image_t raw = {kW, kH, 508, 8, 1, 0, 1, img.data(), kW * kH * 6};
  int is_finger = 5;
  fp_ta_config->verification_filter_enable = 0;
  EXPECT_EQ(fernwick_isFingerJudge(&raw, &is_finger), 0);
  EXPECT_EQ(is_finger, 1);
  is_finger = 5;
  EXPECT_EQ(fernwick_isFingerJudge(nullptr, &is_finger), -1);
  EXPECT_EQ(fernwick_isFingerJudge(&raw, nullptr), -1);
  fp_image_t empty = raw;
  empty.data = nullptr;
  EXPECT_EQ(fernwick_isFingerJudge(&empty, &is_finger), -1);
  EXPECT_EQ(is_finger, 1);
  // A palm prediction that fails (its model record not allocated, after
  // the judge's copy) is the judge's failure.
  fp_ta_config->verification_filter_enable = 4;
  is_finger = 5;
  tee_host::FailAllocationsAfter(1);
  EXPECT_EQ(fernwick_isFingerJudge(&raw, &is_finger), -1);
  tee_host::FailAllocationsAfter(0, 0);
  EXPECT_TRUE(Logged("fwk_algorithm.c [identifyImage2]: palm predict malloc failed! "));
  tee_host::FailAllocationsAfter(0);
  EXPECT_EQ(fernwick_isFingerJudge(&raw, &is_finger), -1);
  tee_host::FailAllocationsAfter(0, 0);
  EXPECT_TRUE(Logged("fwk_algorithm.c [fernwick_isFingerJudge] memory empty, line:40 "));
  EXPECT_EQ(is_finger, 1);
}

}  // namespace
