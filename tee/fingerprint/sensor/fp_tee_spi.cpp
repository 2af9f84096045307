#include "tee/fingerprint/sensor/fp_tee_spi.h"

#include <string.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_ta_log.h"

static_assert(FP_SPI_CONFIG_WORDS == TEE_SPI_CONFIG_WORDS, "configuration record size");

fp_spi_config_t fp_spi_config = {
    {10, 10, 8, 8, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}};
uint8_t spi_bounce_buffer[FP_SPI_BOUNCE_BUFFER_SIZE];

namespace {

struct SpeedDivider {
  int32_t khz;
  uint32_t divider;
};

const SpeedDivider kSpeeds[] = {{500, 120}, {1000, 60}, {2000, 30}, {3000, 20},
                                {4000, 15}, {6000, 10}, {8000, 8}};

// One transfer through the bounce buffer; the configuration is applied first
// so that a changed speed takes effect on this transfer.
int32_t Transfer(const uint8_t* tx, uint8_t* rx, uint32_t tx_len, uint32_t total_len,
                 const char* caller) {
  tee_spi_config(FP_SPI_BUS, &fp_spi_config);
  if (tx_len > total_len) tx_len = total_len;
  memset(spi_bounce_buffer, 0, total_len);
  if (tx_len > 0) memcpy(spi_bounce_buffer, tx, tx_len);
  int32_t result = tee_spi_transfer(FP_SPI_BUS, spi_bounce_buffer, total_len);
  if (total_len > 0) memcpy(rx, spi_bounce_buffer, total_len);
  if (result != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_tee_spi %s, result: %x", caller, static_cast<unsigned>(result));
    return -1;
  }
  return 0;
}

}  // namespace

int32_t fpsensor_spi_freq_setting(int32_t speed) {
  for (const SpeedDivider& s : kSpeeds) {
    if (s.khz == speed) {
      fp_spi_config.word[2] = s.divider;
      fp_spi_config.word[3] = s.divider;
      return 0;
    }
  }
  fp_ta_log(FP_LOG_ERR, "fp_tee_spi %s, unsupported speed: %d, keep last config!",
            "fpsensor_spi_freq_setting", speed);
  return -1;
}

int32_t fpsensor_spi_writeread_fifo(const uint8_t* tx, uint8_t* rx, uint32_t tx_len,
                                    uint32_t total_len) {
  if (total_len > FP_SPI_BOUNCE_BUFFER_SIZE || (total_len > 0 && rx == nullptr) ||
      (tx_len > 0 && tx == nullptr)) {
    fp_ta_log(FP_LOG_ERR, "fp_tee_spi %s, result: %x", "fpsensor_spi_writeread_fifo", 0xFFFFFFFFu);
    return -1;
  }
  return Transfer(tx, rx, tx_len, total_len, "fpsensor_spi_writeread_fifo");
}

int32_t fpsensor_spi_writeread_dma(const uint8_t* tx, uint8_t* rx, int32_t len) {
  if (len > static_cast<int32_t>(FP_SPI_BOUNCE_BUFFER_SIZE)) {
    // A longer transfer would run past the bounce buffer.
    fp_ta_log(FP_LOG_ERR, "fp_tee_spi spi dma data len too long %d", len);
    return -1;
  }
  if (len < 0 || (len > 0 && (tx == nullptr || rx == nullptr))) {
    fp_ta_log(FP_LOG_ERR, "fp_tee_spi %s, result: %x", "fpsensor_spi_writeread_dma", 0xFFFFFFFFu);
    return -1;
  }
  // Only the command and the dummy byte are transmitted; tx and rx may be
  // the same buffer, so tx is read into the bounce buffer before rx is written.
  return Transfer(tx, rx, 2, static_cast<uint32_t>(len), "fpsensor_spi_writeread_dma");
}
