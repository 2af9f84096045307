/*
 * Simulates a fingerprint sensor at the level of its SPI transfers: registers, commands, interrupt
 * events and captured frames. Transfer decodes what the driver sends; a stored register may change
 * mode flags through OnWrite, and a command byte starts a capture, a presence query or a finger
 * wait through HandleCommand. Tests lay a BaseField on the chip, and EvaluateDetection turns the
 * covered zones into the interrupt line that WaitInterruptLine watches. One mutex guards
 * registers, finger and records; the outer methods take it and the helpers expect it held. Capture
 * reads its settings from the registers, so they must be written before the command.
 */
#include "platform/fpsensor/chip_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/fpsensor/sensor_random.h"

namespace fpsensor {
namespace {

constexpr uint8_t kCmdPresence = 0x24;
constexpr uint8_t kCmdWaitFinger = 0x28;
constexpr uint8_t kCmdImageRead = 0x2C;
constexpr uint8_t kCmdCapture = 0x30;
constexpr uint8_t kCmdSleep = 0x34;
constexpr uint8_t kCmdDeepSleep = 0x38;

constexpr uint8_t kEventDone = 0x01;
constexpr uint8_t kEventCalibrated = 0x02;

// One-byte register headers the chip knows.
bool IsOneByteRegister(uint32_t reg) {
  static const uint8_t kRegs[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x3C, 0x44,
                                  0x48, 0x50, 0x54, 0x58, 0x5C, 0x60, 0x64, 0x68, 0x6C, 0x70,
                                  0x74, 0x78, 0x7C, 0x80, 0x84, 0x88, 0x8C, 0x90, 0x94, 0x98,
                                  0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xC0, 0xC4,
                                  0xC8, 0xCC, 0xD0, 0xD4, 0xDC, 0xF0, 0xF4};
  for (uint8_t r : kRegs) {
    if (r == reg) return true;
  }
  return false;
}

// Registers answered by ReadOnlyValue. Data sent to them is never stored; a non-zero byte is noted
// as an unplaced transfer.
bool IsReadOnly(uint32_t reg) {
  switch (reg) {
    case 0x00:
    case 0x04:
    case 0x4C2C:
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x3C:
    case 0x78:
    case 0x80:
    case 0x8C:
      return true;
    default:
      return false;
  }
}

// Commands that must stand alone in a one-byte transfer. The image read is left out because it
// carries data, so Transfer handles it earlier.
bool IsCommand(uint8_t b) {
  return b == kCmdPresence || b == kCmdWaitFinger || b == kCmdCapture || b == kCmdSleep ||
         b == kCmdDeepSleep;
}

// Turns the configured clock divider into kHz. Dividers without a case follow 60000 / divider, so
// 7 gives 8571. The result is never 0, even for dividers above 60000, because Transfer divides by
// it.
uint32_t KhzForDivider(uint32_t divider) {
  switch (divider) {
    case 120: return 500;
    case 60: return 1000;
    case 30: return 2000;
    case 20: return 3000;
    case 15: return 4000;
    case 10: return 6000;
    case 8: return 8000;
    case 0: return 8000;
    default: return 60000 / divider == 0 ? 1 : 60000 / divider;
  }
}

}  // namespace

ChipOptions IdealChip(uint16_t hw_id) {
  ChipOptions o;
  o.hw_id = hw_id;
  o.noise_sigma = 0.0f;
  o.pixel_gain_spread = 0.0f;
  o.group_offset_spread = 0.0f;
  return o;
}

ChipModel::ChipModel(const ChipOptions& options)
    : options_(options), profile_(ProfileFor(options.hw_id)) {
  // A negative option keeps the profile's value. For the sensor id, -1 keeps the profile's id,
  // while anything lower also marks the chip as having none, which register 0x04 shows in the
  // kSensorIdBit20 layout.
  if (options.revision >= 0) profile_.revision = static_cast<uint8_t>(options.revision);
  if (options.sensor_id >= 0) profile_.sensor_id = static_cast<uint8_t>(options.sensor_id);
  has_sensor_id_ = options.sensor_id >= -1;
  // The fixed pattern: drawn once per chip from its seed.
  uint64_t fp = options.seed ^ 0x5F3759DF2545F491ull;
  size_t pixels = static_cast<size_t>(profile_.rows) * profile_.cols;
  pixel_gain_.resize(pixels);
  // Gains and then group offsets come from one random stream, so swapping the two loops or adding
  // a draw changes the pattern that a given seed produces.
  for (float& g : pixel_gain_) {
    g = static_cast<float>(1.0 + options.pixel_gain_spread * (2.0 * Uniform01(&fp) - 1.0));
  }
  // One offset per group of 8 columns, rounded up: 100 columns need 13 entries. Capture indexes
  // this with column / 8.
  group_offset_.resize((profile_.cols + 7) / 8);
  for (float& o : group_offset_) {
    o = static_cast<float>(options.group_offset_spread * (2.0 * Uniform01(&fp) - 1.0));
  }
  // Noise has its own stream, so the number of captures never alters the fixed pattern.
  rng_ = options.seed * 0xD1B54A32D192ED03ull + 1;
}

namespace {
// The model last attached through Attach(), so that detaching or destroying
// another one leaves it on the bus.
std::atomic<ChipModel*> g_attached{nullptr};
}  // namespace

ChipModel::~ChipModel() { Detach(); }

void ChipModel::Attach() {
  g_attached.store(this);
  tee_host::SetSpiDevice(this);
}

// Takes the bus device away only if this model is still the attached one. A failed exchange
// overwrites its first argument, hence the local copy of this.
void ChipModel::Detach() {
  ChipModel* self = this;
  if (g_attached.compare_exchange_strong(self, nullptr)) tee_host::SetSpiDevice(nullptr);
}

// Resets what the chip itself holds. The finger, held registers, stuck pixels, the SPI divider and
// the records survive, so a test can prepare them before power-on.
void ChipModel::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  regs_.clear();
  irq_ = 0xFF;
  present_zones_ = 0;
  std::memset(detect_contact_, 0, sizeof detect_contact_);
  std::memset(detect_level_, 0, sizeof detect_level_);
  cac_result_ = 0;
  armed_ = false;
  line_ = false;
  pattern_ = false;
  subsample_ = false;
  frame_.clear();
}

// Records the whole word list; the third word is the clock divider. A shorter list leaves the
// previous divider in force.
void ChipModel::Configure(const uint32_t* words, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  configs_.emplace_back(words, words + count);
  if (count > 2) divider_ = words[2];
}

uint32_t ChipModel::SpiKhz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return KhzForDivider(divider_);
}

// Adds simulated time and moves the host clock in whole milliseconds, carrying the rest over. A
// 100-byte transfer at 8000 kHz costs 100000 ns, so ten of them advance the clock by 1 ms.
void ChipModel::ChargeNs(uint64_t ns) {
  if (!options_.advance_clock) return;
  pending_ns_ += ns;
  uint64_t ms = pending_ns_ / 1000000u;
  if (ms > 0) {
    pending_ns_ -= ms * 1000000u;
    tee_host::AdvanceMs(ms);
  }
}

// Finds the register and the number of header bytes before its data; false means that the first
// bytes name no known register. The two-byte forms are tried first, since 0x04 is also a register
// by itself.
bool ChipModel::DecodeHeader(const uint8_t* tx, uint32_t length, uint32_t* reg,
                             uint32_t* header) const {
  if (length >= 2) {
    uint32_t two = (static_cast<uint32_t>(tx[0]) << 8) | tx[1];
    // Register 0x04 and the two-byte addresses 0x4C0/0x4C4 share a first
    // byte; only a 4-byte value after a 2-byte header is one of the latter.
    if (two == 0x4C2C || ((two == 0x04C0 || two == 0x04C4) && length == 6)) {
      *reg = two;
      *header = 2;
      return true;
    }
  }
  // 0x14 and 0xF4 are followed by a second header byte, so their data starts at offset 2.
  if (length >= 1 && IsOneByteRegister(tx[0])) {
    *reg = tx[0];
    *header = (tx[0] == 0x14 || tx[0] == 0xF4) ? 2 : 1;
    return true;
  }
  return false;
}

void ChipModel::ReadOnlyValue(uint32_t reg, std::vector<uint8_t>* out) {
  // A held value replaces the computed one and returns early, so a held 0x1C does not clear the
  // pending events either.
  auto held = held_.find(reg);
  if (held != held_.end()) {
    *out = held->second;
    return;
  }
  out->clear();
  switch (reg) {
    case 0x00:
      *out = {static_cast<uint8_t>(profile_.hw_id >> 8), static_cast<uint8_t>(profile_.hw_id)};
      break;
    case 0x04: {
      uint32_t v = 0;
      switch (profile_.layout) {
        // Sensor id 0x12 with revision 0x03 reads as the bytes 12 03 00.
        case RevisionLayout::kIdsInUpperBytes:
          v = (static_cast<uint32_t>(profile_.sensor_id) << 16) |
              (static_cast<uint32_t>(profile_.revision) << 8);
          break;
        // Bit 20 tells that a sensor id is present in bits 8 to 13. Id 0x05 with revision 0x01
        // reads as 10 05 01; without an id only the revision byte is set.
        case RevisionLayout::kSensorIdBit20:
          v = profile_.revision;
          if (has_sensor_id_) v |= (1u << 20) | (static_cast<uint32_t>(profile_.sensor_id & 0x3F) << 8);
          break;
        case RevisionLayout::kSensorIdIn4C2C:
          v = profile_.revision;
          break;
      }
      *out = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
      break;
    }
    case 0x4C2C:
      *out = {static_cast<uint8_t>(0xC0 | (profile_.sensor_id & 0x3F))};
      break;
    case 0x14:
      *out = {0x00};
      break;
    case 0x18:
      *out = {irq_};
      break;
    // Reading here returns the pending events and clears them, while 0x18 returns the same byte
    // and leaves it.
    case 0x1C:
      *out = {irq_};
      irq_ = 0;
      break;
    case 0x3C: {
      out->assign(12, 0);
      uint16_t zones = 0;
      uint8_t lsb = cac_result_;
      // Bit 0x04 is worked out at read time and is set only while all twelve zones are covered.
      if (ZoneMaskLocked(&zones) && zones == 0x0FFF) lsb |= 0x04;
      (*out)[11] = lsb;
      break;
    }
    case 0x78:
      out->assign(detect_contact_, detect_contact_ + 12);
      break;
    case 0x80:
      *out = {static_cast<uint8_t>(present_zones_ >> 8), static_cast<uint8_t>(present_zones_)};
      break;
    case 0x8C:
      out->assign(detect_level_, detect_level_ + 12);
      break;
  }
}

// Runs one full-duplex transfer in place: the sent bytes are copied out, the buffer is zeroed, and
// the reply is written over it, so positions without a reply read 0. Transfers the model cannot
// interpret are recorded in unplaced_ and still return 0; only an injected failure returns another
// code.
int32_t ChipModel::Transfer(uint8_t* buffer, uint32_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++transfers_;
  ChargeNs(static_cast<uint64_t>(length) * 8u * 1000000u / KhzForDivider(divider_));
  // Successes are counted down before failures. With 2 successes and 1 failure set, two transfers
  // work, the third returns the code and the fourth works again. A failed transfer still costs
  // time but reaches no register or command.
  if (fail_after_ > 0) {
    --fail_after_;
  } else if (fail_count_ > 0) {
    --fail_count_;
    if (length != 0) std::memset(buffer, 0, length);
    return fail_code_;
  }
  if (length == 0) {
    unplaced_.push_back(UnplacedTransfer{{}, 0, "empty transfer"});
    return 0;
  }
  std::vector<uint8_t> tx(buffer, buffer + length);
  std::memset(buffer, 0, length);
  auto unplaced = [&](const char* why) {
    UnplacedTransfer u;
    u.head.assign(tx.begin(), tx.begin() + std::min<size_t>(tx.size(), 32));
    u.length = length;
    u.reason = why;
    unplaced_.push_back(std::move(u));
  };
  // Two header bytes, then the last frame from its first byte. The frame is not consumed, so a
  // repeated read gets the same data, and bytes past its end stay 0. A lone 0x2C falls through and
  // is recorded as unknown.
  if (tx[0] == kCmdImageRead && length >= 2) {
    commands_.push_back(kCmdImageRead);
    for (uint32_t i = 2; i < length && i - 2 < frame_.size(); ++i) buffer[i] = frame_[i - 2];
    return 0;
  }
  if (IsCommand(tx[0])) {
    if (length != 1) {
      unplaced("command byte followed by data");
      return 0;
    }
    HandleCommand(tx[0]);
    // Released before notifying, so that a woken waiter does not block on this mutex at once.
    lock.unlock();
    line_cv_.notify_all();
    return 0;
  }
  uint32_t reg = 0, header = 0;
  if (!DecodeHeader(tx.data(), length, &reg, &header)) {
    unplaced("unknown register or command");
    return 0;
  }
  uint32_t data_len = length > header ? length - header : 0;
  if (data_len == 0) {
    unplaced("register header without data");
    return 0;
  }
  if (data_len > 16) {
    unplaced("register data longer than 16 bytes");
    return 0;
  }
  if (IsReadOnly(reg)) {
    std::vector<uint8_t> value;
    ReadOnlyValue(reg, &value);
    for (uint32_t i = 0; i < data_len && i < value.size(); ++i) buffer[header + i] = value[i];
    // The reply is already in place; this only notes that the driver sent data which has no
    // effect.
    for (uint32_t i = header; i < length; ++i) {
      if (tx[i] != 0) {
        unplaced("data sent to a read-only register");
        break;
      }
    }
    return 0;
  }
  // The old bytes go out while the new ones come in. A register holding 12 34 that is sent 56 78
  // returns 12 34 and then holds 56 78, so reading with zeros stores zeros.
  std::vector<uint8_t>& stored = regs_[reg];
  for (uint32_t i = 0; i < data_len && i < stored.size(); ++i) buffer[header + i] = stored[i];
  stored.assign(tx.begin() + header, tx.end());
  writes_.push_back(RegisterWrite{reg, stored});
  // Must follow the store, because OnWrite looks the new value up in regs_.
  OnWrite(reg);
  lock.unlock();
  line_cv_.notify_all();
  return 0;
}

// Applies the side effects of a register that was just stored. Flags set here last until another
// write or a power-on changes them, so the order of the driver's writes matters.
void ChipModel::OnWrite(uint32_t reg) {
  const std::vector<uint8_t>& v = regs_[reg];
  int type = profile_.chip_type;
  switch (reg) {
    case 0xA8: {
      // A new window ends a subsampled capture; with the on-chip calibration
      // armed it also runs the calibration.
      subsample_ = false;
      // 0xC8 has to hold 4, 5 or 6 before the window is written, or no calibration event is
      // raised. The result bit in cac_result_ then stays until power-on, even after the event has
      // been read and cleared.
      uint64_t c8 = StoredValue(0xC8, 0);
      if (c8 == 4 || c8 == 5 || c8 == 6) {
        irq_ |= kEventCalibrated;
        cac_result_ |= kEventCalibrated;
      }
      break;
    }
    case 0xA4:
      // Needs exactly three bytes starting 01 AA. The third is free here, as its low four bits set
      // the accumulations in Capture. A window written later switches subsampling off again, so
      // this write must come after it.
      subsample_ = v.size() == 3 && v[0] == 0x01 && v[1] == 0xAA;
      break;
    // The register that turns the test pattern on depends on the chip type: 0xD4 for types 10 and
    // 11, 0xC4 with type-specific values for the others.
    case 0xD4:
      if (type == 10 || type == 11) pattern_ = !v.empty() && v[0] == 0xD6;
      break;
    case 0xC4:
      if (type == 8 || type == 9) {
        pattern_ = v.size() == 1 && v[0] == 0x86;
      } else if (type != 10 && type != 11) {
        pattern_ = v.size() == 1 && (v[0] == 0x04 || v[0] == 0x14);
      }
      break;
    case 0x84:
      // Every full capture setup writes the detect threshold: normal imaging.
      pattern_ = false;
      break;
    // New detection settings apply at once: if a wait is armed and its condition already holds,
    // the line rises during this write.
    case 0x7C:
    case 0xF0:
      EvaluateDetection();
      break;
    default:
      break;
  }
}

void ChipModel::HandleCommand(uint8_t cmd) {
  commands_.push_back(cmd);
  switch (cmd) {
    case kCmdPresence:
      QueryPresence();
      irq_ |= kEventDone;
      break;
    // Arming lowers the line first, then tests the present state, so a finger already on the
    // sensor raises it again without any movement.
    case kCmdWaitFinger:
    case kCmdSleep:
      armed_ = true;
      line_ = false;
      irq_ |= kEventDone;
      EvaluateDetection();
      break;
    case kCmdCapture:
      Capture();
      irq_ |= kEventDone;
      break;
    case kCmdDeepSleep:
      armed_ = false;
      irq_ = 0xFF;
      break;
  }
}

std::vector<uint8_t> ChipModel::Stored(uint32_t reg) const {
  auto it = regs_.find(reg);
  return it == regs_.end() ? std::vector<uint8_t>() : it->second;
}

// Reads up to the first 8 stored bytes as a big-endian number: 00 06 00 60 becomes 0x00060060. The
// fallback covers a register that was never written or is empty.
uint64_t ChipModel::StoredValue(uint32_t reg, uint64_t fallback) const {
  auto it = regs_.find(reg);
  if (it == regs_.end() || it->second.empty()) return fallback;
  uint64_t v = 0;
  for (size_t i = 0; i < it->second.size() && i < 8; ++i) v = (v << 8) | it->second[i];
  return v;
}

// Signal at one sensor pixel. Columns outside the active area repeat its nearest edge column: with
// active_col0 at 8, column 3 becomes 0. The finger offset is then subtracted, and positions beyond
// the field give air.
float ChipModel::BaseAt(int row, int col) const {
  if (!finger_) return options_.air_base;
  int c = col - profile_.active_col0;
  if (c < 0) c = 0;
  if (c >= profile_.active_cols) c = profile_.active_cols - 1;
  int fx = c - finger_dx_;
  int fy = row - finger_dy_;
  if (fx < 0 || fy < 0 || fx >= field_.width || fy >= field_.height) return options_.air_base;
  return field_.At(fx, fy);
}

float ChipModel::Gaussian() { return static_cast<float>(Normal12(&rng_)); }

// Takes the settings from the registers as they stand, then computes each output pixel from the
// finger, the fixed pattern and noise. The result becomes both the readable frame and a history
// entry.
void ChipModel::Capture() {
  CapturedFrame f;
  int rows = profile_.rows, cols = profile_.cols;
  std::vector<uint8_t> crop = Stored(0xA8);
  // Any other size, including a register never written, selects the full array from row 0 and
  // column 0.
  if (crop.size() == 4) {
    f.row_start = crop[0];
    f.row_count = crop[1];
    f.col_start = crop[2];
    f.col_count = crop[3];
  } else {
    f.row_count = static_cast<uint8_t>(rows);
    f.col_count = static_cast<uint8_t>(cols);
  }
  std::vector<uint8_t> r94 = Stored(0x94), rb0 = Stored(0xB0), rdc = Stored(0xDC);
  std::vector<uint8_t> ra4 = Stored(0xA4), ra0 = Stored(0xA0);
  if (r94.size() >= 2) {
    f.settings.shift = r94[r94.size() - 2];
    f.settings.gain = r94[r94.size() - 1];
  }
  if (!rb0.empty()) f.settings.pixel_level = rb0.back();
  // Signed and high byte first, so FF FE means -2.
  if (rdc.size() >= 2) f.settings.dac_data = static_cast<int16_t>((rdc[0] << 8) | rdc[1]);
  // The low four bits hold the count minus one: 0x03 means 4 accumulations, and an unwritten
  // register means 1.
  f.accumulations = ra4.empty() ? 1 : (ra4.back() & 0x0F) + 1;
  f.pattern = pattern_;
  f.subsampled = subsample_ && !f.pattern;
  f.sixteen_bit = !f.pattern && !ra0.empty() && (ra0.back() & 0x02) != 0;
  int type = profile_.chip_type;
  f.inverted_groups = type == 10 && profile_.revision == 1 && f.accumulations == 1 &&
                      !f.sixteen_bit && !f.pattern && !f.subsampled;
  // Subsampling averages blocks of 2 by 2 pixels, so each dimension halves and an odd last row or
  // column is dropped.
  int step = f.subsampled ? 2 : 1;
  f.width = f.col_count / step;
  f.height = f.row_count / step;
  uint16_t pattern = static_cast<uint16_t>(StoredValue(0x50, 0));
  // Averaging lowers noise by the square root of the count, so 4 accumulations halve it.
  float sigma = options_.noise_sigma / std::sqrt(static_cast<float>(f.accumulations));
  const FrontEnd& fe = profile_.front_end;
  float offset = fe.dac_step != 0.0f ? static_cast<float>(f.settings.dac_data) * fe.dac_step : 0.0f;
  LawFactors lf = FactorsFor(profile_, f.settings);
  int bytes_per = f.sixteen_bit ? 2 : 1;
  f.bytes.assign(static_cast<size_t>(f.width) * f.height * bytes_per, 0);
  f.base.assign(static_cast<size_t>(f.width) * f.height, 0.0f);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      int r0 = f.row_start + y * step, c0 = f.col_start + x * step;
      bool inside = r0 < rows && c0 < cols;
      // base is the plain finger signal kept for the record, while eff includes the pixel gains
      // and group offsets and goes into the code.
      float base = 0.0f, eff = 0.0f;
      int n = 0;
      for (int dy = 0; dy < step; ++dy) {
        for (int dx = 0; dx < step; ++dx) {
          int r = r0 + dy, c = c0 + dx;
          // A block crossing the array edge averages just the pixels that exist, which is why n is
          // counted rather than taken as step squared.
          if (r >= rows || c >= cols) continue;
          float b = BaseAt(r, c);
          base += b;
          eff += b * pixel_gain_[static_cast<size_t>(r) * cols + c] + group_offset_[c / 8];
          ++n;
        }
      }
      if (n > 0) {
        base /= static_cast<float>(n);
        eff /= static_cast<float>(n);
      }
      float code;
      if (!inside) {
        code = 0.0f;
      } else if (f.pattern) {
        code = ((r0 + c0) % 2 == 0) ? static_cast<float>(pattern >> 8)
                                    : static_cast<float>(pattern & 0xFF);
      } else {
        float b = eff;
        if (sigma > 0.0f) b += sigma * Gaussian();
        code = static_cast<float>(fe.full_scale) +
               lf.gain * (lf.shift_units * fe.shift_step - lf.pixel_factor * (b - offset));
      }
      // The key is row * 256 + column, as in SetStuckPixel. A stuck code replaces the test pattern
      // too, and in a subsampled frame only the block's top left pixel is looked up. The added
      // half shows in 16-bit frames: code 100 becomes 100.5 * 256 = 25728, or 0x6480.
      auto stuck = stuck_.find(static_cast<uint32_t>(r0) * 256u + static_cast<uint32_t>(c0));
      if (inside && stuck != stuck_.end()) code = static_cast<float>(stuck->second) + 0.5f;
      size_t i = static_cast<size_t>(y) * f.width + x;
      f.base[i] = base;
      if (!f.sixteen_bit) {
        uint8_t v = TruncateCode(code);
        // Every second group of 8 columns is complemented, starting with columns 8 to 15: 0x10 is
        // stored as 0xEF. Groups are counted from the sensor's column 0, not from the window's
        // edge.
        if (f.inverted_groups && (c0 / 8) % 2 == 1) v = static_cast<uint8_t>(~v);
        f.bytes[i] = v;
      } else {
        float s = code * 256.0f;
        // Clamped before the cast, since converting an out-of-range float to an integer is
        // undefined. The negated test also sends NaN to 0.
        uint16_t v16 = !(s > 0.0f) ? 0 : (s >= 65535.0f ? 65535 : static_cast<uint16_t>(s));
        // Types 8 and 10 deliver 14 bits, and type 8 alone puts the high byte first. 0x6480
        // becomes 0x1920, stored as 19 20 by type 8 and as 20 19 by type 10.
        uint16_t raw = (type == 8 || type == 10) ? static_cast<uint16_t>(v16 >> 2) : v16;
        if (type == 8) {
          f.bytes[2 * i] = static_cast<uint8_t>(raw >> 8);
          f.bytes[2 * i + 1] = static_cast<uint8_t>(raw);
        } else {
          f.bytes[2 * i] = static_cast<uint8_t>(raw);
          f.bytes[2 * i + 1] = static_cast<uint8_t>(raw >> 8);
        }
      }
    }
  }
  ChargeNs(static_cast<uint64_t>(options_.scan_us) * 1000u * static_cast<uint64_t>(f.accumulations));
  // Copied before f is moved into the history. The image read uses this copy, so trimming or
  // clearing the history does not affect it.
  frame_ = f.bytes;
  ++frame_count_;
  frames_.push_back(std::move(f));
  while (frames_.size() > options_.frame_history) frames_.pop_front();
}

// Sets one bit per detection zone in which at least 32 of its 64 pixels are touched; the caller
// holds the mutex. Bits run down each zone column: with 3 zone rows, column 2 and row 1 give bit 2
// * 3 + 1 = 7. A profile without rows gives false and an empty mask.
bool ChipModel::ZoneMaskLocked(uint16_t* zones) const {
  *zones = 0;
  if (profile_.rows == 0) return false;
  DetectZones z = ZonesFor(profile_.chip_type);
  for (int i = 0; i < z.col_count; ++i) {
    for (int j = 0; j < z.row_count; ++j) {
      int touched = 0;
      for (int r = z.row_starts[j]; r < z.row_starts[j] + 8; ++r) {
        for (int c = z.col_starts[i]; c < z.col_starts[i] + 8; ++c) {
          int fx = c - finger_dx_, fy = r - finger_dy_;
          if (finger_ && fx >= 0 && fy >= 0 && fx < field_.width && fy < field_.height &&
              field_.Contact(fx, fy) != 0) {
            ++touched;
          }
        }
      }
      if (touched >= 32) *zones |= static_cast<uint16_t>(1u << (i * z.row_count + j));
    }
  }
  return true;
}

// Takes a snapshot for registers 0x78, 0x80 and 0x8C. Moving the finger does not change what they
// read until the next presence command.
void ChipModel::QueryPresence() {
  ZoneMaskLocked(&present_zones_);
  std::memset(detect_contact_, 0, sizeof detect_contact_);
  std::memset(detect_level_, 0, sizeof detect_level_);
  if (profile_.rows == 0) return;
  DetectZones z = ZonesFor(profile_.chip_type);
  for (int i = 0; i < z.col_count; ++i) {
    for (int j = 0; j < z.row_count; ++j) {
      int idx = i * z.row_count + j;
      // The contact and level registers hold twelve bytes, so further zones are skipped.
      if (idx >= 12) continue;
      int touched = 0;
      float sum = 0.0f;
      for (int r = z.row_starts[j]; r < z.row_starts[j] + 8; ++r) {
        for (int c = z.col_starts[i]; c < z.col_starts[i] + 8; ++c) {
          int fx = c - finger_dx_, fy = r - finger_dy_;
          bool in = finger_ && fx >= 0 && fy >= 0 && fx < field_.width && fy < field_.height;
          if (in && field_.Contact(fx, fy) != 0) ++touched;
          sum += in ? field_.At(fx, fy) : options_.air_base;
        }
      }
      // Contact in percent of the zone's 64 pixels: 48 touched pixels give 75.
      detect_contact_[idx] = static_cast<uint8_t>(touched * 100 / 64);
      // Four times the zone's mean signal, so a mean of 30 reads as 120.
      float level = sum / 64.0f * 4.0f;
      detect_level_[idx] = TruncateCode(level);
    }
  }
}

// Completes an armed wait once its condition holds; the caller holds the mutex and notifies
// line_cv_ afterwards. The wait is one-shot: it disarms itself, and the line stays up until it is
// cleared, armed again or powered on.
void ChipModel::EvaluateDetection() {
  if (!armed_) return;
  uint16_t zones = 0;
  ZoneMaskLocked(&zones);
  uint16_t enabled = static_cast<uint16_t>(StoredValue(0x7C, 0x0FFF) & 0x0FFF);
  bool up;
  // Types 6 and 7 take the direction from 0xF0 once that was written. Otherwise bit 29 of 0x7C
  // selects waiting for lift-off, and an unwritten 0x7C waits for a touch.
  if ((profile_.chip_type == 6 || profile_.chip_type == 7) && regs_.count(0xF0) != 0) {
    up = StoredValue(0xF0, 0) == 0x00060060;
  } else {
    up = (StoredValue(0x7C, 0) & 0x20000000u) != 0;
  }
  // Lift-off needs all enabled zones uncovered, whereas a touch needs just one of them covered.
  bool event = up ? (zones & enabled) == 0 : (zones & enabled) != 0;
  if (event) {
    armed_ = false;
    line_ = true;
    irq_ |= kEventDone;
  }
}

// Replaces field and offset together; a positive dx or dy moves the finger towards higher columns
// or rows. The inner scope ends the lock before waiters are woken.
void ChipModel::PutFinger(const BaseField& field, int dx, int dy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    field_ = field;
    finger_ = true;
    finger_dx_ = dx;
    finger_dy_ = dy;
    EvaluateDetection();
  }
  line_cv_.notify_all();
}

void ChipModel::Lift() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finger_ = false;
    EvaluateDetection();
  }
  line_cv_.notify_all();
}

// Adds to the current offset, unlike PutFinger, which sets it.
void ChipModel::Drag(int dx, int dy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finger_dx_ += dx;
    finger_dy_ += dy;
    EvaluateDetection();
  }
  line_cv_.notify_all();
}

bool ChipModel::FingerDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finger_;
}

uint16_t ChipModel::ZonesCovered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint16_t zones = 0;
  ZoneMaskLocked(&zones);
  return zones;
}

bool ChipModel::InterruptLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_;
}

// Returns true at once if the line is already up, and false on timeout. The line is left raised,
// so the caller has to clear it before waiting for a new event.
bool ChipModel::WaitInterruptLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return line_cv_.wait_for(lock, timeout, [this] { return line_; });
}

void ChipModel::ClearInterruptLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = false;
}

bool ChipModel::DetectionArmed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return armed_;
}

// Positions outside the array are ignored.
void ChipModel::SetStuckPixel(int row, int col, uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (row < 0 || col < 0 || row >= profile_.rows || col >= profile_.cols) return;
  stuck_[static_cast<uint32_t>(row) * 256u + static_cast<uint32_t>(col)] = code;
}

void ChipModel::ClearStuckPixels() {
  std::lock_guard<std::mutex> lock(mutex_);
  stuck_.clear();
}

// Takes effect for read-only registers, as other registers are answered from regs_ without
// consulting held_.
void ChipModel::HoldRegister(uint32_t reg, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_[reg] = std::move(bytes);
}

void ChipModel::ReleaseRegister(uint32_t reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(reg);
}

// Sets event bits for the driver to read but neither raises the line nor wakes a waiter.
void ChipModel::RaiseInterrupt(uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  irq_ |= bits;
}

void ChipModel::FailTransfersAfter(uint32_t successes, uint32_t failures, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_after_ = successes;
  fail_count_ = failures;
  fail_code_ = code;
}

std::vector<uint8_t> ChipModel::Register(uint32_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Stored(reg);
}

uint64_t ChipModel::RegisterValue(uint32_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return StoredValue(reg, 0);
}

bool ChipModel::RegisterWritten(uint32_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regs_.count(reg) != 0;
}

std::vector<RegisterWrite> ChipModel::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<uint8_t> ChipModel::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Holds at most frame_history entries, oldest first, while FrameCount goes on counting frames
// already dropped.
std::vector<CapturedFrame> ChipModel::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<CapturedFrame>(frames_.begin(), frames_.end());
}

CapturedFrame ChipModel::LastFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.empty() ? CapturedFrame() : frames_.back();
}

uint32_t ChipModel::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_count_;
}

std::vector<UnplacedTransfer> ChipModel::Unplaced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplaced_;
}

std::vector<std::vector<uint32_t>> ChipModel::Configurations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configs_;
}

uint32_t ChipModel::TransferCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

// Empties the logs only. Registers, the readable frame and the frame and transfer counters keep
// their values, so compare counters by difference.
void ChipModel::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
  commands_.clear();
  frames_.clear();
  unplaced_.clear();
  configs_.clear();
}

}  // namespace fpsensor
