// A register-level model of the fingerprint sensor chip on SPI bus 0, and the
// host-side control that tests and tools drive it with.
//
// Attach a model to the TEE kit (tee_host::SetSpiDevice, or Attach()) and the
// TA's SPI calls reach it. The model decodes every transfer the way the chip
// does (the framing has no direction bit):
//   - register transfer: header (one byte; 0x4C2C, 0x4C0 and 0x4C4 two bytes,
//     high byte first; 0x14 and 0xF4 followed by one dummy byte), then data
//     most significant byte first. Read-only registers (0x00 hardware id, 0x04
//     revision, 0x4C2C sensor id, 0x14 status, 0x18 interrupts kept, 0x1C
//     interrupts read-and-clear, 0x3C, 0x78, 0x80, 0x8C results) clock their
//     value out; every other register stores the bytes sent and clocks its old
//     value out;
//   - one-byte commands: 0x24 finger-present query, 0x28 wait for finger,
//     0x30 capture, 0x34 regular sleep, 0x38 deep sleep;
//   - image read: 0x2C, one dummy byte, then the last captured frame from
//     byte 2 on.
// Anything else is recorded as unplaced and answered with zeros.
//
// Interrupts: 0x1C reads 0xFF after power-on and after each deep sleep; every
// command completes at once and leaves event bit 0 in 0x18/0x1C (bit 2, the
// image-read fault, is never set unless a test raises it). With register 0xC8
// at 4, 5 or 6 (on-chip calibration armed) each window write (0xA8) runs the
// on-chip calibration: bit 1 in 0x1C and in the least significant byte of
// 0x3C. 0x14 reads 0 (idle) unless a test holds it. The finger-present query
// (0x24) latches the zones the finger covers (half of a zone's 8x8 block in
// contact) into 0x80, each zone's contact percentage into 0x78 and its mean
// base signal x 4 into 0x8C; bit 2 of 0x3C's low byte is set while all twelve
// zones are covered. 0x28 and 0x34 arm the detection: finger down, or finger up
// when 0x7C carries bit 29 (types 6 and 7: when 0xF0 = 0x00060060), over the
// zones enabled in 0x7C's low 12 bits.
//
// Frames (command 0x30) follow the registers: window from 0xA8 (row start,
// row count, column start, column count in pixels), gain and shift from 0x94,
// pixel-control level from 0xB0's low byte, DAC code from 0xDC, accumulations
// from 0xA4's low nibble + 1, quarter-size subsampling when 0xA4 holds
// 0x01AAxx (until the next window write), 16-bit samples when bit 1 of 0xA0 is
// set, the board-test pattern (0x50 cells: high byte where row + column is
// even) when the chip's pattern switch is on (types 10/11: 0xD4's first byte
// 0xD6; types 8/9: 0xC4 = 0x86; others: 0xC4 = 0x04 or 0x14; a write of the
// detect threshold 0x84, which every full capture setup makes, switches it
// off). Columns that do not sense (0x4E14: 0 and 37 to 39) repeat the nearest
// sensing column. A pixel's code is the pixel law of
// chip_profiles.h applied to the finger's base signal, with the chip's fixed
// pattern (per-pixel gain, per-8-column-group offset, both in base units) and
// temporal noise (its spread falls as 1/sqrt(accumulations)), truncated and
// clamped. 16-bit samples hold the code times 256: little-endian on types 9
// and 11, 14-bit little-endian on type 10, 14-bit big-endian on type 8. Type
// 10 revision 1 inverts the odd 8-column groups of 8-bit frames taken with one
// accumulation. Stuck pixels show in every frame.
//
// Time: each transfer advances the kit's simulated clock by its bytes at the
// SPI rate of the last configuration (words 2 and 3 hold the divider), and a
// capture by the scan time per accumulation.
//
// All members are safe to call from several threads (the TA's thread and a
// test's control thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fpsensor/base_field.h"
#include "platform/fpsensor/chip_profiles.h"
#include "platform/tee/tee_host.h"

namespace fpsensor {

struct ChipOptions {
  uint16_t hw_id = 0x4E36;
  int revision = -1;   // -1: the profile's
  int sensor_id = -1;  // -1: the profile's; on a 0x4D31 any negative other than -1: none reported
  uint64_t seed = 1;   // fixed pattern and noise
  float noise_sigma = 0.25f;         // temporal noise in base units at one accumulation
  float pixel_gain_spread = 0.02f;   // per-pixel gain uniform in 1 +- spread
  float group_offset_spread = 0.8f;  // per-8-column-group offset uniform in +- spread (base units)
  float air_base = 2.0f;             // base signal where nothing touches
  uint32_t scan_us = 2000;           // scan time per accumulation of a capture
  bool advance_clock = true;         // charge transfers and scans to the kit's clock
  size_t frame_history = 512;        // captures kept for Frames(); older ones are dropped
};

// Ideal chip: no noise, no fixed pattern (the pixel law alone).
ChipOptions IdealChip(uint16_t hw_id);

// One capture as the chip took it.
struct CapturedFrame {
  PixelSettings settings;
  uint8_t row_start = 0, row_count = 0, col_start = 0, col_count = 0;  // window, pixels
  int accumulations = 1;
  bool sixteen_bit = false;
  bool subsampled = false;  // quarter size: row_count / 2 x col_count / 2
  bool pattern = false;
  bool inverted_groups = false;
  int width = 0, height = 0;  // of the delivered image
  std::vector<uint8_t> bytes;  // as sent after the two response bytes
  std::vector<float> base;     // the base signal behind each delivered pixel
};

struct RegisterWrite {
  uint32_t reg;
  std::vector<uint8_t> data;  // in transmission order
};

struct UnplacedTransfer {
  std::vector<uint8_t> head;  // first bytes sent (at most 32)
  uint32_t length;
  std::string reason;
};

class ChipModel : public tee_host::SpiDevice {
 public:
  explicit ChipModel(const ChipOptions& options = ChipOptions());
  ~ChipModel() override;

  // SPI bus 0 (called by the kit).
  void Configure(const uint32_t* words, uint32_t count) override;
  int32_t Transfer(uint8_t* buffer, uint32_t length) override;

  // Makes this model the kit's SPI device / removes it again (only while it
  // is the one attached, as is the destructor).
  void Attach();
  void Detach();

  const ChipProfile& Profile() const { return profile_; }
  // Power cycle: writable registers cleared, 0x1C back to 0xFF, detection off.
  void PowerOn();

  // The finger. Chip pixel (row r, sensing column c) sees field pixel
  // (c - dx, r - dy); outside the field is air. A field may be larger or
  // smaller than the sensor. Columns that do not sense repeat the nearest
  // sensing column.
  void PutFinger(const BaseField& field, int dx = 0, int dy = 0);
  void Lift();
  // Moves the finger by dx columns and dy rows towards higher indices.
  void Drag(int dx, int dy);
  bool FingerDown() const;
  // The finger-detect zones the finger covers now (bit z for zone z).
  uint16_t ZonesCovered() const;

  // The line the chip raises when an armed detection (0x28, or 0x34 regular
  // sleep) sees its event: finger down, or finger up when the polarity
  // registers ask for it. It stays raised until cleared or re-armed.
  bool InterruptLine() const;
  bool WaitInterruptLine(std::chrono::milliseconds timeout);
  void ClearInterruptLine();
  bool DetectionArmed() const;

  // Faults and overrides.
  void SetStuckPixel(int row, int col, uint8_t code);  // chip coordinates (delivered columns)
  void ClearStuckPixels();
  // A read-only register answers these bytes (transmission order) until released.
  void HoldRegister(uint32_t reg, std::vector<uint8_t> bytes);
  void ReleaseRegister(uint32_t reg);
  void RaiseInterrupt(uint8_t bits);  // ORs bits into 0x18/0x1C
  // After `successes` further transfers, the next `failures` fail with `code`
  // (the bytes clocked in are zeros).
  void FailTransfersAfter(uint32_t successes, uint32_t failures = 1, int32_t code = -1);

  // What the chip saw.
  std::vector<uint8_t> Register(uint32_t reg) const;  // stored bytes, transmission order
  uint64_t RegisterValue(uint32_t reg) const;         // the same as a number (up to 8 bytes)
  bool RegisterWritten(uint32_t reg) const;
  std::vector<RegisterWrite> Writes() const;  // transfers to writable registers, in order
  std::vector<uint8_t> Commands() const;      // command bytes in order (0x2C for each image read)
  std::vector<CapturedFrame> Frames() const;  // the last `frame_history` captures, in order
  CapturedFrame LastFrame() const;            // empty record before the first capture
  uint32_t FrameCount() const;                // captures since construction
  std::vector<UnplacedTransfer> Unplaced() const;
  std::vector<std::vector<uint32_t>> Configurations() const;
  uint32_t TransferCount() const;
  uint32_t SpiKhz() const;
  void ClearRecords();  // writes, commands, frames, unplaced transfers, configurations

 private:
  bool DecodeHeader(const uint8_t* tx, uint32_t length, uint32_t* reg, uint32_t* header) const;
  void ReadOnlyValue(uint32_t reg, std::vector<uint8_t>* out);
  void HandleCommand(uint8_t cmd);
  void OnWrite(uint32_t reg);
  void Capture();
  void QueryPresence();
  void EvaluateDetection();
  float BaseAt(int row, int col) const;  // chip row, delivered column
  float Gaussian();
  void ChargeNs(uint64_t ns);
  std::vector<uint8_t> Stored(uint32_t reg) const;
  uint64_t StoredValue(uint32_t reg, uint64_t fallback) const;
  bool ZoneMaskLocked(uint16_t* zones) const;

  mutable std::mutex mutex_;
  std::condition_variable line_cv_;
  ChipOptions options_;
  ChipProfile profile_;
  std::vector<float> pixel_gain_;    // rows x cols
  std::vector<float> group_offset_;  // per 8-column group
  uint64_t rng_;
  std::map<uint32_t, std::vector<uint8_t>> regs_;
  std::map<uint32_t, std::vector<uint8_t>> held_;
  std::map<uint32_t, uint8_t> stuck_;  // row * 256 + col
  uint8_t irq_ = 0xFF;
  uint16_t present_zones_ = 0;
  uint8_t detect_contact_[12] = {};
  uint8_t detect_level_[12] = {};
  uint8_t cac_result_ = 0;  // least significant byte of 0x3C
  bool has_sensor_id_ = true;
  bool pattern_ = false;    // board-test pattern switched on
  bool subsample_ = false;  // quarter-size capture set up since the last window
  bool finger_ = false;
  BaseField field_;
  int finger_dx_ = 0, finger_dy_ = 0;
  bool armed_ = false;
  bool line_ = false;
  std::vector<uint8_t> frame_;  // last capture, as sent
  uint32_t divider_ = 8;
  uint64_t pending_ns_ = 0;
  uint32_t transfers_ = 0;
  uint32_t fail_after_ = 0, fail_count_ = 0;
  int32_t fail_code_ = -1;
  uint32_t frame_count_ = 0;
  std::vector<RegisterWrite> writes_;
  std::vector<uint8_t> commands_;
  std::deque<CapturedFrame> frames_;
  std::vector<UnplacedTransfer> unplaced_;
  std::vector<std::vector<uint32_t>> configs_;
};

}  // namespace fpsensor
