// Fixtures of the sensor driver tests: a reset kit, the driver's globals back
// at their start values, every log level printed, and byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fp_tee_spi.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tests/tee/tee_test_support.h"

namespace sensor_test {

using Bytes = std::vector<uint8_t>;

inline bool Logged(const std::string& text) {
  for (const auto& l : tee_host::TraceLines()) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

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

}  // namespace sensor_test
