// The CAC chip table with its gain tables and pixel stages, and the lookup of
// a chip's row by hardware and revision id.
#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

const float kGainA[CAC_GAIN_TABLE_SIZE] = {
    9.803922f, 9.259259f, 8.620689f, 8.064516f, 7.4626865f, 6.849315f,
    6.289308f, 5.681818f, 5.102041f, 4.524887f, 3.937008f,  3.3444817f,
    2.762431f, 2.1881838f, 1.6233766f, 1.2886598f, 1.1454754f, 1.0f};
const float kGainB[CAC_GAIN_TABLE_SIZE] = {
    12.820513f, 12.048193f, 11.235955f, 10.416667f, 9.615385f, 8.849558f,
    8.064516f,  7.29927f,   6.4935064f, 5.714286f,  4.9504952f, 4.1841006f,
    3.4013605f, 2.624672f,  1.8726592f, 1.4144272f, 1.2019231f, 1.0f};
// The last three factors are equal here, so a search for 1.1 stops at index 15 and the extension
// adds no further step down.
const float kGainC[CAC_GAIN_TABLE_SIZE] = {
    8.5470085f, 7.633588f, 6.8965516f, 6.0240965f, 5.347594f, 4.6948357f,
    4.032258f,  3.5211267f, 3.021148f, 2.5252526f, 2.2026432f, 1.8867924f,
    1.552795f,  1.3736264f, 1.183432f, 1.0f,       1.0f,       1.0f};
const float kGainD[CAC_GAIN_TABLE_SIZE] = {
    7.1415f, 6.5057f, 5.8145f, 5.1539f, 4.6089f, 4.0675f, 3.5116f, 3.1164f, 2.6957f,
    2.2743f, 2.0095f, 1.7441f, 1.4796f, 1.3354f, 1.1666f, 1.0f,    1.0f,    1.0f};
const float kGainE[CAC_GAIN_TABLE_SIZE] = {
    9.009008f, 8.196721f, 7.4074073f, 6.622516f, 5.9880238f, 5.2910056f,
    4.608295f, 4.0f,      3.3898306f, 2.739726f, 2.2935781f, 1.8832393f,
    1.5174507f, 1.3422819f, 1.1709602f, 1.0f,    1.0f,       1.0f};

// Factors and levels pair up by stage index, and the row's level_count must match the length of
// both arrays. Factors rise with the stage since the gain search climbs stage by stage for more
// gain.
const float kFactorP1[] = {1.0f, 1.29f, 1.6383f, 2.6704f};
// The levels themselves need no order: stage 2 is level 16 with factor 1.6383.
const uint8_t kLevelsL1[] = {20, 4, 16, 0};
const float kFactorP2[] = {1.0f, 1.1716f, 1.3941f, 1.7563f, 1.8944f, 2.6371f, 4.1256f};
const uint8_t kLevelsL2[] = {7, 6, 5, 4, 3, 2, 1};
const float kFactorP3[] = {1.0f, 1.2346f, 1.6937f, 2.5229f};
const uint8_t kLevelsL3[] = {7, 3, 5, 1};

}  // namespace

// hwid, revid, gain table, shift step, full scale, default pixel, pixel
// factors, pixel levels, level count, DAC step, 16-bit capable, image gain
// triple, shift count, max gain.
cac_chip_config_t cac_chip_table[] = {
    {0x4B06, 0, kGainA, 5.62f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0xCB00, 0, kGainA, 5.62f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0x4B06, 128, kGainA, 5.62f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0xCB00, 128, kGainA, 5.62f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0x4B48, 0, kGainB, 7.98f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0xCB40, 0, kGainB, 7.98f, 255, 20, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0x4B06, 1, kGainC, 6.2f, 255, 16, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0xCB00, 1, kGainC, 6.2f, 255, 16, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0x4C61, 0, kGainC, 3.1f, 127, 16, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0xCC60, 0, kGainC, 3.1f, 127, 16, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
    {0x4C21, 0, kGainC, 2.8622f, 127, 20, kFactorP1, kLevelsL1, 4, 0.0f, 0, 0, 32, 0},
    {0x4D31, 0, kGainD, 2.8935f, 127, 7, kFactorP2, kLevelsL2, 7, 0.095f, 1, 0, 32, 0},
    {0x4D12, 0, kGainD, 2.8935f, 127, 7, kFactorP2, kLevelsL2, 7, 0.0f, 1, 1, 32, 0},
    {0x4E36, 1, kGainE, 1.8f, 127, 7, kFactorP3, kLevelsL3, 4, 0.0f, 1, 1, 64, 15},
    {0x4E58, 1, kGainE, 1.8f, 127, 7, kFactorP3, kLevelsL3, 4, 0.0f, 1, 1, 64, 15},
    {0x4E14, 1, kGainE, 1.8f, 127, 7, kFactorP3, kLevelsL3, 4, 0.0f, 1, 1, 64, 15},
    {0, 0, nullptr, 0.0f, 0, 0, nullptr, nullptr, 0, 0.0f, 0, 0, 0, 0},
};

// Prefers the row with the exact revision and otherwise falls back to the first row of the same
// hardware id. 0x4B06 with revision 1 gets the kGainC row, while revision 5 gets the revision 0
// row with kGainA. An unknown id, or id 0, gives NULL. The result points into the shared table, so
// it must not be freed.
cac_chip_config_t* check_cac_config(uint16_t hwid, uint16_t revid) {
  fp_ta_log(FP_LOG_DBG, "cac:check_cac_config hwid:0x%04X, revid:%d", hwid, revid);
  cac_chip_config_t* best = nullptr;
  int credibility = 0;
  for (int i = 0; cac_chip_table[i].hwid != 0; ++i) {
    cac_chip_config_t* row = &cac_chip_table[i];
    fp_ta_log(FP_LOG_DBG, "cac:chip table %d, hwid:0x%04X, revid:%d", i, row->hwid, row->revid);
    if (row->hwid != hwid) continue;
    const int c = row->revid == revid ? 2 : 1;
    // Strictly greater, so the earliest of equally ranked rows stays chosen.
    if (c > credibility) {
      credibility = c;
      best = row;
      fp_ta_log(FP_LOG_DBG, "cac:chip table %d chosen, credibility:%d", i, c);
    }
  }
  if (best != nullptr) {
    // The gain search uses shift_count - 1 as its top shift and 15 - max_gain as its first table
    // index, so a 0 must not reach it. Repeated lookups leave the filled row unchanged.
    if (best->shift_count == 0) best->shift_count = 32;
    if (best->max_gain == 0) best->max_gain = 15;
  }
  return best;
}

const char* cac_status_name(int32_t status) {
  // Indexed by status value, so the order must follow cac_status_t.
  static const char* const kNames[] = {
      "FP_CAC_OK",         "FP_CAC_CONTRAST", "FP_CAC_UNSTABLE", "FP_CAC_SATURATION",
      "FP_CAC_LOW_COVERAGE", "FP_CAC_INIT",   "FP_CAC_UNKNOWN",  "FP_CAC_FINGER_UP",
      "FULL_CAC_RESET",    "FULL_CAC_FINISH_OK"};
  // A status added after FULL_CAC_FINISH_OK needs both a name above and a new bound here.
  if (status < 0 || status > FULL_CAC_FINISH_OK) return "FP_CAC_UNKNOWN";
  return kNames[status];
}
