// libFuzzer target: the matcher core's templateUnpack over arbitrary bytes.
// The first input byte chooses the mode: 0 hands the rest over as it is; 1
// first writes the rest's length and appends its CRC, so that the fields
// behind the checksum are reached. For every input, besides the sanitizers:
//   - a refusal hands out no template;
//   - an accepted template of the current version packs to exactly the
//     bytes it came from; one of an older version packs in the current
//     version, and that form unpacks and packs to itself again (or, where
//     the current form would pass the size limit, packing refuses);
//   - nothing leaks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/ialgorithm.h"
#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tee/fingerprint/matcher/map_cipher.h"

namespace {

ialgorithm_t g_table;

void Check(bool cond, const char* what, size_t size) {
  if (!cond) {
    fprintf(stderr, "unpack rule broken: %s (%u bytes)\n", what, static_cast<unsigned>(size));
    abort();
  }
}

void Init() {
  tee_host::Reset("");
  memset(fp_ta_config, 0, sizeof *fp_ta_config);
  fwk_malloc_init(0);
  getIalgorithm(&g_table, static_cast<int>(sizeof g_table));
  algo_config_t c;
  memset(&c, 0, sizeof c);
  c.sensor_type = 9;
  c.orientation_flag = 1;
  c.enrol_template_count = 16;
  c.update_template_count = 50;
  algoConfigInit(&c);
  algo_group_id = 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = false;
  if (!initialised) {
    Init();
    initialised = true;
  }
  if (size < 1 || size > 8192) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] == 1) {
    const uint32_t n = static_cast<uint32_t>(bytes.size()) + 4;
    if (bytes.size() >= 12) {
      for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    uint32_t table[256];
    crc32_make_table(table);
    const uint32_t crc = crc32_compute(bytes.data(), table, static_cast<uint32_t>(bytes.size()));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  }
  const uint32_t live = tee_host::LiveAllocations();
  int mt = 50;
  algo_handle_t tpl = reinterpret_cast<algo_handle_t>(1);
  const int32_t r = g_table.templateUnpack(bytes.data(), static_cast<uint32_t>(bytes.size()), &mt, &tpl);
  if (r != 0) {
    Check(tpl == nullptr, "a refusal handed out a template", size);
  } else {
    Check(tpl != nullptr, "success without a template", size);
    const uint32_t version = bytes[4] | (bytes[5] << 8);
    const uint32_t n = g_table.templateGetPackedSize(tpl);
    if (version == MC_PACK_VERSION) {
      Check(n == bytes.size(), "packed size differs", size);
      std::vector<uint8_t> again(n);
      Check(g_table.templatePack(tpl, again.data()) == 0, "repack failed", size);
      Check(again == bytes, "repack differs", size);
    } else if (n > MC_PACK_MAX_BYTES) {
      std::vector<uint8_t> again(n);
      Check(g_table.templatePack(tpl, again.data()) != 0, "packed past the size limit", size);
    } else {
      std::vector<uint8_t> again(n);
      Check(g_table.templatePack(tpl, again.data()) == 0, "repack of an older version failed", size);
      Check((again[4] | (again[5] << 8)) == MC_PACK_VERSION, "older version not repacked as current", size);
      int mt2 = 50;
      algo_handle_t tpl2 = nullptr;
      Check(g_table.templateUnpack(again.data(), n, &mt2, &tpl2) == 0, "current form refused", size);
      std::vector<uint8_t> third(g_table.templateGetPackedSize(tpl2));
      Check(third.size() == n && g_table.templatePack(tpl2, third.data()) == 0 && third == again,
            "current form does not pack to itself", size);
      g_table.templateDelete(tpl2);
    }
    g_table.templateDelete(tpl);
  }
  Check(tee_host::LiveAllocations() == live, "leak", size);
  return 0;
}
