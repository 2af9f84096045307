// A HAL-like client of the fingerprint TA on a chip model, with the matcher
// core of the shipped TA: synthetic fingers laid on the chip at a new
// placement for each touch, and the gatekeeper's token authorising an
// enrolment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tests/tee_device/device_test_support.h"
#include "tests/tee_service/fp_service_chip.h"
#include "tools/fp-demo/gatekeeper.h"

namespace fp_enroll_test {

using device_test::ChipCase;
using fp_cmd_test::Bytes;
using fp_cmd_test::Reply;

inline const ChipCase& ChipOf(uint16_t hw_id) {
  for (const ChipCase& c : device_test::kChips) {
    if (c.hw_id == hw_id) return c;
  }
  return device_test::kChips[0];
}

class EnrolClient : public fp_service_test::ServiceOnChip {
 protected:
  // The chip on the bus, the service initialised and group 1 loaded.
  void Start(uint16_t hw_id) {
    chip_case_ = ChipOf(hw_id);
    Chip(hw_id);
    ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
    ASSERT_EQ(SetGroup(1), 0);
    ASSERT_EQ(Load(), 0);
  }
  // A touch of `master` at the placement `seed` draws.
  void Touch(const fuse_finger::Master& master, uint64_t seed) {
    fuse_finger::ImpressionOptions o;
    o.width = chip_case_.width;
    o.height = chip_case_.height;
    o.valley = chip_case_.valley;
    o.ridge = chip_case_.ridge;
    o.max_shift = 10.0;
    chip_->PutFinger(fuse_finger::MakeImpression(master, seed, o).field);
  }
  void TouchWith(fuse_finger::NonFinger kind, uint64_t seed) {
    chip_->PutFinger(fuse_finger::MakeNonFinger(kind, chip_case_.width, chip_case_.height, seed));
  }
  Reply Capture() { return Send({TCI_FP_CMD_CAPTURE_IMAGE}); }

  // PRE_ENROLL, the gatekeeper's token for its challenge, AUTHORIZE_ENROL;
  // the token.
  Bytes Authorise(uint64_t user_id) {
    Reply c = Send({TCI_FP_CMD_PRE_ENROLL});
    EXPECT_EQ(c.result, 0);
    const uint64_t challenge = c.Word(2) | static_cast<uint64_t>(c.Word(3)) << 32;
    Bytes token = fp_demo::Gatekeeper(tee_host::BootSeed()).MintEnrolToken(challenge, user_id, 1234567);
    EXPECT_EQ(Send({TCI_FP_CMD_AUTHORIZE_ENROL, FP_HW_AUTH_TOKEN_SIZE}, token).result, 0);
    return token;
  }

  // One enrolment as the HAL runs it after the token: START_ENROLL, then for
  // each touch WAIT_FOR_FINGER, the finger down at a new placement,
  // CAPTURE_IMAGE and (for a good image) ENROLL_IMG, until the progress is
  // complete or the matcher finds the finger enrolled; then END_ENROLL.
  struct Enrolment {
    int32_t start = 0;
    std::vector<fp_enroll_data_t> steps;  // one per ENROLL_IMG
    int32_t end = 0;
    uint32_t fid32 = 0;
  };
  Enrolment Enrol(const fuse_finger::Master& master, uint64_t seed, int max_touches = 40) {
    Enrolment e;
    e.start = Send({TCI_FP_CMD_START_ENROLL}).result;
    if (e.start != 0) return e;
    for (int k = 0; k < max_touches; ++k) {
      EXPECT_EQ(Send({TCI_FP_CMD_WAIT_FOR_FINGER, 1}).result, 0);
      Touch(master, seed * 1000 + static_cast<uint64_t>(k));
      const int32_t status = Capture().result;
      chip_->Lift();
      if (status != 0) continue;
      Reply r = Send({TCI_FP_CMD_ENROLL_IMG});
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.Word(0), 0x8000000Au);
      EXPECT_EQ(r.rsp_len, 36u);
      fp_enroll_data_t d;
      memcpy(&d, r.payload.data() + 8, sizeof d);
      e.steps.push_back(d);
      if (d.progress >= 100 || d.result == 3) break;
    }
    Reply end = Send({TCI_FP_CMD_END_ENROLL});
    EXPECT_EQ(end.Word(0), 0x80000020u);
    EXPECT_EQ(end.rsp_len, 8u);
    e.end = end.result;
    e.fid32 = end.Word(1);
    return e;
  }

  // The token of `user_id` and a whole enrolment of `master`: its new id.
  uint32_t EnrolFinger(const fuse_finger::Master& master, uint64_t seed, uint64_t user_id) {
    Authorise(user_id);
    Enrolment e = Enrol(master, seed);
    EXPECT_EQ(e.end, 0);
    EXPECT_NE(e.fid32, 0u);
    return e.fid32;
  }

  ChipCase chip_case_ = device_test::kChips[0];
};

}  // namespace fp_enroll_test
