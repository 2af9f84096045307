/*
 * Drives a fingerprint sensor over SPI and keeps what it learns about the chip in a state record
 * the caller passes in. Register reads, writes and bare commands all end in fpsensor_reg_access,
 * which builds the wire bytes and turns data between wire and host order; image reads bypass it
 * and use a DMA transfer. fpsensor_probe has to run first: it zeroes the record, identifies the
 * chip, attaches the image buffer, loads default settings and leaves the chip in deep sleep. The
 * chip type and hardware id found there later select register encodings, threshold ranges and the
 * number of detect values.
 */
#include "tee/fingerprint/sensor/fpsensor_core.h"

#include <string.h>

#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fp_tee_spi.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"

fpsensor_data_t g_fpsensor_data;
// The tail is fully used in the extreme case: a read of size 0 at offset 51200 places its transmit
// bytes at indexes 51210 and 51211, the last two of the array.
uint8_t fpsensor_huge_buffer[FPSENSOR_HUGE_BUFFER_SIZE + FPSENSOR_HUGE_BUFFER_TAIL];

// Two ids may share a chip type, as 0x4E36 and 0x4E58 do. Rows and columns must agree with the
// default setups: 150 x 64 in groups of 8 corresponds to row_count 150 and col_groups 8.
const fpsensor_hwid_entry_t fpsensor_hwid_table[] = {
    {2, 0x4C61, 1, 160, 160, 8, 8000}, {3, 0xCC60, 1, 160, 160, 8, 8000},
    {4, 0x4B48, 1, 192, 56, 8, 8000},  {5, 0xCB40, 1, 192, 56, 8, 8000},
    {6, 0x4C21, 1, 112, 88, 8, 8000},  {7, 0xCC20, 1, 112, 88, 8, 8000},
    {8, 0x4D31, 1, 150, 64, 8, 8000},  {9, 0x4D12, 1, 64, 56, 8, 8000},
    {10, 0x4E36, 1, 80, 64, 8, 8000},  {10, 0x4E58, 1, 80, 64, 8, 8000},
    {11, 0x4E14, 1, 160, 40, 8, 8000}, {0, 0, 0, 0, 0, 0, 0}};

// Index 0 matches the chip_type left by a failed identification. No id in the table above maps to
// 1.
const char* const fpsensor_chip_names[12] = {
    "N/A",          "fpsensor",        "fpsensor160_3",     "fpsensor160_2",
    "fpsensor56_3", "fpsensor56_2",    "fpsensor88_3",      "fpsensor88_2",
    "fpsensor64_3", "fpsensor56_64_3", "fpsensor64_80_3/4", "fpsnesor160_36_1"};

namespace {

// Holding the arrays in a struct lets them be passed by value to Defaults, which bare array
// parameters cannot do.
struct SlotValues {
  uint8_t gain[4];
  uint8_t shift[4];
  uint16_t pxl[4];
};

// The fields every chip type shares, with the ones that differ filled in.
constexpr fpsensor_setup_t Defaults(SlotValues s, uint8_t row_count, uint8_t col_groups,
                                    uint16_t threshold, uint8_t r0, uint8_t r1, uint8_t c0,
                                    uint8_t c1, uint8_t sample_cnt, uint8_t dac_comp_en,
                                    uint16_t dac_data, uint8_t image_gain) {
  // The initializer is positional, so its order must follow the fields of fpsensor_setup_t
  // exactly. A field inserted or moved there without the same change here shifts later values into
  // their neighbours, possibly without a compile error.
  return fpsensor_setup_t{{s.gain[0], s.gain[1], s.gain[2], s.gain[3]},
                          {s.shift[0], s.shift[1], s.shift[2], s.shift[3]},
                          {s.pxl[0], s.pxl[1], s.pxl[2], s.pxl[3]},
                          {3, 3, 3, 3},
                          1,  // capture_count
                          1,  // capture_mode
                          0,  // row_start
                          row_count,
                          0,  // col_start
                          col_groups,
                          threshold,
                          {r0, r1},
                          {c0, c1},
                          0,       // tiny_capture
                          1,       // sleep_wait
                          0x0FFF,  // finger_detect_zone_en
                          0x3400,  // finger_detect_zone_cfg
                          0,       // adc_num
                          0,       // image_16bit_en
                          sample_cnt,
                          dac_comp_en,
                          dac_data,
                          0,  // adc_offset
                          image_gain,
                          0,   // dac_dat_mode
                          0};  // cac_capture
}

// Slots 0 to 2 are identical in this set and the next three; only slot 3, the finger-detect slot,
// differs between them.
constexpr SlotValues kSlots160 = {{2, 2, 2, 6}, {10, 10, 10, 20}, {0x1E, 0x0E, 0x0A, 0x10}};
constexpr SlotValues kSlots56 = {{2, 2, 2, 2}, {10, 10, 10, 10}, {0x1E, 0x0E, 0x0A, 0x0A}};
constexpr SlotValues kSlots88 = {{2, 2, 2, 10}, {10, 10, 10, 11}, {0x1E, 0x0E, 0x0A, 0x00}};
constexpr SlotValues kSlots64 = {{2, 2, 2, 10}, {10, 10, 10, 29}, {0x1E, 0x0E, 0x0A, 0x00}};
constexpr SlotValues kSlots56x64 = {{2, 2, 2, 8}, {10, 10, 10, 7}, {0x06, 0x06, 0x06, 0x00}};
// Shared by chip types 10 and 11.
constexpr SlotValues kSlots80 = {{6, 2, 2, 6}, {27, 10, 10, 25}, {0x07, 0x06, 0x06, 0x07}};

// Data sizes of the registers as read by address.
struct RegSize {
  uint16_t reg;
  uint8_t size;
};

// Serves as the list of addresses fpsensor_reg_read_by_addr may send, so adding a row opens that
// register to its callers. The largest size is 12, within both the 16-byte access limit and the
// 20-byte read buffer. Reading 0x1C has a side effect: it clears the interrupt.
const RegSize kRegisterMap[] = {
    {0x08, 1},   {0x0C, 1}, {0x10, 1}, {0x14, 1},  {0x18, 1},  {0x1C, 1},  {0x60, 1},  {0x64, 1},
    {0x68, 1},   {0x6C, 1}, {0x98, 1}, {0xAC, 1},  {0xB4, 1},  {0xC0, 1},  {0xC4, 1},  {0xC8, 1},
    {0x4C2C, 1}, {0x00, 2}, {0x48, 2}, {0x50, 2},  {0x80, 2},  {0x84, 2},  {0x94, 2},  {0xB0, 2},
    {0xCC, 2},   {0xF4, 2}, {0x04, 3}, {0xA0, 3},  {0xA4, 3},  {0x44, 4},  {0x5C, 4},  {0x7C, 4},
    {0x88, 4},   {0xA8, 4}, {0xF0, 4}, {0x4C0, 4}, {0x4C4, 4}, {0x90, 5},  {0x54, 6},  {0xDC, 7},
    {0xB8, 8},   {0xD0, 8}, {0xD4, 8}, {0x9C, 10}, {0x3C, 12}, {0x58, 12}, {0x70, 12}, {0x74, 12},
    {0x78, 12},  {0x8C, 12}};

// Passed to the log as the format string itself, so it must contain no percent sign.
const char kSpiSyncFailed[] = "[tovel_kernel]spi_sync failed.";

// Chips whose sensor id sits in its own register and whose revision is the
// low byte of 0x04.
bool HasSensorIdRegister(uint16_t id) {
  // These ids belong to chip types 9, 10 and 11. Type 8 (0x4D31) has its own layout of 0x04 and is
  // tested separately. An id added here also makes fpsensor_read_detect_values read two blocks.
  return id == 0x4D12 || id == 0x4E58 || id == 0x4E14 || id == 0x4E36;
}

// Starts at the highest index and shifts down, so {0x31, 0x4D} gives 0x4D31. n may be at most 4,
// or the leading bytes are shifted out.
uint32_t LittleEndian(const uint8_t* d, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = n; i > 0; --i) v = (v << 8) | d[i - 1];
  return v;
}

}  // namespace

// Indexed by chip_type - 2, so the rows must stay in chip type order without gaps.
const fpsensor_setup_t fpsensor_setup_defaults_table[10] = {
    Defaults(kSlots160, 160, 20, 0x0050, 0x4C, 0x4C, 0x38, 0x58, 0, 0, 0, 0),     // 2
    Defaults(kSlots160, 160, 20, 0x0050, 0x4C, 0x4C, 0x38, 0x58, 0, 0, 0, 0),     // 3
    Defaults(kSlots56, 192, 7, 0x0050, 0x42, 0x76, 0x18, 0x18, 0, 0, 0, 0),       // 4
    Defaults(kSlots56, 192, 7, 0x0050, 0x42, 0x76, 0x18, 0x18, 0, 0, 0, 0),       // 5
    Defaults(kSlots88, 112, 11, 0x00F0, 0x28, 0x38, 0x20, 0x30, 0, 0, 0, 0),      // 6
    Defaults(kSlots88, 112, 11, 0x00F0, 0x28, 0x38, 0x20, 0x30, 0, 0, 0, 0),      // 7
    Defaults(kSlots64, 150, 8, 0x4000, 0x28, 0x38, 0x20, 0x30, 1, 1, 0x01C2, 3),  // 8
    Defaults(kSlots56x64, 64, 7, 0x4000, 0x28, 0x38, 0x20, 0x30, 1, 1, 0, 9),     // 9
    Defaults(kSlots80, 80, 8, 0x4000, 0x28, 0x38, 0x20, 0x30, 1, 1, 0, 9),        // 10
    Defaults(kSlots80, 160, 5, 0x4000, 0x28, 0x38, 0x20, 0x30, 1, 1, 0, 9)};      // 11

uint16_t fpsensor_reg_size(uint32_t reg) {
  for (const RegSize& r : kRegisterMap) {
    if (r.reg == reg) return r.size;
  }
  // Zero doubles as the refusal signal for fpsensor_reg_read_by_addr, so no map entry may have
  // size 0.
  return 0;
}

// Sends the address, then shifts the data bytes in the same transfer. Writing 0x40 to register
// 0xA0 with size 3 arrives here as {0x40, 0, 0} and leaves as A0 00 00 40. Returns -22 for bad
// arguments, -12 for an oversized register and -1 for any SPI failure.
int32_t fpsensor_reg_access(fpsensor_data_t* fpsensor, fpsensor_reg_access_t* reg) {
  if (fpsensor == nullptr || reg == nullptr) return -22;
  if (reg->reg_size > FPSENSOR_MAX_REG_SIZE) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s : illegal register size", "fpsensor_reg_access");
    return -12;
  }
  // Addresses are at most two bytes on the wire; data needs a buffer.
  if (reg->reg > 0xFFFF || (reg->reg_size > 0 && reg->dataptr == nullptr)) return -22;

  // The header takes at most two bytes, because the registers that get a dummy byte have one-byte
  // addresses. With 16 data bytes that makes 18, inside the 19 available.
  uint8_t tx[FPSENSOR_MAX_REG_SIZE + 3];
  uint8_t rx[FPSENSOR_MAX_REG_SIZE + 3];
  uint32_t header = 0;
  if (reg->reg > 0xFF) tx[header++] = static_cast<uint8_t>(reg->reg >> 8);
  tx[header++] = static_cast<uint8_t>(reg->reg);
  // These two registers take a dummy byte before their data. Counting it in header moves the sent
  // and the received data together.
  if (reg->reg == FPSENSOR_REG_STATUS || reg->reg == 0xF4) tx[header++] = 0x00;

  const uint32_t size = reg->reg_size;
  // For a read only the header counts as transmit data; the rest of tx is never filled in, so the
  // shorter length matters.
  uint32_t tx_len = header;
  if (reg->write) {
    for (uint32_t i = 0; i < size; ++i) tx[header + i] = reg->dataptr[size - 1 - i];
    tx_len = header + size;
  }
  int32_t r = fpsensor_spi_writeread_fifo(tx, rx, tx_len, header + size);
  if (r != 0) fp_ta_log(FP_LOG_ERR, kSpiSyncFailed);
  if (!reg->write) {
    // The first reply byte is the most significant and goes to the highest index: 4D 31 on the
    // wire becomes {0x31, 0x4D}.
    for (uint32_t i = 0; i < size; ++i) reg->dataptr[size - 1 - i] = rx[header + i];
  }
  return r != 0 ? -1 : 0;
}

// Splits the value by shifting, so the result does not depend on the byte order of the CPU. Value
// bits above size bytes are dropped: size 2 with 0x3010A sends 01 0A.
int32_t fpsensor_write_reg(fpsensor_data_t* fpsensor, uint32_t reg, uint16_t size, uint64_t value) {
  uint8_t data[8];
  if (size > sizeof data) return -22;
  for (uint16_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  fpsensor_reg_access_t access = {reg, 1, size, data};
  return fpsensor_reg_access(fpsensor, &access);
}

int32_t fpsensor_write_reg_bytes(fpsensor_data_t* fpsensor, uint32_t reg, const uint8_t* bytes,
                                 uint16_t size) {
  uint8_t data[FPSENSOR_MAX_REG_SIZE];
  if (size > FPSENSOR_MAX_REG_SIZE) return -12;
  // Reversed here because fpsensor_reg_access reverses again; the two cancel out and the bytes
  // leave in the order given.
  for (uint16_t i = 0; i < size; ++i) data[i] = bytes[size - 1 - i];
  fpsensor_reg_access_t access = {reg, 1, size, data};
  return fpsensor_reg_access(fpsensor, &access);
}

int32_t fpsensor_read_reg_data(fpsensor_data_t* fpsensor, uint32_t reg, uint16_t size,
                               uint8_t* data) {
  fpsensor_reg_access_t access = {reg, 0, size, data};
  return fpsensor_reg_access(fpsensor, &access);
}

int32_t fpsensor_send_command(fpsensor_data_t* fpsensor, uint8_t cmd) {
  // Size 0 makes the transfer header only, which is also why a null data pointer is accepted.
  fpsensor_reg_access_t access = {cmd, 0, 0, nullptr};
  return fpsensor_reg_access(fpsensor, &access);
}

int32_t fpsensor_read_irq(fpsensor_data_t* fpsensor, uint8_t clear) {
  uint8_t v = 0;
  int32_t r =
      fpsensor_read_reg_data(fpsensor, clear ? FPSENSOR_REG_IRQ_CLEAR : FPSENSOR_REG_IRQ, 1, &v);
  // The byte is unsigned, so a good read gives 0 to 255 and cannot be mistaken for a negative
  // error.
  return r < 0 ? r : v;
}

int32_t fpsensor_read_clear_irq(fpsensor_data_t* fpsensor, uint8_t cmd) {
  // Clearing first makes sure the polling below sees the interrupt of this command and not one
  // left from earlier.
  int32_t irq = fpsensor_read_irq(fpsensor, 1);
  if (irq < 0) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]read and clear irq error, %d", irq);
    return irq;
  }
  int32_t r = fpsensor_send_command(fpsensor, cmd);
  // The sleep commands raise no interrupt; a command that did not go out is
  // still reported.
  if (cmd == FPSENSOR_CMD_SLEEP || cmd == FPSENSOR_CMD_DEEP_SLEEP) return r;
  // Polls at most three times through 0x18, which leaves the interrupt pending for the caller. A
  // failed poll counts as not yet raised, and running out of polls is no error: the result is that
  // of sending the command.
  for (int poll = 0; poll < 3; ++poll) {
    int32_t v = fpsensor_read_irq(fpsensor, 0);
    if (v > 0) break;
    fp_platform_wait(1);
  }
  return r;
}

int32_t fpsensor_read_status_reg(fpsensor_data_t* fpsensor) {
  uint8_t v = 0;
  int32_t r = fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_STATUS, 1, &v);
  return r < 0 ? r : v;
}

// Images can be stacked by advancing offset by the image size. At 192 x 56, a first read of 10752
// bytes at offset 0 fills indexes 2 to 10753; a second at offset 10752 receives its response bytes
// at 10752 and 10753, hence the save and restore.
int32_t fpsensor_read_image_dma(fpsensor_data_t* fpsensor, uint8_t* buf, uint32_t offset,
                                uint32_t size, int32_t buf_size) {
  if (fpsensor == nullptr || buf == nullptr) return -22;
  // The sum is taken in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFF with size 2
  // would come out as 1 and pass.
  if (buf_size < 0 || static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(buf_size)) {
    // Refused before anything is written: the buffer stays as it is.
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]Image buffer too small for offset +%d (max %d bytes)",
              static_cast<int32_t>(offset), buf_size);
    return -12;
  }
  // This index lies beyond the two saved bytes, so placing the command here cannot damage the
  // image before.
  buf[offset + 10] = FPSENSOR_CMD_READ_IMAGE;
  // The command and a dummy byte go out first; two response bytes come back
  // before the pixels, which therefore land at buf[offset + 2] on. Those two
  // bytes would fall on the last two pixels of the image before this one, so
  // they are put back after the transfer.
  const uint8_t previous[2] = {buf[offset], buf[offset + 1]};
  bool transferred = fpsensor_spi_writeread_dma(buf + offset + 10, buf + offset,
                                                static_cast<int32_t>(size + 2)) == 0;
  buf[offset] = previous[0];
  buf[offset + 1] = previous[1];
  if (!transferred) fp_ta_log(FP_LOG_ERR, kSpiSyncFailed);
  // The interrupt is cleared either way; a frame that did not arrive is an
  // error whatever the interrupt says.
  int32_t irq = fpsensor_read_irq(fpsensor, 1);
  // An error reading the interrupt takes precedence over the transfer's own failure.
  if (irq < 0) return irq;
  if (!transferred) return -1;
  if (irq == 0) return 0;
  // Bit 0x04 turns a completed transfer into an error, and by then the buffer already holds the
  // received bytes.
  return (irq & 0x04) ? -5 : 0;
}

// Looks the chip up by id, copies its geometry into the state, then decodes revision and sensor
// id, whose place depends on the chip. The self test calls this again, so it must stay repeatable
// after probe.
int32_t fpsensor_verify_hw_id(fpsensor_data_t* fpsensor) {
  uint8_t d[3] = {0, 0, 0};
  int32_t r = fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_HWID, 2, d);
  if (r < 0) return r;
  uint16_t id = static_cast<uint16_t>(LittleEndian(d, 2));
  // A forced id replaces the one read and takes precedence over the mask mode, but the read above
  // must still have succeeded.
  if (fpsensor->forced_hw_id != 0) {
    id = fpsensor->forced_hw_id;
  } else if (fpsensor->hw_id_mask_mode) {
    // Turns an id into its counterpart with the top bit set: 0x4C61 becomes 0xCC60, moving the
    // chip from type 2 to type 3. An id without such a counterpart, such as 0x4D31, becomes 0xCD30
    // and matches no row.
    id = static_cast<uint16_t>((id & 0x7FF0) | 0x8000);
  }
  // Stored before the lookup so that the retry message in fpsensor_probe can show an id that was
  // not recognized.
  fpsensor->hw_id = id;

  const fpsensor_hwid_entry_t* row = nullptr;
  for (const fpsensor_hwid_entry_t* e = fpsensor_hwid_table; e->chip_type != 0; ++e) {
    if (e->hw_id == id) {
      row = e;
      break;
    }
  }
  if (row == nullptr) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]Hardware id mismatch: got 0x%x", id);
    // Type 0 makes fpsensor_setup_defaults refuse and fpsensor_get_buffer_size fall back to the
    // minimum.
    fpsensor->chip_type = 0;
    fpsensor->revision_id = 0;
    return -5;
  }
  fpsensor->chip_type = row->chip_type;
  fpsensor->rows = row->rows;
  fpsensor->cols = row->cols;
  fpsensor->adc_group_size = row->adc_group_size;
  fpsensor->spi_max_khz = row->spi_max_khz;

  r = fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_REVISION, 3, d);
  if (r < 0) return r;
  uint32_t v = LittleEndian(d, 3);
  if (id == 0x4D31) {
    fpsensor->revision_id = static_cast<uint16_t>(v & 0xFF);
    // Bit 20 tells whether bits 8 to 13 hold a sensor id. 0x100502 gives revision 2 and sensor id
    // 5; without bit 20 the id is 0xFF, which six bits can never produce.
    fpsensor->sensor_id = (v & (1u << 20)) ? static_cast<uint8_t>((v >> 8) & 0x3F) : 0xFF;
  } else if (HasSensorIdRegister(id)) {
    fpsensor->revision_id = static_cast<uint16_t>(v & 0xFF);
    uint8_t sid = 0;
    r = fpsensor_read_reg_data(fpsensor, FPSENSOR_REG_SENSOR_ID, 1, &sid);
    if (r < 0) return r;
    fpsensor->sensor_id = sid & 0x3F;
  } else {
    // Here the revision is the middle byte and the sensor id the top one: 0x030201 gives revision
    // 2 and sensor id 3.
    fpsensor->revision_id = static_cast<uint16_t>((v >> 8) & 0xFF);
    fpsensor->sensor_id = static_cast<uint8_t>(v >> 16);
  }
  return 0;
}

// Sends no reset itself; it expects the interrupt byte to read 0xFF. Any other value, an SPI error
// included, gives -1.
int32_t fpsensor_reset_check(fpsensor_data_t* fpsensor) {
  fpsensor->avail_bytes = 0;
  fpsensor->read_offset = 0;
  fpsensor->read_done = 0;
  return fpsensor_read_irq(fpsensor, 1) == 0xFF ? 0 : -1;
}

// The steps depend on each other: the platform must be prepared before any SPI access, the buffer
// size and defaults need the chip type, and the final sleep writes the setup to the chip through
// fpsensor_wake_up.
int32_t fpsensor_probe(fpsensor_data_t* fpsensor, const fpsensor_platform_data_t* pdata) {
  if (fpsensor == nullptr) return -22;
  // Must precede copying the options, which would otherwise be wiped. The forced id and mask mode
  // must in turn be in place before identification reads them.
  memset(fpsensor, 0, sizeof *fpsensor);
  if (pdata != nullptr) {
    fpsensor->txout_external = static_cast<int32_t>(pdata->word[3]);
    fpsensor->txout_boost = pdata->word[4] != 0;
    fpsensor->forced_hw_id = static_cast<uint16_t>(pdata->word[5]);
    fpsensor->hw_id_mask_mode = pdata->word[7] != 0;
  }
  int32_t r = fp_platform_prepare(7, 7);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "%s: spi init failed, error :%d", "fpsensor_probe", r);
    return r;
  }
  if (fpsensor_reset_check(fpsensor) != 0) return -1;
  // Set as soon as the reset check passes, so it stays 1 when identification fails. The return
  // value tells whether probing completed.
  fpsensor->probed = 1;
  // Up to six attempts, with a wait after each failure. SPI errors and unknown ids are retried
  // alike.
  for (int attempt = 0; attempt < 6; ++attempt) {
    r = fpsensor_verify_hw_id(fpsensor);
    if (r == 0) break;
    fp_ta_log(FP_LOG_ERR, "read hw id error, retry, hwid:%x", fpsensor->hw_id);
    fp_platform_wait(100);
  }
  if (r != 0) return r;
  r = fpsensor_manage_huge_buffer(fpsensor, fpsensor_get_buffer_size(fpsensor));
  if (r != 0) return r;
  r = fpsensor_setup_defaults(fpsensor);
  if (r != 0) return r;
  return fpsensor_sleep(fpsensor, 1);
}

int32_t fpsensor_setup_defaults(fpsensor_data_t* fpsensor) {
  // Diagnostics are cleared even when the chip type is refused below, and the setup is then zeroed
  // too.
  memset(&fpsensor->diag, 0, sizeof fpsensor->diag);
  if (fpsensor->chip_type < 2 || fpsensor->chip_type > 11) {
    memset(&fpsensor->setup, 0, sizeof fpsensor->setup);
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s FAILED %d", "fpsensor_setup_defaults", -22);
    return -22;
  }
  // Copies the whole record, discarding earlier changes such as a new finger-detect threshold.
  // Type 8 takes index 6.
  fpsensor->setup = fpsensor_setup_defaults_table[fpsensor->chip_type - 2];
  return 0;
}

int32_t fpsensor_get_buffer_size(fpsensor_data_t* fpsensor) {
  if (fpsensor->chip_type == 0) return FPSENSOR_MIN_BUFFER_SIZE;
  // Room for three frames at one byte per pixel: 192 x 56 gives 32256.
  int32_t size = fpsensor->rows * fpsensor->cols * 3;
  return size > FPSENSOR_MIN_BUFFER_SIZE ? size : FPSENSOR_MIN_BUFFER_SIZE;
}

// Allocates nothing: it points the state at the static buffer and records how much of it may be
// used. A refused size leaves the earlier buffer settings unchanged.
int32_t fpsensor_manage_huge_buffer(fpsensor_data_t* fpsensor, int32_t size) {
  if (size < 0 || size > FPSENSOR_HUGE_BUFFER_SIZE) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s, failed %d", "fpsensor_manage_huge_buffer", -12);
    return -12;
  }
  fpsensor->huge_buf = fpsensor_huge_buffer;
  fpsensor->huge_buf_size = size;
  return 0;
}

// Discards the bookkeeping of any image being read out, clears the interrupt and writes the
// capture setup again, so the setup must be filled in first. Access errors are not passed on; the
// result is 0 in every case.
int32_t fpsensor_wake_up(fpsensor_data_t* fpsensor) {
  fpsensor->avail_bytes = 0;
  fpsensor->read_offset = 0;
  fpsensor->read_done = 0;
  fpsensor_read_irq(fpsensor, 1);
  fpsensor_read_status_reg(fpsensor);
  fpsensor_write_capture_setup(fpsensor);
  return 0;
}

int32_t fpsensor_sleep(fpsensor_data_t* fpsensor, int32_t deep) {
  const char* mode = deep ? "deep" : "regular";
  fpsensor_wake_up(fpsensor);
  int32_t r =
      fpsensor_read_clear_irq(fpsensor, deep ? FPSENSOR_CMD_DEEP_SLEEP : FPSENSOR_CMD_SLEEP);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s %s command failed %d", "fpsensor_sleep", mode, r);
    return r;
  }
  // Allows five status reads for the chip to settle. A failed read ends the loop early and is
  // reported with the same code as running out of polls: -5 for deep sleep, -11 for regular.
  for (int poll = 0; poll < 5; ++poll) {
    int32_t status = fpsensor_read_status_reg(fpsensor);
    if (status < 0) {
      fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s %s read status failed %d", "fpsensor_sleep", mode,
                status);
      fp_platform_wait(1);
      break;
    }
    // Only bits 1 to 3 must be clear: 0x10 counts as asleep, while 0x02 keeps polling.
    if ((status & 0x0E) == 0) return 0;
    fp_platform_wait(1);
  }
  fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s %s FAILED", "fpsensor_sleep", mode);
  return deep ? -5 : -11;
}

// Raises the stop flag and drops the pending capture before the chip is put to sleep. The result
// of the sleep is not passed on.
int32_t fpsensor_close(fpsensor_data_t* fpsensor) {
  fpsensor->capture_stop = 1;
  fpsensor->capture_pending = 0;
  fpsensor_sleep(fpsensor, 1);
  return 0;
}

// Wakes and identifies the chip again, which rewrites the identity fields; a mismatch leaves
// chip_type at 0. Returns 0 or 255 instead of a negative error, and does not put the chip back to
// sleep.
int32_t fpsensor_selftest_short(fpsensor_data_t* fpsensor) {
  fpsensor->diag.selftest_result = 0;
  fpsensor_wake_up(fpsensor);
  bool pass = fpsensor_verify_hw_id(fpsensor) == 0;
  if (pass) {
    int32_t status = fpsensor_read_status_reg(fpsensor);
    // A status that could not be read is no passing status.
    if (status < 0) {
      pass = false;
    } else {
      fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s read status reg:0x%x", "fpsensor_selftest_short",
                status);
      int32_t s = status & 0x1E;
      if (s != 0x1E) {
        fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s status check fail on exit: %d.", "selftest,", s);
        // The four bits must be all set or all clear. 0x1E passes, 0x00 passes although the
        // message above is logged, and a mix such as 0x06 fails.
        pass = s == 0;
      }
    }
  }
  fpsensor->diag.selftest_result = pass ? 0 : 255;
  return fpsensor->diag.selftest_result;
}

int32_t fpsensor_set_finger_detect_threshold(fpsensor_data_t* fpsensor, int32_t value) {
  if (fpsensor->chip_type == 8 || fpsensor->chip_type == 9) {
    // These chips use a 16-bit threshold with a fixed base: 32 becomes 0xE020. Only the setup in
    // memory changes; nothing is sent here.
    fpsensor->setup.finger_detect_threshold = static_cast<uint16_t>(0xE000 + value);
    return 0;
  }
  if (value > 14) {
    fp_ta_log(FP_LOG_ERR,
              "[tovel_kernel]%s unable to set finger detect threshold %d, old detect th:%d",
              "fpsensor_set_finger_detect_threshold", -22, fpsensor->setup.finger_detect_threshold);
    return -22;
  }
  // The other chips add to 0xF0, so the highest accepted value, 14, gives 0xFE.
  fpsensor->setup.finger_detect_threshold = static_cast<uint16_t>(0xF0 + value);
  return 0;
}

int32_t fpsensor_reg_read_by_addr(fpsensor_data_t* fpsensor, uint32_t addr, uint8_t* buffer) {
  if (fpsensor == nullptr || buffer == nullptr) return -22;
  // The address comes from the normal world: only registers of the map are
  // read; anything else (a bare command byte among them) sends nothing.
  uint16_t size = addr <= 0xFFFF ? fpsensor_reg_size(addr) : 0;
  // A failed transfer also returns -1, so the caller cannot tell the two apart.
  if (size == 0) return -1;
  return fpsensor_read_reg_data(fpsensor, addr, size, buffer);
}

int32_t fpsensor_write_adc_mode(fpsensor_data_t* fpsensor) {
  const fpsensor_setup_t& s = fpsensor->setup;
  // Packs dac_dat_mode into bit 0, the 16-bit flag into bit 1, adc_num into bits 4 and 5 and
  // adc_offset from bit 8 up, with bit 6 always set. An adc_num of 1 with offset 0x0102 gives
  // 0x010250.
  uint32_t v = (s.dac_dat_mode & 1u) | (static_cast<uint32_t>(s.adc_offset) << 8) |
               ((s.adc_num & 3u) << 4) | 0x40u;
  if (s.image_16bit_en) v |= 0x02;
  return fpsensor_write_reg(fpsensor, 0xA0, 3, v);
}

int32_t fpsensor_write_sample_count(fpsensor_data_t* fpsensor) {
  // The count is merged with OR into a fixed pattern: 1 gives 0xFF11, sent as 00 FF 11. Bit 4 is
  // set whatever the count.
  return fpsensor_write_reg(fpsensor, 0xA4, 3, 0xFF10u | fpsensor->setup.sample_cnt);
}

// Gain width and fixed bits depend on the chip: gain 3 on type 8 gives 0x1B, gain 9 on type 10
// gives 0x69. Types 2 to 5 ignore the gain and have 0 written.
int32_t fpsensor_write_image_gain(fpsensor_data_t* fpsensor) {
  uint8_t g = fpsensor->setup.image_gain;
  uint8_t v = 0;
  switch (fpsensor->chip_type) {
    case 8:
      v = (g & 7) | 0x18;
      break;
    case 9:
    case 10:
    case 11:
      v = (g & 0x1F) | 0x60;
      break;
    case 6:
    case 7:
      v = (g & 7) | 0x08;
      break;
    default:
      v = 0;
      break;
  }
  return fpsensor_write_reg(fpsensor, 0xAC, 1, v);
}

int32_t fpsensor_write_dac_value(fpsensor_data_t* fpsensor, uint16_t dac, uint8_t comp_en) {
  // Listed in wire order, so 0x01C2 with compensation leaves as 01 C2 91 00 00 00 00. Any comp_en
  // other than 1 selects 0x80.
  const uint8_t bytes[7] = {static_cast<uint8_t>(dac >> 8),
                            static_cast<uint8_t>(dac),
                            static_cast<uint8_t>(comp_en == 1 ? 0x91 : 0x80),
                            0,
                            0,
                            0,
                            0};
  return fpsensor_write_reg_bytes(fpsensor, 0xDC, bytes, 7);
}

int32_t fpsensor_write_dac(fpsensor_data_t* fpsensor) {
  return fpsensor_write_dac_value(fpsensor, fpsensor->setup.dac_data, fpsensor->setup.dac_comp_en);
}

// Sends the given values straight to the chip and leaves the stored setup untouched. The first
// failing write skips the rest.
int32_t fpsensor_debug_finger_detect_setting(fpsensor_data_t* fpsensor, uint8_t gain, uint8_t shift,
                                             uint16_t pxl_ctrl) {
  int32_t r = fpsensor_write_reg(fpsensor, 0xB0, 2, pxl_ctrl | 0x100u);
  // Shift is the high byte and gain the low one: shift 20 with gain 6 gives 0x1406.
  if (r == 0) r = fpsensor_write_reg(fpsensor, 0x94, 2, (static_cast<uint32_t>(shift) << 8) | gain);
  if (r == 0) r = fpsensor_write_sample_setup(fpsensor, 3);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "[tovel_kernel]%s Error %d", "fpsensor_debug_finger_detect_setting", r);
  }
  return r;
}

int32_t fpsensor_read_detect_values(fpsensor_data_t* fpsensor, uint8_t* out, uint32_t* count) {
  uint8_t values[24];
  uint16_t id = fpsensor->hw_id;
  // True for chip types 8 to 11, which supply a second block of 12 values from 0x78, placed ahead
  // of the one from 0x8C.
  bool two = id == 0x4D31 || HasSensorIdRegister(id);
  int32_t r = 0;
  if (two) {
    r = fpsensor_read_reg_data(fpsensor, 0x78, 12, values);
    // Each block is put into host order separately, so values[0] is the last byte sent for 0x78
    // and values[12] the last for 0x8C.
    if (r == 0) r = fpsensor_read_reg_data(fpsensor, 0x8C, 12, values + 12);
  } else {
    r = fpsensor_read_reg_data(fpsensor, 0x8C, 12, values);
  }
  if (r != 0) return r;
  uint32_t n = two ? 24 : 12;
  // Copied only after every read has succeeded, so an error leaves out and count untouched. Either
  // pointer may be null; out needs room for 24 bytes on the two-block chips.
  if (out != nullptr) memcpy(out, values, n);
  if (count != nullptr) *count = n;
  return 0;
}
