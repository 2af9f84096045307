/*
 * Answers identity queries about fingerprints: the last matched id, the ids enrolled in the active
 * group and the authenticator version. A match enters through fp_sec_set_pass_id, which keeps the
 * 32-bit id in a file-local variable and passes it on to Soter; the last-id query later reads that
 * variable. The enrolled list is instead read afresh from the template database on each call. The
 * IFAA_ functions wrap the fp_sec_ ones, turning their failures into IFAA codes and their numbers
 * into little-endian bytes.
 */
#include "tee/fingerprint/fp_ifaa_api.h"

#include <string.h>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_soter_api.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

// Stays 0 until the first match is reported, so a query before then succeeds and yields id 0. Each
// later match overwrites it.
uint32_t g_last_identified_id = 0;

// Writes the low byte first whatever the CPU's byte order: 0x12345678 becomes 78 56 34 12. The
// database packs its integers the other way round, so its pack helpers cannot stand in here.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Hands r back unchanged, so a return statement can log its result and leave in one step.
uint32_t Exit(const char* fn, uint32_t r) {
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s exit,ret:0x%x", fn, r);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Security hooks

int32_t fp_sec_init(void) { return 0; }

// The group argument is ignored. The id is stored before Soter is told, and a failed notification
// is logged but not returned, so the id remains readable through fp_sec_get_pass_id either way.
int32_t fp_sec_set_pass_id(uint32_t, uint32_t fid32, uint64_t timestamp) {
  g_last_identified_id = fid32;
  TEE_Result r = notify_soter_match_result(timestamp, fid32);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "%s, notify_soter_match_result error: %x", "fp_sec_set_pass_id", r);
  }
  return 0;
}

uint32_t fp_sec_get_pass_id(void) { return g_last_identified_id; }

// The record must have room for two words: the response id, then the version.
int32_t fp_sec_get_authenticator_ver(uint32_t* record) {
  fp_ta_log(FP_LOG_INFO, "fp_ta %s invoked.", "fp_sec_get_authenticator_ver");
  if (record == nullptr) return FP_TA_ERR_INVALID_INPUT;
  record[0] = FP_TCI_RSP_ID(TCI_FP_CMD_GET_AUTHENTICATOR_VERSION);
  record[1] = FP_AUTHENTICATOR_VERSION;
  return 0;
}

// The ids array needs room for FP_DB_MAX_FINGERPRINTS entries. The count is zeroed first and set
// again only after every id was read, so after a database error it is 0 even if some ids were
// already written.
int32_t fp_sec_get_enroll_fids(uint32_t* count, uint32_t* ids) {
  static const char kFn[] = "fp_sec_get_enroll_fids";
  if (count == nullptr || ids == nullptr) return FP_TA_ERR_INVALID_INPUT;
  *count = 0;
  fp_db_context_t* ctx = fp_get_db_context();
  uint32_t indices[FP_DB_MAX_FINGERPRINTS];
  uint32_t found = 0;
  int32_t r = fp_db_get_indices(ctx->db, ctx->active_group_id, indices, FP_DB_MAX_FINGERPRINTS,
                                &found);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_indices get error:%d", kFn, r);
    return r;
  }
  for (uint32_t i = 0; i < FP_DB_MAX_FINGERPRINTS; ++i) {
    fp_ta_log(FP_LOG_DBG, "%s: indices[%d]: %x", kFn, static_cast<int>(i), indices[i]);
  }
  for (uint32_t i = 0; i < found; ++i) {
    uint8_t id[FP_DB_ID_SIZE];
    r = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id, indices[i], id);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_fingerprint_id get error:%d", kFn, r);
      return r;
    }
    // Ids are packed without gaps, by position in the index list and not by database slot: indices
    // 1 and 3 fill ids[0] and ids[1].
    ids[i] = trim_id_32(id);
    fp_ta_log(FP_LOG_DBG, "%s: trim_id_32. ids[%d]: 0x%x", kFn, static_cast<int>(i), ids[i]);
  }
  *count = found;
  return 0;
}

// ---------------------------------------------------------------------------
// IFAA queries

uint32_t IFAA_GetFpLastIdentifiedId(uint8_t* buffer, uint32_t* size) {
  static const char kFn[] = "IFAA_GetFpLastIdentifiedId";
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s enter", kFn);
  if (buffer == nullptr || size == nullptr) return Exit(kFn, IFAA_ERR_BAD_PARAM);
  // On entry the size is the buffer's capacity, on success the bytes written; a refused call
  // leaves it as it was.
  if (*size < 4) {
    fp_ta_log(FP_LOG_ERR, "fp_ifaa_api IFAA_ERR_BUF_TOO_SHORT");
    return Exit(kFn, IFAA_ERR_BUF_TOO_SHORT);
  }
  *size = 4;
  PutLe32(buffer, fp_sec_get_pass_id());
  return Exit(kFn, IFAA_ERR_SUCCESS);
}

uint32_t IFAA_GetAuthenticatorVersion(uint8_t* buffer) {
  static const char kFn[] = "IFAA_GetAuthenticatorVersion";
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s enter", kFn);
  if (buffer == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ifaa_api %s invalid parameter, version is NULL", kFn);
    return Exit(kFn, IFAA_ERR_BAD_PARAM);
  }
  uint32_t record[2];
  // The result can be ignored because a null record is the one failure, and this one is a local
  // array.
  fp_sec_get_authenticator_ver(record);
  PutLe32(buffer, record[1]);
  return Exit(kFn, IFAA_ERR_SUCCESS);
}

uint32_t IFAA_GetFPIdList(uint8_t* buffer, uint32_t* size) {
  static const char kFn[] = "IFAA_GetFPIdList";
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s enter", kFn);
  // This log runs before the null checks, hence the -1 printed for a missing size.
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s enter pBufLen: %d", kFn,
            size != nullptr ? static_cast<int>(*size) : -1);
  if (buffer == nullptr || size == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ifaa_api %s invalid parameter, pIdListBuf is NULL", kFn);
    return Exit(kFn, IFAA_ERR_BAD_PARAM);
  }
  // Ids are collected locally first, so the caller's buffer stays untouched if the database read
  // fails or the space is short. Three ids need 12 bytes, so a size of 11 is refused; with none
  // enrolled the call succeeds and sets the size to 0.
  uint32_t ids[FP_DB_MAX_FINGERPRINTS];
  uint32_t count = 0;
  int32_t r = fp_sec_get_enroll_fids(&count, ids);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ifaa_api %s failed to get id list, error:0x%x.", kFn, r);
    return Exit(kFn, IFAA_ERR_GET_ID_LIST);
  }
  // The ids are written only when all of them fit.
  if (*size < 4 * count) {
    fp_ta_log(FP_LOG_ERR, "fp_ifaa_api IFAA_ERR_BUF_TOO_SHORT");
    return Exit(kFn, IFAA_ERR_BUF_TOO_SHORT);
  }
  for (uint32_t i = 0; i < count; ++i) {
    PutLe32(buffer + 4 * i, ids[i]);
    fp_ta_log(FP_LOG_DBG, "fp_ifaa_api cnt:%d, fid:0x%x\n", static_cast<int>(i), ids[i]);
  }
  *size = 4 * count;
  fp_ta_log(FP_LOG_DBG, "fp_ifaa_api %s bufLen is %d.", kFn, static_cast<int>(*size));
  return Exit(kFn, IFAA_ERR_SUCCESS);
}
