// The sensor chips the model can stand in for: what each reports over SPI
// (hardware id, revision and sensor-id layout), its pixel array, its
// finger-detect zones and the constants of its analog front end, and the
// pixel law that turns a finger's signal into pixel codes.
#pragma once

#include <cstdint>

namespace fpsensor {

// How register 0x04 (3 bytes) and register 0x4C2C carry revision and sensor id.
enum class RevisionLayout : uint8_t {
  kIdsInUpperBytes,  // 0x04 = sensor id << 16 | revision << 8
  kSensorIdBit20,    // 0x04 = (1 << 20 when a sensor id is given) | id << 8 | revision
  kSensorIdIn4C2C,   // 0x04 = revision; 0x4C2C = 0xC0 | sensor id (6 bits)
};

// Analog front end of a chip: the gain table indexed by 15 - gain (18
// entries), the step of one shift unit, the full-scale code, the pixel-control
// levels with their gain factors, the DAC step and the number of shifts.
struct FrontEnd {
  const float* gain_table;
  float shift_step;
  uint8_t full_scale;
  const float* pixel_factor;  // null: one stage of factor 1
  const uint8_t* pixel_levels;
  uint8_t level_count;
  float dac_step;  // 0: the DAC does not move the signal
  int shift_count;
};

struct ChipProfile {
  uint16_t hw_id;
  int chip_type;     // 2 to 11 as the driver's tables name it; 0 for an unknown chip
  const char* name;  // for messages
  uint8_t rows;
  uint8_t cols;         // columns delivered per row
  uint8_t active_col0;  // first column that senses
  uint8_t active_cols;  // sensing columns (the finger field's width)
  uint8_t revision;     // defaults; a test may change them
  uint8_t sensor_id;
  RevisionLayout layout;
  FrontEnd front_end;
};

// The profile of a hardware id: the chips of the driver's tables. Any other id
// gets a chip that reports that id and has no pixel array (rows and cols 0),
// which is what an unidentifiable part looks like to the probe.
ChipProfile ProfileFor(uint16_t hw_id);
bool IsKnownChip(uint16_t hw_id);
// The chips of the driver's tables, in the tables' order; *count of them.
const ChipProfile* KnownChips(int* count);

// The ADC settings of one capture as the chip sees them in its registers.
struct PixelSettings {
  uint8_t gain = 0;         // 0x94 low byte (values above 15 act as 0)
  uint8_t shift = 0;        // 0x94 high byte
  uint8_t pixel_level = 0;  // 0xB0 low byte
  int16_t dac_data = 0;     // 0xDC bytes 0 and 1
};

// The factors the law uses for these settings: G (gain table), S (shift + 1,
// or 1 when the shift is out of range), P (pixel factor of the level; a level
// the chip does not list acts as stage 0) and D (the DAC code).
struct LawFactors {
  float gain;
  float shift_units;
  float pixel_factor;
  float dac_units;
};
LawFactors FactorsFor(const ChipProfile& chip, const PixelSettings& s);

// The pixel law, before noise, truncation and clamping:
//   v = full_scale + G * (S * shift_step - P * (base - D * dac_step)).
// Larger base signals (ridges) give darker (smaller) codes. This is the
// inverse of the calibration's base-value conversion.
float PixelCode(const ChipProfile& chip, const PixelSettings& s, float base);
// The code a pixel delivers: truncated toward zero and clamped to 0..255.
uint8_t TruncateCode(float code);
// The base value a code stands for (the calibration's conversion, in the same
// float order), for tests and tools that check frames.
float BaseForCode(const ChipProfile& chip, const PixelSettings& s, float code);

// Finger-detect zones: 8x8 blocks at column starts x row starts; zone index
// z = i * row_count + j for column start i and row start j.
struct DetectZones {
  uint8_t col_starts[4];
  uint8_t col_count;
  uint8_t row_starts[4];
  uint8_t row_count;
};
DetectZones ZonesFor(int chip_type);

}  // namespace fpsensor
