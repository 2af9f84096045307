/*
 * Turns a hardware id into a chip's geometry and front-end constants, and converts between base
 * signal and pixel code with them. A constant table holds one profile per id, and several ids
 * share a front end. FactorsFor looks up the factors for one set of capture settings; PixelCode
 * and its inverse BaseForCode both build on it, so a change to a factor moves both directions
 * together. Nothing here keeps mutable state, so calls may come in any order.
 */
#include "platform/fpsensor/chip_profiles.h"

namespace fpsensor {
namespace {

// Gain factors by table index (index 0 is the largest gain).
const float kGainC[18] = {8.5470085f, 7.633588f, 6.8965516f, 6.0240965f, 5.347594f, 4.6948357f,
                          4.032258f,  3.5211267f, 3.021148f, 2.5252526f, 2.2026432f, 1.8867924f,
                          1.552795f,  1.3736264f, 1.183432f, 1.0f,       1.0f,       1.0f};
const float kGainD[18] = {7.1415f, 6.5057f, 5.8145f, 5.1539f, 4.6089f, 4.0675f,
                          3.5116f, 3.1164f, 2.6957f, 2.2743f, 2.0095f, 1.7441f,
                          1.4796f, 1.3354f, 1.1666f, 1.0f,    1.0f,    1.0f};
const float kGainE[18] = {9.009008f, 8.196721f, 7.4074073f, 6.622516f, 5.9880238f, 5.2910056f,
                          4.608295f, 4.0f,      3.3898306f, 2.739726f, 2.2935781f, 1.8832393f,
                          1.5174507f, 1.3422819f, 1.1709602f, 1.0f,    1.0f,       1.0f};

// Pixel-control levels and their gain factors, stage 0 first.
const float kFactor1[4] = {1.0f, 1.29f, 1.6383f, 2.6704f};
// Pairs by index with kFactor1: level 16 sits at index 2 and so gives 1.6383. Reorder both arrays
// together.
const uint8_t kLevels1[4] = {20, 4, 16, 0};
const float kFactor2[7] = {1.0f, 1.1716f, 1.3941f, 1.7563f, 1.8944f, 2.6371f, 4.1256f};
const uint8_t kLevels2[7] = {7, 6, 5, 4, 3, 2, 1};
const float kFactor3[4] = {1.0f, 1.2346f, 1.6937f, 2.5229f};
const uint8_t kLevels3[4] = {7, 3, 5, 1};

// Without a factor table the pixel level has no effect and the factor stays 1.
const FrontEnd kFrontEnd160 = {kGainC, 3.1f, 127, nullptr, nullptr, 0, 0.0f, 32};
const FrontEnd kFrontEnd4C21 = {kGainC, 2.8622f, 127, kFactor1, kLevels1, 4, 0.0f, 32};
const FrontEnd kFrontEnd4D31 = {kGainD, 2.8935f, 127, kFactor2, kLevels2, 7, 0.095f, 32};
const FrontEnd kFrontEnd4D12 = {kGainD, 2.8935f, 127, kFactor2, kLevels2, 7, 0.0f, 32};
const FrontEnd kFrontEnd4E = {kGainE, 1.8f, 127, kFactor3, kLevels3, 4, 0.0f, 64};

using L = RevisionLayout;
// Rows come before columns, although the name gives columns first. Then follow the first sensing
// column and the number of sensing columns.
const ChipProfile kChips[] = {
    {0x4C61, 2, "160x160", 160, 160, 0, 160, 0x00, 5, L::kIdsInUpperBytes, kFrontEnd160},
    {0xCC60, 3, "160x160 (2)", 160, 160, 0, 160, 0x00, 5, L::kIdsInUpperBytes, kFrontEnd160},
    {0x4C21, 6, "88x112", 112, 88, 0, 88, 0x20, 5, L::kIdsInUpperBytes, kFrontEnd4C21},
    {0xCC20, 7, "88x112 (2)", 112, 88, 0, 88, 0x20, 5, L::kIdsInUpperBytes, kFrontEnd4C21},
    {0x4D31, 8, "64x150", 150, 64, 0, 64, 0x00, 5, L::kSensorIdBit20, kFrontEnd4D31},
    {0x4D12, 9, "56x64", 64, 56, 0, 56, 0x00, 5, L::kSensorIdIn4C2C, kFrontEnd4D12},
    {0x4E36, 10, "64x80", 80, 64, 0, 64, 0x01, 5, L::kSensorIdIn4C2C, kFrontEnd4E},
    {0x4E58, 10, "64x80 (58)", 80, 64, 0, 64, 0x01, 5, L::kSensorIdIn4C2C, kFrontEnd4E},
    // 40 columns delivered, columns 1 to 36 sense.
    {0x4E14, 11, "36x160", 160, 40, 1, 36, 0x01, 5, L::kSensorIdIn4C2C, kFrontEnd4E},
};

}  // namespace

bool IsKnownChip(uint16_t hw_id) {
  for (const ChipProfile& c : kChips) {
    if (c.hw_id == hw_id) return true;
  }
  return false;
}

// The pointer refers to the static table, so the caller must not free it; count must not be null.
const ChipProfile* KnownChips(int* count) {
  *count = static_cast<int>(sizeof kChips / sizeof kChips[0]);
  return kChips;
}

ChipProfile ProfileFor(uint16_t hw_id) {
  for (const ChipProfile& c : kChips) {
    if (c.hw_id == hw_id) return c;
  }
  // An unknown id gets type 0 and zero dimensions but still a real gain table, so FactorsFor has
  // one to read.
  return ChipProfile{hw_id, 0, "unknown", 0, 0, 0, 0, 0x00, 0, L::kIdsInUpperBytes, kFrontEnd160};
}

LawFactors FactorsFor(const ChipProfile& chip, const PixelSettings& s) {
  const FrontEnd& fe = chip.front_end;
  LawFactors f;
  // Gain 0 selects table index 15; the extension of gain 0 (indexes 16 and
  // 17) never reaches the chip, and every table holds 1 there.
  int gain = s.gain > 15 ? 0 : s.gain;
  f.gain = fe.gain_table[15 - gain];
  // A shift at or beyond the chip's count falls back to one unit; with 32 shifts, 31 gives 32
  // units and 32 gives 1.
  f.shift_units = s.shift < fe.shift_count ? static_cast<float>(s.shift + 1) : 1.0f;
  f.pixel_factor = 1.0f;
  if (fe.pixel_factor != nullptr) {
    // Stage 0 stands when no listed level matches.
    f.pixel_factor = fe.pixel_factor[0];
    for (int i = 0; i < fe.level_count; ++i) {
      if (fe.pixel_levels[i] == s.pixel_level) {
        f.pixel_factor = fe.pixel_factor[i];
        break;
      }
    }
  }
  f.dac_units = static_cast<float>(s.dac_data);
  return f;
}

float PixelCode(const ChipProfile& chip, const PixelSettings& s, float base) {
  const FrontEnd& fe = chip.front_end;
  LawFactors f = FactorsFor(chip, s);
  float offset = fe.dac_step != 0.0f ? f.dac_units * fe.dac_step : 0.0f;
  float signal = f.pixel_factor * (base - offset);
  // A stronger base signal lowers the code. On 0x4E36 with gain 0, shift 0, level 7 and base 2.0:
  // 127 + 1 x (1.8 - 2.0) = 126.8, truncated to 126.
  return static_cast<float>(fe.full_scale) + f.gain * (f.shift_units * fe.shift_step - signal);
}

uint8_t TruncateCode(float code) {
  // The negated test also sends NaN to 0, which the cast below could not convert.
  if (!(code > 0.0f)) return 0;
  if (code >= 255.0f) return 255;
  return static_cast<uint8_t>(code);
}

float BaseForCode(const ChipProfile& chip, const PixelSettings& s, float code) {
  const FrontEnd& fe = chip.front_end;
  LawFactors f = FactorsFor(chip, s);
  // Solves PixelCode for the base, undoing its steps in reverse. A truncated code loses its
  // fraction: 126 from the 2.0 example comes back as 2.8.
  float b = ((static_cast<float>(fe.full_scale) - code) / f.gain + f.shift_units * fe.shift_step) /
            f.pixel_factor;
  if (fe.dac_step != 0.0f) b = b + f.dac_units * fe.dac_step;
  return b;
}

// Column starts and their count, then row starts and theirs; either way twelve zones. The fourth
// entry of a three-entry list is filler.
DetectZones ZonesFor(int chip_type) {
  switch (chip_type) {
    case 6:
    case 7:
      return {{8, 40, 72, 0}, 3, {10, 38, 66, 94}, 4};
    case 8:
      return {{8, 24, 48, 0}, 3, {128, 90, 52, 14}, 4};
    case 9:
      return {{8, 24, 40, 0}, 3, {4, 20, 36, 52}, 4};
    case 10:
      return {{8, 24, 40, 0}, 3, {6, 26, 46, 66}, 4};
    case 11:
      return {{8, 16, 24, 0}, 3, {16, 56, 88, 128}, 4};
    default:
      return {{16, 56, 88, 128}, 4, {20, 76, 132, 0}, 3};
  }
}

}  // namespace fpsensor
