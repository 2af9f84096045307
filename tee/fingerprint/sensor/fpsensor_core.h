// The register driver's low-level core: the driver state, the chip tables,
// register accesses and bare commands over the SPI layer, identification,
// probe, sleep and wake-up, the short self test and the diagnostic reads.
// Every operation takes the driver state; results are 0 or a negative error
// unless stated.
#pragma once

#include <stdint.h>

// Image buffer: the usable size, and the tail an image read that ends at the
// usable size reaches (it places its two transmit bytes 10 bytes past its
// offset and receives two response bytes before the pixels).
#define FPSENSOR_HUGE_BUFFER_SIZE 51200
#define FPSENSOR_HUGE_BUFFER_TAIL 12
#define FPSENSOR_MIN_BUFFER_SIZE 960
#define FPSENSOR_MAX_REG_SIZE 16
#define FPSENSOR_REG_READ_BUFFER_SIZE 20

// Registers.
#define FPSENSOR_REG_HWID 0x00
#define FPSENSOR_REG_REVISION 0x04
#define FPSENSOR_REG_STATUS 0x14
#define FPSENSOR_REG_IRQ 0x18
#define FPSENSOR_REG_IRQ_CLEAR 0x1C
#define FPSENSOR_REG_CAC_RESULT 0x3C
#define FPSENSOR_REG_FINGER_PRESENT 0x80
#define FPSENSOR_REG_SENSOR_ID 0x4C2C
// Command bytes.
#define FPSENSOR_CMD_FINGER_PRESENT_QUERY 0x24
#define FPSENSOR_CMD_WAIT_FINGER_PRESENT 0x28
#define FPSENSOR_CMD_READ_IMAGE 0x2C
#define FPSENSOR_CMD_CAPTURE_IMAGE 0x30
#define FPSENSOR_CMD_SLEEP 0x34
#define FPSENSOR_CMD_DEEP_SLEEP 0x38

typedef struct {
  uint32_t reg;       // register address, or command byte when reg_size is 0
  uint8_t write;      // 1 write, 0 read
  uint16_t reg_size;  // data bytes, 0 to 16
  uint8_t* dataptr;   // value in host order: reg_size bytes, least significant first
} fpsensor_reg_access_t;

// The capture setup; slot arrays are indexed by the ADC slot, slot 3 being
// the finger-detect slot.
typedef struct {
  uint8_t adc_gain[4];
  uint8_t adc_shift[4];
  uint16_t pxl_ctrl[4];
  uint8_t adc_extra[4];  // stored, not sent
  uint8_t capture_count;
  uint32_t capture_mode;
  uint8_t row_start;
  uint8_t row_count;
  uint8_t col_start;
  uint8_t col_groups;  // columns in groups of adc_group_size
  uint16_t finger_detect_threshold;
  uint8_t wakeup_detect_rows[2];
  uint8_t wakeup_detect_cols[2];
  uint8_t tiny_capture;             // skip the full setup write in modes that wait or capture
  uint8_t sleep_wait;               // wait for a finger through regular sleep
  uint16_t finger_detect_zone_en;   // 12-bit zone mask
  uint16_t finger_detect_zone_cfg;  // detect zone configuration (chip type 8)
  uint8_t adc_num;
  uint8_t image_16bit_en;
  uint8_t sample_cnt;
  uint8_t dac_comp_en;
  uint16_t dac_data;
  uint16_t adc_offset;
  uint8_t image_gain;
  uint8_t dac_dat_mode;
  uint8_t cac_capture;  // set by the on-chip calibration modes 12 and 13
} fpsensor_setup_t;

// 16 bytes of diagnostics, zeroed with the defaults.
typedef struct {
  uint8_t selftest_result;  // 0 pass, 255 fail
  uint8_t reserved0;
  uint16_t capture_diag;           // cleared by each capture task
  uint16_t finger_present_status;  // last zone bits read from the chip
  uint8_t reserved[10];
} fpsensor_diag_t;

typedef struct {
  int32_t chip_type;  // 2 to 11; 0 after a failed identification
  uint16_t hw_id;     // id in use (possibly forced or masked)
  uint16_t revision_id;
  uint8_t rows;
  uint8_t cols;
  uint8_t adc_group_size;
  uint16_t spi_max_khz;  // not applied
  uint8_t sensor_id;     // 0xFF when the chip reports none
  uint8_t* huge_buf;
  int32_t huge_buf_size;
  int32_t capture_pending;
  uint8_t capture_stop;
  int32_t task_mode;
  int32_t task_state;
  uint32_t read_offset;
  uint32_t avail_bytes;
  int32_t task_result;
  uint8_t read_done;
  fpsensor_setup_t setup;
  fpsensor_diag_t diag;
  int32_t txout_external;
  uint8_t txout_boost;
  uint16_t forced_hw_id;
  uint8_t hw_id_mask_mode;
  uint8_t probed;
} fpsensor_data_t;

static_assert(sizeof(fpsensor_diag_t) == 16, "diagnostic block size");

// Probe input: eight words of platform options (words 0, 1 and 6 unread).
typedef struct {
  uint32_t word[8];
} fpsensor_platform_data_t;

typedef struct {
  int32_t chip_type;
  uint16_t hw_id;
  uint8_t unused;
  uint8_t rows;
  uint8_t cols;
  uint8_t adc_group_size;
  uint16_t spi_max_khz;
} fpsensor_hwid_entry_t;

// The driver's one state record and its image buffer.
extern fpsensor_data_t g_fpsensor_data;
extern uint8_t fpsensor_huge_buffer[FPSENSOR_HUGE_BUFFER_SIZE + FPSENSOR_HUGE_BUFFER_TAIL];
// Chip types by hardware id; a row of zeros ends it.
extern const fpsensor_hwid_entry_t fpsensor_hwid_table[];
// Names by chip type 0 to 11.
extern const char* const fpsensor_chip_names[12];
// Default setups by chip type 2 to 11 (index chip_type - 2).
extern const fpsensor_setup_t fpsensor_setup_defaults_table[10];

// Data size of a register read by address; 0 for a register the map does not know.
uint16_t fpsensor_reg_size(uint32_t reg);

int32_t fpsensor_reg_access(fpsensor_data_t* fpsensor, fpsensor_reg_access_t* reg);
// Register write of a value of up to 8 bytes, sent most significant byte first.
int32_t fpsensor_write_reg(fpsensor_data_t* fpsensor, uint32_t reg, uint16_t size, uint64_t value);
// Register write of bytes in transmission order.
int32_t fpsensor_write_reg_bytes(fpsensor_data_t* fpsensor, uint32_t reg, const uint8_t* bytes,
                                 uint16_t size);
// Register read into host order.
int32_t fpsensor_read_reg_data(fpsensor_data_t* fpsensor, uint32_t reg, uint16_t size,
                               uint8_t* data);
// A bare command byte.
int32_t fpsensor_send_command(fpsensor_data_t* fpsensor, uint8_t cmd);

// The interrupt byte from 0x1C (clear) or 0x18 (keep), or the SPI error.
int32_t fpsensor_read_irq(fpsensor_data_t* fpsensor, uint8_t clear);
// Sends a command and waits for its interrupt.
int32_t fpsensor_read_clear_irq(fpsensor_data_t* fpsensor, uint8_t cmd);
// The status byte from 0x14, or the SPI error.
int32_t fpsensor_read_status_reg(fpsensor_data_t* fpsensor);
// Reads size pixel bytes to buf[offset + 2] on; buf must hold buf_size +
// FPSENSOR_HUGE_BUFFER_TAIL bytes. A read past buf_size is refused with -12.
int32_t fpsensor_read_image_dma(fpsensor_data_t* fpsensor, uint8_t* buf, uint32_t offset,
                                uint32_t size, int32_t buf_size);
int32_t fpsensor_verify_hw_id(fpsensor_data_t* fpsensor);
int32_t fpsensor_reset_check(fpsensor_data_t* fpsensor);
// pdata NULL: the default platform options.
int32_t fpsensor_probe(fpsensor_data_t* fpsensor, const fpsensor_platform_data_t* pdata);
int32_t fpsensor_setup_defaults(fpsensor_data_t* fpsensor);
int32_t fpsensor_get_buffer_size(fpsensor_data_t* fpsensor);
int32_t fpsensor_manage_huge_buffer(fpsensor_data_t* fpsensor, int32_t size);
int32_t fpsensor_wake_up(fpsensor_data_t* fpsensor);
int32_t fpsensor_sleep(fpsensor_data_t* fpsensor, int32_t deep);
int32_t fpsensor_close(fpsensor_data_t* fpsensor);
int32_t fpsensor_selftest_short(fpsensor_data_t* fpsensor);
int32_t fpsensor_set_finger_detect_threshold(fpsensor_data_t* fpsensor, int32_t value);
// Reads a register with the size from the register map into a 20-byte
// buffer. An address the map does not know (commands included) is refused
// with -1 and nothing is sent.
int32_t fpsensor_reg_read_by_addr(fpsensor_data_t* fpsensor, uint32_t addr, uint8_t* buffer);
int32_t fpsensor_write_adc_mode(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_sample_count(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_image_gain(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_dac(fpsensor_data_t* fpsensor);
// Register 0xDC: the DAC value, high byte first, then 0x91 with compensation
// (comp_en 1) or 0x80, then four zeros.
int32_t fpsensor_write_dac_value(fpsensor_data_t* fpsensor, uint16_t dac, uint8_t comp_en);
int32_t fpsensor_debug_finger_detect_setting(fpsensor_data_t* fpsensor, uint8_t gain, uint8_t shift,
                                             uint16_t pxl_ctrl);
// Finger-detect values in host order into out (24 or 12 bytes by chip).
int32_t fpsensor_read_detect_values(fpsensor_data_t* fpsensor, uint8_t* out, uint32_t* count);
