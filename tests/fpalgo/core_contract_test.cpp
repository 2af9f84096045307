// The matcher core's contract with the service, on synthetic impressions:
// progress, same-area rejections, the packed form and its checks, the
// identification outputs, the update's guards and clean allocation failures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tests/fpalgo/fp_algo_fingers.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using namespace fp_algo_test;

class Core : public fpm_test::MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    fp_ta_config->log_level = 0;
    algo_group_id = 3;
    ASSERT_EQ(getIalgorithm(&t_, sizeof t_), 0);
    Configure(ChipConfig(kChip4E36));
  }
  void TearDown() override {
    algo_group_id = 0;
    MatcherTest::TearDown();
  }
  void Configure(algo_config_t c) {
    cfg_ = c;
    ASSERT_EQ(algoConfigInit(&cfg_), 0);
  }
  std::vector<uint8_t> Pack(algo_handle_t tpl) {
    std::vector<uint8_t> b(t_.templateGetPackedSize(tpl));
    EXPECT_EQ(t_.templatePack(tpl, b.data()), 0);
    return b;
  }
  algo_handle_t Unpack(const std::vector<uint8_t>& b, int32_t* result = nullptr) {
    algo_handle_t h = reinterpret_cast<algo_handle_t>(1);
    int mt = 50;
    const int32_t r = t_.templateUnpack(b.data(), static_cast<uint32_t>(b.size()), &mt, &h);
    if (result != nullptr) *result = r;
    if (r != 0) {
      EXPECT_EQ(h, nullptr);
    }
    return r == 0 ? h : nullptr;
  }
  int Identify(Touch& probe, algo_handle_t* cands, int n, int* score) {
    int index = 12345;
    *score = 12345;
    algo_quality_t q{};
    EXPECT_GE(t_.identifyImage(&probe.image, cands, n, &index, score, &q), 0);
    return index;
  }

  ialgorithm_t t_;
  algo_config_t cfg_;
  fuse_finger::Master a_ = fuse_finger::MakeMaster(4401), b_ = fuse_finger::MakeMaster(4402);
};

TEST_F(Core, ProgressRisesToCompleteOverTheTouches) {
  algo_handle_t s = t_.enrolStart();
  ASSERT_NE(s, nullptr);
  int last = 0, accepted = 0;
  for (int k = 0; k < 40 && t_.enrolGetProgress(s) < 100; ++k) {
    Touch touch = MakeTouch(a_, 50 + k, kChip4E36);
    algo_quality_t q{};
    const uint32_t st = t_.enrolAddImage(s, &touch.image, &q);
    EXPECT_TRUE(st == 0 || st == MC_STATUS_LOW_COVERAGE || st == MC_STATUS_LOW_QUALITY) << st;
    EXPECT_NE(st, 3u);
    const int p = t_.enrolGetProgress(s);
    EXPECT_GE(p, last);
    if (st == 0) {
      ++accepted;
      EXPECT_EQ(p, accepted * 100 / 16 > 100 ? 100 : accepted * 100 / 16);
      EXPECT_GE(q.coverage, 36);
    }
    last = p;
  }
  EXPECT_EQ(accepted, 16);
  EXPECT_EQ(t_.enrolGetProgress(s), 100);
  algo_handle_t tpl = nullptr;
  ASSERT_EQ(t_.enrolGetTemplate(s, &tpl), 0);
  EXPECT_EQ(mc_template_views(tpl), 16);
  EXPECT_LE(t_.templateGetPackedSize(tpl), MC_PACK_MAX_BYTES);
  EXPECT_EQ(t_.enrolFinish(s), 0);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, TheSameTouchTwiceIsTheSameAreaInsideAnOverlayWindow) {
  for (int32_t overlay : {50, 100}) {
    Configure(ChipConfig(kChip4E36, 0, overlay));
    algo_handle_t s = t_.enrolStart();
    Touch touch = MakeTouch(a_, 7, kChip4E36);
    algo_quality_t q{};
    ASSERT_EQ(t_.enrolAddImage(s, &touch.image, &q), 0u);
    // What a touch adds to the enrolled area, per mille of its blocks: the
    // first all of it, the same touch again nothing.
    EXPECT_EQ(q.core[0], 1000);
    EXPECT_EQ(t_.enrolAddImage(s, &touch.image, &q), overlay == 100 ? 0u : MC_STATUS_SAME_AREA) << overlay;
    EXPECT_EQ(q.core[0], 0);
    t_.enrolFinish(s);
  }
  // Air and a blank frame are low coverage, not errors.
  algo_handle_t s = t_.enrolStart();
  Touch air = MakeTouch(a_, 7, kChip4E36);
  std::fill(air.pixels.begin(), air.pixels.end(), 250);
  algo_quality_t q{};
  EXPECT_EQ(t_.enrolAddImage(s, &air.image, &q), MC_STATUS_LOW_COVERAGE);
  EXPECT_EQ(q.coverage, 0);
  fp_image_t odd = air.image;
  odd.bit_width = 16;
  EXPECT_EQ(t_.enrolAddImage(s, &odd, &q), MC_STATUS_BAD_IMAGE);
  EXPECT_EQ(t_.enrolGetProgress(s), 0);
  algo_handle_t none = nullptr;
  EXPECT_NE(t_.enrolGetTemplate(s, &none), 0);
  t_.enrolFinish(s);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, PackedTemplateIdentifiesAsTheOriginalAndRefusesEveryDamage) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36), tb = EnrolFinger(t_, b_, 2, kChip4E36);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  // One of the enrolment's own touches: a certain match.
  Touch probe = MakeTouch(a_, 1 * 1000003u, kChip4E36);
  algo_handle_t cands[ALGO_CANDIDATE_MAX] = {tb, ta};
  int score = 0;
  const int index = Identify(probe, cands, 2, &score);
  EXPECT_EQ(index, 1);
  EXPECT_GE(score, mc_match_threshold(0));
  // Pack, unpack, identify again: the same answer.
  std::vector<uint8_t> packed = Pack(ta);
  algo_handle_t again = Unpack(packed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Pack(again), packed);
  cands[1] = again;
  int score2 = 0;
  EXPECT_EQ(Identify(probe, cands, 2, &score2), 1);
  EXPECT_EQ(score2, score);
  t_.templateDelete(again);
  // Every truncation, every flipped byte, another group's template.
  int32_t r = 0;
  for (size_t n = 0; n < packed.size(); ++n) {
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + n);
    EXPECT_EQ(Unpack(cut, &r), nullptr) << n;
  }
  for (size_t i = 0; i < packed.size(); i += 7) {
    std::vector<uint8_t> flipped = packed;
    flipped[i] ^= 0x10;
    EXPECT_EQ(Unpack(flipped, &r), nullptr) << i;
  }
  algo_group_id = 4;
  EXPECT_EQ(Unpack(packed, &r), nullptr);
  algo_group_id = 3;
  t_.templateDelete(ta);
  t_.templateDelete(tb);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The packed layout on 0x4E36 (64 x 80): a 28-byte header, per view 40 rows
// of 4 ridge bytes and 80 orientation bytes, from version 2 followed by the
// view's group, turn and shift (x, y: signed 16 bits, 1/16 pixel), then the
// CRC-32.
constexpr size_t kHeader = 28, kViewBits = 40 * 4 + 80, kPlace = 6;

struct Placed {
  int group, turn, tx, ty;
};
std::vector<Placed> Placements(const std::vector<uint8_t>& b) {
  std::vector<Placed> out;
  const int views = b[20] | (b[21] << 8);
  for (int i = 0; i < views; ++i) {
    const uint8_t* p = b.data() + kHeader + i * (kViewBits + kPlace) + kViewBits;
    out.push_back({p[0], static_cast<int8_t>(p[1]), static_cast<int16_t>(p[2] | (p[3] << 8)),
                   static_cast<int16_t>(p[4] | (p[5] << 8))});
  }
  return out;
}

// The same template as the earlier format wrote it: no placements.
std::vector<uint8_t> AsVersion1(const std::vector<uint8_t>& b) {
  const int views = b[20] | (b[21] << 8);
  std::vector<uint8_t> v1(b.begin(), b.begin() + kHeader);
  for (int i = 0; i < views; ++i) {
    const auto at = b.begin() + kHeader + i * (kViewBits + kPlace);
    v1.insert(v1.end(), at, at + kViewBits);
  }
  v1[4] = 1;
  v1[5] = 0;
  const uint32_t size = static_cast<uint32_t>(v1.size() + 4);
  for (int k = 0; k < 4; ++k) v1[8 + k] = static_cast<uint8_t>(size >> (8 * k));
  const uint32_t crc = Crc32(v1.data(), v1.size());
  for (int k = 0; k < 4; ++k) v1.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return v1;
}

// A touch of master `m` laid at a chosen place: the sensor's centre over
// master point (x, y), turned by `degrees`, no elastic distortion.
Touch PlacedTouch(const fuse_finger::Master& m, uint64_t seed, double x, double y, double degrees = 0) {
  fuse_finger::ImpressionOptions o;
  o.random_pose = false;
  o.distortion = 0;
  o.pose.master_x = x;
  o.pose.master_y = y;
  o.pose.angle = degrees * 3.14159265358979323846 / 180.0;
  return MakeTouch(m, seed, kChip4E36, &o);
}

// Touches of one finger are registered to one another as they are
// enrolled: each view carries where it lies in the frame of the first, and
// the packed form keeps it.
TEST_F(Core, EnrolmentViewsCarryWhereTheyLieOnTheFinger) {
  algo_config_t c = ChipConfig(kChip4E36);
  c.enrol_template_count = 4;
  Configure(c);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4401);
  // Where the generator puts the finger's core area: the first touch's
  // centre, the others 10 pixels right, 8 pixels down, and turned.
  fuse_finger::ImpressionOptions o;
  o.width = 64;
  o.height = 80;
  const fuse_finger::Pose at = fuse_finger::MakeImpression(m, 3, o).pose;
  const Touch touches[4] = {PlacedTouch(m, 11, at.master_x, at.master_y),
                            PlacedTouch(m, 12, at.master_x + 12, at.master_y),
                            PlacedTouch(m, 13, at.master_x, at.master_y + 12),
                            PlacedTouch(m, 14, at.master_x - 12, at.master_y - 12, 10)};
  // An earlier session of another finger, moved between its touches.
  algo_handle_t earlier = t_.enrolStart();
  for (int k = 0; k < 2; ++k) {
    Touch touch = PlacedTouch(b_, 30 + k, at.master_x + 9 * k, at.master_y - 7 * k);
    algo_quality_t q{};
    t_.enrolAddImage(earlier, &touch.image, &q);
  }
  t_.enrolFinish(earlier);
  algo_handle_t s = t_.enrolStart();
  for (int k = 0; k < 4; ++k) {
    Touch copy = touches[k];
    algo_quality_t q{};
    ASSERT_EQ(t_.enrolAddImage(s, &copy.image, &q), 0u);
    // What each adds to the area: the first all of it, a touch 12 pixels
    // over (1.5 of the 8 block columns, of the 10 rows) a fifth or so.
    if (k == 0) {
      EXPECT_EQ(q.core[0], 1000);
    } else if (k < 3) {
      EXPECT_GE(q.core[0], 100) << k;
      EXPECT_LE(q.core[0], 320) << k;
    }
  }
  algo_handle_t tpl = nullptr;
  ASSERT_EQ(t_.enrolGetTemplate(s, &tpl), 0);
  const std::vector<uint8_t> packed = Pack(tpl);
  ASSERT_EQ(packed.size(), kHeader + 4 * (kViewBits + kPlace) + 4);
  EXPECT_EQ(packed[4], 2);
  const std::vector<Placed> p = Placements(packed);
  for (const Placed& v : p) EXPECT_EQ(v.group, p[0].group);
  // The first touch, fitting nothing before it, founds the group's frame
  // (a touch of an earlier session must not place it anywhere).
  EXPECT_EQ(p[0].turn, 0);
  EXPECT_EQ(p[0].tx, 0);
  EXPECT_EQ(p[0].ty, 0);
  // Where each view's centre lies in the group's frame, pixels: the
  // placement turns about the frame's origin (turn steps of 2.5 degrees,
  // shift in 1/16 pixel).
  const auto centre = [](const Placed& v, double* x, double* y) {
    const double a = v.turn * 2.5 * 3.14159265358979323846 / 180.0, cx = 31.5, cy = 39.5;
    *x = std::cos(a) * cx - std::sin(a) * cy + v.tx / 16.0;
    *y = std::sin(a) * cx + std::cos(a) * cy + v.ty / 16.0;
  };
  double x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    centre(p[k], &x[k], &y[k]);
    printf("view %d: group %d turn %d shift %d,%d centre %.1f,%.1f\n", k, p[k].group, p[k].turn, p[k].tx,
           p[k].ty, x[k], y[k]);
  }
  // A master point x pixels further on lies x pixels further left on the
  // sensor: the second view's centre is the first's 12 pixels right, the
  // third's 12 pixels down; within 3 pixels (a half-resolution pixel, and
  // a step of turn the ridge maps may settle on moves the centre too).
  const double a0 = p[0].turn * 2.5 * 3.14159265358979323846 / 180.0;
  const auto along = [&](int k, double* u, double* v) {  // in view 0's axes
    const double dx = x[k] - x[0], dy = y[k] - y[0];
    *u = std::cos(a0) * dx + std::sin(a0) * dy;
    *v = -std::sin(a0) * dx + std::cos(a0) * dy;
  };
  double u, v;
  along(1, &u, &v);
  EXPECT_NEAR(u, 12, 3);
  EXPECT_NEAR(v, 0, 3);
  EXPECT_LE(std::abs(p[1].turn - p[0].turn), 1);
  along(2, &u, &v);
  EXPECT_NEAR(u, 0, 3);
  EXPECT_NEAR(v, 12, 3);
  EXPECT_LE(std::abs(p[2].turn - p[0].turn), 1);
  // Turned by 10 degrees: four steps of 2.5 (either way, as the sensor's
  // axes run), give or take one.
  EXPECT_GE(std::abs(p[3].turn - p[0].turn), 3);
  EXPECT_LE(std::abs(p[3].turn - p[0].turn), 5);
  t_.enrolFinish(s);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// Enrolment by area: a touch is "same area" when more of it than the
// adapter's overlap limit lies in the area already enrolled, the union of
// the registered views, not only under one of them, and it adds less than
// a tenth of its blocks. Touches of one finger
// at chosen places (pixels along the master's x; the frame is 8 blocks
// wide): what each adds, per mille of its blocks, and the answer.
TEST_F(Core, SameAreaIsJudgedOverTheEnrolledArea) {
  const fuse_finger::Master m = fuse_finger::MakeMaster(4401);
  fuse_finger::ImpressionOptions o;
  const fuse_finger::Pose at = fuse_finger::MakeImpression(m, 3, o).pose;
  struct Step {
    double x;        // the touch's place, pixels from the first
    int32_t overlay; // the adapter's limit for this touch
    uint32_t status;
    int32_t lo, hi;  // what it adds, per mille
  };
  // The same place again: nothing new, "same area". 12 pixels the other
  // way: one and a half block columns new, though more than half of it is
  // enrolled; a touch that adds a tenth or more is taken. Half the window
  // over: about half new (four of the eight block columns). Between the
  // first and that one, every column is enrolled by one or the other though
  // neither holds more than three quarters of it: "same area" at a limit of
  // 90 percent. Under no limit (100) the same touch is accepted, and what
  // it adds still reads.
  const Step steps[] = {{0, 100, 0u, 1000, 1000},  {0, 50, MC_STATUS_SAME_AREA, 0, 0},
                        {-12, 50, 0u, 100, 320},   {32, 50, 0u, 400, 600},
                        {16, 90, MC_STATUS_SAME_AREA, 0, 60}, {16, 100, 0u, 0, 60}};
  algo_handle_t s = t_.enrolStart();
  int k = 0;
  for (const Step& st : steps) {
    algo_config_t c = ChipConfig(kChip4E36, 0, st.overlay);
    Configure(c);
    Touch touch = PlacedTouch(m, 70 + k, at.master_x + st.x, at.master_y);
    algo_quality_t q{};
    EXPECT_EQ(t_.enrolAddImage(s, &touch.image, &q), st.status) << k;
    EXPECT_GE(q.core[0], st.lo) << k;
    EXPECT_LE(q.core[0], st.hi) << k;
    printf("touch %d at %+.0f: status %u, new %d per mille\n", k, st.x, st.status, q.core[0]);
    ++k;
  }
  t_.enrolFinish(s);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// Templates of the earlier format (no placements) still unpack and score
// as the same views do with their placements; they repack in the current
// format, their views alone.
TEST_F(Core, TemplatesOfTheEarlierFormatStillIdentify) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36);
  ASSERT_NE(ta, nullptr);
  const std::vector<uint8_t> packed = Pack(ta);
  const std::vector<uint8_t> v1 = AsVersion1(packed);
  // The reference CRC agrees with the packer's on the current form.
  ASSERT_EQ(Crc32(packed.data(), packed.size() - 4),
            packed[packed.size() - 4] | (packed[packed.size() - 3] << 8) | (packed[packed.size() - 2] << 16) |
                (static_cast<uint32_t>(packed[packed.size() - 1]) << 24));
  algo_handle_t alone = Unpack(v1);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(mc_template_views(alone), mc_template_views(ta));
  const std::vector<uint8_t> repacked = Pack(alone);
  ASSERT_EQ(repacked.size(), packed.size());
  for (const Placed& v : Placements(repacked)) EXPECT_EQ(v.group, 255);
  for (int k = 0; k < 3; ++k) {
    Touch probe = MakeTouch(a_, 900 + k, kChip4E36);
    algo_handle_t cands[2] = {ta, alone};
    int32_t scores[2];
    ASSERT_EQ(mc_score_image(&probe.image, cands, 2, scores), 0);
    EXPECT_EQ(scores[0], scores[1]) << k;
  }
  Touch own = MakeTouch(a_, 1 * 1000003u, kChip4E36);
  algo_handle_t cands[1] = {alone};
  int score = 0;
  EXPECT_EQ(Identify(own, cands, 1, &score), 0);
  // A version beyond the current one is refused.
  std::vector<uint8_t> later = packed;
  later[4] = 3;
  const uint32_t crc = Crc32(later.data(), later.size() - 4);
  for (int k = 0; k < 4; ++k) later[later.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
  int32_t r = 0;
  EXPECT_EQ(Unpack(later, &r), nullptr);
  t_.templateDelete(alone);
  t_.templateDelete(ta);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, IndexIsAlwaysWrittenAndANoMatchLendsNothing) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36);
  ASSERT_NE(ta, nullptr);
  Touch other = MakeTouch(b_, 5, kChip4E36);
  algo_handle_t cands[ALGO_CANDIDATE_MAX] = {ta};
  int score = 0;
  EXPECT_EQ(Identify(other, cands, 1, &score), -1);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(Identify(other, cands, 0, &score), -1);
  algo_handle_t sub = reinterpret_cast<algo_handle_t>(1);
  EXPECT_NE(t_.extractCurTemplate(&sub), 0);
  EXPECT_EQ(sub, nullptr);
  // A match lends its view once, and the update takes it into the template.
  // One of the enrolment's own touches: a certain match.
  Touch mine = MakeTouch(a_, 1 * 1000003u + 2, kChip4E36);
  ASSERT_EQ(Identify(mine, cands, 1, &score), 0);
  ASSERT_EQ(t_.extractCurTemplate(&sub), 0);
  algo_handle_t sub2 = nullptr;
  EXPECT_NE(t_.extractCurTemplate(&sub2), 0);
  const int views = mc_template_views(ta);
  int updated = 1;
  algo_handle_t cand = ta;
  ASSERT_EQ(t_.identifyUpdateTemplate(&updated, &sub, ta, &cand), 0);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(cand, ta);
  if (score >= mc_update_threshold(0)) {
    EXPECT_EQ(updated, 1);
    EXPECT_GE(mc_template_views(ta), views);
  } else {
    EXPECT_EQ(updated, 0);
  }
  // Learning switched off: the view is released, the template unchanged.
  algo_config_t c = ChipConfig(kChip4E36);
  c.study_enable = 0;
  Configure(c);
  ASSERT_EQ(Identify(mine, cands, 1, &score), 0);
  ASSERT_EQ(t_.extractCurTemplate(&sub), 0);
  const std::vector<uint8_t> before = Pack(ta);
  ASSERT_EQ(t_.identifyUpdateTemplate(&updated, &sub, ta, &cand), 0);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Pack(ta), before);
  t_.templateDelete(ta);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// Each chip has its own thresholds (a larger frame leaves unrelated fingers
// less agreement); a chip without a table takes the 0x4E36 one, levels
// below 0 read as 0 and above 3 as 3, and an update asks for more.
TEST_F(Core, ThresholdsFollowTheConfiguredChip) {
  struct Case {
    int32_t sensor_type;
    int32_t level0, level3;
  };
  // The calibrated tables: 0x4E36 (type 9), 0x4C21 (1), 0x4D12 (11); type
  // 14 (0x4E58) has none of its own.
  for (const Case& c : {Case{9, 525, 555}, Case{1, 470, 515}, Case{11, 605, 685}, Case{14, 525, 555}}) {
    algo_config_t cfg = ChipConfig(kChip4E36);
    cfg.sensor_type = c.sensor_type;
    Configure(cfg);
    EXPECT_EQ(mc_match_threshold(0), c.level0) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(-1), c.level0) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(3), c.level3) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(9), c.level3) << c.sensor_type;
    for (int32_t level = 0; level < 4; ++level) {
      EXPECT_GE(mc_match_threshold(level + 1), mc_match_threshold(level)) << c.sensor_type;
      EXPECT_GT(mc_update_threshold(level), mc_match_threshold(level)) << c.sensor_type;
    }
  }
}

// The fits of a few genuine and impostor probes, folded into one hash: the
// value below was measured in the ilp32 tree, and the host trees (x86-64,
// with and without the sanitizers) must give the same fits bit for bit.
TEST_F(Core, FitsAreTheSameInEveryTree) {
  algo_handle_t tpl[2] = {EnrolFinger(t_, a_, 1, kChip4E36), EnrolFinger(t_, b_, 2, kChip4E36)};
  ASSERT_NE(tpl[0], nullptr);
  ASSERT_NE(tpl[1], nullptr);
  uint64_t hash = 1469598103934665603ull;
  for (int p = 0; p < 4; ++p) {
    Touch probe = MakeTouch(p % 2 == 0 ? a_ : b_, 4400 + p, kChip4E36);
    mc_fit_t fits[2];
    ASSERT_EQ(mc_fit_image(&probe.image, tpl, 2, fits), 0);
    int32_t scores[2] = {0, 0};
    ASSERT_EQ(mc_score_image(&probe.image, tpl, 2, scores), 0);
    EXPECT_EQ(scores[0], fits[0].score);
    EXPECT_EQ(scores[1], fits[1].score);
    for (const mc_fit_t& f : fits) {
      printf("probe %d: score %d view %d turn %d shift %d,%d overlap %d raw %d\n", p, f.score, f.view,
             f.rotation, f.dx, f.dy, f.overlap, f.raw);
      for (int32_t v : {f.score, f.view, f.rotation, f.dx, f.dy, f.overlap, f.raw}) {
        hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull;
      }
    }
    // The genuine template scores above the impostor's.
    EXPECT_GT(fits[p % 2].score, fits[1 - p % 2].score) << p;
  }
  EXPECT_EQ(hash, 6245925688028745525ull);
  t_.templateDelete(tpl[0]);
  t_.templateDelete(tpl[1]);
}

TEST_F(Core, EveryAllocationFailureIsClean) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36);
  ASSERT_NE(ta, nullptr);
  const std::vector<uint8_t> packed = Pack(ta);
  Touch probe = MakeTouch(a_, 99, kChip4E36);
  const uint32_t base = tee_host::LiveAllocations();
  bool completed = false;
  for (uint32_t k = 0; k < 400 && !completed; ++k) {
    tee_host::FailAllocationsAfter(k);
    algo_handle_t s = t_.enrolStart();
    if (s != nullptr) {
      algo_quality_t q{};
      const uint32_t st = t_.enrolAddImage(s, &probe.image, &q);
      EXPECT_TRUE(st == 0 || st == MC_STATUS_ERROR) << st;
      t_.enrolFinish(s);
    }
    int mt = 50;
    algo_handle_t u = nullptr;
    const int32_t ur = t_.templateUnpack(packed.data(), static_cast<uint32_t>(packed.size()), &mt, &u);
    algo_handle_t cands[ALGO_CANDIDATE_MAX] = {ta};
    int index = 7, score = 7;
    algo_quality_t q{};
    const int32_t ir = t_.identifyImage(&probe.image, cands, 1, &index, &score, &q);
    EXPECT_TRUE(ir < 0 ? index == -1 : true);
    algo_handle_t sub = nullptr;
    if (ir >= 0 && index == 0 && t_.extractCurTemplate(&sub) == 0) t_.templateRelease(&sub);
    if (ur == 0) t_.templateDelete(u);
    completed = s != nullptr && ur == 0 && ir >= 0;
    tee_host::FailAllocationsAfter(0xFFFFFFFFu, 0);
    EXPECT_EQ(tee_host::LiveAllocations(), base) << k;
  }
  EXPECT_TRUE(completed);
  t_.templateDelete(ta);
}

}  // namespace
