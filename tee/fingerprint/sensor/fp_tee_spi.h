// The lowest layer of the sensor stack: full-duplex transfers on SPI bus 0
// through the TEE's controller system calls (78 configure, 76 transfer in
// place). Every transfer passes through one static bounce buffer; the
// caller's buffers are never handed to the TEE.
#pragma once

#include <stdint.h>

#define FP_SPI_CONFIG_WORDS 22u
#define FP_SPI_BOUNCE_BUFFER_SIZE 51200u
#define FP_SPI_BUS 0u

// The controller configuration the TEE's configure call takes by address.
// Words 2 and 3 carry the clock divider of the transfer speed; the other
// words are handed to the platform as stored.
typedef struct {
  uint32_t word[FP_SPI_CONFIG_WORDS];
} fp_spi_config_t;

extern fp_spi_config_t fp_spi_config;
extern uint8_t spi_bounce_buffer[FP_SPI_BOUNCE_BUFFER_SIZE];

// Sets the divider for a speed of the table (500 to 8000 kHz): 0, or -1 for
// a speed not in it (the previous divider stays).
int32_t fpsensor_spi_freq_setting(int32_t speed);
// Register accesses: sends tx_len bytes of tx followed by zeros up to
// total_len and stores the total_len bytes clocked in into rx. 0, or -1
// when the transfer fails or does not fit the bounce buffer.
int32_t fpsensor_spi_writeread_fifo(const uint8_t* tx, uint8_t* rx, uint32_t tx_len,
                                    uint32_t total_len);
// Image reads: sends the two bytes of tx (command and dummy) followed by
// zeros up to len and stores the len bytes clocked in into rx. tx and rx may
// overlap. 0, or -1 when the transfer fails; a len above the bounce buffer is
// logged and refused with -1 without touching rx.
int32_t fpsensor_spi_writeread_dma(const uint8_t* tx, uint8_t* rx, int32_t len);
