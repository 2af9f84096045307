// Fixtures of the sensor driver tests: a reset kit, the driver's globals back
// at their start values, every log level printed, and byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fp_tee_spi.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee/tee_test_support.h"

namespace sensor_test {

using Bytes = std::vector<uint8_t>;

using fp_test::Logged;

inline int CountLogged(const std::string& text) {
  int n = 0;
  for (const auto& l : tee_host::TraceLines()) {
    if (l.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// The controller configuration as the TA image starts with it (the record is
// constant-initialised, so this copy is taken before any test changes it).
inline const fp_spi_config_t kBootSpiConfig = fp_spi_config;

class DriverTest : public tee_test::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    memset(fp_ta_config, 0, sizeof *fp_ta_config);
    fp_ta_config->log_level = 3;
    fp_spi_config = kBootSpiConfig;
    memset(&g_fpsensor_data, 0, sizeof g_fpsensor_data);
  }
  void TearDown() override {
    tee_host::SetSpiDevice(nullptr);
    KitTest::TearDown();
  }
};

// One register write as the chip saw it: the register and its bytes in
// transmission order.
struct Write {
  uint32_t reg;
  Bytes data;
  bool operator==(const Write& o) const { return reg == o.reg && data == o.data; }
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  os << std::hex << "0x" << w.reg << ":";
  for (uint8_t b : w.data) os << " " << static_cast<int>(b);
  return os << std::dec;
}

inline std::vector<Write> WritesOf(const fpsensor::ChipModel& chip) {
  std::vector<Write> out;
  for (const auto& w : chip.Writes()) out.push_back({w.reg, w.data});
  return out;
}

// The writes to one register, in order.
inline std::vector<Bytes> WritesTo(const fpsensor::ChipModel& chip, uint32_t reg) {
  std::vector<Bytes> out;
  for (const auto& w : chip.Writes()) {
    if (w.reg == reg) out.push_back(w.data);
  }
  return out;
}

inline int Count(const Bytes& commands, uint8_t cmd) {
  int n = 0;
  for (uint8_t c : commands) n += c == cmd;
  return n;
}

// A chip model on the bus: ideal (no noise, no fixed pattern) unless a test
// asks otherwise.
class ChipTest : public DriverTest {
 protected:
  void TearDown() override {
    ExpectAllPlaced();
    chip_.reset();
    DriverTest::TearDown();
  }
  fpsensor::ChipModel& Chip(const fpsensor::ChipOptions& options) {
    ExpectAllPlaced();
    chip_.reset();
    chip_ = std::make_unique<fpsensor::ChipModel>(options);
    chip_->Attach();
    return *chip_;
  }
  fpsensor::ChipModel& Chip(uint16_t hw_id) { return Chip(fpsensor::IdealChip(hw_id)); }
  // A chip, probed; records cleared afterwards.
  fpsensor::ChipModel& Probed(const fpsensor::ChipOptions& options) {
    fpsensor::ChipModel& chip = Chip(options);
    EXPECT_EQ(fpsensor_probe(&g_fpsensor_data, nullptr), 0);
    chip.ClearRecords();
    tee_host::ClearTrace();
    return chip;
  }
  fpsensor::ChipModel& Probed(uint16_t hw_id) { return Probed(fpsensor::IdealChip(hw_id)); }
  // Every transfer the driver made was one the chip could place.
  void ExpectAllPlaced() {
    if (!chip_) return;
    for (const auto& u : chip_->Unplaced()) {
      ADD_FAILURE() << "unplaced transfer of " << u.length << " bytes: " << u.reason;
    }
  }
  std::unique_ptr<fpsensor::ChipModel> chip_;
};

}  // namespace sensor_test
