/*
 * Programs the fingerprint sensor's registers for a capture mode, runs the capture and hands the
 * result to the reader. fpsensor_read files a request, fpsensor_run_capture starts the task, and
 * RunTask prepares the mode, writes the crop window, then arms a finger wait or reads images. All
 * of them work on one fpsensor_data_t: its setup steers the register writes, huge_buf holds images
 * or a four-byte marker, avail_bytes counts what can be copied, and task_result carries the
 * outcome back. Chip type, hw_id and revision choose the values. The order of calls matters,
 * because several setups write the same registers and the last write stands.
 */
#include "tee/fingerprint/sensor/fpsensor_capture.h"

#include <string.h>

#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"

// Register writes that stop at the first error and return it.
#define FPSENSOR_TRY(call)                    \
  do {                                        \
    int32_t try_result_ = (call);             \
    if (try_result_ != 0) return try_result_; \
  } while (0)

namespace {

// The markers are plain ASCII without a terminating zero, so a reader has to compare exactly four
// bytes.
const uint8_t kMarkerFingerDown[4] = {'F', ':', 'D', 'N'};
const uint8_t kMarkerFingerUp[4] = {'F', ':', 'U', 'P'};
const uint8_t kMarkerCac[4] = {'H', 'C', 'A', 'C'};

// Frame bytes of image k start at this offset of the image buffer.
const uint32_t kImageStart = 2;

bool Is4E58(const fpsensor_data_t* f) { return f->hw_id == 0x4E58; }

// The TX drive value of register 0xC4.
uint8_t DriveValue(const fpsensor_data_t* f) {
  // External drive wins over boost when both are set, and types 3, 5 and 7 ignore both apart from
  // a log line. Type 8 carries 0x80 in its base, so external, boost and default give 0x82, 0xA2
  // and 0x92 there.
  const bool external = f->txout_external > 0;
  const bool boost = f->txout_boost != 0;
  if (f->chip_type == 3 || f->chip_type == 5 || f->chip_type == 7) {
    const char* name = f->chip_type == 3   ? "fpsensor_write_sensor_160_2_setup"
                       : f->chip_type == 5 ? "fpsensor_write_sensor_56_2_setup"
                                           : "fpsensor_write_sensor_88_2_setup";
    if (external) fp_ta_log(FP_LOG_INFO, "[tovel_kernel]%s Ignoring external TxOut setting", name);
    if (boost) fp_ta_log(FP_LOG_INFO, "[tovel_kernel]%s Ignoring TxOut boost setting", name);
    return 0x12;
  }
  uint8_t base = f->chip_type == 8 ? 0x80 : 0x00;
  if (external) return base | 0x02;
  if (boost) return base | 0x22;
  return base | 0x12;
}

// Register 0x94 takes the shift in its high byte and the gain in its low byte, so shift 2 with
// gain 3 is written as 0x0203. Bit 8 of 0xB0 is set on top of the slot's pixel control, as
// fpsensor_capture_settings does too.
int32_t WriteSlot3Adc(fpsensor_data_t* f) {
  const fpsensor_setup_t& s = f->setup;
  FPSENSOR_TRY(
      fpsensor_write_reg(f, 0x94, 2, (static_cast<uint32_t>(s.adc_shift[3]) << 8) | s.adc_gain[3]));
  return fpsensor_write_reg(f, 0xB0, 2, s.pxl_ctrl[3] | 0x100u);
}

// Types 2 to 7 open alike: drive, slot-3 ADC and the fixed 0xAC value.
int32_t WriteCommonHead(fpsensor_data_t* f) {
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xC4, 1, DriveValue(f)));
  FPSENSOR_TRY(WriteSlot3Adc(f));
  return fpsensor_write_reg(f, 0xAC, 1, 0x0B);
}

int32_t WriteSetup160And88(fpsensor_data_t* f) {
  FPSENSOR_TRY(WriteCommonHead(f));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x84, 2, f->setup.finger_detect_threshold));
  // The setup fixes the low half of 0x88 only; the upper half is written 0.
  return fpsensor_write_reg(f, 0x88, 4, 0x0000FF06u);
}

// Revisions from 0x15 up get only a 0xCC value, exactly 0x14 gets 0xD0 and a different 0xCC value,
// and lower ones keep what the shared 160/88 setup wrote.
int32_t WriteSetupType6(fpsensor_data_t* f) {
  FPSENSOR_TRY(WriteSetup160And88(f));
  if (f->revision_id >= 0x15) return fpsensor_write_reg(f, 0xCC, 2, 0x060A);
  if (f->revision_id == 0x14) {
    FPSENSOR_TRY(fpsensor_write_reg(f, 0xD0, 8, 0x30310184660000FFull));
    return fpsensor_write_reg(f, 0xCC, 2, 0x010A);
  }
  return 0;
}

int32_t WriteSetup56(fpsensor_data_t* f) {
  const uint32_t t = f->setup.finger_detect_threshold;
  FPSENSOR_TRY(WriteCommonHead(f));
  // The threshold goes into the two lowest bytes, with bit 16 set above them: a threshold of 0x32
  // is written as 0x00013232.
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x4C0, 4, ((t | 0x100u) << 8) | t));
  return fpsensor_write_reg(f, 0x4C4, 4, f->chip_type == 4 ? 0x19010006u : 0x1901FFFFu);
}

// Unlike types 2 to 7, this setup leaves the ADC registers of slot 3 alone. They are written when
// a finger wait or presence query calls fpsensor_capture_settings for that slot.
int32_t WriteSetupType8(fpsensor_data_t* f) {
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xC4, 1, DriveValue(f)));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x84, 2, f->setup.finger_detect_threshold));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x88, 4, 0x00200006u));
  FPSENSOR_TRY(fpsensor_write_sample_count(f));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xD4, 8, 0x200000FF0CB40D35ull));
  return fpsensor_write_detect_zone_cfg(f);
}

int32_t WriteSetupType9(fpsensor_data_t* f) {
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x84, 2, f->setup.finger_detect_threshold));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x88, 4, 0x00200006u));
  FPSENSOR_TRY(fpsensor_write_sample_count(f));
  // This is an exact match, not a minimum: revision 0x21 gets no 0xCC write.
  if (f->revision_id == 0x20) return fpsensor_write_reg(f, 0xCC, 2, 0x0B09);
  return 0;
}

// The analogue front-end registers of types 10 and 11 (0xD4, 0xD0, 0x54);
// the first byte of 0xD4 selects normal (0xB6/0x96) or pattern (0xD6) output.
int32_t WriteFrontEnd10(fpsensor_data_t* f, bool pattern) {
  static const uint8_t kD4[10] = {0xB6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F};
  static const uint8_t kD4_4E58[10] = {0x96, 0x14, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0B};
  static const uint8_t kD4Pattern[10] = {0xD6, 0x17, 0x20, 0x00, 0x00,
                                         0xFF, 0x0C, 0xB7, 0x00, 0x0F};
  static const uint8_t kD4Pattern_4E58[10] = {0xD6, 0x14, 0x20, 0x00, 0x00,
                                              0xFF, 0x0C, 0xB7, 0x00, 0x0F};
  // The tables differ by output kind and by hw_id. All ten bytes are written each time, so
  // switching between normal and pattern output leaves no byte of the other table behind.
  const uint8_t* d4 =
      pattern ? (Is4E58(f) ? kD4Pattern_4E58 : kD4Pattern) : (Is4E58(f) ? kD4_4E58 : kD4);
  FPSENSOR_TRY(fpsensor_write_reg_bytes(f, 0xD4, d4, 10));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xD0, 8, 0x30310185628000FFull));
  return fpsensor_write_reg(f, 0x54, 6, 0x000432100001ull);
}

int32_t WriteSetupType10(fpsensor_data_t* f) {
  FPSENSOR_TRY(WriteSlot3Adc(f));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x84, 2, f->setup.finger_detect_threshold));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0x88, 4, 0x0000000Cu));
  FPSENSOR_TRY(fpsensor_write_sample_count(f));
  // Passing false selects normal output, so a full capture setup also ends the pattern output that
  // fpsensor_write_checkerboard_setup switched on.
  return WriteFrontEnd10(f, false);
}

// Puts a four-byte marker as the available data.
void PutMarker(fpsensor_data_t* f, const uint8_t marker[4]) {
  // The marker overwrites the start of the image area and sets the count instead of adding to it,
  // so fpsensor_read delivers these four bytes the way it delivers pixels.
  memcpy(f->huge_buf + kImageStart, marker, 4);
  f->avail_bytes = 4;
}

// With 160 x 160 pixels, slot 1 starts at byte 2 + 25600 = 25602. Callers must know that slot j
// fits the buffer; CaptureWithHopping settles that with slots_fit.
uint8_t* Slot(fpsensor_data_t* f, uint32_t j) {
  return f->huge_buf + kImageStart + j * static_cast<uint32_t>(f->rows) * f->cols;
}

void CopySlot(fpsensor_data_t* f, uint32_t from, uint32_t to) {
  memcpy(Slot(f, to), Slot(f, from), static_cast<uint32_t>(f->rows) * f->cols);
}

float NoiseThreshold(const fpsensor_data_t* f) {
  // The limit is compared with the variance from fpsensor_judge_noise. These three frame sizes
  // count as noisy above 1, the others only above 30.
  if ((f->rows == 112 && f->cols == 88) || (f->rows == 150 && f->cols == 64) ||
      (f->rows == 64 && f->cols == 56)) {
    return 1.0f;
  }
  return 30.0f;
}

// Slot-0 pixel: the frame slots are rows x cols bytes.
uint8_t BlockByte(uint32_t sum) {
  // Only the low eight bits of the sum are kept, so 300 becomes 44. Sums of 0 and 256 both become
  // 1, which keeps the ratio in fpsensor_judge_noise from dividing by zero.
  uint8_t b = static_cast<uint8_t>(sum);
  return b == 0 ? 1 : b;
}

int Diff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

// Captures one image at offset (bytes per image b), retrying at the two other
// oscillator settings while the configuration asks for it and the image is
// noisy. The frames left (1 to 3) go to *frames, best first.
int32_t CaptureWithHopping(fpsensor_data_t* f, uint32_t offset, uint32_t b, bool only_image,
                           uint32_t* frames) {
  // While hopping, each new image lands in slot 0, so the quietest earlier one is kept in slot 1
  // and the other in slot 2. Take a limit of 30 and noise values 40, 35 and 38: the first image
  // goes to slot 1, then moves to slot 2 as the second takes slot 1, and the third, noisier than
  // 35, trades places with slot 1. The slots end as 35, 38, 40.
  const uint32_t n = static_cast<uint32_t>(f->rows) * f->cols;
  // The hopping judges and moves whole frame slots of n bytes from the start
  // of the buffer, where further images of the capture would land: it runs
  // for the only image of a capture when that image fits a slot and four
  // slots fit the image buffer. Any other image is taken as read.
  const bool slots_fit =
      only_image && offset == 0 && b <= n && 4 * n + kImageStart <= FPSENSOR_HUGE_BUFFER_SIZE;
  // best is the noise of the image kept in slot 1; it has no meaning before the first noisy image
  // was stored there.
  float best = 0.0f;
  float v = 0.0f;
  for (uint32_t t = 0; t < 3; ++t) {
    // The capture command is sent again in every round, because a retry needs an image taken at
    // the new oscillator setting.
    FPSENSOR_TRY(fpsensor_read_clear_irq(f, FPSENSOR_CMD_CAPTURE_IMAGE));
    f->task_state = FPSENSOR_TASK_IMAGE_READ;
    FPSENSOR_TRY(fpsensor_read_image_dma(f, f->huge_buf, offset, b, f->huge_buf_size));
    // This test and the next two do not change between rounds, so when one of them applies the
    // loop ends in its first round with one frame.
    if (fp_ta_config->frq_hopping_enable != 1) {
      *frames = t + 1;
      return 0;
    }
    if (f->setup.image_16bit_en) {
      fp_ta_log(FP_LOG_DBG, "16 bit not support frq hopping");
      *frames = t + 1;
      return 0;
    }
    if (!slots_fit) {
      *frames = t + 1;
      return 0;
    }
    v = fpsensor_judge_noise(f);
    fp_ta_log(FP_LOG_DBG, "judge_noise_level noise_val: %d", static_cast<int32_t>(v * 10000));
    // No retry is left after the third image, so it is not held against the limit but only ranked
    // against the best earlier one below.
    if (t == 2) break;
    // A value equal to the limit counts as quiet. If the second image passes, two frames go back:
    // that image in slot 0 and the noisy first one in slot 1.
    if (!(v > NoiseThreshold(f))) {
      *frames = t + 1;
      return 0;
    }
    fp_ta_log(FP_LOG_DBG, "judge_noise_level failed!");
    if (t == 0) {
      // Saved now, because the next read overwrites slot 0.
      CopySlot(f, 0, 1);
      fpsensor_set_frequency(f, 1);
      best = v;
    } else if (best < v) {
      // The second image is worse, so the first stays in slot 1 as the best and the second is
      // parked in slot 2.
      fp_ta_log(FP_LOG_DBG, "judge_noise_level high_frq_hopping image BAD MORE!!!!,try low frq");
      CopySlot(f, 0, 2);
      fpsensor_set_frequency(f, 0);
    } else if (best > v) {
      fp_ta_log(FP_LOG_DBG, "judge_noise_level high_frq_hopping image GREAT MORE!!!!,try low frq");
      // Slot 1 has to move to slot 2 first; copying slot 0 over it straight away would lose the
      // first image.
      CopySlot(f, 1, 2);
      CopySlot(f, 0, 1);
      best = v;
      fpsensor_set_frequency(f, 0);
    } else {
      // As noisy as the first: the oscillator stays, and slot 2 takes this
      // image so that every frame handed back is one of this capture.
      CopySlot(f, 0, 2);
    }
  }
  // Third image: the best of the first two goes first when it is quieter.
  if (v > best) {
    fp_ta_log(FP_LOG_DBG, "judge_noise_level low_frq_hopping image BAD MORE!!!!");
    // Slot 3 is the scratch space of this swap, which is why slots_fit asks for room for four
    // frames. Only the quietest frame has a fixed place: slots 1 and 2 are not ranked against each
    // other.
    CopySlot(f, 0, 3);
    CopySlot(f, 1, 0);
    CopySlot(f, 3, 1);
  }
  *frames = 3;
  return 0;
}

// The mode's preparations before the window is written.
int32_t PrepareMode(fpsensor_data_t* f, int32_t mode) {
  fpsensor_setup_t& s = f->setup;
  switch (mode) {
    case FPSENSOR_MODE_WAIT_FINGER_DOWN_SILENT:
    case FPSENSOR_MODE_WAIT_FINGER_DOWN:
    case FPSENSOR_MODE_WAIT_FINGER_UP:
    case FPSENSOR_MODE_CAPTURE:
      // With tiny_capture set, the registers keep what an earlier setup wrote, so a full setup
      // must have run before.
      if (!s.tiny_capture) FPSENSOR_TRY(fpsensor_write_capture_setup(f));
      return 0;
    case FPSENSOR_MODE_CHECKERBOARD:
    case FPSENSOR_MODE_CHECKERBOARD_INVERSE:
      // Cleared so that RunTask does not double the byte count: a checkerboard is read with one
      // byte per pixel.
      s.image_16bit_en = 0;
      return fpsensor_write_checkerboard_setup(f, mode == FPSENSOR_MODE_CHECKERBOARD_INVERSE);
    case FPSENSOR_MODE_PATTERN:
      // No setup write is needed before this call, because fpsensor_write_mode_setup begins with
      // one.
      return fpsensor_write_mode_setup(f, 0xFFFF);
    case FPSENSOR_MODE_CAC_FINGER_DOWN:
    case FPSENSOR_MODE_CAC_WAKEUP_DETECT:
      if (!s.tiny_capture) FPSENSOR_TRY(fpsensor_write_capture_setup(f));
      // The flag stays in the shared setup after this run. While it is set, a run in
      // FPSENSOR_MODE_CAPTURE waits for the tuning result, skips the per-slot settings and
      // finishes with fpsensor_write_cac_end.
      s.cac_capture = 1;
      return fpsensor_write_wakeup_detect_setup(f, mode == FPSENSOR_MODE_CAC_WAKEUP_DETECT);
    default:
      // Modes without a case of their own, subsampling among them, go on with the registers as
      // they stand.
      return 0;
  }
}

// A count of 0 skips the image loop, as in the finger-up wait. In capture mode the image index is
// also the settings slot, so a capture_count above 4 ends with -22 at slot 4 unless cac_capture is
// 1.
uint32_t ImageCount(const fpsensor_data_t* f, int32_t mode) {
  switch (mode) {
    case FPSENSOR_MODE_CHECKERBOARD:
    case FPSENSOR_MODE_CHECKERBOARD_INVERSE:
    case FPSENSOR_MODE_PATTERN:
    case FPSENSOR_MODE_SUBSAMPLE:
      return 1;
    case FPSENSOR_MODE_CAPTURE:
      return f->setup.capture_count;
    default:
      return 0;
  }
}

int32_t RunTask(fpsensor_data_t* f) {
  const int32_t mode = f->task_mode;
  fpsensor_setup_t& s = f->setup;
  // fpsensor_read lets only modes 1 to 13 through, but fpsensor_capture_task can also be called
  // directly, so the range is tested again along with the buffer.
  if (mode < 1 || mode > 13 || f->huge_buf == nullptr) return -22;
  FPSENSOR_TRY(PrepareMode(f, mode));
  // This mode reads no image, so the marker is all that the reader gets.
  if (mode == FPSENSOR_MODE_CAC_WAKEUP_DETECT) PutMarker(f, kMarkerCac);
  FPSENSOR_TRY(fpsensor_write_crop(f, s.col_start, s.col_groups, s.row_start, s.row_count));
  if (mode == FPSENSOR_MODE_CAPTURE && s.cac_capture == 1) fpsensor_cac_tune_wait(f);

  // For example, 160 rows of 20 groups with 8 pixels each give 25600 bytes, or 51200 with 16-bit
  // pixels.
  uint32_t b = static_cast<uint32_t>(s.row_count) * s.col_groups * f->adc_group_size;
  if (s.image_16bit_en) b *= 2;

  if (mode == FPSENSOR_MODE_WAIT_FINGER_DOWN_SILENT || mode == FPSENSOR_MODE_WAIT_FINGER_DOWN ||
      mode == FPSENSOR_MODE_CAC_FINGER_DOWN) {
    FPSENSOR_TRY(fpsensor_capture_finger_detect_settings(f));
    f->task_state = FPSENSOR_TASK_WAIT_FINGER_DOWN;
    int32_t r = fpsensor_wait_finger_down(f);
    // Only negative values are errors. A positive one holds status bits left over from the sleep
    // wait, and the marker still has to be placed then.
    if (r < 0) return r;
    // In silent mode avail_bytes stays 0, so fpsensor_read returns 0 instead of a marker.
    if (mode != FPSENSOR_MODE_WAIT_FINGER_DOWN_SILENT) PutMarker(f, kMarkerFingerDown);
    return 0;
  }

  const uint32_t count = ImageCount(f, mode);
  uint32_t offset = 0;
  for (uint32_t k = 0; k < count; ++k) {
    f->task_state = FPSENSOR_TASK_CAPTURE_SETTINGS;
    // Each slot has its own gain, shift and pixel control, so they are rewritten before each
    // image; a run with cac_capture set to 1 leaves them alone.
    if (s.cac_capture != 1) FPSENSOR_TRY(fpsensor_capture_settings(f, k));
    if (mode == FPSENSOR_MODE_SUBSAMPLE) {
      FPSENSOR_TRY(fpsensor_write_subsample_setup(f));
      // Dividing inside the loop works because subsampling has a count of 1; a second round would
      // quarter the size again.
      b /= 4;
    }
    uint32_t frames = 0;
    FPSENSOR_TRY(CaptureWithHopping(f, offset, b, count == 1, &frames));
    // Hopping can turn one requested image into up to three frames. The sum builds on the 0 that
    // fpsensor_read stored before the task began.
    f->avail_bytes += frames * b;
    offset += b;
  }
  if (count > 0 && s.cac_capture == 1) FPSENSOR_TRY(fpsensor_write_cac_end(f));

  if (mode == FPSENSOR_MODE_WAIT_FINGER_UP) {
    f->task_state = FPSENSOR_TASK_WAIT_FINGER_UP;
    // The slot 3 settings must be in place before the wait is armed.
    FPSENSOR_TRY(fpsensor_capture_finger_detect_settings(f));
    int32_t r = fpsensor_wait_finger_up(f);
    if (r < 0) return r;
    PutMarker(f, kMarkerFingerUp);
  }
  return 0;
}

}  // namespace

// Each call resets the offset and count and captures anew, so bytes beyond length cannot be
// fetched by calling again. With 25600 bytes captured and a length of 4 it returns 4 and leaves
// avail_bytes at 25596 and read_done at 0.
int32_t fpsensor_read(fpsensor_data_t* fpsensor, uint32_t length, uint8_t* buffer) {
  fpsensor->avail_bytes = 0;
  const uint32_t m = fpsensor->setup.capture_mode;
  const bool known = m >= 1 && m <= 13;
  fpsensor->task_mode = known ? static_cast<int32_t>(m) : 0;
  fpsensor->read_offset = 0;
  fpsensor->read_done = 0;
  fpsensor->capture_stop = 0;
  if (!known) return -22;
  fpsensor->task_state = FPSENSOR_TASK_REQUESTED;
  fpsensor->capture_pending = 1;
  fpsensor_run_capture(fpsensor);
  // fpsensor_run_capture returns 0 in any case, so the outcome has to be taken from task_result.
  if (fpsensor->task_result < 0) return fpsensor->task_result;

  // Never more than the caller asked for, whatever the pixel width.
  uint32_t n = fpsensor->avail_bytes < length ? fpsensor->avail_bytes : length;
  if (n == 0) return 0;
  memcpy(buffer, fpsensor->huge_buf + kImageStart + fpsensor->read_offset, n);
  fpsensor->read_offset += n;
  fpsensor->avail_bytes -= n;
  if (fpsensor->avail_bytes == 0) fpsensor->read_done = 1;
  return static_cast<int32_t>(n);
}

// Runs the task synchronously and at most once per request: capture_pending is dropped afterwards
// even if the task failed.
int32_t fpsensor_run_capture(fpsensor_data_t* fpsensor) {
  if (fpsensor->capture_pending == 1) {
    fpsensor->task_state = FPSENSOR_TASK_RUNNING;
    fpsensor_capture_task(fpsensor);
  }
  fpsensor->capture_pending = 0;
  return 0;
}

int32_t fpsensor_capture_task(fpsensor_data_t* fpsensor) {
  fpsensor->task_state = FPSENSOR_TASK_ENTERED;
  fpsensor->diag.capture_diag = 0;
  int32_t r = RunTask(fpsensor);
  // A wait whose status bits stayed set still counts as armed.
  if (r > 0) r = 0;
  fpsensor->task_result = r;
  if (r == 0) {
    fpsensor->task_state = FPSENSOR_TASK_FINISHED;
  } else {
    fpsensor->task_state = FPSENSOR_TASK_FAILED;
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s %s %d", "fpsensor_capture_task",
              r == -4 ? "TERMINATED" : "FAILED", r);
  }
  return r;
}

// Types that share a case share the whole write sequence. An unknown type fails with -22 before
// any register is written.
int32_t fpsensor_write_capture_setup(fpsensor_data_t* fpsensor) {
  switch (fpsensor->chip_type) {
    case 2:
    case 3:
    case 7:
      return WriteSetup160And88(fpsensor);
    case 6:
      return WriteSetupType6(fpsensor);
    case 4:
    case 5:
      return WriteSetup56(fpsensor);
    case 8:
      return WriteSetupType8(fpsensor);
    case 9:
      return WriteSetupType9(fpsensor);
    case 10:
    case 11:
      return WriteSetupType10(fpsensor);
    default:
      return -22;
  }
}

int32_t fpsensor_capture_settings(fpsensor_data_t* fpsensor, uint32_t slot) {
  // Starting from the error value lets a slot above 3 skip all writes and still reach the shared
  // log line. Each later write runs only if the one before it succeeded.
  int32_t r = -22;
  if (slot <= 3) {
    const fpsensor_setup_t& s = fpsensor->setup;
    r = fpsensor_write_reg(fpsensor, 0xB0, 2, s.pxl_ctrl[slot] | 0x100u);
    if (r == 0) {
      r = fpsensor_write_reg(fpsensor, 0x94, 2,
                             (static_cast<uint32_t>(s.adc_shift[slot]) << 8) | s.adc_gain[slot]);
    }
    if (r == 0) r = fpsensor_write_sample_setup(fpsensor, slot);
  }
  if (r != 0) fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s Error %d", "fpsensor_capture_settings", r);
  return r;
}

int32_t fpsensor_capture_finger_detect_settings(fpsensor_data_t* fpsensor) {
  return fpsensor_capture_settings(fpsensor, 3);
}

namespace {

// Slot 0 writes nothing while a checkerboard or subsampled capture runs.
bool SkipSlot(const fpsensor_data_t* f, uint32_t slot) {
  // Slots 1 and 2 write nothing, so later images of a capture reuse the sample registers that slot
  // 0 set.
  if (slot == 1 || slot == 2 || slot > 3) return true;
  return slot == 0 && (f->task_mode == FPSENSOR_MODE_CHECKERBOARD ||
                       f->task_mode == FPSENSOR_MODE_CHECKERBOARD_INVERSE ||
                       f->task_mode == FPSENSOR_MODE_SUBSAMPLE);
}

// Slot 0 of types 9 to 11: ADC mode, sample count, image gain.
int32_t WriteSampleSlot0(fpsensor_data_t* f) {
  FPSENSOR_TRY(fpsensor_write_adc_mode(f));
  FPSENSOR_TRY(fpsensor_write_sample_count(f));
  // The gain keeps its low five bits under the fixed 0x60, so a gain of 5 is written as 0x65.
  return fpsensor_write_reg(f, 0xAC, 1, (f->setup.image_gain & 0x1Fu) | 0x60u);
}

// Slot 3 of types 9 to 11.
int32_t WriteSampleSlot3(fpsensor_data_t* f) {
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xA0, 3, 0x0FA040u));
  FPSENSOR_TRY(fpsensor_write_reg(f, 0xA4, 3, 0x00FF11u));
  return fpsensor_write_reg(f, 0xAC, 1, 0x69);
}

}  // namespace

int32_t fpsensor_write_sample_setup_8(fpsensor_data_t* fpsensor, uint32_t slot) {
  if (SkipSlot(fpsensor, slot)) return 0;
  if (slot == 3) {
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xA0, 3, 0x02BC41u));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xA4, 3, 0x00FF11u));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xAC, 1, 0x1B));
    // Slot 3 uses a fixed DAC value, whereas slot 0 leaves the choice to fpsensor_write_dac.
    return fpsensor_write_dac_value(fpsensor, 0, 1);
  }
  FPSENSOR_TRY(fpsensor_write_adc_mode(fpsensor));
  FPSENSOR_TRY(fpsensor_write_sample_count(fpsensor));
  // Three gain bits are kept: a gain of 5 is written as 0x1D, and a gain of 9 is cut to 1 and
  // written as 0x19.
  FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xAC, 1, (fpsensor->setup.image_gain & 7u) | 0x18u));
  return fpsensor_write_dac(fpsensor);
}

int32_t fpsensor_write_sample_setup_9(fpsensor_data_t* fpsensor, uint32_t slot) {
  if (SkipSlot(fpsensor, slot)) return 0;
  if (slot == 3) {
    FPSENSOR_TRY(WriteSampleSlot3(fpsensor));
    return fpsensor_write_dac_value(fpsensor, 0x0096, 1);
  }
  return WriteSampleSlot0(fpsensor);
}

int32_t fpsensor_write_sample_setup_10(fpsensor_data_t* fpsensor, uint32_t slot) {
  if (SkipSlot(fpsensor, slot)) return 0;
  if (slot == 3) return WriteSampleSlot3(fpsensor);
  FPSENSOR_TRY(WriteSampleSlot0(fpsensor));
  return fpsensor_write_dac(fpsensor);
}

int32_t fpsensor_write_sample_setup(fpsensor_data_t* fpsensor, uint32_t slot) {
  switch (fpsensor->chip_type) {
    case 8:
      return fpsensor_write_sample_setup_8(fpsensor, slot);
    case 9:
      return fpsensor_write_sample_setup_9(fpsensor, slot);
    case 10:
    case 11:
      return fpsensor_write_sample_setup_10(fpsensor, slot);
    default:
      return 0;
  }
}

int32_t fpsensor_write_checkerboard_setup(fpsensor_data_t* fpsensor, int32_t inverse) {
  // The two patterns are bitwise complements of each other in 16 bits.
  const uint32_t pattern = inverse ? 0x55AA : 0xAA55;
  const int32_t type = fpsensor->chip_type;
  if (type >= 2 && type <= 7) {
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0x50, 2, pattern));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xC4, 1, type <= 4 ? 0x04 : 0x14));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xB0, 2, 0x0F0E));
    return fpsensor_write_reg(fpsensor, 0x94, 2, 0x0C00);
  }
  if (type >= 8 && type <= 11) {
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0x50, 2, pattern));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xC4, 1, 0x86));
    FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xB0, 2, 0x0106));
    if (type >= 10) return WriteFrontEnd10(fpsensor, true);
    return 0;
  }
  return -22;
}

int32_t fpsensor_write_mode_setup(fpsensor_data_t* fpsensor, uint16_t pattern) {
  // The full setup has to come first: for types 2 to 8 it writes 0xC4 itself and would replace the
  // value set below.
  FPSENSOR_TRY(fpsensor_write_capture_setup(fpsensor));
  FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0x50, 2, pattern));
  FPSENSOR_TRY(fpsensor_write_reg(fpsensor, 0xC4, 1, 0x04));
  return fpsensor_capture_settings(fpsensor, 0);
}

int32_t fpsensor_write_crop(fpsensor_data_t* fpsensor, uint8_t col_start, uint8_t col_groups,
                            uint8_t row_start, uint8_t row_count) {
  // The register packs four one-byte fields: row start, row count, first column and column count.
  // Masking keeps a large column product out of the neighbouring field. Rows 0 to 159 with 20
  // groups of 8 from column 0 give 0x00A000A0.
  const uint32_t g = fpsensor->adc_group_size;
  const uint32_t v = (static_cast<uint32_t>(row_start) << 24) |
                     (static_cast<uint32_t>(row_count) << 16) | (((col_start * g) & 0xFFu) << 8) |
                     ((col_groups * g) & 0xFFu);
  return fpsensor_write_reg(fpsensor, 0xA8, 4, v);
}

int32_t fpsensor_write_subsample_setup(fpsensor_data_t* fpsensor) {
  const bool odd = fpsensor->hw_id == 0x4E36 || fpsensor->hw_id == 0x4E58;
  return fpsensor_write_reg(fpsensor, 0xA4, 3, odd ? 0x01AA11u : 0x01AA10u);
}

int32_t fpsensor_write_wakeup_detect_setup(fpsensor_data_t* fpsensor, int32_t flag) {
  uint8_t bytes[12] = {0x01, 0x18, 0x00, 0x06, 0x00, 0x20, 0x00, 0x10, 0x0C, 0x80, 0x80, 0xE2};
  if (flag) bytes[11] = 0xC2;
  // The value read is not used, and a failed read does not stop the setup. The flag then decides
  // the last byte of 0x58 and whether 0xC8 gets 5 or 4.
  fpsensor_read_irq(fpsensor, 1);
  FPSENSOR_TRY(fpsensor_write_reg_bytes(fpsensor, 0x58, bytes, 12));
  return fpsensor_write_reg(fpsensor, 0xC8, 1, flag ? 5 : 4);
}

int32_t fpsensor_write_cac_end(fpsensor_data_t* fpsensor) {
  // The value 6 replaces the 4 or 5 that fpsensor_write_wakeup_detect_setup put into the same
  // register.
  return fpsensor_write_reg(fpsensor, 0xC8, 1, 6);
}

int32_t fpsensor_cac_tune_wait(fpsensor_data_t* fpsensor) {
  // Polls at most 210 times for bit 1 of the interrupt status; a failed read just uses up one
  // poll. The function returns 0 whatever happens, so a failed tuning is logged and the capture
  // goes on.
  for (int i = 0; i < 210; ++i) {
    int32_t irq = fpsensor_read_irq(fpsensor, 1);
    if (irq > 0 && (irq & 0x02)) break;
    fp_platform_wait(1);
  }
  uint8_t result[12] = {0};
  fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_CAC_RESULT, 12, result);
  if (!(result[0] & 0x02)) fp_ta_log(FP_LOG_ERR, "[tovel_kernel]cac tune failed.");
  return 0;
}

int32_t fpsensor_set_frequency(fpsensor_data_t* fpsensor, int32_t high) {
  // Chips with another hw_id get no write, so hopping retries them at an unchanged setting. The
  // value stays in 0xCC after the capture until that register is written again, as the setups of
  // some type 6 and type 9 revisions do.
  switch (fpsensor->hw_id) {
    case 0x4C21:
      fpsensor_write_reg(fpsensor, 0xCC, 2, high ? 0x0A0A : 0x0D0A);
      break;
    case 0x4D12:
    case 0x4D31:
      fpsensor_write_reg(fpsensor, 0xCC, 2, high ? 0x0A09 : 0x0D09);
      break;
    default:
      break;
  }
  return 0;
}

int32_t fpsensor_finger_present_raw(fpsensor_data_t* fpsensor) {
  // On these revisions bit 2 of the result register is enough to report all 12 zones as covered
  // (0x0FFF). If the bit is clear or the read fails, the regular query below decides.
  if (fpsensor->hw_id == 0x4C21 && fpsensor->revision_id > 47) {
    uint8_t result[12] = {0};
    if (fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_CAC_RESULT, 12, result) == 0 &&
        (result[0] & 0x04)) {
      return 0x0FFF;
    }
  }
  FPSENSOR_TRY(fpsensor_capture_finger_detect_settings(fpsensor));
  return fpsensor_read_finger_present(fpsensor);
}

int32_t fpsensor_read_finger_present(fpsensor_data_t* fpsensor) {
  int32_t r = fpsensor_read_irq(fpsensor, 1);
  if (r < 0) return r;
  FPSENSOR_TRY(fpsensor_read_clear_irq(fpsensor, FPSENSOR_CMD_FINGER_PRESENT_QUERY));
  uint8_t zones[2] = {0, 0};
  FPSENSOR_TRY(fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_FINGER_PRESENT, 2, zones));
  // The low byte comes first: 0x90 followed by 0x01 gives 0x0190.
  fpsensor->diag.finger_present_status = static_cast<uint16_t>(zones[0] | (zones[1] << 8));
  return fpsensor->diag.finger_present_status;
}

int32_t fpsensor_wait_finger_down(fpsensor_data_t* fpsensor) {
  // The polarity has to be written before the wait is armed. Chips that match no branch keep the
  // polarity they have.
  const int32_t type = fpsensor->chip_type;
  if (type == 6 && fpsensor->revision_id >= 23) {
    FPSENSOR_TRY(fpsensor_set_detect_polarity_6(fpsensor, 1));
  } else if (type == 8) {
    FPSENSOR_TRY(fpsensor_set_detect_polarity_8(fpsensor, 1));
  } else if (type >= 9 && type <= 11) {
    FPSENSOR_TRY(fpsensor_set_detect_polarity(fpsensor, 1));
  }
  return fpsensor_wait_finger_present(fpsensor);
}

int32_t fpsensor_wait_finger_up(fpsensor_data_t* fpsensor) {
  // The choice goes by hw_id here but by chip type in fpsensor_wait_finger_down, so a new chip
  // needs an entry in both. The revision limit 23 is decimal, that is 0x17.
  const uint16_t id = fpsensor->hw_id;
  if (id == 0x4C21 && fpsensor->revision_id >= 23) {
    FPSENSOR_TRY(fpsensor_set_detect_polarity_6(fpsensor, 0));
  } else if (id == 0x4D12 || id == 0x4E58 || id == 0x4E14 || id == 0x4E36) {
    FPSENSOR_TRY(fpsensor_set_detect_polarity(fpsensor, 0));
  }
  return fpsensor_wait_finger_present(fpsensor);
}

int32_t fpsensor_wait_finger_present(fpsensor_data_t* fpsensor) {
  int32_t r = fpsensor_read_irq(fpsensor, 1);
  if (r < 0) return r;
  if (!fpsensor->setup.sleep_wait) {
    return fpsensor_read_clear_irq(fpsensor, FPSENSOR_CMD_WAIT_FINGER_PRESENT);
  }
  // Regular sleep wakes on a finger; the chip raises its interrupt line then.
  r = fpsensor_read_clear_irq(fpsensor, FPSENSOR_CMD_SLEEP);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s command failed %d", "fpsensor_wait_finger_present", r);
    return r;
  }
  // Bits 1 to 3 of the status get up to five polls to clear. A status of 0x03 leaves 0x02 and is
  // polled again, while 0x01 ends the wait with 0.
  int32_t bits = 0;
  for (int poll = 0; poll < 5; ++poll) {
    int32_t status = fpsensor_read_status_reg(fpsensor);
    if (status < 0) {
      fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s read status failed %d",
                "fpsensor_wait_finger_present", status);
      fp_platform_wait(1);
      return status;
    }
    bits = status & 0x0E;
    if (bits == 0) return 0;
    fp_platform_wait(1);
  }
  return bits;
}

int32_t fpsensor_set_detect_polarity(fpsensor_data_t* fpsensor, int32_t down) {
  // Bit 29 marks the finger-up direction: with zone bits 0x90, down writes 0x00900090 and up
  // writes 0x20900090.
  uint32_t v = fpsensor->setup.finger_detect_zone_en | 0x00900000u;
  if (!down) v |= 0x20000000u;
  return fpsensor_write_reg(fpsensor, 0x7C, 4, v);
}

int32_t fpsensor_set_detect_polarity_6(fpsensor_data_t* fpsensor, int32_t down) {
  return fpsensor_write_reg(fpsensor, 0xF0, 4, down ? 0x00040060u : 0x00060060u);
}

// The direction has no effect on the value written.
int32_t fpsensor_set_detect_polarity_8(fpsensor_data_t* fpsensor, int32_t) {
  return fpsensor_write_reg(fpsensor, 0x7C, 4, fpsensor->setup.finger_detect_zone_en | 0x14020000u);
}

int32_t fpsensor_write_detect_zone_cfg(fpsensor_data_t* fpsensor) {
  return fpsensor_write_reg(fpsensor, 0x48, 2, fpsensor->setup.finger_detect_zone_cfg);
}

float fpsensor_judge_noise(const fpsensor_data_t* fpsensor) {
  const uint32_t rows = fpsensor->rows;
  const uint32_t cols = fpsensor->cols;
  const uint8_t* p = fpsensor->huge_buf + kImageStart;
  // A frame too small for one block reports 0, which hopping takes as quiet. The test also
  // guarantees at least one block for the divisions below.
  if (rows < 2 || cols < 8) return 0.0f;
  // Two passes over the blocks (mean, then spread) instead of keeping the
  // ratios: the judgement needs no memory of its own.
  float sum = 0.0f;
  uint32_t blocks = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // This needs the block count of the first pass, so it has to be computed before blocks is
    // reset.
    const float mean = pass == 1 ? sum / static_cast<float>(blocks) : 0.0f;
    float acc = 0.0f;
    blocks = 0;
    for (uint32_t r = 0; r + 1 < rows; ++r) {
      const uint8_t* row = p + r * cols;
      const uint8_t* next = row + cols;
      for (uint32_t c0 = 0; c0 + 8 <= cols; c0 += 8) {
        // A block compares seven pixels with their right and lower neighbours; columns beyond the
        // last full group of eight are not judged. In a flat frame every ratio is 1 and the
        // variance is 0, while two blocks with ratios 1 and 3 have mean 2 and variance 1.
        uint32_t dx = 0, dy = 0;
        for (uint32_t c = c0; c < c0 + 7; ++c) {
          dx += static_cast<uint32_t>(Diff(row[c + 1], row[c]));
          dy += static_cast<uint32_t>(Diff(next[c], row[c]));
        }
        const float q = static_cast<float>(BlockByte(dy)) / static_cast<float>(BlockByte(dx));
        acc += pass == 0 ? q : (q - mean) * (q - mean);
        ++blocks;
      }
    }
    if (pass == 0)
      sum = acc;
    else
      return acc / static_cast<float>(blocks);
  }
  return 0.0f;
}
