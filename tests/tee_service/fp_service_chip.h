// A client of the fingerprint TA with a chip model on the sensor bus, the
// driver's records as the TA image starts with them; DEINIT at the end.
#pragma once

#include <memory>

#include "platform/fpsensor/chip_model.h"
#include "tests/tee_sensor/sensor_test_support.h"
#include "tests/tee_service/fp_service_client.h"

namespace fp_service_test {

class ServiceOnChip : public fp_cmd_test::DbClient {
 protected:
  void SetUp() override {
    DbClient::SetUp();
    fp_spi_config = sensor_test::kBootSpiConfig;
    memset(&g_fpsensor_data, 0, sizeof g_fpsensor_data);
  }
  void TearDown() override {
    Send({TCI_FP_CMD_DEINIT});
    chip_.reset();
    tee_host::SetSpiDevice(nullptr);
    DbClient::TearDown();
  }
  void Chip(uint16_t hw_id) {
    fpsensor::ChipOptions o = fpsensor::IdealChip(hw_id);
    chip_.reset();
    chip_ = std::make_unique<fpsensor::ChipModel>(o);
    chip_->Attach();
  }
  std::unique_ptr<fpsensor::ChipModel> chip_;
};

}  // namespace fp_service_test
