/*
 * Runs simulated touches through the TA's own capture handlers, called directly in this process,
 * and collects the raw images they leave behind. CaptureTouches sets up a temporary directory, the
 * host kit, a chip model and the device globals, runs INIT, then arms, presses, captures and lifts
 * for each touch. The handlers work on process-wide state such as fp_ta_config, so two runs must
 * not overlap. Frames are appended to the caller's vector, which is not cleared first.
 */
#include "tools/fp-svm-train/capture_rig.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/testing/sensor_globals.h"

namespace fp_svm {

const std::vector<ChipSpec>& JudgedChips() {
  // Valley and ridge levels as each chip couples a finger (the 0x4C21's
  // pixels are larger and less sensitive).
  static const std::vector<ChipSpec> chips = {
      {0x4E36, {2.0, 30.0, 44.0, 0.4}}, {0x4E58, {2.0, 30.0, 44.0, 0.4}},
      {0x4C21, {2.0, 27.0, 38.0, 0.4}}, {0x4D12, {2.0, 30.0, 44.0, 0.4}},
      {0x4E14, {2.0, 30.0, 44.0, 0.4}},
  };
  return chips;
}

// The pointer is into the static table, so it stays valid after the call; an unknown id gives
// null.
const ChipSpec* FindChip(uint16_t hw_id) {
  for (const ChipSpec& c : JudgedChips())
    if (c.hw_id == hw_id) return &c;
  return nullptr;
}

void SensingArea(uint16_t hw_id, int* width, int* height) {
  const fpsensor::ChipProfile p = fpsensor::ProfileFor(hw_id);
  *width = p.active_cols;
  *height = p.rows;
}

namespace {

std::vector<uint8_t> Message(uint32_t cmd, uint32_t word1 = 0) {
  std::vector<uint8_t> m(FP_TCI_PAYLOAD_SIZE, 0);
  memcpy(m.data(), &cmd, 4);
  memcpy(m.data() + 4, &word1, 4);
  return m;
}

}  // namespace

bool CaptureTouches(const ChipSpec& spec, const std::vector<fuse_finger::Touch>& touches,
                    std::vector<Frame>* frames, const std::function<void(size_t)>& progress) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/fp-svm-train-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  tee_host::Reset(dir);
  tee_host::SetTraceEcho(false);
  fpsensor::ChipOptions o;
  o.hw_id = spec.hw_id;
  o.seed = spec.hw_id;
  fpsensor::ChipModel chip(o);
  chip.Attach();
  fp_device_test::ResetDeviceGlobals();

  std::vector<uint8_t> rsp(FP_TCI_PAYLOAD_SIZE, 0);
  uint32_t len = 0;
  std::vector<uint8_t> init = Message(TCI_FP_CMD_INIT);
  const bool up = fp_ta_init(init.data(), rsp.data(), &len) == 0;
  if (up) {
    fp_ta_config->log_level = 0;
    std::vector<uint8_t> wait = Message(TCI_FP_CMD_WAIT_FOR_FINGER, 1);
    std::vector<uint8_t> capture = Message(TCI_FP_CMD_CAPTURE_IMAGE);
    for (size_t k = 0; k < touches.size(); ++k) {
      process_wait_for_finger(wait.data(), rsp.data(), &len);
      chip.PutFinger(touches[k].field);
      const int32_t status = process_capture_img(capture.data(), rsp.data(), &len);
      chip.Lift();
      tee_host::ClearTrace();
      if (progress) progress(k + 1);
      // Statuses 8 and 9 are kept with their images; other failures are skipped, so frames can be
      // fewer than touches and Frame::touch tells which touch each came from.
      if (status != 0 && status != 8 && status != 9) continue;
      // The image the finger judge and the spoof check are given.
      const fp_sensor_info_t* info =
          fp_ta_config->sv_image_preprocess_ex_flag != 0 ? fp_get_ext_sensor_info() : fp_get_sensor_info();
      const fp_image_t& raw = info->capture_raw_image;
      if (raw.data == nullptr || raw.width <= 0 || raw.height <= 0) continue;
      Frame f;
      f.kind = touches[k].kind;
      f.touch = k;
      f.status = status;
      f.width = raw.width;
      f.height = raw.height;
      // Copied out, since the image belongs to the TA's sensor record and the frame must outlive
      // it.
      f.pixels.assign(raw.data, raw.data + static_cast<size_t>(raw.width) * raw.height);
      frames->push_back(std::move(f));
    }
    std::vector<uint8_t> deinit = Message(TCI_FP_CMD_DEINIT);
    fp_ta_exit(deinit.data(), rsp.data(), &len);
  }
  chip.Detach();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // True means INIT succeeded, even if no touch gave a frame.
  return up;
}

}  // namespace fp_svm
