// The fingerprint HAL's side of the TA's commands, over a client session on
// the TA image with a chip model on the sensor bus: initialisation and the
// user group, an enrolment touch by touch (authorised by a gatekeeper
// token for the TA's enrol challenge), and authentications whose tokens
// are checked. Each step reports the words the TA answered; a command that
// fails leaves the reason in error().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "tools/fp-demo/gatekeeper.h"
#include "tools/fp-demo/ta_client.h"
#include "tools/fp-demo/touch_sheet.h"

namespace fp_demo {

// An impression of `master` sized to the chip's sensing area.
fpsensor::BaseField ImpressionFor(const fpsensor::ChipModel& chip, const fuse_finger::Master& master,
                                  uint64_t seed);

// The chip's last capture as one byte a pixel (`laid`: the signal the
// finger laid on the chip for it).
Tile CapturedTile(const fpsensor::CapturedFrame& f, const fpsensor::BaseField& laid);

// One enrolment touch: the capture's status, then (when the capture gave a
// good image) the enrolment's record.
struct EnrolStep {
  int32_t capture = 0;  // 0 good, 1 failed, 8 quality too low, 9 coverage too low
  bool enrolled = false;
  uint32_t progress = 0, quality = 0, status = 0, taken = 0, needed = 0, coverage = 0;
};

// One authentication: the identification's result, the matched id and
// what was wrong with the token, if anything.
struct Verdict {
  int32_t capture = 0;
  int32_t result = 0;  // 1 or 2 a match
  uint32_t score = 0, fid = 0;
  bool match = false;
  std::string token_problem;  // empty: a valid token (match) / no token (no match)
};

class HalSession {
 public:
  // `chip` is attached to the kit by the caller and outlives the session.
  explicit HalSession(fpsensor::ChipModel* chip) : chip_(chip) {}

  // Opens the session on the TA image, INIT, group 0 with its database
  // loaded. The gatekeeper stand-in takes the token key of this boot.
  bool Open(const std::string& ta_image);
  // DEINIT and close.
  void Close();

  // PRE_ENROLL, a token for user `user_id`, AUTHORIZE_ENROL, START_ENROLL,
  // then touches until the progress reaches 100 (at most max_touches):
  // `touch(k)` gives the k-th impression (k from 1), `each` sees every step
  // with the frame captured. END_ENROLL's fid in *fid. False on a failed
  // command, an incomplete enrolment or a finger already enrolled.
  bool Enrol(uint64_t user_id, int max_touches, const std::function<fpsensor::BaseField(int)>& touch,
             const std::function<void(int, const EnrolStep&, Tile&)>& each, uint32_t* fid);
  bool StoreDatabase(uint32_t* bytes);

  bool BeginAuthenticate(uint64_t operation);
  // The finger comes down (detection armed first), the TA captures, the
  // finger lifts. *tile (optional) gets the chip's frame.
  bool Touch(const fpsensor::BaseField& field, int32_t* status, Tile* tile);
  // AUTHENTICATE, its token checked against the operation of
  // BeginAuthenticate, the enrolling user and the database id.
  bool Identify(int32_t capture_status, Verdict* v);
  bool EndAuthenticate();

  Reply Send(const std::vector<uint32_t>& words, const std::vector<uint8_t>& data = {}) {
    return ta_.Send(words, data);
  }
  const std::string& error() const { return error_; }
  fpsensor::ChipModel& chip() { return *chip_; }

 private:
  bool Command(const char* name, const std::vector<uint32_t>& words, Reply* r,
               const std::vector<uint8_t>& data = {});

  fpsensor::ChipModel* chip_;
  TaClient ta_;
  Gatekeeper gatekeeper_{{}};
  bool initialised_ = false;
  uint64_t user_id_ = 0, operation_ = 0, database_id_ = 0;
  std::string error_;
};

}  // namespace fp_demo
