// The matcher adapter and the template update as the command handlers drive
// them, over the scripted matcher core: configuration words, the records
// returned to the normal world, the candidate list, and who owns every
// sub-template.
#include <cstring>
#include <string>
#include <vector>

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"

namespace {

struct Sensor {
  uint32_t hw_id;
  int16_t w, h;
};

class Adapter : public fp_test::TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    ASSERT_EQ(fwk_malloc_init(0), 0);
    fp_matcher_double_reset();
    SetLogLevel(3);
    fp_ta_config->enr_samples = 16;
    fp_ta_config->mt_size_bytes = 50;
    fp_ta_config->enrollment_area_threshold = 5;
    fp_ta_config->enroll_overlay = 50;
    UseSensor({0x4E36, 64, 80});
  }
  void TearDown() override {
    fp_identifyFinish();
    fp_algo_release();
    fp_set_sensor_info(nullptr);
    fp_set_ext_sensor_info(nullptr);
    TaTest::TearDown();
  }
  void UseSensor(const Sensor& s, bool ext = false) {
    pixels_.assign(static_cast<size_t>(s.w) * s.h * 6, 255);
    memset(&info_, 0, sizeof info_);
    fp_image_t img = {s.w, s.h, 508, 8, 1, 0, 1, pixels_.data(), s.w * s.h * 6};
    info_.capture_img = img;
    info_.capture_raw_image = img;
    info_.hw_id = s.hw_id;
    fp_set_sensor_info(&info_);
    fp_set_ext_sensor_info(ext ? &info_ : nullptr);
    Ridges(-1);
  }
  // The capture as read: ridge bars (4 columns dark, 4 bright: variance 6400,
  // every gradient across the bars) in the first `blocks` 8 x 8 blocks in
  // row order (-1: all), flat grey elsewhere.
  void Ridges(int blocks) {
    const fp_image_t& raw = info_.capture_raw_image;
    const int bw = raw.width / 8;
    for (int y = 0; y < raw.height; ++y) {
      for (int x = 0; x < raw.width; ++x) {
        const int block = (y / 8) * bw + x / 8;
        const bool bar = blocks < 0 || (x / 8 < bw && block < blocks);
        raw.data[y * raw.width + x] = bar ? (x % 8 < 4 ? 40 : 200) : 128;
      }
    }
  }
  int32_t Init() {
    fp_get_algo_instance();
    return fp_initAlgAndPPLib();
  }
  // A packed template as the scripted core writes it.
  fp_template_t Packed(uint32_t serial) {
    packed_.emplace_back(64, 0);
    std::vector<uint8_t>& b = packed_.back();
    const uint32_t magic = 0x54504C31;
    memcpy(b.data(), &magic, 4);
    memcpy(b.data() + 4, &serial, 4);
    return {b.data(), 64};
  }
  fp_image_t* Image() { return &info_.capture_img; }

  fp_sensor_info_t info_;
  std::vector<uint8_t> pixels_;
  std::vector<std::vector<uint8_t>> packed_;
  fp_matcher_script_t* s_ = fp_matcher_double_script();
};

TEST_F(Adapter, AreaThresholdIsTheSmallestPercentThatRoundsToTheSetting) {
  struct Case {
    Sensor sensor;
    bool ext;
    uint32_t setting;
    int32_t percent;
    int32_t sensor_type;
  };
  // 0x4E14's identification runs on its extended image (44 x 168).
  const Case cases[] = {{{0x4E36, 64, 80}, false, 5, 36, 9},  {{0x4E58, 64, 80}, false, 5, 36, 14},
                        {{0x4D12, 56, 64}, false, 4, 40, 11}, {{0x4C21, 88, 112}, false, 12, 47, 1},
                        {{0x4E14, 44, 168}, true, 14, 74, 12}, {{0x4E36, 64, 80}, false, 0, 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensor.hw_id);
    fp_ta_config->enrollment_area_threshold = c.setting;
    fp_ta_config->sv_image_preprocess_ex_flag = c.ext ? 1 : 0;
    UseSensor(c.sensor, c.ext);
    ASSERT_EQ(Init(), 0);
    algo_config_t seen;
    algoConfigGet(&seen);
    EXPECT_EQ(seen.enrol_area_threshold, c.percent);
    EXPECT_EQ(fp_algo_config()->sensor_type, c.sensor_type);
    EXPECT_EQ(fp_algo_config()->update_template_count, 50);
    fp_algo_release();
  }
  // Past the sensor's whole area (12 units on 64 x 80), and an unsupported chip.
  fp_ta_config->sv_image_preprocess_ex_flag = 0;
  UseSensor({0x4E36, 64, 80});
  fp_ta_config->enrollment_area_threshold = 13;
  EXPECT_EQ(Init(), FP_ALGO_ERR_ARG);
  EXPECT_TRUE(fp_test::Logged("enrollment_area_threshold:13 exceed max limit: 12."));
  fp_ta_config->enrollment_area_threshold = 5;
  UseSensor({0x4D31, 64, 80});
  EXPECT_EQ(Init(), FP_ALGO_ERR_UNSUPPORTED);
}

// Coverage is graded on the capture as read (the core's own coverage of the
// matcher's image is not used), quality by the core.
TEST_F(Adapter, CoverageOfTheRawCaptureInAreaUnits) {
  ASSERT_EQ(Init(), 0);
  s_->quality.coverage = 77;  // what the core finds on the preprocessed image
  s_->quality.quality = 61;
  // 64 x 80: 80 blocks. 22 blocks are 27 %: (27 x 1280 / 100 + 50) / 100 = 3
  // units; all of them 100 %, 13 units capped at the area's 12.
  const int32_t cases[][3] = {{-1, 100, 12}, {22, 27, 3}, {8, 10, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Ridges(c[0]);
    tee_host::ClearTrace();
    fp_image_quality_t q = {};
    ASSERT_EQ(fp_get_image_quality(Image(), &q), 0);
    EXPECT_EQ(q.coverage, c[2]);
    EXPECT_EQ(q.quality, 61);
    EXPECT_TRUE(fp_test::Logged("SOLVA image percent coverage:" + std::to_string(c[1])));
  }
  // Contrast without a direction is no ridge flow: a checkerboard of 2 x 2
  // cells has gradients along both axes in equal measure.
  fp_image_t& raw = info_.capture_raw_image;
  for (int y = 0; y < raw.height; ++y) {
    for (int x = 0; x < raw.width; ++x) raw.data[y * raw.width + x] = ((x / 2 + y / 2) & 1) ? 200 : 40;
  }
  fp_image_quality_t q = {};
  ASSERT_EQ(fp_get_image_quality(Image(), &q), 0);
  EXPECT_EQ(q.coverage, 0);
}

// A touch whose capture covers less than the enrol area threshold (36 % on
// 64 x 80) never reaches the core: status 9, nothing counted, the raw
// coverage reported.
TEST_F(Adapter, ATouchCoveringTooLittleIsNotEnrolled) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  s_->progress_step = 10;
  fp_enroll_data_t d = {};
  ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
  ASSERT_EQ(d.cur_cnt, 1);
  const uint32_t added = s_->calls[2];
  struct Case {
    int blocks, result, coverage, cur_cnt;
  };
  // 28 blocks are 35 %, 29 blocks 36 %.
  const Case cases[] = {{0, 9, 0, 1}, {28, 9, 35, 1}, {29, 0, 36, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    Ridges(c.blocks);
    memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.coverage, c.coverage);
    EXPECT_EQ(d.cur_cnt, c.cur_cnt);
    EXPECT_EQ(d.progress, 10 * c.cur_cnt);
    EXPECT_EQ(d.total_cnt, 16);
  }
  EXPECT_EQ(s_->calls[2], added + 1) << "only the touch that covers enough reaches the core";
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Adapter, UnmatchedReasonsAndNoScoreLeaves) {
  fp_ta_config->verification_area_threshold = 70;
  fp_ta_config->verification_quality_threshold = 40;
  fp_ta_config->verification_filter_enable = 2;
  ASSERT_EQ(Init(), 0);
  uint32_t count = 0;
  fp_template_t t = Packed(1);
  ASSERT_EQ(fp_unpackTemplate(&t, &count, 0x11), 0);
  s_->identify_score = 55;  // a near miss the core scored
  struct Case {
    int32_t coverage, quality;
    int32_t result;
  };
  // The raw image is bars, no finger to the finger judge (bit 2); its
  // coverage: 64 of 80 blocks are 80 %, 8 are 10 %.
  const Case cases[] = {{80, 50, -3}, {10, 50, -7}, {80, 10, -11}, {10, 10, -15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Ridges(c.coverage * 80 / 100);
    s_->quality.coverage = 100 - c.coverage;  // the core's figure is not the one used
    s_->quality.quality = c.quality;
    fp_image_quality_t q = {};
    fp_get_image_quality(Image(), &q);  // the capture grades the image
    tee_host::ClearTrace();
    fp_identify_data_t d;
    memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(fp_identifyImage_identify(Image(), &d, static_cast<int32_t>(count)), 0);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.score, 0);
    EXPECT_EQ(d.index, -1);
    EXPECT_EQ(d.coverage, c.coverage);
    EXPECT_EQ(d.quality, c.quality);
  }
  EXPECT_TRUE(fp_test::Logged("identifyImage: Final unmatch result = 0xf"));
  EXPECT_EQ(fp_get_last_match_index(), -1);
}

TEST_F(Adapter, MatchReportsScoreAndASpoofVerdictBlocksTheUpdate) {
  ASSERT_EQ(Init(), 0);
  uint32_t count = 0;
  fp_template_t a = Packed(1), b = Packed(2);
  ASSERT_EQ(fp_unpackTemplate(&a, &count, 0x11), 0);
  ASSERT_EQ(fp_unpackTemplate(&b, &count, 0x22), 0);
  s_->identify_index = 1;
  s_->identify_score = 612;
  fp_identify_data_t d = {};
  ASSERT_EQ(fp_identifyImage_identify(Image(), &d, 2), 0);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.score, 612);
  EXPECT_EQ(d.index, 1);
  EXPECT_EQ(fp_get_last_match_index(), 1);
  // A flat raw frame leaves the spoof classifier no ridge class (its
  // statistics are 0 / 0): it answers spoof.
  fp_image_t& raw = info_.capture_raw_image;
  memset(raw.data, 128, static_cast<size_t>(raw.width) * raw.height);
  fp_ta_config->spoof_detect_enable = 1;
  ASSERT_EQ(fp_identifyImage_identify(Image(), &d, 2), 0);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(fp_get_last_match_index(), 1);
  algo_handle_t out = nullptr;
  uint8_t updated = 9;
  uint32_t fid = 0x22;
  EXPECT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), FP_ALGO_ERR_UPDATE);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(s_->calls[14], 0u);  // no sub-template taken from a spoof
  EXPECT_EQ(fp_get_last_match_index(), -1);
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Adapter, NoUpdateAfterANoMatchOrWithoutAFinger) {
  ASSERT_EQ(Init(), 0);
  uint32_t count = 0;
  fp_template_t a = Packed(1);
  ASSERT_EQ(fp_unpackTemplate(&a, &count, 0x11), 0);
  fp_identify_data_t d = {};
  ASSERT_EQ(fp_identifyImage_identify(Image(), &d, 1), 0);
  ASSERT_EQ(d.result, -1);
  algo_handle_t out = nullptr;
  uint8_t updated = 0;
  uint32_t fid = 0x11;
  EXPECT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), FP_ALGO_ERR_UPDATE);
  for (uint32_t bad : {0u, 0xFFFFFFFFu}) {
    fid = bad;
    EXPECT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), FP_ALGO_ERR_UPDATE);
  }
  EXPECT_EQ(fp_identifyUpdateTemplate(nullptr, &updated, &fid), 7);
  EXPECT_EQ(s_->calls[14], 0u);
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Adapter, ACorruptTemplateTakesNoCandidatePlace) {
  ASSERT_EQ(Init(), 0);
  uint32_t count = 0;
  std::vector<uint8_t> junk(64, 0xA5);
  fp_template_t bad = {junk.data(), 64}, empty = {nullptr, 0}, good = Packed(7);
  EXPECT_NE(fp_unpackTemplate(&bad, &count, 0x11), 0);
  EXPECT_TRUE(fp_test::Logged("fid:0x11 skipped"));
  EXPECT_EQ(fp_unpackTemplate(&empty, &count, 0x12), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(fp_unpackTemplate(&good, &count, 0x13), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_NE(fp_algo_candidate(0), nullptr);
  s_->identify_index = 0;
  fp_identify_data_t d = {};
  ASSERT_EQ(fp_identifyImage_identify(Image(), &d, static_cast<int32_t>(count)), 0);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(s_->contract_violations, 0u);  // no null handle reached the core
  fp_identifyFinish();
  EXPECT_EQ(s_->live_templates, 0u);
}

TEST_F(Adapter, OverlayScheduleOfSixteenTouches) {
  fp_ta_config->enrol_same_area_detect = 1;
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  s_->progress_step = 5;
  // After n accepted touches (N = 16, O = 50): O for even n from 6 to 13,
  // max(O - 20, 10) at n = 3, 100 elsewhere.
  const int32_t expected[17] = {100, 100, 100, 30, 100, 100, 50, 100, 50,
                                100, 50,  100, 50, 100, 100, 100, 100};
  for (int n = 1; n <= 16; ++n) {
    fp_enroll_data_t d = {};
    ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.cur_cnt, n);
    EXPECT_EQ(d.total_cnt, 16);
    EXPECT_EQ(fp_algo_config()->overlay, expected[n]) << n;
    EXPECT_EQ(fp_algo_config()->preoverlay, -1);
    algo_config_t seen;
    algoConfigGet(&seen);
    EXPECT_EQ(seen.overlay, expected[n]);
  }
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Adapter, SameAreaRetriesAndLibraryErrors) {
  fp_ta_config->enrol_same_area_detect = 1;
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  s_->progress_step = 5;
  for (int n = 0; n < 6; ++n) {
    fp_enroll_data_t d = {};
    ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
  }
  ASSERT_EQ(fp_algo_config()->overlay, 50);
  // Three same-area rejections at n = 6 force 100; a status above 9 counts nothing.
  const uint32_t statuses[] = {1, 1, 1, 12, 8};
  const int32_t results[] = {1, 1, 1, -6, 8};
  const int32_t overlays[] = {50, 50, 100, 100, 100};
  memcpy(s_->add_status, statuses, sizeof statuses);
  s_->add_status_count = 5;
  for (int i = 0; i < 5; ++i) {
    tee_host::ClearTrace();
    fp_enroll_data_t d = {};
    ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
    EXPECT_EQ(d.result, results[i]) << i;
    EXPECT_EQ(d.cur_cnt, 6);
    EXPECT_EQ(fp_algo_config()->overlay, overlays[i]) << i;
    EXPECT_EQ(fp_test::Logged("enroll failed because of same area detect."), statuses[i] == 1);
  }
  // Progress 100 turns any status into an accepted, complete enrolment.
  s_->progress_step = 100;
  s_->add_status[0] = 12;
  s_->add_status_count = 1;
  fp_enroll_data_t d = {};
  ASSERT_EQ(fp_updateEnrolData(&d, Image()), 0);
  EXPECT_EQ(d.result, -6);  // rejected: progress stays
  fp_enroll_data_t e = {};
  ASSERT_EQ(fp_updateEnrolData(&e, Image()), 0);
  EXPECT_EQ(e.progress, 100);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.cur_cnt, 16);
  fp_template_t out = {};
  ASSERT_EQ(fp_finishEnroll(&out), 0);
  EXPECT_EQ(out.template_size, 64u);
  fp_tee_free(out.template_data);
  EXPECT_EQ(fp_updateEnrolData(&e, Image()), FP_ALGO_ERR_NO_SESSION);
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Adapter, DuplicateFingerCheck) {
  ASSERT_EQ(Init(), 0);
  uint32_t count = 0;
  fp_template_t a = Packed(1);
  ASSERT_EQ(fp_unpackTemplate(&a, &count, 0x11), 0);
  ASSERT_EQ(fp_startEnroll(), 0);
  fp_enroll_data_t d = {};
  ASSERT_EQ(fp_identifyImage_enroll(Image(), &d, 1), 0);
  EXPECT_EQ(d.result, 0);
  EXPECT_FALSE(fp_test::Logged("finger already exit"));
  s_->identify_index = 0;
  ASSERT_EQ(fp_identifyImage_enroll(Image(), &d, 1), 0);
  EXPECT_EQ(d.result, 3);
  EXPECT_EQ(d.total_cnt, 16);
  EXPECT_TRUE(fp_test::Logged("finger already exit"));
  EXPECT_EQ(fp_identifyImage_enroll(nullptr, &d, 1), FP_ALGO_ENROL_BAD_ARGS);
  // The duplicate check's match lends nothing to an update.
  algo_handle_t out = nullptr;
  uint8_t updated = 0;
  uint32_t fid = 0x11;
  EXPECT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), FP_ALGO_ERR_UPDATE);
  EXPECT_EQ(s_->calls[14], 0u);
}

class Update : public Adapter {
 protected:
  void Match(int index) {
    s_->identify_index = index;
    fp_identify_data_t d = {};
    ASSERT_EQ(fp_identifyImage_identify(Image(), &d, static_cast<int32_t>(count_)), 0);
    ASSERT_EQ(d.result, 1);
  }
  void Unpack() {
    for (uint32_t k = 0; k < 2; ++k) {
      fp_template_t t = Packed(k + 1);
      ASSERT_EQ(fp_unpackTemplate(&t, &count_, fids_[k]), 0);
    }
  }
  uint8_t UpdateFor(uint32_t fid) {
    algo_handle_t out = nullptr;
    uint8_t updated = 7;
    EXPECT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), 0);
    if (updated == 1) EXPECT_EQ(out, fp_algo_candidate(fid == fids_[0] ? 0 : 1));
    return updated;
  }
  uint32_t count_ = 0;
  const uint32_t fids_[2] = {0x1001, 0x2002};
};

TEST_F(Update, SecondMatchOfAFingerUpdatesWithTheFirstMatchsMaterial) {
  ASSERT_EQ(Init(), 0);
  Unpack();
  s_->update_updated = 1;
  Match(0);
  tee_host::ClearTrace();
  EXPECT_EQ(UpdateFor(fids_[0]), 0);
  EXPECT_TRUE(fp_test::Logged("match fifo hasn't been full."));
  Match(1);
  EXPECT_EQ(UpdateFor(fids_[1]), 0);
  Match(0);
  EXPECT_EQ(UpdateFor(fids_[0]), 1);
  EXPECT_EQ(s_->calls[15], 1u);
  uint32_t used = 0;
  const fp_match_fifo_entry_t* fifo = fp_algo_match_fifo(&used);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(fifo[0].depth, 2u);
  EXPECT_NE(fifo[0].sub_template[1], nullptr);
  EXPECT_EQ(fifo[0].sub_template[0], nullptr);
  // Each clear leaves only the candidates alive; property 0x8005 clears too.
  EXPECT_EQ(s_->live_templates, 4u);
  EXPECT_EQ(algoSetProperty(0x8005, 0), 0);
  EXPECT_EQ(s_->live_templates, 2u);
  fp_algo_match_fifo(&used);
  EXPECT_EQ(used, 0u);
  Match(0);
  EXPECT_EQ(UpdateFor(fids_[0]), 0);  // starts again at depth 0
  fp_clear_match_fifo();
  EXPECT_EQ(s_->live_templates, 2u);
  EXPECT_EQ(s_->contract_violations, 0u);
}

// With the fixed-texture check (queue of 3) a sub-template reaches the FIFO
// three matches late, and the id that comes back is the popped one: the
// update is for the finger that matched then, not the latest match.
TEST_F(Update, WithTheCheckTheUpdateNamesThePoppedFinger) {
  fp_ta_config->anti_tape_crack_enable = 1;
  fp_ta_config->anti_tape_crack_threshold = 50;
  fp_ta_config->anti_tape_crack_queue_len = 3;
  ASSERT_EQ(Init(), 0);
  Unpack();
  s_->update_updated = 1;
  const uint32_t a = fids_[0], b = fids_[1];
  // Each match on a capture of its own: three alike would be a tape.
  uint32_t state = 0x9E3779B9u;
  auto new_capture = [&]() {
    fp_image_t& raw = info_.capture_raw_image;
    for (int k = 0; k < raw.width * raw.height; ++k) {
      state = state * 1103515245u + 12345u;
      raw.data[k] = static_cast<uint8_t>(state >> 16);
    }
  };
  struct Step {
    int match;          // candidate the identification finds
    uint32_t fid_out;   // the id handed back (0: nothing popped)
    uint8_t updated;
  };
  // Pushes A B B A A: the third pops A (its first FIFO entry), the fourth B,
  // the fifth B again, which updates B although A matched last.
  const Step steps[] = {{0, a, 0}, {1, b, 0}, {1, a, 0}, {0, b, 0}, {0, b, 1}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    const Step& st = steps[i];
    new_capture();
    Match(st.match);
    algo_handle_t out = nullptr;
    uint8_t updated = 7;
    uint32_t fid = fids_[st.match];
    tee_host::ClearTrace();
    ASSERT_EQ(fp_identifyUpdateTemplate(&out, &updated, &fid), 0);
    EXPECT_EQ(updated, st.updated);
    // Nothing popped yet: the id stays as passed in.
    EXPECT_EQ(fid, st.fid_out);
    EXPECT_EQ(fp_test::Logged("fixed texture queue hasn't been full."), i < 2);
    if (st.updated == 1) EXPECT_EQ(out, fp_algo_candidate(1));
  }
  uint32_t used = 0;
  const fp_match_fifo_entry_t* fifo = fp_algo_match_fifo(&used);
  ASSERT_EQ(used, 2u);
  EXPECT_EQ(fifo[0].finger_id, a);
  EXPECT_EQ(fifo[0].depth, 1u);
  EXPECT_EQ(fifo[1].finger_id, b);
  EXPECT_EQ(fifo[1].depth, 2u);
  fp_clear_check_queue();
  fp_clear_match_fifo();
  EXPECT_EQ(s_->live_templates, 2u);
  EXPECT_EQ(s_->contract_violations, 0u);
}

TEST_F(Update, FixedTextureQueueDelaysAndClears) {
  fp_ta_config->anti_tape_crack_enable = 1;
  fp_ta_config->anti_tape_crack_queue_len = 3;
  ASSERT_EQ(Init(), 0);
  Unpack();
  s_->update_updated = 1;
  for (int i = 0; i < 2; ++i) {
    tee_host::ClearTrace();
    Match(0);
    EXPECT_EQ(UpdateFor(fids_[0]), 0);
    EXPECT_TRUE(fp_test::Logged("fixed texture queue hasn't been full."));
  }
  // From the third match on, each push pops the oldest sub-template: into
  // the FIFO, or released when the tape check or a bad mark stops it.
  for (int i = 0; i < 2; ++i) {
    tee_host::ClearTrace();
    Match(0);
    algo_handle_t out = nullptr;
    uint8_t updated = 0;
    uint32_t fid = fids_[0];
    fp_identifyUpdateTemplate(&out, &updated, &fid);
    EXPECT_FALSE(fp_test::Logged("fixed texture queue hasn't been full."));
    EXPECT_TRUE(fp_test::Logged("queue push fid:0x1001"));
  }
  // An unmatched image enters the queue marked bad.
  s_->identify_index = -1;
  fp_identify_data_t d = {};
  fp_identifyImage_identify(Image(), &d, static_cast<int32_t>(count_));
  fp_clear_check_queue();
  fp_clear_match_fifo();
  EXPECT_EQ(s_->live_templates, 2u);
  EXPECT_EQ(s_->contract_violations, 0u);
}

}  // namespace
