#include "tee/fingerprint/fp_ta_db_fs.h"

#include <stdio.h>
#include <string.h>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/ialgorithm.h"

namespace {

// Tags of the databases loads made; never 0.
uint32_t g_last_load_tag = 0;

void ForgetOrigin(fp_db_context_t* ctx) {
  ctx->db_load_tag = 0;
  memset(ctx->db_loaded_path, 0, sizeof ctx->db_loaded_path);
}

void RecordOrigin(fp_db_context_t* ctx) {
  if (++g_last_load_tag == 0) ++g_last_load_tag;
  ctx->db->load_tag = g_last_load_tag;
  ctx->db_load_tag = g_last_load_tag;
  memcpy(ctx->db_loaded_path, ctx->db_path, sizeof ctx->db_loaded_path);
}

bool PathSet(const fp_db_context_t* ctx) {
  return ctx->db_path[0] != '\0' && memchr(ctx->db_path, 0, sizeof ctx->db_path) != nullptr;
}

// What an interrupted enrolment left: template objects of the group that
// the database just loaded or stored does not name. A failure to list them
// only delays their removal.
void RemoveUnnamedTemplates(fp_db_context_t* ctx, uint32_t group_id) {
  const int32_t r = fp_db_remove_unnamed_templates(ctx->db, group_id);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, unnamed template objects not looked for: %d",
              "fp_ta_db_fs", r);
  }
}

}  // namespace

int32_t fp_ta_db_path_generate(fp_db_context_t* ctx, uint32_t group_id) {
  if (ctx == nullptr) return FP_TA_ERR_INVALID_INPUT;
  int n = snprintf(ctx->db_path, sizeof ctx->db_path, "user_data_%d", static_cast<int>(group_id));
  if (n < 0 || static_cast<uint32_t>(n) >= sizeof ctx->db_path) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, get db path error, %d", "fp_ta_db_path_generate", n);
    memset(ctx->db_path, 0, sizeof ctx->db_path);
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  algo_group_id = group_id;
  return 0;
}

int32_t fp_ta_load_db_from_file(fp_db_context_t* ctx, uint32_t group_id) {
  if (ctx == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (ctx->db != nullptr) fp_db_destroy(&ctx->db);
  ForgetOrigin(ctx);
  algo_group_id = group_id;
  if (!PathSet(ctx)) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, no database path", "fp_ta_load_db_from_file");
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint32_t size = 0;
  int32_t r = fp_tee_fs_get_filesize(ctx->db_path, &size);
  if (r != 0) {
    // The object is there or may be: loading an empty database in its place
    // would have the next store write it over the stored fingers.
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs get file size failed !, ret:%d", r);
    return r;
  }
  if (size == 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs get file size failed !, ret:%d", r);
    r = fp_db_create(&ctx->db, nullptr, 0);
    if (r == 0) {
      RecordOrigin(ctx);
      RemoveUnnamedTemplates(ctx, group_id);
    }
    return r;
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta_db_fs get user template size:%d!", static_cast<int>(size));
  uint8_t* buf = static_cast<uint8_t*>(fp_tee_malloc(size));
  if (buf == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs fp_malloc error!!!");
    return FP_TA_ERR_NO_MEMORY;
  }
  int32_t n = fp_tee_fs_read(ctx->db_path, buf, size);
  if (n < 0 || static_cast<uint32_t>(n) < size) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs read templat failed !");
    db_wipe_free(buf, size);
    return n < 0 ? n : FP_TA_ERR_BAD_DATABASE;
  }
  r = fp_db_create(&ctx->db, buf, size);
  db_wipe_free(buf, size);
  if (ctx->db != nullptr) {
    RecordOrigin(ctx);
    RemoveUnnamedTemplates(ctx, group_id);
  }
  return r;
}

int32_t fp_ta_store_db_to_file(fp_db_context_t* ctx, uint32_t* size) {
  uint64_t start = fp_kpi_time_start();
  if (ctx == nullptr || size == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_ta_log(FP_LOG_INFO, "fp_ta_db_fs --------------1. get template db-----------");
  if (ctx->db == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, no database", "fp_ta_store_db_to_file");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Only what a load of this very object gave may be written back to it: a
  // database loaded for another group, or never loaded, would overwrite the
  // stored fingers.
  if (ctx->db_load_tag == 0 || ctx->db->load_tag != ctx->db_load_tag || !PathSet(ctx) ||
      strncmp(ctx->db_path, ctx->db_loaded_path, sizeof ctx->db_path) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, the database was not loaded from %s",
              "fp_ta_store_db_to_file", PathSet(ctx) ? ctx->db_path : "");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Entries without their binding (or without their object, read from an
  // older format) get it first: the database names only bound objects.
  int32_t r = fp_db_bind_templates(ctx->db);
  if (r != 0) return r;
  uint32_t len = 0;
  r = fp_db_get_data_size(ctx->db, &len);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs %s, fp_db_get_data_size() error , %d",
              "fp_ta_store_db_to_file", r);
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint8_t* buf = static_cast<uint8_t*>(fp_tee_malloc(len));
  if (buf == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs fp_malloc error!!!");
    return FP_TA_ERR_NO_MEMORY;
  }
  if (fp_db_get_data(ctx->db, buf, len) != 0) {
    db_wipe_free(buf, len);
    return FP_TA_ERR_BAD_DATABASE;
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta_db_fs --------------2. write template to file-----------");
  fp_ta_log(FP_LOG_INFO, "fp_ta_db_fs user_path:%s, size:%d bytes", ctx->db_path,
            static_cast<int>(len));
  r = fp_tee_fs_write(ctx->db_path, buf, len);
  db_wipe_free(buf, len);
  if (r != 0) {
    // The storage's own code (a full storage is not a bad database); the
    // old object stays whole.
    fp_ta_log(FP_LOG_ERR, "fp_ta_db_fs write  %s failed, iRet:%d", ctx->db_path, r);
    return r < 0 ? r : FP_TA_ERR_BAD_DATABASE;
  }
  fp_kpi_time_end(start, "TA KPI write db ");
  *size = len;
  RemoveUnnamedTemplates(ctx, ctx->active_group_id);
  return 0;
}

int32_t fp_ta_get_db_file_size(fp_db_context_t* ctx, uint32_t* size) {
  if (ctx == nullptr || size == nullptr) return FP_TA_ERR_INVALID_INPUT;
  int32_t r = fp_db_get_data_size(ctx->db, size);
  fp_ta_log(FP_LOG_INFO, "fp_ta_db_fs database size is :%d bytes", static_cast<int>(*size));
  return r;
}

int32_t fp_ta_load_empty_db(fp_db_context_t* ctx) {
  if (ctx == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (ctx->db != nullptr) fp_db_destroy(&ctx->db);
  ForgetOrigin(ctx);
  return fp_db_create(&ctx->db, nullptr, 0);
}

int32_t fp_ta_delete_db_all(fp_db_context_t* ctx) {
  if (ctx == nullptr || !PathSet(ctx)) return FP_TA_ERR_INVALID_INPUT;
  return fp_tee_fs_remove(ctx->db_path);
}
