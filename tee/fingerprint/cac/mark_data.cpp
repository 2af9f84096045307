// The mark data object "fp_mark_cfg_0" in TEE storage: the extraction count,
// a check byte (the XOR of the whole object is 0) and the slope map.
#include <stdio.h>
#include <string.h>

#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

// One object for every group.
constexpr int kMarkObjectNumber = 0;

void FormName(mark_state* st) {
  memset(st->path, 0, MARK_PATH_SIZE);
  snprintf(st->path, MARK_PATH_SIZE, "fp_mark_cfg_%d", kMarkObjectNumber);
}

uint8_t Xor(const uint8_t* p, uint32_t n) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

}  // namespace

int32_t fp_load_mark_data_from_file(mark_state* st, uint32_t) {
  static const char kFn[] = "fp_load_mark_data_from_file";
  if (st == nullptr || st->global_data == nullptr || st->path == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  memset(st->path, 0, MARK_PATH_SIZE);
  memset(st->global_data, 0, st->data_size);
  fp_ta_log(FP_LOG_DBG, "mark %s:ENTER, user id:%d", kFn, kMarkObjectNumber);
  FormName(st);
  fp_ta_log(FP_LOG_DBG, "mark fpsensor mark data path:%s len:%d", st->path,
            static_cast<int>(strlen(st->path)));

  uint32_t size = 0;
  int32_t r = fp_tee_fs_get_filesize(st->path, &size);
  if (r != 0 || size == 0) {
    fp_ta_log(FP_LOG_ERR, "mark get file size failed !");
    return r;
  }
  fp_ta_log(FP_LOG_DBG, "mark read mark data file size:%d!", static_cast<int>(size));
  if (size > st->data_size + MARK_DATA_SPARE) {
    fp_ta_log(FP_LOG_ERR, "mark mark data file size too big!!!");
    return FP_TA_ERR_BAD_DATABASE;
  }
  // A shorter object is read over the cleared map and goes through the
  // same check: whatever it lacks counts as zero bytes.
  r = fp_tee_fs_read(st->path, st->global_data, size);
  if (r <= 0 || static_cast<uint32_t>(r) < size) {
    fp_ta_log(FP_LOG_ERR, "mark read mark data failed !");
    // Whatever part arrived is not a map: removal stays off.
    memset(st->global_data, 0, st->data_size + MARK_DATA_SPARE);
    return r <= 0 ? r : FP_TA_ERR_BAD_DATABASE;
  }
  const uint8_t x = Xor(st->global_data, st->data_size);
  if (x != 0) {
    fp_ta_log(FP_LOG_ERR, "mark crc verify mark data error !");
    memset(st->global_data, 0, st->data_size + MARK_DATA_SPARE);
    return x;
  }
  fp_ta_log(FP_LOG_DBG, "mark %s:EXIT, ret:%d", kFn, 0);
  return 0;
}

int32_t fp_store_mark_data_to_file(mark_state* st) {
  static const char kFn[] = "fp_store_mark_data_to_file";
  if (st == nullptr || st->global_data == nullptr || st->path == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "mark %s:ENTER", kFn);
  // Before any load the name is not formed yet: it is the same object.
  if (st->path[0] == '\0') FormName(st);
  crc_init(st->global_data, static_cast<int32_t>(st->data_size));
  const int32_t r = fp_tee_fs_write(st->path, st->global_data, st->data_size);
  int32_t ret = 0;
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "mark write %s failed, iRet:%d", st->path, r);
    ret = FP_TA_ERR_BAD_DATABASE;
  }
  fp_ta_log(FP_LOG_DBG, "mark %s:EXIT, ret:%d", kFn, ret);
  return ret;
}
